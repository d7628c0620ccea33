/*
 * Tests the dialog's CheckImageTrailer and the download's CheckImageMagic on real files. One table
 * holds what both must answer for the same bytes, because they can differ: the trailer check also
 * needs 6 bytes and a version from 1 to 9999. ProbeFile makes single file operations fail, while
 * HeldByAnother and ExpectAtStart show the state in which a check leaves the file: open and at its
 * start after success, closed after a system error.
 */
#include "firmware/image_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tests/unit/firmware/image_files.h"

namespace {

// A real file that can stand a system error in for the nth call of one
// operation, or deliver only part of a read, and that counts its reads.
class ProbeFile : public CFile {
  public:
    // No override passes noOp to Strikes, so a ProbeFile built without arguments behaves as a
    // plain CFile that counts its reads.
    enum Op { noOp, length, seek, read, shortRead };

    // nth starts at 1 and counts only calls of the chosen operation, so seek with 2 lets the first
    // seek through, however many reads lie between.
    explicit ProbeFile(Op failing = noOp, int nth = 1) : m_failing(failing), m_nth(nth) {}

    std::uint32_t GetLength() const override {
        if (Strikes(length)) {
            RecordFault(ioError);
            return 0;
        }
        return CFile::GetLength();
    }
    bool Seek(std::int32_t offset, SeekPosition from) override {
        if (Strikes(seek)) {
            RecordFault(ioError);
            return false;
        }
        return CFile::Seek(offset, from);
    }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        // Counted before a fault can strike, so a failed read counts too.
        ++reads;
        if (Strikes(read)) {
            RecordFault(ioError);
            return 0;
        }
        // Half the bytes arrive and no fault is recorded here, so the check can notice it only by
        // the count or the content.
        if (Strikes(shortRead)) {
            return CFile::Read(buffer, count / 2);
        }
        return CFile::Read(buffer, count);
    }

    int reads = 0;

  private:
    bool Strikes(Op op) const {
        if (op != m_failing) {
            return false;
        }
        // True for exactly one call: the counter runs on past m_nth, so operations after the fault
        // work again and cannot hide a check that carries on.
        return ++m_calls == m_nth;
    }

    Op m_failing;
    int m_nth;
    mutable int m_calls = 0;
};

// Opens the file a second time and takes only a sharing refusal as proof that it is held. A
// missing file gives false, just as a free one does.
bool HeldByAnother(const std::string& path) {
    CFile other;
    return !other.Open(path.c_str(), CFile::modeRead | CFile::typeBinary) &&
           other.GetFault() == CFile::inUse;
}

// The next read of up to 256 bytes gives the start of the file's content.
void ExpectAtStart(CFile& file, const Bytes& content) {
    // Reads from where the check left the file, without a seek, so a wrong position shows. The
    // read moves the position and adds to a ProbeFile's count, so look at reads before calling
    // this. For an empty file both sides are empty.
    Bytes next(256);
    next.resize(file.Read(next.data(), 256));
    EXPECT_EQ(next,
              Bytes(content.begin(), content.begin() + std::min<std::size_t>(256, content.size())));
}

// The version's low byte comes first: Tail(0x66, 0x00) holds 0x0066 = 102.
Bytes Tail(std::uint8_t low, std::uint8_t high) {
    return {low, high, 'A', 'C', 'F', 'W'};
}

// trailer and version are the answers of the trailer check, magic and blocks those of the magic
// check. version is 0 unless trailer is IMG_VALID.
struct FileCase {
    const char* name;
    Bytes bytes;
    ImageCheckOutcome trailer;
    std::uint16_t version;
    ImageCheckOutcome magic;
    std::uint32_t blocks;
};

// Shown by name where a case is listed or fails.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageFileTest : public testing::TestWithParam<FileCase> {
  protected:
    ImageFolder m_folder;
};

TEST_P(ImageFileTest, TrailerCheckGivesOutcomeVersionAndLeavesFileAtItsStart) {
    const FileCase& c = GetParam();
    const std::string path = m_folder.Write("image.bin", c.bytes);
    ProbeFile file;
    // No case expects this value, so a check that leaves version unset when it refuses a file is
    // caught.
    std::uint16_t version = 1234;

    EXPECT_EQ(CheckImageTrailer(file, path.c_str(), version), c.trailer);

    EXPECT_EQ(version, c.version);
    EXPECT_EQ(file.reads, c.bytes.size() < 6 ? 0 : 1) << "a file under 6 bytes is not read";
    EXPECT_TRUE(HeldByAnother(path));
    ExpectAtStart(file, c.bytes);
}

