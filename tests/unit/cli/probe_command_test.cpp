#include "cli/probe_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "protocol/tokens.h"
#include "sim/sim_comm_api.h"
#include "tests/support/last_line.h"
#include "tests/support/scripted_peer.h"

namespace {

class ProbeCommandTest : public ::testing::Test {
  protected:
    int Probe() { return RunProbeCommand(api, out, err); }

    SimCommApi api;
    ScriptedPeer silent;
    ScriptedPeer device;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(ProbeCommandTest, PortsListsTheNamesDiscoveryWalksInOrder) {
    api.AddPort("COM4");
    api.ListMissingPort("COM1");
    EXPECT_EQ(RunPortsCommand(api, out), 0);
    EXPECT_EQ(out.str(), "COM4\nCOM1\n");
}

TEST_F(ProbeCommandTest, SuccessEndsWithTheDevicePortAndClosesIt) {
    device.Repeat(BEACON, kDiscoveryBaud, 20, {WAKE, WAKE, WAKE});
    device.Reply({'S', 'Y', 'N'}, {'S', 'Y', 'N'}, kLinkBaud);
    api.AddPort("COM1", &silent);
    api.AddPort("COM2", &device);
    EXPECT_EQ(Probe(), 0);
    EXPECT_EQ(LastLine(out.str()), "COM2");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(api.OpenHandles(), 0);
}

TEST_F(ProbeCommandTest, EachFailedStepIsNamedOnOneLine) {
    EXPECT_EQ(Probe(), 1);
    EXPECT_NE(err.str().find("no serial ports"), std::string::npos) << err.str();

    err.str("");
    api.AddPort("COM1", &silent);
    api.ListMissingPort("COM9");
    EXPECT_EQ(Probe(), 1);
    // The port that does not even open is named, with the system's reason.
    EXPECT_NE(err.str().find("no device beacon on any of 2 ports; cannot open COM9 (The system "
                             "cannot find the file specified)"),
              std::string::npos)
        << err.str();

    err.str("");
    device.Repeat(BEACON, kDiscoveryBaud, 20, {WAKE, WAKE, WAKE});
    api.AddPort("COM2", &device);
    EXPECT_EQ(Probe(), 1);
    EXPECT_NE(err.str().find("the device on COM2 did not answer the greeting"), std::string::npos)
        << err.str();
    const std::string message = err.str();
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(api.OpenHandles(), 0);
}

}  // namespace
