// Why a download refuses a file: the rule the file breaks, from what the
// dialog's trailer check and the download's block count make of it.

#include "cli/reports/image_refusal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "tests/unit/firmware/image_files.h"

namespace {

// reason is the full text expected, or nullopt for a file that a download takes, so a reason given
// for a good file fails as surely as a wrong one.
struct RefusalCase {
    const char* name;
    Bytes bytes;
    std::optional<std::string> reason;
};

// Shown by name where a case is listed or fails.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageRefusalTest : public testing::TestWithParam<RefusalCase> {
  protected:
    ImageFolder m_folder;
};

// The texts carry no path, capital or full stop, because they are set into a longer sentence: the
// check command prints the same words after the path and a colon.
TEST_P(ImageRefusalTest, NamesTheRuleTheFileBreaks) {
    const RefusalCase& c = GetParam();
    EXPECT_EQ(ImageRefusalReason(m_folder.Write("image.bin", c.bytes)), c.reason);
}

// One byte short of a trailer although the last four bytes are right, so the length has to be
// judged and not the magic alone.
Bytes Bytes5EndingInTheMagic() {
    return {0x66, 'A', 'C', 'F', 'W'};
}

Bytes LowerCaseMagic() {
    Bytes bytes = Image(10, 0x66, 0x00);
    // Only the last four bytes change and the version stays 102, so nothing but the case of the
    // letters can cause the refusal.
    std::copy_n("acfw", 4, bytes.end() - 4);
    return bytes;
}

// 0x0F, 0x27 is 9999, the last number in the range, and 0x10, 0x27 is 10000, the first above it.
// The reason quotes the number as read, where VersionText would show only its placeholder.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageRefusalTest,
    testing::Values(
        RefusalCase{"TrailerAlone", Image(0, 0x66, 0x00), std::nullopt},
        RefusalCase{"Version9999", Image(506, 0x0F, 0x27), std::nullopt},
        RefusalCase{"Version256", Image(10, 0x00, 0x01), std::nullopt},
        RefusalCase{"Empty",
                    {},
                    "it is 0 bytes long, shorter than the 6-byte trailer (the "
                    "version and \"ACFW\")"},
        // The download's own magic check would pass it; the dialog's trailer check does not.
        RefusalCase{"FiveBytesEndingInTheMagic", Bytes5EndingInTheMagic(),
                    "it is 5 bytes long, shorter than the 6-byte trailer (the version and "
                    "\"ACFW\")"},
        RefusalCase{"NoMagic", Payload(512), "its last four bytes are not \"ACFW\""},
        RefusalCase{"LowerCaseMagic", LowerCaseMagic(), "its last four bytes are not \"ACFW\""},
        RefusalCase{"Version0", Image(10, 0x00, 0x00),
                    "its version number is 0, outside 1 to 9999 (0.01 to 99.99)"},
        RefusalCase{"Version10000", Image(10, 0x10, 0x27),
                    "its version number is 10000, outside 1 to 9999 (0.01 to 99.99)"},
        RefusalCase{"Version65535", Image(10, 0xFF, 0xFF),
                    "its version number is 65535, outside 1 to 9999 (0.01 to 99.99)"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// Long files with a hole before their trailer, around the download's 16-bit count.
TEST(ImageRefusal, TheBlockCountMustFitTheDownloadsCount) {
    // 16777215 is 65535 * 256 + 255 and still gives 65535 whole blocks; one byte more gives 65536.
    // 70000 shows that the count is judged before it is cut to 16 bits: cut, it would be 4464 and
    // seem to fit.
    ImageFolder folder;
    EXPECT_EQ(ImageRefusalReason(folder.WriteSparse("65535.bin", 16777215, Image(0, 0x66, 0))),
              std::nullopt);
    EXPECT_EQ(ImageRefusalReason(folder.WriteSparse("65536.bin", 16777216, Image(0, 0x66, 0))),
              "it has 65536 blocks of 256 bytes, and a download carries at most 65535 (an image "
              "must be shorter than 16 MiB)");
    EXPECT_EQ(ImageRefusalReason(folder.WriteSparse("70000.bin", 70000 * 256, Image(0, 0x66, 0))),
              "it has 70000 blocks of 256 bytes, and a download carries at most 65535 (an image "
              "must be shorter than 16 MiB)");
}

TEST(ImageRefusal, AFileThatCannotBeReadSaysWhy) {
    ImageFolder folder;
    EXPECT_EQ(ImageRefusalReason(folder.Path("missing.bin")), "there is no such file");
    EXPECT_EQ(ImageRefusalReason(folder.Path("")), "it is not a regular file");
    // The length cut to 32 bits would be 6, and the file ends in a trailer with the valid version
    // 1, so a wrapped length would give no reason at all.
    EXPECT_EQ(ImageRefusalReason(folder.WriteSparse("huge.bin", 0x100000006ull, Image(0, 1, 0))),
              "it is 4 GiB or longer, far too long for an image");
}

}  // namespace
