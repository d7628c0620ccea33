#pragma once
// Text from outside (a USB adapter's strings, a system's port names, another
// program's name, a file's name) made safe to print on a terminal: an adapter
// can put any bytes in its product name, any user can name a process or a
// file, and control characters there would reach the terminal as commands.
// The readers of such text make it printable as they read it, so no printer
// can forget to.

#include <string>
#include <string_view>

// The text with every control character as '?': ASCII's (and DEL), and the C1
// controls both as UTF-8 encodes them and as raw bytes 0x80-0x9F (a terminal
// may take U+009B, or the byte 0x9B, for ESC [). Bytes that are no UTF-8 (an
// overlong form, a surrogate, beyond U+10FFFF, a character cut short, a stray
// continuation byte) become one '?' a malformed sequence, as a decoder puts
// one U+FFFD. Other UTF-8, such as a maker's name in its own script, stays.
std::string PrintableText(std::string_view text);
