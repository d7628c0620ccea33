/*
 * Measures UTF-8 text in terminal columns and shortens it to a given width. NextColumnCharacter
 * decodes one character at a time and looks its code point up in two range tables; DisplayColumns
 * adds up the widths, and FitToColumns uses the same steps to cut between characters and append
 * dots. Malformed bytes count one column each, so any input can be measured.
 */
#include "cli/reports/fit_columns.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// Both ends are included. The tables must stay sorted and free of overlaps, because InRanges
// searches them by halves.
struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};

// Characters that print over the one before them: combining marks, variation
// selectors and zero-width spaces and joiners.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x0610, 0x061a},   {0x064b, 0x065f},
    {0x0e31, 0x0e31}, {0x0e34, 0x0e3a}, {0x0e47, 0x0e4e}, {0x1ab0, 0x1aff},   {0x1dc0, 0x1dff},
    {0x200b, 0x200f}, {0x2060, 0x2064}, {0x20d0, 0x20ff}, {0x302a, 0x302f},   {0x3099, 0x309a},
    {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xfeff, 0xfeff}, {0xe0100, 0xe01ef},
};

// Characters a terminal draws two columns wide: East Asian wide and full-width
// forms (Hangul, CJK, kana, full-width Latin) and the pictographs.
constexpr CodeRange kDoubleWidth[] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},
    {0x23f0, 0x23f0},   {0x23f3, 0x23f3},   {0x25fd, 0x25fe},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267f, 0x267f},   {0x2693, 0x2693},   {0x26a1, 0x26a1},
    {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},   {0x26ce, 0x26ce},
    {0x26d4, 0x26d4},   {0x26ea, 0x26ea},   {0x26f2, 0x26f3},   {0x26f5, 0x26f5},
    {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},
    {0x2728, 0x2728},   {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27b0, 0x27b0},   {0x27bf, 0x27bf},
    {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},   {0x2e80, 0x3029},
    {0x3030, 0x303e},   {0x3041, 0x3098},   {0x309b, 0x33ff},   {0x3400, 0x4dbf},
    {0x4e00, 0x9fff},   {0xa000, 0xa4cf},   {0xa960, 0xa97f},   {0xac00, 0xd7a3},
    {0xf900, 0xfaff},   {0xfe10, 0xfe19},   {0xfe30, 0xfe6f},   {0xff00, 0xff60},
    {0xffe0, 0xffe6},   {0x16fe0, 0x16fe4}, {0x17000, 0x18cff}, {0x1b000, 0x1b2ff},
    {0x1f004, 0x1f004}, {0x1f0cf, 0x1f0cf}, {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a},
    {0x1f200, 0x1f202}, {0x1f210, 0x1f23b}, {0x1f240, 0x1f248}, {0x1f250, 0x1f251},
    {0x1f260, 0x1f265}, {0x1f300, 0x1f320}, {0x1f32d, 0x1f335}, {0x1f337, 0x1f37c},
    {0x1f37e, 0x1f393}, {0x1f3a0, 0x1f3ca}, {0x1f3cf, 0x1f3d3}, {0x1f3e0, 0x1f3f0},
    {0x1f3f4, 0x1f3f4}, {0x1f3f8, 0x1f43e}, {0x1f440, 0x1f440}, {0x1f442, 0x1f4fc},
    {0x1f4ff, 0x1f53d}, {0x1f54b, 0x1f54e}, {0x1f550, 0x1f567}, {0x1f57a, 0x1f57a},
    {0x1f595, 0x1f596}, {0x1f5a4, 0x1f5a4}, {0x1f5fb, 0x1f64f}, {0x1f680, 0x1f6c5},
    {0x1f6cc, 0x1f6cc}, {0x1f6d0, 0x1f6d2}, {0x1f6d5, 0x1f6d7}, {0x1f6eb, 0x1f6ec},
    {0x1f6f4, 0x1f6fc}, {0x1f7e0, 0x1f7eb}, {0x1f90c, 0x1f93a}, {0x1f93c, 0x1f945},
    {0x1f947, 0x1f9ff}, {0x1fa70, 0x1faff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

template <std::size_t count>
bool InRanges(std::uint32_t code, const CodeRange (&ranges)[count]) {
    // Finds the first range that starts after the code; only the one before it can hold the code.
    // For 0x0301 that is 0x0300 to 0x036f, a match; 0x0400 lands on the same range but lies past
    // its end.
    const CodeRange* found = std::upper_bound(
        std::begin(ranges), std::end(ranges), code,
        [](std::uint32_t value, const CodeRange& range) { return value < range.first; });
    return found != std::begin(ranges) && code <= std::prev(found)->last;
}

// One character at the start of `text` (not empty): its bytes and columns.
// A byte that begins no well-formed sequence stands alone, one column wide.
struct ColumnCharacter {
    std::size_t bytes = 1;
    std::size_t columns = 1;
};

ColumnCharacter NextColumnCharacter(std::string_view text) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    const auto byteAt = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(0);
    if (lead < 0x80) {
        return {1, 1};
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    // The lead byte gives the length and the top bits. For e4 b8 ad the code grows from 0x4 to
    // 0x138 to 0x4e2d, which is in the wide table: 3 bytes, 2 columns. Bytes 80 to c1 and f5 to ff
    // begin no valid sequence and stand alone.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return {1, 1};
    }
    // A sequence cut off by the end of the text is taken byte by byte, which also keeps the loop
    // below within bounds.
    if (text.size() < length) {
        return {1, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byteAt(i) & 0xc0u) != 0x80u) {
            return {1, 1};
        }
        code = (code << 6) | (byteAt(i) & 0x3fu);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are no characters.
    const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
        return {1, 1};
    }
    if (InRanges(code, kZeroWidth)) {
        return {length, 0};
    }
    return {length, InRanges(code, kDoubleWidth) ? 2u : 1u};
}

