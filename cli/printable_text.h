#pragma once
// Text from outside (a USB adapter's strings, a system's port names) made safe
// to print on a terminal: an adapter can put any bytes in its product name,
// and control characters there would reach the terminal as commands.

#include <string>
#include <string_view>

// The text with every ASCII control character (and DEL) as '?'.
std::string PrintableText(std::string_view text);
