// The version query as the user meets it: pressing "Product Main F/W Version"
// (or opening the dialog) until control 1008 shows the device's version.

#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/tokens.h"
#include "res/resource.h"
#include "sim/sim_peer.h"
#include "tests/support/dialog_harness.h"

namespace {

// The ports opened by the query, in order, with the speed they were opened at.
std::vector<std::string> Opens(const SimCommApi& api) {
    std::vector<std::string> opens;
    for (const SimCall& call : api.CallsTo("OpenPort")) {
        opens.push_back(call.port);
    }
    return opens;
}

// How often the host sent this token.
int Sent(const DeviceModel& device, const Token& token) {
    const std::vector<WireByte>& bytes = device.Received();
    int count = 0;
    for (std::size_t i = 0; i + token.size() <= bytes.size(); ++i) {
        if (std::equal(token.begin(), token.end(), bytes.begin() + i,
                       [](std::uint8_t a, const WireByte& b) { return a == b.byte.value; })) {
            ++count;
        }
    }
    return count;
}

struct VersionCase {
    const char* name;
    std::uint16_t deviceVersion;
    std::vector<std::string> faults;
    const char* shown;
    int queries;  // "VFW" commands the host sent
};

// Shown by name where a case is listed or fails.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionQuery : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionQuery, ShowsWhatTheDeviceAnswered) {
    const VersionCase& c = GetParam();
    DialogHarness harness(DeviceWith(c.faults, c.deviceVersion));
    harness.Run();

