// Editing the path and pressing the buttons while a job runs: the edit stays
// open to the user, but its change handler leaves the job's file and path
// alone and starts nothing; the path as it stands once no job runs is checked
// as if it had just been typed. A click in the gap after a job gave the
// buttons back waits for that job, in order, and is never lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "framework/file.h"
#include "res/resource.h"
#include "tests/support/dialog_harness.h"
#include "tests/unit/firmware/image_files.h"
#include "tests/unit/ui/dialog_texts.h"
#include "tests/unit/ui/ui_events.h"

namespace {

using Kind = UiEvent::Kind;

constexpr const char* kNotStarted =
    "The download did not start: the path typed while the device was busy names no firmware "
    "image. Choose the image, then press Start again.";

// The image being downloaded: three blocks, version 3.58.
Bytes RunningImage() {
    return Image(762, 0x66, 0x01);
}

// A valid image, version 99.99, whose blocks differ from the running one's.
Bytes OtherImage() {
    Bytes bytes = Image(1018, 0x0F, 0x27);
    std::fill(bytes.begin(), bytes.begin() + 1018, 0xA5);
    return bytes;
}

bool HeldByAnother(const std::string& path) {
    CFile probe;
    return !probe.Open(path.c_str(), CFile::modeRead | CFile::typeBinary) &&
           probe.GetFault() == CFile::inUse;
}

// After the second block: the job holds the file and has a block still to send.
bool MidDownload(const UiEvent& event) {
    return event.Is(Kind::ProgressPos, IDC_PROGRESS) && event.value == 41;
}

// A job has given the buttons back and still holds the port (and the file).
bool InTheGap(const UiEvent& event) {
    return event.Is(Kind::Enabled, IDC_READ_VERSION) && event.value == 1 && event.fromWorker;
}

// The images of the folder, by what they are.
void WriteImages(const ImageFolder& folder) {
    folder.Write("running.bin", RunningImage());
    folder.Write("other.BIN", OtherImage());
    folder.Write("other.bim", OtherImage());
    Bytes noMagic = OtherImage();
    noMagic.back() = 'X';
    folder.Write("no-magic.bin", noMagic);
    folder.Write("version-0.bin", Image(0, 0x00, 0x00));
}

enum class TypedPath { Kept, Emptied };

struct EditCase {
    const char* name;
    std::vector<std::string> faults;
    const char* typed;  // a file in the folder
    std::vector<std::string> messages;
    const char* version;  // control 1006 once no job runs
    bool start;
    TypedPath path;
};

// Failure messages name the case.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class EditDuringDownload : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditDuringDownload, IsCheckedOnceTheJobsHaveEnded) {
    const EditCase& c = GetParam();
    ImageFolder folder;
    WriteImages(folder);
    const std::string running = folder.Path("running.bin");
    const std::string typed = folder.Path(c.typed);

    DialogHarness harness(DeviceWith(c.faults));
    CUpdaterDlg dialog;
    harness.ui.Then([&](HeadlessWindowSystem& ui) { ui.Replace(IDC_FILE_PATH, running); });
    harness.ui.Then([](HeadlessWindowSystem& ui) { EXPECT_TRUE(ui.Press(IDC_START)); });
    harness.ui.Then(
        [&](HeadlessWindowSystem& ui) {
            const std::size_t from = harness.ui.Events().size();
            // The user selects the whole path and types another, key by key.
            ui.Replace(IDC_FILE_PATH, "");
            ui.Type(IDC_FILE_PATH, typed);
            // Nothing but the typing itself: no check, no message, "Start" stays disabled.
            const std::vector<UiEvent> events = EventsSince(harness.ui, from);
            EXPECT_EQ(CountOf(events, Kind::Typed), static_cast<int>(typed.size()) + 1);
            EXPECT_EQ(events.size(), typed.size() + 1) << harness.ui.Log();
            EXPECT_EQ(ui.Text(IDC_FILE_VERSION), "3.58");
            EXPECT_FALSE(ui.Enabled(IDC_START));
            // The job's path and file are as the job left them.
            EXPECT_EQ(dialog.m_strFilePath, running);
            EXPECT_NE(dialog.m_file.m_hFile, CFile::hFileNull);
            EXPECT_TRUE(HeldByAnother(running));
        },
        MidDownload);
    harness.ui.Then([&](HeadlessWindowSystem& ui) {
        EXPECT_EQ(ui.Text(IDC_FILE_VERSION), c.version) << harness.ui.Log();
        EXPECT_EQ(ui.Enabled(IDC_START), c.start) << harness.ui.Log();
        EXPECT_EQ(ui.Text(IDC_FILE_PATH), c.path == TypedPath::Kept ? typed : "");
        EXPECT_EQ(dialog.m_strFilePath, ui.Text(IDC_FILE_PATH));
        EXPECT_EQ(dialog.m_file.m_hFile, CFile::hFileNull);
        EXPECT_TRUE(ui.Enabled(IDC_FIRMWARE_FILE));
        EXPECT_TRUE(ui.Enabled(IDC_READ_VERSION));
    });
    dialog.DoModal();

