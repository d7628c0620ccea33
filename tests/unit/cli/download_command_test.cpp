// kelvane-cli download on the simulated backend: the dialog worked as a user
// would, from the start-up version query to the new version after a download.

#include "cli/download_command.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dialog_harness.h"
#include "tests/support/lines.h"
#include "tests/unit/firmware/image_files.h"

namespace {

enum class ImageKind {
    valid,    // four blocks, the trailer (version 1.03) in the last
    noMagic,  // a file that does not end in "ACFW"
    missing,  // no such file
    tooLong,  // valid, but more blocks than the protocol can count
};

struct DownloadCase {
    const char* name;
    ImageKind image;
    std::vector<std::string> faults;
    int status;
    std::vector<std::string> out;
    std::string lastErrorHas;  // a part of standard error's last line
};

// Test names show the case by its name, not its bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadCommandTest : public testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadCommandTest, PrintsTheVersionsAndTheDialogsMessagesAndExitsZeroOnlyOnSuccess) {
    const DownloadCase& c = GetParam();
    ImageFolder folder;
    const Bytes valid = Image(4 * 256 - 6, 103, 0);
    std::string path;
    switch (c.image) {
        case ImageKind::valid:
            path = folder.Write("image.bin", valid);
            break;
        case ImageKind::noMagic:
            path = folder.Write("image.bin", Payload(4 * 256));
            break;
        case ImageKind::missing:
            path = folder.Path("missing.bin");
            break;
        case ImageKind::tooLong:
            path = folder.WriteSparse("image.bin", 0x10000 * 256, {103, 0, 'A', 'C', 'F', 'W'});
            break;
    }
    SimCommApi api;
    DeviceModel device(DeviceWith(c.faults));
    api.AddPort("COM1");
    api.AddPort("COM2", &device);
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_EQ(RunDownloadCommand(api, path, DownloadView::Style::lines, out, err), c.status)
        << out.str() << err.str();
    EXPECT_EQ(Lines(out.str()), c.out) << err.str();
    const std::vector<std::string> progress = Lines(err.str());
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(progress.back().find(c.lastErrorHas), std::string::npos) << err.str();
    EXPECT_EQ(api.OpenHandles(), 0);
    if (c.status == 0) {
        EXPECT_EQ(device.ReceivedImage(), valid);
        EXPECT_EQ(device.ReportedVersion(), 103);
    } else {
        EXPECT_EQ(device.ReportedVersion(), 102);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachEnd, DownloadCommandTest,
    testing::Values(DownloadCase{"success",
                                 ImageKind::valid,
                                 {},
                                 0,
                                 {"device version: 1.02", "image version: 1.03",
                                  "Success Download!", "device version: 1.03"},
                                 "download: done"},
                    DownloadCase{
                        "notAnImage",
                        ImageKind::noMagic,
                        {},
                        1,
                        {"device version: 1.02", "It is not correct file.", "image version: -.--"},
                        "is not a firmware image for the device"},
                    DownloadCase{"noSuchFile",
                                 ImageKind::missing,
                                 {},
                                 1,
                                 {"device version: 1.02", "File Open Failed"},
                                 "kelvane-cli: cannot open '"},
                    // The choice accepts it; the download's own check refuses it.
                    DownloadCase{"tooManyBlocks",
                                 ImageKind::tooLong,
                                 {},
                                 1,
                                 {"device version: 1.02", "image version: 1.03", "File Incorrect!"},
                                 "is not a firmware image for the device"},
                    DownloadCase{"blockRefused",
                                 ImageKind::valid,
                                 {"block-ack-nak,block=2"},
                                 1,
                                 {"device version: 1.02", "image version: 1.03", "Fail Download!"},
                                 "kelvane-cli: the download to the device on COM2 failed"},
                    DownloadCase{"noDevice",
                                 ImageKind::valid,
                                 {"silent"},
                                 1,
                                 {"device version: -.--", "image version: 1.03", "Fail Download!"},
                                 "kelvane-cli: no device beacon on any port"}),
    [](const testing::TestParamInfo<DownloadCase>& param) { return param.param.name; });

}  // namespace
