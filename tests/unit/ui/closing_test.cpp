// Closing the dialog: at once for the user, whatever runs; a running job is
// cancelled and awaited, so it ends with the port closed, shows nothing more
// and never outlives the dialog.

#include <gtest/gtest.h>

#include "res/resource.h"
#include "sim/sim_peer.h"
#include "tests/support/closing_peer.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/scripted_peer.h"
#include "tests/unit/ui/close_gestures.h"

namespace {

// Every moment at which the start-up version query touches the device's line
// (each change of line speed and each byte, both attempts), and past its end.
class CloseDuringVersionQuery : public ::testing::TestWithParam<int> {};

TEST_P(CloseDuringVersionQuery, EndsTheJobAtOnceWithThePortClosed) {
    // A device that answers every other query wrongly, so the sweep also
    // reaches the second attempt.
    DialogHarness harness(DeviceWith({"echo-ack-wrong,times=1"}));
    ClosingPeer line(harness.device, harness.ui, GetParam());
    harness.Attach("COM2", line);

    EXPECT_EQ(harness.Run(), IDCANCEL);

    EXPECT_EQ(harness.ui.EventsOf(UiEvent::Kind::Ended).size(), 1u) << harness.ui.Log();
    EXPECT_TRUE(harness.ui.Messages().empty());
    EXPECT_EQ(harness.api.OpenHandles(), 0);
    if (line.ClosedAt() != 0) {
        // No write begins after the close (one under way may finish).
        EXPECT_EQ(harness.WritesFrom(line.ClosedAt()), 0);
        // At most the read that was under way when the close came.
        EXPECT_LE(harness.api.Now() - line.ClosedAt(), 60 * kMs);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, CloseDuringVersionQuery, ::testing::Range(1, 48));

class CloseGestures : public ::testing::TestWithParam<GestureCase> {};

TEST_P(CloseGestures, EndTheDialogWhileTheQueryRuns) {
    DialogHarness harness(DeviceWith({"silent"}));
    // While the query listens on the first port for the beacon.
    ScriptedPeer silent;
    ClosingPeer line(silent, harness.ui, 1, GetParam().gesture);
    harness.Attach("COM1", line);
    EXPECT_EQ(harness.Run(), GetParam().result);
    EXPECT_EQ(harness.api.OpenHandles(), 0);
    // The query was stopped before its first walk had ended.
    EXPECT_LT(harness.api.Now(), 150 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Gestures, CloseGestures, kCloseGestures, GestureName);

}  // namespace
