/*
 * Runs the check command in process on images written to a temporary folder and compares its
 * status, standard output and standard error. A table drives small images through one
 * parameterised test, and separate tests take very long files, a missing file and a wrong number
 * of arguments. Status 0 means that a download takes the image, even if it loses bytes, 1 that it
 * refuses it or the file cannot be read, and 2 that the command was called wrongly.
 */
#include "cli/commands/check_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/unit/firmware/image_files.h"

namespace {

struct CheckRun {
    int status;
    std::string out;
    std::string err;
};

CheckRun RunCheck(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunCheckCommand(args, out, err);
    return {status, out.str(), err.str()};
}

// out is compared as a whole, so a new or reordered line of facts breaks the cases. err is only
// searched for, since a refusal's message holds the path of a random temporary folder.
struct CliCase {
    const char* name;
    Bytes bytes;
    int status;
    const char* out;
    const char* err;  // a part of the one line on standard error, or "" for none
};

// Shown by name where a case is listed or fails.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckCommandTest : public testing::TestWithParam<CliCase> {
  protected:
    ImageFolder m_folder;
};

TEST_P(CheckCommandTest, PrintsTheFactsAndSaysWhyADownloadRefusesOrLosesBytes) {
    const CliCase& c = GetParam();
    const CheckRun run = RunCheck({m_folder.Write("image.bin", c.bytes)});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    if (*c.err == '\0') {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // The first newline must also be the last character, which makes the message exactly one
        // line. An empty err would pass here, as size() - 1 then equals npos, but the search above
        // has already failed it.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
}

// A download sends whole 256-byte blocks and drops the rest. 254 payload bytes and the trailer
// make 260: the one block takes the payload and both version bytes but not the magic, hence
// "part". 294 payload bytes make 300, and 294 - 256 = 38 of them are lost, which earns a message
// but still status 0. If only trailer bytes are lost, nothing is said.
INSTANTIATE_TEST_SUITE_P(
    Images, CheckCommandTest,
    testing::Values(
        CliCase{"TrailerAlone", Image(0, 0x66, 0x00), 0,
                "outcome: IMG_VALID\nversion: 1.02\nlength: 6\nblocks: 0\ntrailer_sent: none\n",
                ""},
        CliCase{"WholeTrailerInLastBlock", Image(506, 0x0F, 0x27), 0,
                "outcome: IMG_VALID\nversion: 99.99\nlength: 512\nblocks: 2\ntrailer_sent: all\n",
                ""},
        CliCase{"VersionOnlyInLastBlock", Image(254, 0x66, 0x00), 0,
                "outcome: IMG_VALID\nversion: 1.02\nlength: 260\nblocks: 1\ntrailer_sent: part\n",
                ""},
        CliCase{"TrailerAfterLastBlock", Image(512, 0x66, 0x00), 0,
                "outcome: IMG_VALID\nversion: 1.02\nlength: 518\nblocks: 2\ntrailer_sent: none\n",
                ""},
        CliCase{"PayloadAfterLastBlock", Image(294, 0x66, 0x00), 0,
                "outcome: IMG_VALID\nversion: 1.02\nlength: 300\nblocks: 1\ntrailer_sent: none\n",
                "the last 38 payload bytes"},
        CliCase{"NoWholeBlock", Image(94, 0x66, 0x00), 0,
                "outcome: IMG_VALID\nversion: 1.02\nlength: 100\nblocks: 0\ntrailer_sent: none\n",
                "the last 94 payload bytes"},
        CliCase{"BadVersion", Image(0, 0x00, 0x00), 1,
                "outcome: IMG_BAD_VERSION\nversion: -.--\nlength: 6\nblocks: 0\n"
                "trailer_sent: none\n",
                "kelvane-cli: a download refuses '"},
        CliCase{
            "WrongMagic", Payload(512), 1,
            "outcome: IMG_NOT_IMAGE\nversion: -.--\nlength: 512\nblocks: 2\ntrailer_sent: none\n",
            "image.bin': its last four bytes are not \"ACFW\""},
        CliCase{"TooShort",
                {'C', 'F', 'W'},
                1,
                "outcome: IMG_NOT_IMAGE\nversion: -.--\nlength: 3\nblocks: 0\ntrailer_sent: none\n",
                "image.bin': it is 3 bytes long, shorter than the 6-byte trailer"}),
    [](const testing::TestParamInfo<CliCase>& param) { return std::string(param.param.name); });

// The dialog accepts the image, and the download refuses it: so does check.
TEST(CheckCommand, ABlockCountTheDownloadCannotCarryIsRefused) {
    ImageFolder folder;
    // 16777216 / 256 is 65536, one more than 16 bits can count. The length is a whole number of
    // blocks, so the trailer counts as sent although the image is refused.
    const std::string path = folder.WriteSparse("image.bin", 16777216, Image(0, 0x66, 0x00));
    const CheckRun run = RunCheck({path});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("blocks: 65536\ntrailer_sent: all\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "kelvane-cli: a download refuses '" + path +
                           "': it has 65536 blocks of 256 bytes, and a download carries at most "
                           "65535 (an image must be shorter than 16 MiB)\n");
}

TEST(CheckCommand, MissingFileSaysWhy) {
    ImageFolder folder;
    const CheckRun run = RunCheck({folder.Path("missing.bin")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "outcome: IMG_OPEN_FAILED\nversion: -.--\nlength: unknown\nblocks: unknown\n"
              "trailer_sent: unknown\n");
    EXPECT_EQ(run.err, "kelvane-cli: cannot check '" + folder.Path("missing.bin") +
                           "': there is no such file; check the path\n");
}

// Cut to 32 bits the length 0x100000006 is 6, and the last 6 bytes are a trailer with the valid
// version 1, so a wrapped length would pass as an image.
TEST(CheckCommand, FileOf4GiBOrMoreIsNotAnImage) {
    ImageFolder folder;
    const CheckRun run =
        RunCheck({folder.WriteSparse("image.bin", 0x100000006ull, Image(0, 1, 0))});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "outcome: IMG_NOT_IMAGE\nversion: -.--\nlength: unknown\nblocks: unknown\n"
              "trailer_sent: unknown\n");
    EXPECT_NE(run.err.find("4 GiB or longer"), std::string::npos) << run.err;
}

// Status 2 with nothing on standard output sets a wrong call apart from a refused image, which
// gives 1 and still prints its facts.
TEST(CheckCommand, NeedsExactlyOnePath) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a.bin", "b.bin"}}) {
        const CheckRun run = RunCheck(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: kelvane-cli check IMAGE"), std::string::npos);
    }
}

}  // namespace
