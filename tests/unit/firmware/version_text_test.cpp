/*
 * Checks how a version number is built from its two bytes, which numbers are valid and how they
 * are shown, with one placeholder for all invalid numbers.
 */
#include "firmware/version.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    std::uint16_t version;
    const char* text;
};

// Shown by name where a case is listed or fails.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.text;
}

class VersionTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(VersionTextTest, PutsTheDotBeforeTheLastTwoDigits) {
    // An invalid version has a text too, so a row outside 1 to 9999 stops here as a mistake in the
    // table.
    ASSERT_TRUE(IsValidVersion(GetParam().version));
    EXPECT_EQ(VersionText(GetParam().version), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(OneToFourDigits, VersionTextTest,
                         testing::Values(TextCase{1, "0.01"}, TextCase{9, "0.09"},
                                         TextCase{10, "0.10"}, TextCase{99, "0.99"},
                                         TextCase{100, "1.00"}, TextCase{102, "1.02"},
                                         TextCase{256, "2.56"}, TextCase{999, "9.99"},
                                         TextCase{1000, "10.00"}, TextCase{9999, "99.99"}));

TEST(VersionValidity, ZeroAndAbove9999AreInvalidAndShowThePlaceholder) {
    for (const std::uint16_t version : {0, 10000, 26112, 65535}) {
        EXPECT_FALSE(IsValidVersion(version)) << version;
        EXPECT_EQ(VersionText(version), "-.--") << version;
    }
}

// 0x66 + 0x00 * 256 is 102. The same bytes swapped give 0x66 * 256 = 26112, which is why that
// number is among the invalid ones above.
TEST(VersionBytes, LowByteComesFirst) {
    EXPECT_EQ(VersionFromBytes(0x66, 0x00), 102);
    EXPECT_EQ(VersionFromBytes(0x00, 0x66), 26112);
    EXPECT_EQ(VersionFromBytes(0xFF, 0xFF), 65535);
}

}  // namespace
