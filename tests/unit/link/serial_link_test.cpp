/*
 * Pins down how a CSerialLink opens, reads, writes, waits, cancels and closes, call by call, on a
 * simulated comm API. Tests script a peer, drive the link and then compare result codes, the API's
 * call log and the virtual clock, which makes exact durations testable. Reads work only after a
 * successful Open, because Open sets the time-outs that the read and wait tests measure. The wait
 * functions are loops of such reads, so their durations are sums of whole read time-outs.
 */
#include "link/serial_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/discovery_bytes.h"
#include "sim/sim_comm_api.h"
#include "sim/sim_peer.h"
#include "tests/support/scripted_peer.h"

namespace {

// Clock reads are left out, so the order of the port calls can be compared without depending on
// how often the link looks at the time.
std::vector<std::string> Ops(const SimCommApi& api) {
    std::vector<std::string> ops;
    for (const SimCall& call : api.Calls()) {
        if (call.op != "GetTickCount") {
            ops.push_back(call.op);
        }
    }
    return ops;
}

// The link is declared after the API and the peer, so it is destroyed before them.
class SerialLinkTest : public ::testing::Test {
  protected:
    SimCommApi api;
    ScriptedPeer device;
    CSerialLink link{api};
};

TEST_F(SerialLinkTest, OpenConfiguresOnAFirstHandleAndKeepsASecondWithTimeouts) {
    api.AddPort("COM3", &device);
    ASSERT_EQ(link.Open("COM3", 115200), SL_OK);

    // The first handle serves to read and write back the port's settings and is then closed;
    // time-outs, queue size and low latency are set on the second, which stays open.
    EXPECT_EQ(Ops(api),
              (std::vector<std::string>{"OpenPort", "GetCommState", "SetCommState", "PurgeComm",
                                        "CloseHandle", "OpenPort", "SetCommTimeouts", "SetupComm",
                                        "RequestLowLatency", "PurgeComm"}));
    const auto opens = api.CallsTo("OpenPort");
    EXPECT_EQ(std::string(opens[0].bytes.begin(), opens[0].bytes.end()), "\\\\.\\COM3");
    EXPECT_EQ(api.CallsTo("PurgeComm")[0].arg, kPurgeInput);  // Close of the first handle
    EXPECT_EQ(api.CallsTo("PurgeComm")[1].arg, kPurgeAll);
    EXPECT_EQ(api.CallsTo("SetupComm")[0].arg, 4096u);
    EXPECT_EQ(link.m_hComm, opens[1].handle);
    EXPECT_EQ(api.CallsTo("RequestLowLatency")[0].handle, opens[1].handle);

    const CommState& state = api.PortState("COM3");
    EXPECT_EQ(state.BaudRate, 115200u);
    EXPECT_EQ(state.ByteSize, 8);
    EXPECT_EQ(state.Parity, kNoParity);
    EXPECT_EQ(state.StopBits, kOneStopBit);
    // Everything else the port reported (flow control and the rest) is written back unchanged.
    EXPECT_TRUE(std::all_of(state.native.begin(), state.native.end(),
                            [](std::uint8_t b) { return b == 0x5A; }));
}

// failingOpen counts the opens of the port from 1: 1 fails the configuring open, 2 the one whose
// handle would be kept.
struct OpenCase {
    const char* name;
    bool exists;
    int failingOpen;  // 0: none
    std::uint32_t baud;
    int result;
    bool openAfter;
};

// Shown by name where a case is listed or fails.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenOutcomeTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenOutcomeTest, ResultAndStateAfterwards) {
    const OpenCase& c = GetParam();
    SimCommApi api;
    if (c.exists) {
        api.AddPort("COM1");
        if (c.failingOpen != 0) {
            api.FailOpen("COM1", c.failingOpen);
        }
    }
    CSerialLink link(api);
    EXPECT_EQ(link.Open("COM1", c.baud), c.result);
    // The result code and the open state are checked apart because they do not go together:
    // SL_BAD_BAUD can leave a port open and SL_OK can leave it closed.
    EXPECT_EQ(link.m_hComm != kInvalidCommHandle, c.openAfter);
    EXPECT_EQ(api.OpenHandles(), c.openAfter ? 1 : 0);
}