TEST_P(ImageFileTest, MagicCheckGivesOutcomeBlockCountAndKeepsTheMagicInTheBuffer) {
    const FileCase& c = GetParam();
    const std::string path = m_folder.Write("image.bin", c.bytes);
    ProbeFile file;
    std::array<std::uint8_t, 256> buffer{};
    std::uint32_t blocks = 1234;

    EXPECT_EQ(CheckImageMagic(file, path.c_str(), buffer.data(), blocks), c.magic);

    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(file.reads, c.bytes.size() < 4 ? 0 : 1) << "a file under 4 bytes is not read";
    EXPECT_TRUE(HeldByAnother(path));
    if (c.magic == IMG_VALID) {
        // The magic lands at the front of the block buffer, and the other 252 bytes must still be
        // zero as set above, so the check may not read more than the four bytes into it.
        EXPECT_EQ(std::memcmp(buffer.data(), "ACFW", 4), 0);
        EXPECT_TRUE(std::all_of(buffer.begin() + 4, buffer.end(), [](auto b) { return b == 0; }));
        ExpectAtStart(file, c.bytes);
    }
}

// Version bytes 0x00, 0x66 read as 0x6600 = 26112, above 9999, and five bytes ending in the magic
// are too short for a trailer, yet the magic check passes both. The lengths around 256 show that
// only whole blocks count: 255 gives 0, 256 and 260 give 1, 512 and 518 give 2.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageFileTest,
    testing::Values(
        FileCase{"TrailerAlone", Tail(0x66, 0x00), IMG_VALID, 102, IMG_VALID, 0},
        FileCase{"HighByteFirstIsTooHigh", Tail(0x00, 0x66), IMG_BAD_VERSION, 0, IMG_VALID, 0},
        FileCase{
            "FiveBytesEndingInMagic", {0x01, 'A', 'C', 'F', 'W'}, IMG_NOT_IMAGE, 0, IMG_VALID, 0},
        FileCase{"MagicAlone", {'A', 'C', 'F', 'W'}, IMG_NOT_IMAGE, 0, IMG_VALID, 0},
        FileCase{"ThreeBytes", {'C', 'F', 'W'}, IMG_NOT_IMAGE, 0, IMG_NOT_IMAGE, 0},
        FileCase{"Empty", {}, IMG_NOT_IMAGE, 0, IMG_NOT_IMAGE, 0},
        FileCase{
            "LowerCaseMagic", {0x66, 0x00, 'a', 'c', 'f', 'w'}, IMG_NOT_IMAGE, 0, IMG_NOT_IMAGE, 0},
        FileCase{"LastMagicByteWrong",
                 {0x66, 0x00, 'A', 'C', 'F', 'V'},
                 IMG_NOT_IMAGE,
                 0,
                 IMG_NOT_IMAGE,
                 0},
        FileCase{"Version9999", Image(10, 0x0F, 0x27), IMG_VALID, 9999, IMG_VALID, 0},
        FileCase{"Version256", Image(10, 0x00, 0x01), IMG_VALID, 256, IMG_VALID, 0},
        FileCase{"Version10000", Image(10, 0x10, 0x27), IMG_BAD_VERSION, 0, IMG_VALID, 0},
        FileCase{"Version65535", Image(10, 0xFF, 0xFF), IMG_BAD_VERSION, 0, IMG_VALID, 0},
        FileCase{"Version0", Image(10, 0x00, 0x00), IMG_BAD_VERSION, 0, IMG_VALID, 0},
        FileCase{"Length255", Image(249, 0x66, 0x00), IMG_VALID, 102, IMG_VALID, 0},
        FileCase{"Length256", Image(250, 0x66, 0x00), IMG_VALID, 102, IMG_VALID, 1},
        FileCase{"Length260", Image(254, 0x66, 0x00), IMG_VALID, 102, IMG_VALID, 1},
        FileCase{"Length512", Image(506, 0x66, 0x00), IMG_VALID, 102, IMG_VALID, 2},
        FileCase{"Length518", Image(512, 0x66, 0x00), IMG_VALID, 102, IMG_VALID, 2},
        FileCase{"Length518NoMagic", Payload(518), IMG_NOT_IMAGE, 0, IMG_NOT_IMAGE, 0}),
    [](const testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

// Long files cost nothing: a hole, then the trailer.
struct LongCase {
    const char* name;
    std::uint64_t length;
    ImageCheckOutcome outcome;
    std::uint16_t version;
    std::uint32_t blocks;
};

// Shown by name where a case is listed or fails.
void PrintTo(const LongCase& c, std::ostream* os) {
    *os << c.name;
}

class LongImageTest : public testing::TestWithParam<LongCase> {
  protected:
    ImageFolder m_folder;
};

// 0xFFFFFFFF is the longest length that 32 bits can hold, and divided by 256 it gives 0xFFFFFF
// whole blocks. 16 MiB gives 65536, which needs more than 16 bits, and neither check refuses the
// image for it.
TEST_P(LongImageTest, BothChecksSeeTheWholeLength) {
    const LongCase& c = GetParam();
    const std::string path = m_folder.WriteSparse("long.bin", c.length, Tail(0x66, 0x00));
    CFile file;
    std::uint16_t version = 0;
    EXPECT_EQ(CheckImageTrailer(file, path.c_str(), version), c.outcome);
    EXPECT_EQ(version, c.version);
    file.Close();

    std::array<std::uint8_t, 256> buffer{};
    std::uint32_t blocks = 0;
    EXPECT_EQ(CheckImageMagic(file, path.c_str(), buffer.data(), blocks), c.outcome);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_TRUE(HeldByAnother(path));
}

// From 4 GiB on a 32-bit length would wrap: 4 GiB + 6 bytes must not pass for
// the 6-byte image it ends in.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LongImageTest,
    testing::Values(LongCase{"SixteenMiB", 16777216, IMG_VALID, 102, 65536},
                    LongCase{"FourGiBLessOne", 0xFFFFFFFFull, IMG_VALID, 102, 0xFFFFFF},
                    LongCase{"FourGiB", 0x100000000ull, IMG_NOT_IMAGE, 0, 0},
                    LongCase{"FourGiBAndATrailer", 0x100000006ull, IMG_NOT_IMAGE, 0, 0}),
    [](const testing::TestParamInfo<LongCase>& param) { return std::string(param.param.name); });

