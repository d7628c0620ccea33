/*
 * Wraps the simulated serial backend in TraceCommApi and compares the whole trace with the
 * expected text. The first test runs a complete probe through the wrapper, so opens, closes, reads
 * and writes appear in the order the command makes them. The second calls the wrapper directly to
 * see failed opens. Times come from the simulated clock, which is why exact stamps can be
 * expected.
 */
#include "platform/trace_comm_api.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands/probe_command.h"
#include "protocol/tokens.h"
#include "sim/sim_comm_api.h"
#include "tests/support/scripted_peer.h"

namespace {

constexpr const char* kHeader =
    "# ms since start, port, line speed, -> written or <- read, bytes in hex\n";

TEST(TraceCommApi, ProbeTraceShowsEveryByteWithItsTimeDirectionPortAndSpeed) {
    SimCommApi api;
    ScriptedPeer silent;
    ScriptedPeer device;
    // The beacon comes every 20 ms. Listening on COM1 takes 120 ms, which after the 5 ms head
    // start is 125 ms into the cycle; the next beacon is due at 140, and the trace shows it as 135
    // ms.
    device.Repeat(BEACON, kDiscoveryBaud, 20, {WAKE, WAKE, WAKE});
    // The last argument delays the echo by 3 ms: SYN is written at 141 ms and read back at 144 ms.
    device.Reply({'S', 'Y', 'N'}, {'S', 'Y', 'N'}, kLinkBaud, 3);
    api.AddPort("COM1", &silent);
    api.AddPort("COM2", &device);
    // The trace starts 5 ms into the beacon's period, and 100 ms before the
    // tick counter wraps: time stamps count from the start, across the wrap.
    api.Advance(5000);
    // The counter starts at 0xFFFFFF9C, so at 120 ms it reads 20. Subtracting the start modulo
    // 2^32 gives 120 again.
    api.SetTickCount(0xFFFFFFFFu - 99);
    std::ostringstream trace;
    TraceCommApi traced(api, trace);

    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunProbeCommand(traced, ReportFormat::text, false, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "COM2\n");
    // Each open sets the speed on one handle and talks on the next: the speed
    // stays with the port.
    EXPECT_EQ(trace.str(), std::string(kHeader) +
                               "       0 ms  COM1       open\n"
                               "       0 ms  COM1       close\n"
                               "       0 ms  COM1       open\n"
                               "     120 ms  COM1       close\n"
                               "     120 ms  COM2       open\n"
                               "     120 ms  COM2       close\n"
                               "     120 ms  COM2       open\n"
                               "     135 ms  COM2         4800  <- FD\n"
                               "     137 ms  COM2         4800  -> FE\n"
                               "     139 ms  COM2         4800  -> FE\n"
                               "     141 ms  COM2         4800  -> FE\n"
                               "     141 ms  COM2       close\n"
                               "     141 ms  COM2       open\n"
                               "     141 ms  COM2       close\n"
                               "     141 ms  COM2       open\n"
                               "     141 ms  COM2       115200  -> 53\n"
                               "     141 ms  COM2       115200  -> 59\n"
                               "     141 ms  COM2       115200  -> 4E\n"
                               "     144 ms  COM2       115200  <- 53 59 4E\n"
                               "     144 ms  COM2       close\n");
}

TEST(TraceCommApi, FailedOpenIsTracedWithTheReasonTheCallerGetsToo) {
    SimCommApi api;
    api.ListMissingPort("COM9");
    api.AddPort("COM3");
    // COM3 exists but is held, so its open fails for another reason than that of the missing COM9.
    api.HoldPort("COM3");
    std::ostringstream trace;
    TraceCommApi traced(api, trace);

    EXPECT_EQ(traced.OpenPort(traced.PortPath("COM9")), kInvalidCommHandle);
    // Asked after the wrapper has traced the failure, so writing the trace must not lose the
    // reason.
    EXPECT_EQ(traced.LastErrorText(), "The system cannot find the file specified");
    // A path that did not come from PortPath names the port itself.
    EXPECT_EQ(traced.OpenPort("\\\\.\\COM3"), kInvalidCommHandle);
    EXPECT_EQ(traced.LastErrorText(), "Access is denied");
    // The port column is 11 characters wide: COM9 is padded with seven spaces, and the
    // eight-character path with three.
    EXPECT_EQ(trace.str(), std::string(kHeader) +
                               "       0 ms  COM9       open failed (The system cannot find the "
                               "file specified)\n"
                               "       0 ms  \\\\.\\COM3   open failed (Access is denied)\n");
}

}  // namespace
