#pragma once
// Whether text is safe to print on a terminal, judged from the definitions of
// UTF-8 and of the control characters alone, so that the tests and the fuzz
// targets can hold the program's PrintableText to it rather than to itself.
// Printable text is valid UTF-8 (no overlong form, no surrogate, nothing above
// U+10FFFF, no character cut short, no stray continuation byte) with no C0
// control (tab and newline only where the caller allows them), no DEL and no
// C1 control: U+0080 to U+009F as UTF-8 encodes them, and the raw bytes
// 0x80-0x9F, which are no UTF-8 at all, but which a terminal in an 8-bit mode
// takes for commands (0x9B for ESC [).

#include <cstddef>
#include <cstdint>
#include <string_view>

struct PrintableAllowing {
    bool tabs = false;
    bool newlines = false;
};

inline bool IsPrintableText(std::string_view text, PrintableAllowing allowed = {}) {
    // The least code point each length may carry: a smaller one is an overlong form.
    constexpr std::uint32_t kLeastCode[] = {0, 0, 0x80, 0x800, 0x10000};
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            const bool allowedControl =
                (lead == '\t' && allowed.tabs) || (lead == '\n' && allowed.newlines);
            if ((lead < 0x20 || lead == 0x7f) && !allowedControl) {
                return false;
            }
            ++at;
            continue;
        }
        // The lead byte's leading ones count the character's bytes.
        std::size_t length = 0;
        while (length < 8 && (lead & (0x80u >> length)) != 0) {
            ++length;
        }
        if (length < 2 || length > 4 || text.size() - at < length) {
            return false;
        }
        std::uint32_t code = lead & (0x7fu >> length);
        for (std::size_t next = 1; next < length; ++next) {
            const auto continuation = static_cast<unsigned char>(text[at + next]);
            if ((continuation & 0xc0u) != 0x80u) {
                return false;
            }
            code = (code << 6) | (continuation & 0x3fu);
        }
        const bool overlong = code < kLeastCode[length];
        const bool surrogate = code >= 0xd800 && code <= 0xdfff;
        const bool c1 = code >= 0x80 && code <= 0x9f;
        if (overlong || surrogate || c1 || code > 0x10ffff) {
            return false;
        }
        at += length;
    }
    return true;
}
