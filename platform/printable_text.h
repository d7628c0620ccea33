#pragma once
// Text from outside (a USB adapter's strings, a system's port names, another
// program's name) made safe to print on a terminal: an adapter can put any
// bytes in its product name, any user can name a process, and control
// characters there would reach the terminal as commands. The readers of such
// text make it printable as they read it, so no printer can forget to.

#include <string>
#include <string_view>

// The text with every control character as '?': ASCII's (and DEL), and the
// C1 controls as UTF-8 encodes them (a terminal may take U+009B for ESC [).
// Other UTF-8, such as a maker's name in its own script, stays as it is.
std::string PrintableText(std::string_view text);