// Baud 0 gives SL_BAD_BAUD whether or not the port exists. When it does exist, the handle is kept
// open, so the caller still has something to close.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenOutcomeTest,
    ::testing::Values(
        OpenCase{"missing port", false, 0, 4800, SL_UNAVAILABLE, false},
        OpenCase{"port held by another program", true, 1, 4800, SL_UNAVAILABLE, false},
        OpenCase{"baud 0 keeps the unconfigured port open", true, 0, 0, SL_BAD_BAUD, true},
        OpenCase{"baud 0 on a missing port", false, 0, 0, SL_BAD_BAUD, false},
        OpenCase{"second open fails: OK but closed", true, 2, 4800, SL_OK, false},
        OpenCase{"both opens succeed", true, 0, 4800, SL_OK, true}),
    [](const auto& testInfo) {
        std::string name = testInfo.param.name;
        // The case names hold spaces, colons and commas, which GoogleTest does not accept in a
        // test name.
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

// requests is the number of RequestLowLatency calls expected, refused ones included.
struct LowLatencyCase {
    const char* name;
    std::uint32_t baud;
    bool portRefuses;
    int failingOpen;  // 0: none
    std::size_t requests;
};

// Only at full speed does a USB adapter's latency timer cost more than the
// device's answers take; a port that refuses is used all the same.
TEST(SerialLinkLowLatency, AskedAtFullSpeedOnTheKeptHandleAndARefusalChangesNothing) {
    const LowLatencyCase cases[] = {
        {"at 4800 baud", 4800, false, 0, 0},
        {"at 115200 baud", 115200, false, 0, 1},
        {"at 115200 baud, refused", 115200, true, 0, 1},
        {"at 115200 baud, the second open failed", 115200, false, 2, 0},
    };
    for (const LowLatencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimCommApi api;
        ScriptedPeer device;
        // The peer answers at the case's own speed, so the exchange below works in the 4800 baud
        // case as well.
        device.Reply({'S', 'Y', 'N'}, {'S', 'Y', 'N'}, c.baud);
        api.AddPort("COM3", &device);
        if (c.portRefuses) {
            api.RefuseLowLatency("COM3");
        }
        if (c.failingOpen != 0) {
            api.FailOpen("COM3", c.failingOpen);
        }
        CSerialLink link(api);
        ASSERT_EQ(link.Open("COM3", c.baud), SL_OK);
        const std::vector<SimCall> requests = api.CallsTo("RequestLowLatency");
        ASSERT_EQ(requests.size(), c.requests);
        // With the second open failed the link is closed although Open returned SL_OK, so there is
        // no handle to compare and no echo to wait for.
        if (c.failingOpen != 0) {
            continue;
        }
        for (const SimCall& request : requests) {
            EXPECT_EQ(request.handle, link.m_hComm);
            EXPECT_EQ(request.ok, !c.portRefuses);
        }
        for (const std::uint8_t byte : {'S', 'Y', 'N'}) {
            EXPECT_EQ(link.WriteByte(byte), SL_OK);
        }
        std::uint8_t echo[3] = {};
        // The exchange comes after the request, so the refused case shows that the port still
        // carries data.
        EXPECT_TRUE(link.WaitBytes(100, echo, 3));
        EXPECT_EQ(std::string(echo, echo + 3), "SYN");
    }
}

// A wait on a closed link does not return early: it lasts its full 100 ms, so a caller's timing
// stays the same whether the port is open or not.
TEST_F(SerialLinkTest, SecondOpenFailedLeavesAClosedLinkWhoseWaitRunsItsTimeOut) {
    api.AddPort("COM1", &device);
    api.FailOpen("COM1", 2);
    ASSERT_EQ(link.Open("COM1", 115200), SL_OK);
    EXPECT_EQ(link.WriteByte(0x41), SL_UNAVAILABLE);
    const SimMicros start = api.Now();
    std::uint8_t byte = 0;
    EXPECT_FALSE(link.WaitByte(100, &byte));
    EXPECT_EQ(api.Now() - start, 100 * kMs);
    // The closed link is polled about once a millisecond, not in a tight spin.
    EXPECT_EQ(api.CallsTo("Sleep").size(), 100u);
}

TEST_F(SerialLinkTest, AWaitOnAPortWhoseReadsFailPausesBetweenReadsAndRunsItsTimeOut) {
    api.AddPort("COM1", &device);
    ASSERT_EQ(link.Open("COM1", 115200), SL_OK);
    api.HangUp("COM1");
    const SimMicros start = api.Now();
    std::uint8_t byte = 0;
    EXPECT_FALSE(link.WaitByte(100, &byte));
    EXPECT_EQ(api.Now() - start, 100 * kMs);
    // A failing read returns at once and takes no time, so the one-millisecond Sleep after it is
    // what moves the clock: 100 ms make 100 reads and 100 sleeps.
    EXPECT_EQ(api.CallsTo("ReadFile").size(), 100u);
    EXPECT_EQ(api.CallsTo("Sleep").size(), 100u);
}

TEST_F(SerialLinkTest, ACancelledLinkFailsEveryCallAtOnceAndOpensNothing) {
    api.AddPort("COM1", &device);
    ASSERT_EQ(link.Open("COM1", 115200), SL_OK);
    link.Cancel();
    // The log is cleared after Cancel, so the checks for missing calls below cover just what the
    // cancelled link does.
    api.ClearCalls();
    const SimMicros start = api.Now();
    std::uint8_t buffer[4] = {};
    EXPECT_FALSE(link.WaitByte(1000, buffer));
    EXPECT_FALSE(link.WaitBytes(1000, buffer, 3));
    EXPECT_EQ(link.WriteByte(1), SL_UNAVAILABLE);
    EXPECT_EQ(link.Write(buffer, 4), SL_UNAVAILABLE);
    // Waits of 1000 ms were asked for, yet the clock stands still: a cancelled link returns before
    // it reads or sleeps.
    EXPECT_EQ(api.Now(), start);
    EXPECT_TRUE(api.CallsTo("ReadFile").empty());
    EXPECT_TRUE(api.CallsTo("WriteFile").empty());

    // Open closes what was open and opens nothing; discovery walks no port.
    EXPECT_EQ(link.Open("COM1", 4800), SL_UNAVAILABLE);
    EXPECT_EQ(api.OpenHandles(), 0);
    EXPECT_EQ(link.FindDevice(BEACON, 4800), SL_UNAVAILABLE);
    EXPECT_TRUE(api.CallsTo("OpenPort").empty());
}

TEST_F(SerialLinkTest, OpenClosesThePortThatWasOpen) {
    api.AddPort("COM1");
    api.AddPort("COM2");
    ASSERT_EQ(link.Open("COM1", 4800), SL_OK);
    const CommHandle first = link.m_hComm;
    api.ClearCalls();
    ASSERT_EQ(link.Open("COM2", 4800), SL_OK);
    // The old handle is purged and closed before the new port is opened, so these two calls have
    // to come first in the log. The size check keeps the indexing below within bounds.
    ASSERT_GE(api.Calls().size(), 2u);
    EXPECT_EQ(api.Calls()[0].op, "PurgeComm");
    EXPECT_EQ(api.Calls()[0].handle, first);
    EXPECT_EQ(api.Calls()[0].arg, kPurgeInput);
    EXPECT_EQ(api.Calls()[1].op, "CloseHandle");
    EXPECT_EQ(api.Calls()[1].handle, first);
    EXPECT_EQ(api.OpenHandles(), 1);
}

// Close may be called repeatedly, and on a link that was never opened, without touching the API.
TEST_F(SerialLinkTest, CloseOnAClosedLinkCallsNothing) {
    link.Close();
    link.Close();
    EXPECT_TRUE(api.Calls().empty());
    EXPECT_EQ(link.m_hComm, kInvalidCommHandle);
}

TEST_F(SerialLinkTest, EveryPrimitiveOnAClosedLinkIsUnavailable) {
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(link.ReadByte(buffer), SL_UNAVAILABLE);
    EXPECT_EQ(link.Read(buffer, 3), SL_UNAVAILABLE);
    EXPECT_EQ(link.WriteByte(1), SL_UNAVAILABLE);
    EXPECT_EQ(link.Write(buffer, 4), SL_UNAVAILABLE);
    // The link checks its handle before it calls the API, so no invalid handle is passed on.
    EXPECT_TRUE(api.Calls().empty());
}

// The read time-out rules, on a port the link opened (50 ms interval, 10 ms per byte + 50 ms).
class ReadRulesTest : public SerialLinkTest {
  protected:
    void SetUp() override {
        api.AddPort("COM1", &device);
        ASSERT_EQ(link.Open("COM1", 115200), SL_OK);
        // The clock is noted after Open, so the elapsed time covers the reads alone.
        start = api.Now();
    }
    // The clock counts microseconds and the division drops the rest, so a byte's own time on the
    // line, under 0.1 ms at 115200 baud, does not show.
    SimMicros ElapsedMs() const { return (api.Now() - start) / kMs; }
    SimMicros start = 0;
};

TEST_F(ReadRulesTest, SilentReadsEndAtTheirTotalTimeOut) {
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(link.ReadByte(buffer), SL_NO_DATA);
    // One byte gives 10 + 50 = 60 ms and three give 3 * 10 + 50 = 80 ms; the second figure below
    // is the sum, as the clock is not restarted.
    EXPECT_EQ(ElapsedMs(), 60u);
    EXPECT_EQ(link.Read(buffer, 3), SL_NO_DATA);
    EXPECT_EQ(ElapsedMs(), 60u + 80u);
}

TEST_F(ReadRulesTest, OneByteReadReturnsAsSoonAsItsByteComes) {
    device.SendAt(5, {0x42}, 115200);
    std::uint8_t byte = 0;
    EXPECT_EQ(link.ReadByte(&byte), SL_OK);
    EXPECT_EQ(byte, 0x42);
    EXPECT_LE(ElapsedMs(), 6u);
}

// A read that got one byte of three still returns SL_OK. The result does not tell how many came,
// so a caller that needs to know has to look at the buffer, whose other bytes keep their old
// values.
TEST_F(ReadRulesTest, PartialReadEndsOnTheIntervalAndKeepsTheRestOfTheBuffer) {
    device.SendAt(2, {'S'}, 115200);
    device.SendAt(200, {'Y', 'N'}, 115200);
    std::uint8_t buffer[3] = {'A', 'C', 'F'};
    EXPECT_EQ(link.Read(buffer, 3), SL_OK);
    EXPECT_EQ(buffer[0], 'S');
    EXPECT_EQ(buffer[1], 'C');
    EXPECT_EQ(buffer[2], 'F');
    EXPECT_EQ(ElapsedMs(), 52u);  // the byte at 2 ms, then 50 ms of silence
}

TEST_F(ReadRulesTest, SurplusBytesStayQueuedForTheNextRead) {
    device.SendAt(1, {1, 2, 3, 4, 5}, 115200);
    std::uint8_t buffer[3] = {};
    EXPECT_EQ(link.Read(buffer, 3), SL_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3), (std::vector<std::uint8_t>{1, 2, 3}));
    std::uint8_t rest[3] = {9, 9, 9};
    EXPECT_EQ(link.Read(rest, 3), SL_OK);
    // Just two bytes were left in the queue, so the third place keeps the 9 it was filled with.
    EXPECT_EQ(std::vector<std::uint8_t>(rest, rest + 3), (std::vector<std::uint8_t>{4, 5, 9}));
}