    EXPECT_EQ(harness.ui.Messages(), c.messages);
    if (c.messages.front() == kSuccess) {
        // The device got the image the job started with, block for block.
        EXPECT_EQ(harness.device.ReceivedImage(), RunningImage());
    }
    EXPECT_EQ(harness.api.OpenHandles(), 0);
}

constexpr TypedPath kTypedKept = TypedPath::Kept;
constexpr TypedPath kTypedEmptied = TypedPath::Emptied;

INSTANTIATE_TEST_SUITE_P(
    TypedPaths, EditDuringDownload,
    ::testing::Values(
        EditCase{"valid_image", {}, "other.BIN", {kSuccess}, "99.99", true, kTypedKept},
        // The version query after the download enables "Start" for the old
        // path; the check of the new one disables it again.
        EditCase{"refused_extension", {}, "other.bim", {kSuccess}, "-.--", false, kTypedKept},
        EditCase{"missing_file", {}, "missing.bin", {kSuccess}, "-.--", false, kTypedKept},
        EditCase{"not_an_image", {}, "no-magic.bin", {kSuccess}, "-.--", false, kTypedEmptied},
        EditCase{"bad_version",
                 {},
                 "version-0.bin",
                 {kSuccess, kNotCorrect},
                 "-.--",
                 false,
                 kTypedEmptied},
        // A failed download starts no version query: the check follows the download.
        EditCase{"valid_image_after_a_failure",
                 {"end-ack-missing"},
                 "other.BIN",
                 {kFailure},
                 "99.99",
                 true,
                 kTypedKept},
        EditCase{"refused_extension_after_a_failure",
                 {"end-ack-missing"},
                 "other.bim",
                 {kFailure},
                 "-.--",
                 false,
                 kTypedKept}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Enter ends the dialog at once, also during a download, but does not copy
// the edit into the path the job opens its image by: neither as the job
// starts (while it opens the file) nor later.
TEST(EnterDuringDownload, LeavesTheJobsPathAlone) {
    for (const bool midDownload : {false, true}) {
        SCOPED_TRACE(midDownload ? "mid-download" : "as the job starts");
        ImageFolder folder;
        WriteImages(folder);
        const std::string running = folder.Path("running.bin");
        DialogHarness harness;
        CUpdaterDlg dialog;
        harness.ui.Then([&](HeadlessWindowSystem& ui) { ui.Replace(IDC_FILE_PATH, running); });
        const auto typeAndEnter = [&](HeadlessWindowSystem& ui) {
            ui.Replace(IDC_FILE_PATH, folder.Path("other.BIN"));
            ui.Close(CloseGesture::Enter);
            EXPECT_EQ(dialog.m_strFilePath, running);
        };
        if (midDownload) {
            harness.ui.Then([](HeadlessWindowSystem& ui) { EXPECT_TRUE(ui.Press(IDC_START)); });
            harness.ui.Then(typeAndEnter, MidDownload);
        } else {
            harness.ui.Then([&](HeadlessWindowSystem& ui) {
                EXPECT_TRUE(ui.Press(IDC_START));
                typeAndEnter(ui);
            });
        }
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_strFilePath, running);
        EXPECT_EQ(dialog.m_file.m_hFile, CFile::hFileNull);
        EXPECT_EQ(harness.api.OpenHandles(), 0);
    }
}

struct GapCase {
    const char* name;
    const char* typed;   // typed over the path mid-download; nullptr: nothing
    const char* chosen;  // chosen with "Firmware File" in the gap, before "Start"; nullptr: not
    std::vector<std::string> messages;
    int downloads;  // downloads that went out
    bool other;     // the device ends with the other image (else with the running one)
    const char* path;
    const char* version;  // control 1006 at the end
    bool start;
};

void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.name;
}

class ClickInTheGap : public ::testing::TestWithParam<GapCase> {};

