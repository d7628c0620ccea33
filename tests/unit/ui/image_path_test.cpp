// Which typed paths the dialog looks at: those whose last four characters are
// one of five ways of writing ".bin", letter case and all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/support/dialog_harness.h"
#include "tests/unit/firmware/image_files.h"
#include "ui/image_path.h"

namespace {

using Kind = UiEvent::Kind;

struct EndingCase {
    const char* ending;  // after the name "image"
    bool accepted;
};

const EndingCase kEndings[] = {
    {".bin", true},
    {".Bin", true},
    {".BIN", true},
    {".BIn", true},
    {".BiN", true},
    // A lower-case b with a capital I or N.
    {".bIN", false},
    {".biN", false},
    {".bIn", false},
    {".bim", false},
    {".bin ", false},
    {"bin", false},
    {"", false},
    {".bin.txt", false},
    {".img", false},
};

TEST(AcceptedExtension, IsOneOfFiveWaysOfWritingDotBin) {
    for (const EndingCase& c : kEndings) {
        EXPECT_EQ(HasAcceptedExtension(std::string("C:\\fw\\image") + c.ending), c.accepted)
            << '"' << c.ending << '"';
    }
}

TEST(AcceptedExtension, APathOfFewerThanFourCharactersIsRefused) {
    for (const char* path : {"", "b", "bin", "Bin", "BIN", ".bi", "a.b"}) {
        EXPECT_FALSE(HasAcceptedExtension(path)) << '"' << path << '"';
    }
    // Four characters are compared as they stand.
    EXPECT_TRUE(HasAcceptedExtension(".bin"));
    EXPECT_TRUE(HasAcceptedExtension(".BiN"));
    EXPECT_FALSE(HasAcceptedExtension(".bIN"));
    EXPECT_FALSE(HasAcceptedExtension("xbin"));
}

// Every ending names a valid image, so only the ending decides.
TEST(AcceptedExtension, DecidesWhetherTheDialogLooksAtATypedImage) {
    ImageFolder folder;
    for (const EndingCase& c : kEndings) {
        SCOPED_TRACE(std::string("\"") + c.ending + '"');
        const std::string path =
            folder.Write(std::string("image") + c.ending, Image(300, 0x66, 0x00));
        DialogHarness harness;
        harness.ui.Then([&](HeadlessWindowSystem& ui) {
            ui.Replace(IDC_FILE_PATH, path);
            EXPECT_EQ(ui.Text(IDC_FILE_VERSION), c.accepted ? "1.02" : "-.--");
            EXPECT_EQ(ui.Enabled(IDC_START), c.accepted);
            EXPECT_EQ(ui.Text(IDC_FILE_PATH), path);
        });
        harness.Run();
        EXPECT_TRUE(harness.ui.Messages().empty());
    }
}

TEST(AcceptedExtension, StartIsEnabledWhenTheLastCharacterIsTyped) {
    ImageFolder folder;
    const std::string path = folder.Write("image.BIN", Image(300, 0x66, 0x00));
    DialogHarness harness;
    harness.ui.Then([&](HeadlessWindowSystem& ui) {
        const std::size_t from = harness.ui.Events().size();
        ui.Type(IDC_FILE_PATH, path);
        // How much of the path stood in the edit each time "Start" changed.
        std::size_t typed = 0;
        std::vector<std::size_t> enabledAt;
        const std::vector<UiEvent>& events = harness.ui.Events();
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].kind == Kind::Typed) {
                typed = events[i].text.size();
            } else if (events[i].Is(Kind::Enabled, IDC_START) && events[i].value != 0) {
                enabledAt.push_back(typed);
            }
        }
        EXPECT_EQ(enabledAt, std::vector<std::size_t>{path.size()}) << harness.ui.Log();
        EXPECT_EQ(ui.Text(IDC_FILE_VERSION), "1.02");

        ui.Type(IDC_FILE_PATH, "x");
        EXPECT_FALSE(ui.Enabled(IDC_START));
        EXPECT_EQ(ui.Text(IDC_FILE_VERSION), "-.--");
        EXPECT_EQ(ui.Text(IDC_FILE_PATH), path + "x");
    });
    harness.Run();
    EXPECT_TRUE(harness.ui.Messages().empty());
}

}  // namespace
