// Text fitted to a terminal's width, in display columns and whole characters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/reports/fit_columns.h"
#include "tests/support/printable_oracle.h"

namespace {

struct FitCase {
    const char* name;
    std::string text;
    int columns;
    std::string fitted;
};

TEST(FitToColumns, CutsWithDotsWithinTheColumnsAtACharacterBoundary) {
    // "固件" is two wide characters, four columns; "é" as e and a combining acute.
    const std::vector<FitCase> cases{
        {"fits exactly", "0123456789", 10, "0123456789"},
        {"unknown width keeps it whole", std::string(300, 'x'), 0, std::string(300, 'x')},
        {"one column too many", "0123456789a", 10, "0123456..."},
        {"no space before the dots", "no answer from the unit", 13, "no answer..."},
        {"a wide character is not split", "ab\xe5\x9b\xba\xe4\xbb\xb6xyz", 7, "ab\xe5\x9b\xba..."},
        {"wide characters that fit", "\xe5\x9b\xba\xe4\xbb\xb6", 4, "\xe5\x9b\xba\xe4\xbb\xb6"},
        {"a combining mark stays with its letter",
         "caf"
         "e\xcc\x81"
         " au lait",
         7,
         "caf"
         "e\xcc\x81..."},
        {"two-byte characters count once", "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc", 4,
         "\xc3\xbc..."},
        {"narrower than the dots", "0123456789", 2, ".."},
    };
    for (const FitCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string fitted = FitToColumns(test.text, test.columns);
        EXPECT_EQ(fitted, test.fitted);
        if (test.columns > 0) {
            EXPECT_LE(DisplayColumns(fitted), static_cast<std::size_t>(test.columns));
        }
        EXPECT_TRUE(IsPrintableText(fitted));
    }
}

TEST(DisplayColumns, CountsWideCharactersTwiceAndMarksNever) {
    EXPECT_EQ(DisplayColumns("ttyUSB0"), 7u);
    EXPECT_EQ(DisplayColumns("Fabrik\xc3\xa4"), 7u);
    EXPECT_EQ(DisplayColumns("\xe5\x9b\xba\xe4\xbb\xb6-1.03"), 9u);
    EXPECT_EQ(DisplayColumns("e\xcc\x81"), 1u);
    EXPECT_EQ(DisplayColumns("\xf0\x9f\x94\xa5"), 2u);
    // A character cut short, and a stray continuation byte: one column a byte.
    EXPECT_EQ(DisplayColumns("\xe5\x9b"), 2u);
    EXPECT_EQ(DisplayColumns("\x80x"), 2u);
}

}  // namespace
