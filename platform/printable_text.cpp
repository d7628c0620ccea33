#include "platform/printable_text.h"

std::string PrintableText(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xc2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (c1) {
            printable.push_back('?');
            ++i;
        } else if (byte < 0x20 || byte == 0x7f) {
            printable.push_back('?');
        } else {
            printable.push_back(text[i]);
        }
    }
    return printable;
}
