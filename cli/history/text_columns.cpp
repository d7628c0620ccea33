/*
 * Walks UTF-8 text one character at a time, decoding each to learn how many bytes to step over and
 * how many columns it fills. Measuring and cutting share that one decoder, so they agree on every
 * character, malformed bytes included.
 */
#include "cli/history/text_columns.h"

#include <cstdint>

namespace {

constexpr std::string_view kEllipsis = "...";

// The byte count is at least 1 in whatever CharacterAt returns, and the loops below rely on that
// to reach the end of the text.
struct Character {
    std::size_t bytes;
    std::size_t columns;
};

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Marks drawn on the character before them, and characters of no width.
bool TakesNoColumn(std::uint32_t code) {
    return (code >= 0x0300 && code <= 0x036F) || (code >= 0x1AB0 && code <= 0x1AFF) ||
           (code >= 0x1DC0 && code <= 0x1DFF) || (code >= 0x200B && code <= 0x200F) ||
           (code >= 0x20D0 && code <= 0x20FF) || (code >= 0xFE00 && code <= 0xFE0F) ||
           (code >= 0xFE20 && code <= 0xFE2F);
}

// The East Asian wide and full-width blocks, and the pictographs a terminal
// draws two columns wide.
bool TakesTwoColumns(std::uint32_t code) {
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303E) ||
           (code >= 0x3041 && code <= 0x33FF) || (code >= 0x3400 && code <= 0x4DBF) ||
           (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0xA000 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
           (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
           (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD);
}

// The character that starts at text[at].
Character CharacterAt(std::string_view text, std::size_t at) {
    // Plain char may be signed, and a byte of 0x80 or more would then be negative and pass for
    // ASCII in the test below.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    // A stray continuation byte, or a sequence that the end of the text cuts short, counts as a
    // single byte, and decoding starts again at the next one.
    if (length == 0 || at + length > text.size()) {
        return {1, 1};
    }
    // The shift leaves just the payload bits of the lead byte. For E4 BD A0 the length is 3 and
    // the mask 0x0F, giving 4, then 0x13D, then 0x4F60, which lies in a two-column range.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(next)) {
            return {1, 1};
        }
        code = (code << 6) | (next & 0x3F);
    }
    return {length, TakesNoColumn(code) ? 0u : TakesTwoColumns(code) ? 2u : 1u};
}

}  // namespace

std::size_t TextColumns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Character character = CharacterAt(text, at);
        columns += character.columns;
        at += character.bytes;
    }
    return columns;
}

std::string CutToColumns(const std::string& text, std::size_t columns) {
    if (TextColumns(text) <= columns) {
        return text;
    }
    // Too narrow even for the whole ellipsis: 2 columns give "..", and 0 give an empty string.
    // This also keeps the subtraction below from wrapping around.
    if (columns < kEllipsis.size()) {
        return std::string(kEllipsis.substr(0, columns));
    }
    const std::size_t room = columns - kEllipsis.size();
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Character character = CharacterAt(text, at);
        // A wide character that would only half fit is left out. Six wide characters cut to 10
        // columns leave room for 7: three use 6, a fourth would make 8, so the result takes 9
        // columns. A mark of no width still passes when the room is full, so an accent stays with
        // its letter.
        if (used + character.columns > room) {
            break;
        }
        used += character.columns;
        at += character.bytes;
    }
    return text.substr(0, at) + std::string(kEllipsis);
}
