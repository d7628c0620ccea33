// Choosing the image: "Firmware File" with the open-file dialog, or a path
// typed into the edit. Each handler leaves the edit and the path member
// equal, closes the file again, and enables "Start" only for a file whose
// trailer it has just accepted.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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

// The image accepted before the action, in the cases that start from one.
constexpr const char* kEarlierImage = "earlier.bin";
constexpr const char* kEarlierVersion = "3.58";
// Another program holds this image open while the dialog runs.
constexpr const char* kHeldImage = "held.bin";

void WriteSelectionFiles(const ImageFolder& folder) {
    const Bytes valid = Image(300, 0x0F, 0x27);  // version 9999
    folder.Write(kEarlierImage, Image(300, 0x66, 0x01));
    folder.Write("valid.bin", valid);
    folder.Write("valid.img", valid);
    folder.Write("valid.BiN", valid);
    folder.Write("valid.bim", valid);
    folder.Write(kHeldImage, valid);
    Bytes noMagic = valid;
    noMagic.back() = 'X';
    folder.Write("no-magic.bin", noMagic);
    folder.Write("short.bin", {0x0F, 'A', 'C', 'F', 'W'});
    folder.Write("version-0.bin", Image(0, 0x00, 0x00));
    folder.Write("version-10000.bin", Image(300, 0x10, 0x27));
    std::filesystem::create_directory(folder.Path("folder.bin"));
}

enum class Before { StartUp, Accepted };  // as start-up leaves the dialog, or with kEarlierImage
enum class Via { FileDialog, Typing };
enum class PathAfter { Unchanged, Emptied, Given };

struct SelectionCase {
    const char* name;
    Before before;
    Via via;
    // In the folder. None: the file dialog is cancelled, or the edit emptied.
    const char* file;
    const char* message;  // none: nullptr
    PathAfter path;
    const char* version;        // control 1006 afterwards; nullptr: as it was
    std::optional<bool> start;  // "Start" afterwards; nullopt: as it was
    bool writesEdit;            // the member is copied back into the edit
};

// Failure messages name the case.
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class FileSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(FileSelection, FollowsTheHandlersTable) {
    const SelectionCase& c = GetParam();
    ImageFolder folder;
    WriteSelectionFiles(folder);
    CFile holder;
    ASSERT_TRUE(holder.Open(folder.Path(kHeldImage).c_str(), CFile::modeRead | CFile::typeBinary));
    const std::string earlier = folder.Path(kEarlierImage);
    const std::string given = c.file != nullptr ? folder.Path(c.file) : "";

    DialogHarness harness;
    CUpdaterDlg dialog;
    if (c.before == Before::Accepted) {
        harness.ui.Then([&](HeadlessWindowSystem& ui) { ui.Replace(IDC_FILE_PATH, earlier); });
    }
    harness.ui.Then([&](HeadlessWindowSystem& ui) {
        const std::string pathBefore = ui.Text(IDC_FILE_PATH);
        const std::string versionBefore = ui.Text(IDC_FILE_VERSION);
        const bool startBefore = ui.Enabled(IDC_START);
        ASSERT_EQ(versionBefore, c.before == Before::Accepted ? kEarlierVersion : "");
        ASSERT_EQ(startBefore, c.before == Before::Accepted);

        const std::size_t from = harness.ui.Events().size();
        if (c.via == Via::FileDialog) {
            harness.ui.AnswerNextFileDialog(c.file != nullptr ? std::optional(given)
                                                              : std::nullopt);
            ASSERT_TRUE(ui.Press(IDC_FIRMWARE_FILE));
        } else {
            ui.Replace(IDC_FILE_PATH, given);
        }
        const std::vector<UiEvent> events = EventsSince(harness.ui, from);
        const std::string log = harness.ui.Log();

        EXPECT_EQ(MessagesIn(events), c.message != nullptr ? std::vector<std::string>{c.message}
                                                           : std::vector<std::string>{})
            << log;
        const std::string pathAfter = c.path == PathAfter::Unchanged ? pathBefore
                                      : c.path == PathAfter::Emptied ? ""
                                                                     : given;
        EXPECT_EQ(ui.Text(IDC_FILE_PATH), pathAfter) << log;
        EXPECT_EQ(dialog.m_strFilePath, ui.Text(IDC_FILE_PATH));
        EXPECT_EQ(ui.Text(IDC_FILE_VERSION), c.version != nullptr ? c.version : versionBefore);
        EXPECT_EQ(ui.Enabled(IDC_START), c.start.value_or(startBefore));
        // Each control is set once or not at all: writing the path into the
        // edit runs no second check.
        EXPECT_EQ(CountOf(events, Kind::Text, IDC_FILE_VERSION), c.version != nullptr ? 1 : 0)
            << log;
        EXPECT_EQ(CountOf(events, Kind::Enabled, IDC_START), c.start ? 1 : 0) << log;
        // The exchange writes the edit only when its text differs (so the
        // caret of an edit being typed in stays where it is).
        const std::string shownBefore = c.via == Via::FileDialog ? pathBefore : given;
        EXPECT_EQ(CountOf(events, Kind::Text, IDC_FILE_PATH),
                  c.writesEdit && pathAfter != shownBefore ? 1 : 0)
            << log;
        // Only the dialog's own handler touches the progress bar.
        EXPECT_EQ(CountOf(events, Kind::ProgressPos), c.via == Via::FileDialog ? 1 : 0);
        EXPECT_EQ(dialog.m_file.m_hFile, CFile::hFileNull);
    });
    dialog.DoModal();
}