// A request for 200 bytes is cut to the 132 of the working buffer. The burst of 150 is larger than
// that, so the count of 132 comes from the cut and not from a lack of data.
TEST_F(ReadRulesTest, ACountAboveTheWorkingBufferNeverWritesPastIt) {
    std::vector<std::uint8_t> burst(150, 0x77);
    device.SendAt(1, burst, 115200);
    std::vector<std::uint8_t> buffer(200, 0);
    EXPECT_EQ(link.Read(buffer.data(), 200), SL_OK);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x77), 132);
    EXPECT_EQ(api.CallsTo("ReadFile").back().arg, 132u);
}

TEST_F(ReadRulesTest, WriteReportsTheBytesThatWentOut) {
    std::vector<std::uint8_t> block(256, 0xAB);
    // Write returns the number of bytes sent, whereas WriteByte returns a status code, so their
    // results must not be tested alike.
    EXPECT_EQ(link.Write(block.data(), 256), 256);
    EXPECT_EQ(link.WriteByte(0x06), SL_OK);
    EXPECT_EQ(device.received.size(), 257u);
}

// The time-out is tested before the first read, so with 0 even a byte that is due at once is left
// alone.
TEST_F(ReadRulesTest, WaitWithTimeOutZeroReadsNothing) {
    device.SendAt(0, {0x42}, 115200);
    std::uint8_t byte = 0;
    EXPECT_FALSE(link.WaitByte(0, &byte));
    EXPECT_FALSE(link.WaitBytes(0, &byte, 1));
    EXPECT_TRUE(api.CallsTo("ReadFile").empty());
}

