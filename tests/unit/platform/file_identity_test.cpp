// Whether two paths name one file, against the real file system: the same
// file spelled in other ways, linked to, or two files alike in everything but
// their identity.

#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test a new folder holding two files with the same five bytes and an empty subfolder,
// and removes it when the test ends. The tests pass pairs of paths in that folder to
// NameTheSameFile, adding links or changing the working directory where a case needs it.
class FileIdentityTest : public testing::Test {
  protected:
    FileIdentityTest() {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("kv-identity-" + std::to_string(random()));
        // Makes m_dir as well, so it must come before the writes; "sub/../image.bin" also needs a
        // real "sub" to resolve on POSIX.
        fs::create_directories(m_dir / "sub");
        std::ofstream(m_dir / "image.bin") << "image";
        std::ofstream(m_dir / "twin.bin") << "image";
    }
    ~FileIdentityTest() override {
        // With an error code remove_all reports failure without throwing, which in a destructor
        // would end the whole run.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string Path(const std::string& relative) const {
        return (m_dir / fs::path(relative)).string();
    }
    std::string Image() const { return Path("image.bin"); }

    fs::path m_dir;
};

TEST_F(FileIdentityTest, TheSameFileSpelledOtherwise) {
    for (const std::string& spelling :
         {Image(), Path("./image.bin"), Path("sub/../image.bin"), Path("sub//..//image.bin")}) {
        EXPECT_TRUE(NameTheSameFile(spelling, Image())) << spelling;
        // Asked both ways round, since the answer must not depend on argument order.
        EXPECT_TRUE(NameTheSameFile(Image(), spelling)) << spelling;
    }
}

TEST_F(FileIdentityTest, ARelativePathAndAnAbsoluteOne) {
    const fs::path before = fs::current_path();
    fs::current_path(m_dir / "sub");
    const bool same = NameTheSameFile("../image.bin", Image());
    // The working directory belongs to the whole process, so it is put back before the check and
    // before the folder is removed.
    fs::current_path(before);
    EXPECT_TRUE(same);
}

TEST_F(FileIdentityTest, AHardLinkIsTheSameFile) {
    fs::create_hard_link(Image(), Path("sub/hard.bin"));
    EXPECT_TRUE(NameTheSameFile(Path("sub/hard.bin"), Image()));
}

TEST_F(FileIdentityTest, ASymbolicLinkIsTheFileItLeadsTo) {
    std::error_code error;
    // The target is a full path; a bare "image.bin" would be looked up inside "sub".
    fs::create_symlink(Image(), Path("sub/soft.bin"), error);
    if (error) {
        GTEST_SKIP() << "this system makes no symbolic links here: " << error.message();
    }
    EXPECT_TRUE(NameTheSameFile(Path("sub/soft.bin"), Image()));
}

TEST_F(FileIdentityTest, AnotherFileWithTheSameBytesIsNot) {
    EXPECT_FALSE(NameTheSameFile(Path("twin.bin"), Image()));
}

TEST_F(FileIdentityTest, APathThatNamesNothingIsNoFileAtAll) {
    EXPECT_FALSE(NameTheSameFile(Path("new.txt"), Image()));
    EXPECT_FALSE(NameTheSameFile(Image(), Path("new.txt")));
    // Equal spelling is not enough: the file must exist.
    EXPECT_FALSE(NameTheSameFile(Path("new.txt"), Path("new.txt")));
}

}  // namespace