constexpr std::string_view kEllipsis = "...";

}  // namespace

std::size_t DisplayColumns(std::string_view text) {
    std::size_t columns = 0;
    // Ends for any input, as each character takes at least one byte.
    while (!text.empty()) {
        const ColumnCharacter character = NextColumnCharacter(text);
        columns += character.columns;
        text.remove_prefix(character.bytes);
    }
    return columns;
}

std::string FitToColumns(const std::string& text, int columns) {
    // A width of 0 or less means no limit, which also makes the cast to an unsigned type safe.
    if (columns <= 0 || DisplayColumns(text) <= static_cast<std::size_t>(columns)) {
        return text;
    }
    const auto width = static_cast<std::size_t>(columns);
    // Too narrow for any text beside the dots: width 2 gives "..".
    if (width <= kEllipsis.size()) {
        return std::string(kEllipsis.substr(0, width));
    }
    // Whole characters while they leave room for the dots; a combining mark
    // stays with the character it marks, and no space is left before the dots.
    const std::size_t room = width - kEllipsis.size();
    std::string_view rest = text;
    std::size_t used = 0;
    while (!rest.empty()) {
        const ColumnCharacter character = NextColumnCharacter(rest);
        // Marks of zero width still pass when the room is used up. A wide character that would
        // cross the edge is dropped whole, so the result may be a column short. "downloading" at
        // width 8 has room for 5 and gives "downl...".
        if (used + character.columns > room) {
            break;
        }
        used += character.columns;
        rest.remove_prefix(character.bytes);
    }
    std::string fitted = text.substr(0, text.size() - rest.size());
    while (!fitted.empty() && fitted.back() == ' ') {
        fitted.pop_back();
    }
    fitted.append(kEllipsis);
    return fitted;
}

// Leaves the last column free: 80 gives 79. A width of 1 or less gives 0, which FitToColumns takes
// as no limit.
int UsableColumns(int columns) {
    return columns > 1 ? columns - 1 : 0;
}
