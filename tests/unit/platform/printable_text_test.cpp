// Text from outside made printable: what PrintableText keeps and what it
// replaces, each held to the oracle of tests/support, which knows nothing of it.

#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/printable_oracle.h"

namespace {

struct TextCase {
    const char* what;
    std::string text;
    std::string printed;
};

// Each malformed sequence becomes one '?' for as many of its bytes as could
// begin a character, then the rest is read afresh (as decoders do for U+FFFD).
const std::vector<TextCase>& TextCases() {
    static const std::vector<TextCase> cases{
        {"plain ASCII", "ttyUSB0 FT232R", "ttyUSB0 FT232R"},
        {"C0 controls and DEL", "a\tb\nc\x1b[2J\x07\x7f", "a?b?c?[2J??"},
        {"a maker's name in its own script", "Fabrik\xc3\xa4 \xe2\x9c\x93 \xf0\x9f\x94\x8c",
         "Fabrik\xc3\xa4 \xe2\x9c\x93 \xf0\x9f\x94\x8c"},
        {"the last code point and the first after C1", "\xf4\x8f\xbf\xbf\xc2\xa0",
         "\xf4\x8f\xbf\xbf\xc2\xa0"},
        {"C1 as UTF-8 encodes it",
         "A50\xc2\x9b"
         "31m\xc2\x80\xc2\x9f",
         "A50?31m??"},
        {"a raw 8-bit CSI",
         "x\x9b"
         "2Jy.bin",
         "x?2Jy.bin"},
        {"every raw C1 byte's ends", "\x80-\x9f", "?-?"},
        {"a stray continuation byte",
         "a\xbf"
         "b",
         "a?b"},
        {"overlong forms", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf", "???????????"},
        {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", "??????"},
        {"above U+10FFFF", "\xf4\x90\x80\x80\xf5\x80\xff", "???????"},
        {"a character cut short by the end", "ok\xe2\x9c", "ok?"},
        {"a character cut short by the next",
         "\xe2\x9c"
         "a\xf0\x9f\x94"
         "b",
         "?a?b"},
        {"a lead byte after a lead byte", "\xc3\xc3\xa4", "?\xc3\xa4"},
    };
    return cases;
}

TEST(PrintableText, KeepsUtf8AndReplacesControlsAndWhatIsNoUtf8) {
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PrintableText(c.text), c.printed);
    }
}

TEST(PrintableText, WhatItPrintsIsPrintableAndPrintableTextStaysAsItIs) {
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(IsPrintableText(PrintableText(c.text)));
        EXPECT_EQ(IsPrintableText(c.text), PrintableText(c.text) == c.text);
    }
}

// The oracle itself, on what a terminal would take as a command: a raw 0x9B
// (8-bit CSI) was passed as printable while the tests asked PrintableText.
TEST(PrintableOracle, RefusesControlsInEveryFormAndWhatIsNoUtf8) {
    struct Judged {
        std::string text;
        PrintableAllowing allowed;
        bool printable;
    };
    const std::vector<Judged> cases{
        {"x\x9b"
         "2Jy.bin",
         {},
         false},
        {"\xc2\x9b", {}, false},
        {"\x1b", {}, false},
        {"\x7f", {}, false},
        {"\xc0\x80", {}, false},
        {"\xed\xa0\x80", {}, false},
        {"\xf4\x90\x80\x80", {}, false},
        {"\xe2\x9c", {}, false},
        {"\xa4", {}, false},
        {"a\tb", {}, false},
        {"a\tb", {.tabs = true}, true},
        {"a\nb", {.tabs = true}, false},
        {"a\nb", {.newlines = true}, true},
        {"\xc2\xa0\xe2\x9c\x93\xf4\x8f\xbf\xbf", {}, true},
        {"", {}, true},
    };
    for (const Judged& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(IsPrintableText(c.text, c.allowed), c.printable);
    }
}

}  // namespace