constexpr Before kStartUp = Before::StartUp;
constexpr Before kAccepted = Before::Accepted;
constexpr Via kDialog = Via::FileDialog;
constexpr Via kTyped = Via::Typing;
constexpr PathAfter kUnchanged = PathAfter::Unchanged;
constexpr PathAfter kEmptied = PathAfter::Emptied;
constexpr PathAfter kGiven = PathAfter::Given;
constexpr std::nullopt_t kKept = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Handlers, FileSelection,
    ::testing::Values(
        // "Firmware File": a cancelled dialog and a file that does not open
        // leave control 1006 and "Start" as they were.
        SelectionCase{"dialog_cancelled", kStartUp, kDialog, nullptr, nullptr, kUnchanged, nullptr,
                      kKept, true},
        SelectionCase{"dialog_cancelled_after_an_image", kAccepted, kDialog, nullptr, nullptr,
                      kUnchanged, nullptr, kKept, true},
        SelectionCase{"dialog_missing_file", kStartUp, kDialog, "missing.bin", kOpenFailed,
                      kEmptied, nullptr, kKept, true},
        SelectionCase{"dialog_missing_file_after_an_image", kAccepted, kDialog, "missing.bin",
                      kOpenFailed, kEmptied, nullptr, kKept, true},
        SelectionCase{"dialog_file_held_by_another_program_after_an_image", kAccepted, kDialog,
                      kHeldImage, kOpenFailed, kEmptied, nullptr, kKept, true},
        SelectionCase{"dialog_folder_after_an_image", kAccepted, kDialog, "folder.bin", kOpenFailed,
                      kEmptied, nullptr, kKept, true},
        SelectionCase{"dialog_no_magic", kAccepted, kDialog, "no-magic.bin", kNotCorrect, kEmptied,
                      "-.--", false, true},
        SelectionCase{"dialog_too_short", kAccepted, kDialog, "short.bin", kNotCorrect, kEmptied,
                      "-.--", false, true},
        SelectionCase{"dialog_version_0", kAccepted, kDialog, "version-0.bin", kNotCorrect,
                      kEmptied, "-.--", false, true},
        SelectionCase{"dialog_version_10000", kAccepted, kDialog, "version-10000.bin", kNotCorrect,
                      kEmptied, "-.--", false, true},
        SelectionCase{"dialog_valid", kStartUp, kDialog, "valid.bin", nullptr, kGiven, "99.99",
                      true, true},
        // The extension rule is for typed paths only.
        SelectionCase{"dialog_valid_other_extension", kStartUp, kDialog, "valid.img", nullptr,
                      kGiven, "99.99", true, true},
        // A typed path: never a message about the file's opening, and only
        // the bad version is reported.
        SelectionCase{"typed_refused_extension_of_an_image", kAccepted, kTyped, "valid.bim",
                      nullptr, kGiven, "-.--", false, true},
        SelectionCase{"typed_empty", kAccepted, kTyped, nullptr, nullptr, kGiven, "-.--", false,
                      true},
        SelectionCase{"typed_missing_file", kAccepted, kTyped, "missing.bin", nullptr, kGiven,
                      "-.--", false, false},
        SelectionCase{"typed_file_held_by_another_program", kAccepted, kTyped, kHeldImage, nullptr,
                      kGiven, "-.--", false, false},
        SelectionCase{"typed_folder", kAccepted, kTyped, "folder.bin", nullptr, kGiven, "-.--",
                      false, false},
        SelectionCase{"typed_no_magic", kAccepted, kTyped, "no-magic.bin", nullptr, kEmptied,
                      "-.--", false, true},
        SelectionCase{"typed_too_short", kAccepted, kTyped, "short.bin", nullptr, kEmptied, "-.--",
                      false, true},
        SelectionCase{"typed_version_0", kAccepted, kTyped, "version-0.bin", kNotCorrect, kEmptied,
                      "-.--", false, true},
        SelectionCase{"typed_version_10000", kAccepted, kTyped, "version-10000.bin", kNotCorrect,
                      kEmptied, "-.--", false, true},
        SelectionCase{"typed_valid", kAccepted, kTyped, "valid.BiN", nullptr, kGiven, "99.99", true,
                      true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Records what the open-file dialog was asked for, beyond what its event shows.
class FileDialogRecorder : public ScriptedWindowSystem {
  public:
    std::vector<FileDialogRequest> requests;

  protected:
    bool AnswerFileDialog(const FileDialogRequest& request, std::string& path) override {
        requests.push_back(request);
        return ScriptedWindowSystem::AnswerFileDialog(request, path);
    }
};

TEST(FileSelection, AsksTheFileDialogForBinaryFilesOnly) {
    DialogHarness harness;
    FileDialogRecorder ui;
    WindowSystemScope scope(ui);
    ui.AnswerNextFileDialog(std::nullopt);
    ui.Then([](HeadlessWindowSystem& user) { EXPECT_TRUE(user.Press(IDC_FIRMWARE_FILE)); });
    CUpdaterDlg dialog;
    dialog.DoModal();
    EXPECT_EQ(ui.DroppedActions(), 0);

    ASSERT_EQ(ui.requests.size(), 1u);
    const FileDialogRequest& request = ui.requests[0];
    EXPECT_TRUE(request.open);
    EXPECT_EQ(request.defaultExtension, "bin");
    EXPECT_EQ(request.fileName, "*.bin");
    EXPECT_EQ(request.flags, OFN_HIDEREADONLY);
    EXPECT_EQ(request.filter, "binary file(*.bin)|*.bin|");
    const std::vector<UiEvent> shown = ui.EventsOf(Kind::FileDialog);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "*.bin");
    EXPECT_EQ(shown[0].title, "binary file(*.bin)|*.bin|");
    EXPECT_EQ(shown[0].value, 0x4);
}

TEST(FileSelection, CancellingTheFileDialogPutsTheProgressBarBackAtZero) {
    ImageFolder folder;
    const std::string path = folder.Write("image.bin", Image(762, 0x66, 0x01));  // 3 blocks
    DialogHarness harness;
    harness.ui.Then([&](HeadlessWindowSystem& ui) { ui.Replace(IDC_FILE_PATH, path); });
    harness.ui.Then([](HeadlessWindowSystem& ui) { EXPECT_TRUE(ui.Press(IDC_START)); });
    harness.ui.Then([&](HeadlessWindowSystem& ui) {
        ASSERT_EQ(ui.ProgressPos(IDC_PROGRESS), 43) << harness.ui.Log();
        const std::size_t from = harness.ui.Events().size();
        harness.ui.AnswerNextFileDialog(std::nullopt);
        EXPECT_TRUE(ui.Press(IDC_FIRMWARE_FILE));
        // The bar, then the dialog; the unchanged path is not written again.
        EXPECT_EQ(Described(EventsSince(harness.ui, from)),
                  (std::vector<std::string>{"pos 1003 0", "file-dialog \"*.bin\""}));
        EXPECT_EQ(ui.Text(IDC_FILE_PATH), path);
        EXPECT_EQ(ui.ProgressPos(IDC_PROGRESS), 0);
        EXPECT_EQ(ui.Text(IDC_FILE_VERSION), kEarlierVersion);
        EXPECT_TRUE(ui.Enabled(IDC_START));
    });
    harness.Run();
    EXPECT_EQ(harness.ui.Messages(), std::vector<std::string>{"Success Download!"});
}

// A second check would refuse ".img" as a typed path, or show its effects twice.
TEST(FileSelection, WritingTheChosenPathIntoTheEditRunsNoSecondCheck) {
    ImageFolder folder;
    WriteSelectionFiles(folder);
    const std::string path = folder.Path("valid.img");
    DialogHarness harness;
    harness.ui.Then([&](HeadlessWindowSystem& ui) {
        const std::size_t from = harness.ui.Events().size();
        harness.ui.AnswerNextFileDialog(path);
        EXPECT_TRUE(ui.Press(IDC_FIRMWARE_FILE));
        EXPECT_EQ(
            Described(EventsSince(harness.ui, from)),
            (std::vector<std::string>{"pos 1003 0", "file-dialog \"*.bin\"", "text 1006 \"99.99\"",
                                      "enabled 1002 on", "text 1001 \"" + path + "\""}));
    });
    harness.Run();
}

}  // namespace
