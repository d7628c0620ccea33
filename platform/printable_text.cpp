#include "platform/printable_text.h"

#include <cstddef>

namespace {

// The character at the start of `text` (not empty): its length in bytes, and
// whether it is well-formed UTF-8. A malformed one is as long as the bytes
// that could still begin a character, at least one.
struct Character {
    std::size_t length = 1;
    bool wellFormed = false;
};

Character NextCharacter(std::string_view text) {
    const auto byteAt = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(0);
    if (lead < 0x80) {
        return {1, true};
    }
    // The second byte's range rules out overlong forms, surrogates and code
    // points beyond U+10FFFF; the later bytes are any continuation byte.
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        secondLow = lead == 0xe0 ? 0xa0 : secondLow;
        secondHigh = lead == 0xed ? 0x9f : secondHigh;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        secondLow = lead == 0xf0 ? 0x90 : secondLow;
        secondHigh = lead == 0xf4 ? 0x8f : secondHigh;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char low = i == 1 ? secondLow : 0x80;
        const unsigned char high = i == 1 ? secondHigh : 0xbf;
        if (i >= text.size() || byteAt(i) < low || byteAt(i) > high) {
            return {i, false};
        }
    }
    return {length, true};
}

bool IsControl(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) {
        return lead < 0x20 || lead == 0x7f;
    }
    // U+0080 to U+009F: 0xC2 then 0x80 to 0x9F.
    return character.size() == 2 && lead == 0xc2 &&
           static_cast<unsigned char>(character[1]) <= 0x9f;
}

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    while (!text.empty()) {
        const Character next = NextCharacter(text);
        const std::string_view character = text.substr(0, next.length);
        if (next.wellFormed && !IsControl(character)) {
            printable.append(character);
        } else {
            printable.push_back('?');
        }
        text.remove_prefix(next.length);
    }
    return printable;
}