    EXPECT_EQ(harness.ui.Text(IDC_DEVICE_VERSION), c.shown) << harness.ui.Log();
    EXPECT_EQ(Sent(harness.device, kTokenVfw), c.queries);
    EXPECT_TRUE(harness.ui.Messages().empty());
    EXPECT_EQ(harness.api.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VersionQuery,
    ::testing::Values(
        VersionCase{"version_102", 102, {}, "1.02", 1},
        VersionCase{"version_9999", 9999, {}, "99.99", 1},
        // No valid version: shown as such, without a second attempt.
        VersionCase{"version_0", 0, {}, "-.--", 1},
        VersionCase{"version_10000", 10000, {}, "-.--", 1},
        // Only the low byte comes: the attempt goes on with the buffer's high
        // byte, zero at the start. The device refuses an echo that differs.
        VersionCase{"one_version_byte", 102, {"version-partial"}, "1.02", 1},
        VersionCase{"one_version_byte_of_two", 0x0166, {"version-partial"}, "-.--", 2},
        // One failed attempt is retried from a new walk of the ports.
        VersionCase{"dat_wrong_once", 102, {"dat-wrong,times=1"}, "1.02", 2},
        VersionCase{"echo_ack_missing_once", 102, {"echo-ack-missing,times=1"}, "1.02", 2},
        VersionCase{"end_ack_nak_once", 102, {"end-ack-nak,times=1"}, "1.02", 2},
        VersionCase{"syn_missing_once", 102, {"syn-missing,times=1"}, "1.02", 1},
        // The answer buffer is not cleared between attempts: a first echo with
        // its first byte wrong leaves "YN" behind, and a second echo of "S"
        // alone then reads as the whole greeting.
        VersionCase{
            "syn_wrong_then_only_s", 102, {"syn-wrong,times=1", "syn-partial,from=2"}, "1.02", 1},
        // Two failed attempts end with the placeholder.
        VersionCase{"dat_wrong", 102, {"dat-wrong"}, "-.--", 2},
        VersionCase{"version_missing", 102, {"version-missing"}, "-.--", 2},
        VersionCase{"dat_late", 102, {"dat-late:250"}, "-.--", 2},
        VersionCase{"silent", 102, {"silent"}, "-.--", 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(VersionQuery, AWrongAnswerToTheQueryGetsOneNakAndANewWalkFromTheBeacon) {
    DialogHarness harness(DeviceWith({"dat-wrong,times=1"}));
    harness.Run();

    const std::vector<WireByte>& heard = harness.device.Received();
    std::vector<std::uint8_t> bytes;
    for (const WireByte& byte : heard) {
        bytes.push_back(byte.byte.value);
    }
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), NAK), 1);
    // The NAK follows the first "VFW" at once; then the host wakes the device again.
    const auto vfw = std::search(bytes.begin(), bytes.end(), kTokenVfw.begin(), kTokenVfw.end());
    ASSERT_NE(vfw, bytes.end());
    EXPECT_EQ(*(vfw + 3), NAK);
    EXPECT_EQ(*(vfw + 4), WAKE);
    // The new walk tries the remembered port first (each open is two handles:
    // one configures the line, the other is kept).
    EXPECT_EQ(Opens(harness.api),
              (std::vector<std::string>{"COM1", "COM1", "COM2", "COM2", "COM2", "COM2", "COM2",
                                        "COM2", "COM2", "COM2"}));
}

TEST(VersionQuery, NoDeviceWalksThePortsTwiceThenShowsThePlaceholder) {
    DialogHarness harness(DeviceWith({"silent"}));
    harness.Run();

    EXPECT_EQ(harness.ui.Text(IDC_DEVICE_VERSION), "-.--");
    EXPECT_TRUE(harness.ui.Enabled(IDC_FIRMWARE_FILE));
    EXPECT_TRUE(harness.ui.Enabled(IDC_READ_VERSION));
    EXPECT_FALSE(harness.ui.Enabled(IDC_START));
    EXPECT_TRUE(harness.ui.Messages().empty());

    // Each open of a port for the beacon (every second OpenPort: the first
    // handle only configures the line) listens at least 100 ms at 4800 baud.
    const std::vector<SimCall> opens = harness.api.CallsTo("OpenPort");
    ASSERT_EQ(opens.size(), 8u);
    const SimMicros firstWalk = opens[4].at - opens[0].at;
    const SimMicros secondWalk = harness.api.Now() - opens[4].at;
    EXPECT_GE(firstWalk, 200 * kMs);
    EXPECT_LE(firstWalk, 260 * kMs);
    EXPECT_GE(secondWalk, 200 * kMs);
    EXPECT_LE(secondWalk, 260 * kMs);
    RecordProperty("first_walk_ms", static_cast<int>(firstWalk / kMs));
    RecordProperty("second_walk_ms", static_cast<int>(secondWalk / kMs));
}

TEST(VersionQuery, StartIsEnabledAtTheEndWheneverThePathIsNotEmpty) {
    DialogHarness harness;
    // A typed path that names no image: refused, "Start" disabled...
    harness.ui.Then([](HeadlessWindowSystem& ui) { ui.Type(IDC_FILE_PATH, "abc"); });
    harness.ui.Then([](HeadlessWindowSystem& ui) {
        EXPECT_FALSE(ui.Enabled(IDC_START));
        EXPECT_EQ(ui.Text(IDC_FILE_VERSION), "-.--");
        EXPECT_TRUE(ui.Press(IDC_READ_VERSION));
        // ...the three buttons are disabled before the job starts, the edit is not.
        EXPECT_FALSE(ui.Enabled(IDC_START));
        EXPECT_FALSE(ui.Enabled(IDC_FIRMWARE_FILE));
        EXPECT_FALSE(ui.Enabled(IDC_READ_VERSION));
    });
    // ...and enabled again by the query's end, which only asks whether a path is set.
    harness.ui.Then([](HeadlessWindowSystem& ui) { EXPECT_TRUE(ui.Enabled(IDC_START)); });
    harness.Run();
    EXPECT_EQ(Sent(harness.device, kTokenVfw), 2);
}

TEST(VersionQuery, TheQueryEndsWithTheButtonsInOrderThenThePortClosed) {
    DialogHarness harness;
    harness.Run();
    std::vector<std::string> fromWorker;
    for (const UiEvent& event : harness.ui.Events()) {
        if (event.fromWorker) {
            fromWorker.push_back(Describe(event));
        }
    }
    EXPECT_EQ(fromWorker,
              (std::vector<std::string>{"text 1008 \"1.02\" (worker)", "enabled 1000 on (worker)",
                                        "enabled 1007 on (worker)"}));
    EXPECT_EQ(harness.api.Calls().back().op, "CloseHandle");
}

TEST(VersionQuery, AClickWhileTheJobStillClosesThePortStartsTheNextJobAfterIt) {
    DialogHarness harness;
    // The query has enabled its last button and not yet closed the port: the
    // user presses the button at once.
    harness.ui.Then([](HeadlessWindowSystem& ui) { EXPECT_TRUE(ui.Press(IDC_READ_VERSION)); },
                    [](const UiEvent& event) {
                        return event.fromWorker &&
                               event.Is(UiEvent::Kind::Enabled, IDC_READ_VERSION);
                    });
    harness.Run();

    EXPECT_EQ(Sent(harness.device, kTokenVfw), 2);
    EXPECT_EQ(harness.ui.Text(IDC_DEVICE_VERSION), "1.02");
    // The second walk for the beacon begins after the first job closed its port.
    const std::vector<SimCall>& calls = harness.api.Calls();
    std::vector<std::string> around;
    bool firstQueryDone = false;
    for (const SimCall& call : calls) {
        if (call.op == "ListPorts" && firstQueryDone) {
            break;
        }
        if (call.op == "WriteFile" && !call.bytes.empty() && call.bytes[0] == 'D') {
            firstQueryDone = true;  // the 'D' of "END"
        }
        if (firstQueryDone && call.op != "GetTickCount" && call.op != "ReadFile") {
            around.push_back(call.op);
        }
    }
    ASSERT_FALSE(around.empty());
    EXPECT_EQ(around.back(), "CloseHandle");
}

}  // namespace
