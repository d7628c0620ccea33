// What the POSIX file backend must do where POSIX differs from Windows.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "framework/file.h"
#include "tests/unit/firmware/image_files.h"

namespace {

// A FIFO with no writer would block a plain open for good, and the dialog with it.
TEST(PosixFile, FifoIsRefusedWithoutBlocking) {
    ImageFolder folder;
    const std::string path = folder.Path("image.bin");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    CFile file;
    EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary));
    EXPECT_EQ(file.GetFault(), CFile::notAFile);
}

}  // namespace
