/*
 * Overwrites control bytes in a copy, one for one, so the length stays the same.
 */
#include "cli/printable_text.h"

std::string PrintableText(std::string_view text) {
    std::string printable(text);
    for (char& c : printable) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return printable;
}