// "Start" pressed in the gap after a successful download comes before the
// version query the download asks for; a path typed during the download is
// checked before the second download starts, which sends that image or, when
// the check refuses it, does not start and says so.
TEST_P(ClickInTheGap, WaitsForTheJobAndIsServedInOrder) {
    const GapCase& c = GetParam();
    ImageFolder folder;
    WriteImages(folder);
    const std::string running = folder.Path("running.bin");
    DialogHarness harness;
    CUpdaterDlg dialog;
    harness.ui.Then([&](HeadlessWindowSystem& ui) { ui.Replace(IDC_FILE_PATH, running); });
    harness.ui.Then([](HeadlessWindowSystem& ui) { EXPECT_TRUE(ui.Press(IDC_START)); });
    if (c.typed != nullptr) {
        harness.ui.Then(
            [&](HeadlessWindowSystem& ui) {
                ui.Replace(IDC_FILE_PATH, "");
                ui.Type(IDC_FILE_PATH, folder.Path(c.typed));
            },
            MidDownload);
    }
    harness.ui.Then(
        [&](HeadlessWindowSystem& ui) {
            if (c.chosen != nullptr) {
                harness.ui.AnswerNextFileDialog(folder.Path(c.chosen));
                EXPECT_TRUE(ui.Press(IDC_FIRMWARE_FILE));
            }
            EXPECT_TRUE(ui.Press(IDC_START));
            // Both wait for the job, which still holds the port and the file.
            EXPECT_TRUE(harness.ui.EventsOf(Kind::FileDialog).empty());
            EXPECT_EQ(CountOf(harness.ui.Events(), Kind::ProgressRange), 1);
            EXPECT_EQ(dialog.m_strFilePath, running);
        },
        InTheGap);
    harness.ui.Then([&](HeadlessWindowSystem& ui) {
        const std::string log = harness.ui.Log();
        EXPECT_EQ(harness.ui.Messages(), c.messages) << log;
        EXPECT_EQ(CountOf(harness.ui.Events(), Kind::ProgressRange), c.downloads) << log;
        EXPECT_EQ(harness.device.ReceivedImage(), c.other ? OtherImage() : RunningImage());
        // The version query came after the last download, once (and once at start-up).
        EXPECT_EQ(CountOf(harness.ui.Events(), Kind::Text, IDC_DEVICE_VERSION), 2) << log;
        EXPECT_EQ(ui.Text(IDC_DEVICE_VERSION), c.other ? "99.99" : "3.58") << log;
        EXPECT_EQ(ui.Text(IDC_FILE_PATH), c.path[0] == '\0' ? "" : folder.Path(c.path));
        EXPECT_EQ(dialog.m_strFilePath, ui.Text(IDC_FILE_PATH));
        EXPECT_EQ(ui.Text(IDC_FILE_VERSION), c.version) << log;
        EXPECT_EQ(ui.Enabled(IDC_START), c.start) << log;
        EXPECT_TRUE(ui.Enabled(IDC_FIRMWARE_FILE));
        EXPECT_TRUE(ui.Enabled(IDC_READ_VERSION));
        EXPECT_EQ(harness.api.OpenHandles(), 0);
        EXPECT_EQ(dialog.m_file.m_hFile, CFile::hFileNull);
    });
    dialog.DoModal();
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, ClickInTheGap,
    ::testing::Values(
        GapCase{
            "start", nullptr, nullptr, {kSuccess, kSuccess}, 2, false, "running.bin", "3.58", true},
        GapCase{"start_after_typing_another_image",
                "other.BIN",
                nullptr,
                {kSuccess, kSuccess},
                2,
                true,
                "other.BIN",
                "99.99",
                true},
        GapCase{"start_after_typing_a_refused_extension",
                "other.bim",
                nullptr,
                {kSuccess, kNotStarted},
                1,
                false,
                "other.bim",
                "-.--",
                false},
        GapCase{"start_after_typing_a_file_that_is_no_image",
                "no-magic.bin",
                nullptr,
                {kSuccess, kNotStarted},
                1,
                false,
                "",
                "-.--",
                false},
        GapCase{"start_after_typing_an_image_of_version_0",
                "version-0.bin",
                nullptr,
                {kSuccess, kNotCorrect, kNotStarted},
                1,
                false,
                "",
                "-.--",
                false},
        GapCase{"firmware_file_then_start",
                nullptr,
                "other.BIN",
                {kSuccess, kSuccess},
                2,
                true,
                "other.BIN",
                "99.99",
                true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct StartUpEditCase {
    const char* typed;
    const char* version;
    bool start;
};

TEST(EditDuringStartUpQuery, IsCheckedOnceTheQueryHasEnded) {
    ImageFolder folder;
    folder.Write("other.BIN", OtherImage());
    folder.Write("other.bim", OtherImage());
    for (const StartUpEditCase& c : {StartUpEditCase{"other.BIN", "99.99", true},
                                     StartUpEditCase{"other.bim", "-.--", false}}) {
        SCOPED_TRACE(c.typed);
        const std::string typed = folder.Path(c.typed);
        DialogHarness harness;
        CUpdaterDlg dialog;
        // As soon as the dialog shows, while it reads the device's version.
        harness.ui.Then(
            [&](HeadlessWindowSystem& ui) {
                ui.Replace(IDC_FILE_PATH, typed);
                EXPECT_EQ(ui.Text(IDC_FILE_VERSION), "");
                EXPECT_FALSE(ui.Enabled(IDC_START));
                EXPECT_EQ(dialog.m_strFilePath, "");
            },
            [](const UiEvent& event) { return event.kind == Kind::Shown; });
        harness.ui.Then([&](HeadlessWindowSystem& ui) {
            EXPECT_EQ(ui.Text(IDC_DEVICE_VERSION), "1.02");
            EXPECT_EQ(ui.Text(IDC_FILE_VERSION), c.version);
            EXPECT_EQ(ui.Enabled(IDC_START), c.start);
            EXPECT_EQ(ui.Text(IDC_FILE_PATH), typed);
            EXPECT_EQ(dialog.m_strFilePath, typed);
        });
        dialog.DoModal();
        EXPECT_TRUE(harness.ui.Messages().empty());
    }
}

}  // namespace
