// The start-up road: the dialog reads the device's version before it is first
// shown, with the buttons disabled while the query runs.

#include <gtest/gtest.h>

#include "app/updater_app.h"
#include "res/resource.h"
#include "tests/support/dialog_harness.h"
#include "ui/minimized_icon.h"

namespace {

using Kind = UiEvent::Kind;

// Gives the position of the first event of this kind, or events.size() when there is none, so a
// caller has to compare the result with the size before using it.
std::size_t IndexOf(const std::vector<UiEvent>& events, Kind kind) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == kind) {
            return i;
        }
    }
    return events.size();
}

TEST(StartUp, ShowsTheDialogBusyThenTheDeviceVersion) {
    DialogHarness harness;
    harness.RunApp();
    const std::vector<UiEvent>& events = harness.ui.Events();
    const std::string log = harness.ui.Log();

    // Before the dialog is shown: both icons (one handle), the three buttons disabled.
    const std::size_t shown = IndexOf(events, Kind::Shown);
    // ASSERT rather than EXPECT: without a Shown event the loop below would collect the whole log
    // instead of its beginning.
    ASSERT_LT(shown, events.size()) << log;
    std::vector<std::string> beforeShown;
    for (std::size_t i = 0; i < shown; ++i) {
        // Text events are skipped, so the comparison fixes the order of the icon and button events
        // and leaves open when the texts are set.
        if (events[i].kind != Kind::Text) {
            beforeShown.push_back(Describe(events[i]));
        }
    }
    EXPECT_EQ(beforeShown, (std::vector<std::string>{"icon 1", "icon 0", "enabled 1002 off",
                                                     "enabled 1000 off", "enabled 1007 off"}))
        << log;
    const std::vector<UiEvent> icons = harness.ui.EventsOf(Kind::Icon);
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_NE(icons[0].value2, 0);
    EXPECT_EQ(icons[0].value2, icons[1].value2);

    EXPECT_EQ(harness.ui.Text(IDC_DEVICE_VERSION), "1.02") << log;
    EXPECT_TRUE(harness.ui.Enabled(IDC_FIRMWARE_FILE));
    EXPECT_TRUE(harness.ui.Enabled(IDC_READ_VERSION));
    // No path has been entered, so Start stays off although the query has ended and the other two
    // buttons are on again.
    EXPECT_FALSE(harness.ui.Enabled(IDC_START));
    EXPECT_EQ(harness.ui.Text(IDC_FILE_PATH), "");
    EXPECT_EQ(harness.ui.Text(IDC_FILE_VERSION), "");
    EXPECT_EQ(harness.api.OpenHandles(), 0);
}

TEST(StartUp, F1ShowsTheProgramsOwnHelpText) {
    DialogHarness harness;
    harness.ui.Then([](HeadlessWindowSystem& ui) { ui.PressF1(); });
    harness.RunApp();
    const std::vector<UiEvent> boxes = harness.ui.EventsOf(Kind::MessageBox);
    // Guards boxes[0] below, and a count of exactly one also rules out a message box from the
    // version query.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kUpdaterHelpText);
    EXPECT_EQ(boxes[0].title, "ui_tests");
    EXPECT_EQ(static_cast<UINT>(boxes[0].value), MB_OK | MB_ICONINFORMATION);
}

struct IconCase {
    RECT client;
    int x;
    int y;
};

// Shown by its client area where a case is listed or fails.
void PrintTo(const IconCase& c, std::ostream* os) {
    *os << "client " << c.client.left << "," << c.client.top << " to " << c.client.right << ","
        << c.client.bottom;
}

class MinimizedIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(MinimizedIcon, IsCentredWithTheDivisionTruncatingTowardZero) {
    // The expected values fit (extent - 32 + 1) / 2 on each axis: 100 gives 69 / 2 = 34, 30 gives
    // -1 / 2 = 0 and 0 gives -31 / 2 = -15, where rounding down would give -1 and -16. Only the
    // extent counts: the area from 10,20 to 110,52 gives 34,0, with its left and top not added.
    const IconOrigin origin = MinimizedIconOrigin(GetParam().client, 32, 32);
    EXPECT_EQ(origin.x, GetParam().x);
    EXPECT_EQ(origin.y, GetParam().y);
}

INSTANTIATE_TEST_SUITE_P(ClientAreas, MinimizedIcon,
                         ::testing::Values(IconCase{{0, 0, 100, 100}, 34, 34},
                                           IconCase{{0, 0, 30, 30}, 0, 0},
                                           IconCase{{0, 0, 33, 64}, 1, 16},
                                           IconCase{{10, 20, 110, 52}, 34, 0},
                                           IconCase{{0, 0, 0, 0}, -15, -15}));

TEST(StartUp, TheMinimizedDialogPaintsItsIconAndDragsIt) {
    DialogHarness harness;
    harness.ui.Then([](HeadlessWindowSystem& ui) {
        ui.SetIconic(false);
        // The same client area as the first case of the table above, hence the icon at 34,34.
        ui.SetIconic(true, {0, 0, 100, 100});
    });
    harness.Run();
    const std::vector<UiEvent> painted = harness.ui.EventsOf(Kind::PaintIcon);
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0].value, 34);
    EXPECT_EQ(painted[0].value2, 34);

    // A separate dialog object that is never run: the message is handed to it directly, and the
    // answer must be its own m_hIcon.
    CUpdaterDlg dialog;
    EXPECT_EQ(dialog.HandleMessage(WM_QUERYDRAGICON, 0, 0),
              reinterpret_cast<LRESULT>(dialog.m_hIcon));
}

}  // namespace