enum class Check { trailer, magic };

void PrintTo(Check check, std::ostream* os) {
    *os << (check == Check::trailer ? "trailer" : "magic");
}

// Drops the version, the block count and the buffer, for tests where only the outcome and the
// state of file matter.
ImageCheckOutcome RunCheck(Check check, CFile& file, const std::string& path) {
    std::uint16_t version = 0;
    std::array<std::uint8_t, 256> buffer{};
    std::uint32_t blocks = 0;
    return check == Check::trailer ? CheckImageTrailer(file, path.c_str(), version)
                                   : CheckImageMagic(file, path.c_str(), buffer.data(), blocks);
}

// op and nth choose the call that fails. In both checks the first seek goes to the end and the
// second back to the start, so the rows depend on the order of calls inside the checks and have to
// follow it if it changes.
struct FailureCase {
    const char* name;
    Check check;
    ProbeFile::Op op;
    int nth;
    ImageCheckOutcome outcome;
};

// Shown by name where a case is listed or fails.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SystemFailureTest : public testing::TestWithParam<FailureCase> {
  protected:
    ImageFolder m_folder;
};

// After a failed seek or read nobody knows where the file stands, so it is
// closed; a short read without an error just fails the magic comparison.
TEST_P(SystemFailureTest, LeavesTheFileAsTheOutcomeSays) {
    const FailureCase& c = GetParam();
    const Bytes image = Image(512, 0x66, 0x00);
    const std::string path = m_folder.Write("image.bin", image);
    ProbeFile file(c.op, c.nth);

    EXPECT_EQ(RunCheck(c.check, file, path), c.outcome);

    // Closing the file must not wipe the fault: GetFault still has to name the error after the
    // handle is gone. The last line shows that the path is free again.
    if (c.outcome == IMG_OPEN_FAILED) {
        EXPECT_EQ(file.m_hFile, CFile::hFileNull);
        EXPECT_EQ(file.GetFault(), CFile::ioError);
        EXPECT_FALSE(HeldByAnother(path));
    } else {
        EXPECT_TRUE(HeldByAnother(path));
        // Only the trailer check has to be back at the start after a short read; for the magic
        // check the position is left open.
        if (c.check == Check::trailer) {
            ExpectAtStart(file, image);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SystemFailureTest,
    testing::Values(
        FailureCase{"TrailerLength", Check::trailer, ProbeFile::length, 1, IMG_OPEN_FAILED},
        FailureCase{"TrailerSeekToEnd", Check::trailer, ProbeFile::seek, 1, IMG_OPEN_FAILED},
        FailureCase{"TrailerRead", Check::trailer, ProbeFile::read, 1, IMG_OPEN_FAILED},
        FailureCase{"TrailerSeekToStart", Check::trailer, ProbeFile::seek, 2, IMG_OPEN_FAILED},
        FailureCase{"TrailerShortRead", Check::trailer, ProbeFile::shortRead, 1, IMG_NOT_IMAGE},
        FailureCase{"MagicLength", Check::magic, ProbeFile::length, 1, IMG_OPEN_FAILED},
        FailureCase{"MagicSeekToEnd", Check::magic, ProbeFile::seek, 1, IMG_OPEN_FAILED},
        FailureCase{"MagicRead", Check::magic, ProbeFile::read, 1, IMG_OPEN_FAILED},
        FailureCase{"MagicSeekToStart", Check::magic, ProbeFile::seek, 2, IMG_OPEN_FAILED},
        FailureCase{"MagicShortRead", Check::magic, ProbeFile::shortRead, 1, IMG_NOT_IMAGE}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

class OpenFailureTest : public testing::TestWithParam<Check> {
  protected:
    ImageFolder m_folder;
};

TEST_P(OpenFailureTest, MissingFileLeavesNothingOpen) {
    CFile file;
    EXPECT_EQ(RunCheck(GetParam(), file, m_folder.Path("missing.bin")), IMG_OPEN_FAILED);
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);
    EXPECT_EQ(file.GetFault(), CFile::notFound);
}

TEST_P(OpenFailureTest, DirectoryIsNoImage) {
    CFile file;
    EXPECT_EQ(RunCheck(GetParam(), file, m_folder.Path("")), IMG_OPEN_FAILED);
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);
}

// The same file object fails first and succeeds once holder has let go, so a failed open must
// leave it fit for another try.
TEST_P(OpenFailureTest, FileHeldByAnotherHandleFailsUntilReleased) {
    const std::string path = m_folder.Write("image.bin", Image(512, 0x66, 0x00));
    CFile holder;
    ASSERT_TRUE(holder.Open(path.c_str(), CFile::modeRead | CFile::typeBinary));
    CFile file;
    EXPECT_EQ(RunCheck(GetParam(), file, path), IMG_OPEN_FAILED);
    EXPECT_EQ(file.GetFault(), CFile::inUse);

    holder.Close();
    EXPECT_EQ(RunCheck(GetParam(), file, path), IMG_VALID);
}

// The file object of the dialog is used again and again: a check on a file
// object that still holds an earlier file lets that file go.
TEST_P(OpenFailureTest, CheckReleasesAFileLeftOpenInTheSameObject) {
    const std::string first = m_folder.Write("first.bin", Image(10, 0x66, 0x00));
    const std::string second = m_folder.Write("second.bin", Image(10, 0x66, 0x00));
    CFile file;
    // Asserted, not just expected: had the first check not opened its file, finding that file free
    // later would prove nothing.
    ASSERT_EQ(RunCheck(GetParam(), file, first), IMG_VALID);
    ASSERT_EQ(RunCheck(GetParam(), file, second), IMG_VALID);
    EXPECT_FALSE(HeldByAnother(first));
    EXPECT_TRUE(HeldByAnother(second));
}

INSTANTIATE_TEST_SUITE_P(BothChecks, OpenFailureTest, testing::Values(Check::trailer, Check::magic),
                         [](const testing::TestParamInfo<Check>& param) {
                             // gtest builds the test's name from this, so the two texts must
                             // differ and hold only letters, digits or underscores.
                             return param.param == Check::trailer ? "Trailer" : "Magic";
                         });

}  // namespace
