// What of the image reaches the device, how the progress bar follows it, and
// the images the job refuses before it touches the port.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/version.h"
#include "res/resource.h"
#include "tests/unit/firmware/image_files.h"
#include "tests/unit/protocol/download_session.h"

namespace {

struct LengthCase {
    const char* name;
    Bytes image;
    std::vector<std::string> faults;
    std::string hostWrites;
    std::size_t sentBytes;  // the leading bytes of the file the device keeps
};

TEST(DownloadImage, SendsTheWholeBlocksOfTheFileAndNothingAfterThem) {
    const std::string block = "block sum";
    const std::string blocks3 = IndexWrites(0) + " " + block + " " + IndexWrites(1) + " " + block +
                                " " + IndexWrites(2) + " " + block;
    const LengthCase cases[] = {
        {"200 bytes", Image(194, 0x66, 0x00), {}, "UFW ACK 00 00 00 00 ACK END", 0},
        // With no block, a lone 0x00 is the whole echo: the rest of the buffer is 0.
        {"200 bytes, echo of one byte",
         Image(194, 0x66, 0x00),
         {"count-echo-partial"},
         "UFW ACK 00 00 00 00 ACK END",
         0},
        {"1000 bytes",
         Image(994, 0x66, 0x00),
         {},
         "UFW ACK 00 00 03 00 ACK " + blocks3 + " END",
         768},
        {"768 bytes, trailer last",
         Image(762, 0x66, 0x00),
         {},
         "UFW ACK 00 00 03 00 ACK " + blocks3 + " END",
         768},
    };
    ImageFolder folder;
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Write("image.bin", c.image);
        DownloadSession session(c.faults);
        session.TypePath(path);
        session.PressStartAndRun();
        EXPECT_EQ(session.HostWritesFromUpdate(), c.hostWrites);
        EXPECT_EQ(session.Messages(), std::vector<std::string>{"Success Download!"});
        EXPECT_EQ(session.harness.device.ReceivedImage(),
                  Bytes(c.image.begin(), c.image.begin() + static_cast<long>(c.sentBytes)));
    }
}

struct ProgressCase {
    const char* name;
    std::size_t payload;
    std::vector<std::string> faults;
    std::vector<long long> positions;
    int upper;
};

TEST(DownloadImage, ProgressFollowsTheExchange) {
    const ProgressCase cases[] = {
        {"1000 bytes", 994, {}, {5, 10, 17, 20, 25, 30, 35, 40, 40, 41, 42, 43}, 43},
        {"200 bytes", 194, {}, {5, 10, 17, 20, 25, 30, 35, 40, 40}, 40},
        {"header echoed at the third attempt",
         194,
         {"count-echo-missing,times=2"},
         {5, 10, 17, 20, 25, 30, 35, 35, 35, 40, 40},
         40},
        // After five wrong echoes the job goes on to the device's next byte.
        {"five wrong echoes",
         194,
         {"count-echo-wrong"},
         {5, 10, 17, 20, 25, 30, 35, 35, 35, 35, 35, 40, 0},
         40},
        {"no device", 994, {"silent"}, {5, 0}, 43},
        {"refused block",
         994,
         {"block-ack-nak,block=2"},
         {5, 10, 17, 20, 25, 30, 35, 40, 40, 0},
         43},
    };
    ImageFolder folder;
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Write("image.bin", Image(c.payload, 0x66, 0x00));
        DownloadSession session(c.faults);
        session.TypePath(path);
        session.PressStartAndRun();
        EXPECT_EQ(session.Positions(), c.positions);
        EXPECT_EQ(session.harness.ui.ProgressLower(IDC_PROGRESS), 0);
        EXPECT_EQ(session.harness.ui.ProgressUpper(IDC_PROGRESS), c.upper);
    }
}

