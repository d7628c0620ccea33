// Closing the dialog while an image goes to the device: the dialog ends for
// the user at once, the download is cancelled and awaited, and it ends with
// the port and the image file closed and without another word to the user.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framework/file.h"
#include "res/resource.h"
#include "sim/sim_peer.h"
#include "tests/support/closing_peer.h"
#include "tests/support/dialog_harness.h"
#include "tests/unit/firmware/image_files.h"
#include "tests/unit/ui/close_gestures.h"
#include "tests/unit/ui/dialog_texts.h"

namespace {

using Kind = UiEvent::Kind;

// Three blocks, version 3.58.
Bytes ThreeBlockImage() {
    return Image(762, 0x66, 0x01);
}

// The moments from calls[from] on at which the host touches the device's
// line, numbered from the run's start as ClosingPeer counts them: each change
// of line speed and each byte written. Of a longer write (a block's 256
// bytes) only the first two bytes and the last are taken: a close anywhere
// inside it meets the job in the same write, with the rest still to go out.
std::vector<int> LineMoments(const std::vector<SimCall>& calls, std::size_t from) {
    std::vector<int> moments;
    int touches = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const SimCall& call = calls[i];
        if (call.port != "COM2" || !call.ok) {
            continue;
        }
        const int count = call.op == "SetCommState" ? 1
                          : call.op == "WriteFile"  ? static_cast<int>(call.bytes.size())
                                                    : 0;
        for (int byte = 1; byte <= count; ++byte) {
            ++touches;
            if (i >= from && (byte <= 2 || byte == count)) {
                moments.push_back(touches);
            }
        }
    }
    return moments;
}

bool ImageFileIsFree(const std::string& path) {
    CFile probe;
    return probe.Open(path.c_str(), CFile::modeRead | CFile::typeBinary);
}

// The messages shown before and after the dialog ended for the user.
struct MessagesAroundEnd {
    std::vector<std::string> before;
    std::vector<std::string> after;
};

MessagesAroundEnd SplitAtEnd(const std::vector<UiEvent>& events) {
    MessagesAroundEnd messages;
    bool ended = false;
    for (const UiEvent& event : events) {
        ended = ended || event.kind == Kind::Ended;
        if (event.kind == Kind::MessageBox) {
            (ended ? messages.after : messages.before).push_back(event.text);
        }
    }
    return messages;
}

// The moments at which the host touches the device's line from the press of
// "Start" on: the link-up, the update request, the count header, the three
// blocks, "END", and the version query that follows the success.
TEST(CloseDuringDownload, AtAnyMomentEndsTheJobAtOnceWithPortAndFileClosed) {
    ImageFolder folder;
    const std::string path = folder.Write("image.bin", ThreeBlockImage());

    // A run that nobody closes gives the moments.
    std::vector<int> moments;
    {
        DialogHarness harness;
        std::size_t callsAtStart = 0;
        harness.ui.Then([&](HeadlessWindowSystem& ui) { ui.Replace(IDC_FILE_PATH, path); });
        harness.ui.Then([&](HeadlessWindowSystem& ui) {
            callsAtStart = harness.api.Calls().size();
            EXPECT_TRUE(ui.Press(IDC_START));
        });
        harness.Run();
        ASSERT_EQ(harness.ui.Messages(), std::vector<std::string>{kSuccess});
        moments = LineMoments(harness.api.Calls(), callsAtStart);
    }
    // Three blocks, each with its index and checksum, among the rest.
    ASSERT_GT(moments.size(), 3u * 6u);
    RecordProperty("moments", static_cast<int>(moments.size()));

    for (const int closeAt : moments) {
        SCOPED_TRACE("closed at touch " + std::to_string(closeAt));
        DialogHarness harness;
        ClosingPeer line(harness.device, harness.ui, closeAt);
        harness.Attach("COM2", line);
        harness.ui.Then([&](HeadlessWindowSystem& ui) { ui.Replace(IDC_FILE_PATH, path); });
        harness.ui.Then([](HeadlessWindowSystem& ui) { EXPECT_TRUE(ui.Press(IDC_START)); });
        CUpdaterDlg dialog;
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);

        ASSERT_NE(line.ClosedAt(), 0u);
        EXPECT_EQ(harness.ui.EventsOf(Kind::Ended).size(), 1u);
        const MessagesAroundEnd messages = SplitAtEnd(harness.ui.Events());
        EXPECT_TRUE(messages.after.empty()) << harness.ui.Log();
        // Only a download that was over could report, and only its success.
        EXPECT_TRUE(messages.before.empty() ||
                    messages.before == std::vector<std::string>{kSuccess})
            << harness.ui.Log();
        // No write begins after the close (one under way may finish).
        EXPECT_EQ(harness.WritesFrom(line.ClosedAt()), 0);
        EXPECT_EQ(harness.api.OpenHandles(), 0);
        EXPECT_EQ(dialog.m_file.m_hFile, CFile::hFileNull);
        EXPECT_TRUE(ImageFileIsFree(path));
        // The rest of a block's write at most, then the port's close.
        EXPECT_LE(harness.api.Now() - line.ClosedAt(), 60 * kMs);
    }
}

class CloseBeforeTheReport : public ::testing::TestWithParam<GestureCase> {};

// The user closes the dialog just as the bar reaches its end, before the
// success is reported: no box comes, and the version query does not start.
TEST_P(CloseBeforeTheReport, ShowsNoBoxAndReadsNoVersion) {
    ImageFolder folder;
    const std::string path = folder.Write("image.bin", ThreeBlockImage());
    DialogHarness harness;
    SimMicros closedAt = 0;
    harness.ui.Then([&](HeadlessWindowSystem& ui) { ui.Replace(IDC_FILE_PATH, path); });
    harness.ui.Then([](HeadlessWindowSystem& ui) { EXPECT_TRUE(ui.Press(IDC_START)); });
    harness.ui.Then(
        [&](HeadlessWindowSystem& ui) {
            closedAt = harness.api.Now();
            ui.Close(GetParam().gesture);
        },
        [](const UiEvent& event) {
            return event.Is(Kind::ProgressPos, IDC_PROGRESS) && event.value == 43;
        });
    CUpdaterDlg dialog;
    EXPECT_EQ(dialog.DoModal(), GetParam().result);

    EXPECT_TRUE(harness.ui.Messages().empty()) << harness.ui.Log();
    EXPECT_EQ(harness.device.ReceivedImage(), ThreeBlockImage());
    EXPECT_EQ(harness.WritesFrom(closedAt), 0);
    EXPECT_EQ(harness.api.OpenHandles(), 0);
    EXPECT_EQ(dialog.m_file.m_hFile, CFile::hFileNull);
    EXPECT_TRUE(ImageFileIsFree(path));
}

INSTANTIATE_TEST_SUITE_P(Gestures, CloseBeforeTheReport, kCloseGestures, GestureName);

}  // namespace