// The time-out is looked at between reads and never cuts one short. After the first one-byte read
// 60 ms have gone, less than 100, so a second runs to 120; with three bytes the steps are 80 and
// 160.
TEST_F(ReadRulesTest, SilentWaitEndsWithinTimeOutPlusOneRead) {
    std::uint8_t buffer[3] = {};
    EXPECT_FALSE(link.WaitByte(100, buffer));
    EXPECT_EQ(ElapsedMs(), 120u);  // reads of 60 ms at 0 and at 60 ms
    start = api.Now();
    EXPECT_FALSE(link.WaitBytes(100, buffer, 3));
    EXPECT_EQ(ElapsedMs(), 160u);  // reads of 80 ms at 0 and at 80 ms
}

TEST_F(ReadRulesTest, WaitThatStraddlesTheTickWrapEndsAfterItsTimeOut) {
    // The 32-bit tick counter wraps 31 ms into the first read. When that read ends after 60 ms the
    // counter stands at 29, far below its start, and the wait must still see 60 ms gone rather
    // than end early or run on.
    api.SetTickCount(0xFFFFFFFFu - 30);
    std::uint8_t byte = 0;
    EXPECT_FALSE(link.WaitByte(100, &byte));
    EXPECT_EQ(ElapsedMs(), 120u);

    start = api.Now();
    api.SetTickCount(0xFFFFFFFFu - 10);
    // SendAt takes a time on the simulated clock, not a delay, so the present time is added. The
    // byte falls in the second read, which begins at 60 ms, and ends the wait at 90 ms.
    device.SendAt((api.Now() / kMs) + 90, {0x42}, 115200);
    EXPECT_TRUE(link.WaitByte(100, &byte));
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(ElapsedMs(), 90u);
}

}  // namespace