// The device takes its version from the trailer at the end of the blocks it
// received; the version query that follows a success shows it.
TEST(DownloadImage, AfterSuccessTheDeviceVersionIsReadAgain) {
    ImageFolder folder;
    const std::string path = folder.Write("v3.bin", Image(506, 0x2C, 0x01));
    DownloadSession session;
    session.TypePath(path);
    session.BeforeStart(
        [](HeadlessWindowSystem& ui) { EXPECT_EQ(ui.Text(IDC_DEVICE_VERSION), VersionText(102)); });
    session.PressStartAndRun();
    EXPECT_EQ(session.Messages(), std::vector<std::string>{"Success Download!"});
    EXPECT_EQ(session.harness.ui.Text(IDC_DEVICE_VERSION), VersionText(300));
    // The version query opened the port anew, after the download had closed it.
    std::vector<std::string> portCalls;
    for (const SimCall& call : session.CallsAfterStart()) {
        if (call.op == "OpenPort" || call.op == "CloseHandle") {
            portCalls.push_back(call.op);
        }
    }
    ASSERT_GE(portCalls.size(), 2u);
    EXPECT_EQ(portCalls.back(), "CloseHandle");
    EXPECT_EQ(session.openPortsAfterJob, 0);
}

struct EarlyCase {
    const char* name;
    HeadlessWindowSystem::Act change;  // what happens to the image before "Start"
    const char* message;
};

// The image named by the path is checked again when "Start" is pressed; an
// image the job cannot send ends the job before the port or the bar is touched.
TEST(DownloadImage, RefusesAnImageItCannotSendWithoutTouchingThePort) {
    ImageFolder folder;
    const std::string path = folder.Path("image.bin");
    const auto rewrite = [&](Bytes bytes) {
        return [&folder, bytes](HeadlessWindowSystem&) { folder.Write("image.bin", bytes); };
    };
    Bytes lowerCaseMagic = Image(300, 0x66, 0x00);
    lowerCaseMagic.back() = 'w';
    const EarlyCase cases[] = {
        {"deleted", [&](HeadlessWindowSystem&) { std::filesystem::remove(path); },
         "File Open Failed"},
        {"shrunk to 3 bytes", rewrite(Bytes{'C', 'F', 'W'}), "File Incorrect!"},
        {"magic in lower case", rewrite(lowerCaseMagic), "File Incorrect!"},
        // 65,536 blocks: the count header and the block index have 16 bits.
        {"16 MiB",
         [&](HeadlessWindowSystem&) {
             folder.WriteSparse("image.bin", 0x1000000, Image(0, 0x66, 0x00));
         },
         "File Incorrect!"},
    };
    for (const EarlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write("image.bin", Image(300, 0x66, 0x00));
        DownloadSession session;
        session.TypePath(path);
        session.BeforeStart(c.change);
        session.PressStartAndRun();
        EXPECT_EQ(
            session.EventsAfterStart(),
            (std::vector<std::string>{
                "enabled 1002 off", "enabled 1000 off", "enabled 1007 off",
                "enabled 1002 on (worker)", "enabled 1000 on (worker)", "enabled 1007 on (worker)",
                "message \"" + std::string(c.message) + "\" (worker)", "ended 2"}));
        EXPECT_TRUE(session.CallsAfterStart().empty());
        EXPECT_FALSE(session.fileHeldAfterJob);
    }
}

// Up to one block short of the limit the job goes ahead, and the bar's
// maximum is the block count plus 40 even where that needs more than 16 bits
// (from 65,496 blocks on): the bar never shows full before the blocks went.
TEST(DownloadImage, SendsImagesUpToTheLargestCountWithTheBarsTrueMaximum) {
    ImageFolder folder;
    for (const std::uint32_t blocks : {65495u, 65496u, 0xFFFFu}) {
        SCOPED_TRACE(blocks);
        // The trailer ends the last whole block, as in a full-size image.
        const std::string path =
            folder.WriteSparse("large.bin", std::uint64_t{blocks} * 256, Image(0, 0x66, 0x00));
        DownloadSession session({"update-answer-missing"});
        session.TypePath(path);
        session.PressStartAndRun();
        EXPECT_EQ(session.HostWritesFromUpdate(), "UFW");
        EXPECT_EQ(session.harness.ui.ProgressLower(IDC_PROGRESS), 0);
        EXPECT_EQ(session.harness.ui.ProgressUpper(IDC_PROGRESS), static_cast<int>(blocks) + 40);
        EXPECT_EQ(session.Positions(), (std::vector<long long>{5, 10, 17, 20, 25, 0}));
        EXPECT_EQ(session.Messages(), std::vector<std::string>{"Fail Download!"});
    }
}

}  // namespace
