// An image shortened by another program while the job holds it (the lock on
// POSIX is advisory): a block that does not come whole is never sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/firmware/image_files.h"
#include "tests/unit/protocol/download_session.h"

namespace {

TEST(DownloadShortRead, FailsInsteadOfSendingAPartBlock) {
    ImageFolder folder;
    const std::string path = folder.Write("image.bin", Image(994, 0x66, 0x00));
    DownloadSession session;
    session.TypePath(path);
    // Position 40: the count header is agreed and no block has been read yet.
    session.PressStartAndRun(
        [](const UiEvent& event) {
            return event.kind == UiEvent::Kind::ProgressPos && event.value == 40;
        },
        [&](HeadlessWindowSystem&) { std::filesystem::resize_file(path, 300); });
    EXPECT_EQ(session.HostWritesFromUpdate(), "UFW ACK 00 00 03 00 ACK 00 00 block sum 01 00");
    EXPECT_EQ(session.Messages(), std::vector<std::string>{"Fail Download!"});
    EXPECT_EQ(session.Positions().back(), 0);
    EXPECT_FALSE(session.fileHeldAfterJob);
    EXPECT_EQ(session.openPortsAfterJob, 0);
    EXPECT_TRUE(session.buttonsEnabledAfterJob);
}

}  // namespace
