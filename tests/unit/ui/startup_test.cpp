// The start-up road: the dialog reads the device's version before it is first
// shown, with the buttons disabled while the query runs.

#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/support/dialog_harness.h"

namespace {

using Kind = UiEvent::Kind;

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
    ASSERT_LT(shown, events.size()) << log;
    std::vector<std::string> beforeShown;
    for (std::size_t i = 0; i < shown; ++i) {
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
    EXPECT_FALSE(harness.ui.Enabled(IDC_START));
    EXPECT_EQ(harness.ui.Text(IDC_FILE_PATH), "");
    EXPECT_EQ(harness.ui.Text(IDC_FILE_VERSION), "");
    EXPECT_EQ(harness.api.OpenHandles(), 0);
}

}  // namespace
