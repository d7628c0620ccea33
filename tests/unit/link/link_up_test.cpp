/*
 * Runs LinkUp against scripted peers and checks the result together with the steps it reports on
 * the way. The host finds the beacon and wakes the device at the discovery speed, reopens the port
 * at full speed, sends SYN, compares the echo and purges the line. The failing cases break that
 * chain at the port list, the beacon or the echo, and the last reported step shows how far it got.
 */
#include "protocol/link_up.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/sim_comm_api.h"
#include "tests/support/scripted_peer.h"

namespace {

const std::vector<std::uint8_t> kWake3{WAKE, WAKE, WAKE};
const std::vector<std::uint8_t> kSyn{'S', 'Y', 'N'};

class LinkUpTest : public ::testing::Test {
  protected:
    // The silent COM1 comes first in the list, so a link-up has to walk past it to reach the
    // device on COM2.
    void SetUp() override {
        device.Repeat(BEACON, kDiscoveryBaud, 20, kWake3);
        api.AddPort("COM1", &silent);
        api.AddPort("COM2", &device);
    }
    LinkUpResult Run(std::uint8_t* answer) {
        return LinkUp(link, answer, [&](LinkUpStep step) { steps.push_back(step); });
    }

    SimCommApi api;
    ScriptedPeer silent;
    ScriptedPeer device;
    CSerialLink link{api};
    std::vector<LinkUpStep> steps;
};

TEST_F(LinkUpTest, FindsWakesReopensAtFullSpeedGreetsAndPurges) {
    // The echo is scripted at kLinkBaud, so the greeting has to go out after the port was reopened
    // at full speed.
    device.Reply(kSyn, kSyn, kLinkBaud, 1);
    std::uint8_t answer[3] = {};
    ASSERT_EQ(Run(answer), LinkUpResult::Linked);

    EXPECT_EQ(steps, (std::vector<LinkUpStep>{LinkUpStep::FindDevice, LinkUpStep::OpenFullSpeed,
                                              LinkUpStep::Greet, LinkUpStep::CheckEcho,
                                              LinkUpStep::Purge}));
    EXPECT_EQ(device.received, (std::vector<std::uint8_t>{WAKE, WAKE, WAKE, 'S', 'Y', 'N'}));
    EXPECT_EQ(device.lineSpeeds, (std::vector<std::uint32_t>{kDiscoveryBaud, kLinkBaud}));
    EXPECT_NE(link.m_hComm, kInvalidCommHandle);
    // The purge has to be the last call and on the handle that is kept, so that the caller starts
    // on an empty line.
    const SimCall& last = api.Calls().back();
    EXPECT_EQ(last.op, "PurgeComm");
    EXPECT_EQ(last.arg, kPurgeAll);
    EXPECT_EQ(last.handle, link.m_hComm);
    // Each command byte is its own one-byte write.
    for (const SimCall& write : api.CallsTo("WriteFile")) {
        EXPECT_EQ(write.bytes.size(), 1u);
    }
}

// A case describes an echo in one or two parts, along with what the caller's buffer held before
// the call.
struct EchoCase {
    const char* name;
    std::vector<std::uint8_t> first;
    SimMicros firstDelayMs;
    std::vector<std::uint8_t> second;  // sent 60 ms after the first part, if any
    std::vector<std::uint8_t> buffer;  // what the answer buffer held before
};

// Shown by name where a case is listed or fails.
void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkUpEchoTest : public LinkUpTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(LinkUpEchoTest, GreetingNotEchoedInTimeAndInOnePieceFails) {
    const EchoCase& c = GetParam();
    device.Reply(kSyn, c.first, kLinkBaud, c.firstDelayMs);
    if (!c.second.empty()) {
        // The second part comes 60 ms after the first, longer than the 50 ms of silence that end a
        // read, so the two never arrive as one piece.
        device.Reply(kSyn, c.second, kLinkBaud, c.firstDelayMs + 60);
    }
    std::vector<std::uint8_t> answer = c.buffer;
    EXPECT_EQ(Run(answer.data()), LinkUpResult::NoGreeting);
    // CheckEcho is reported once the echo has matched, so even a complete but wrong echo leaves
    // Greet as the last step.
    EXPECT_EQ(steps.back(), LinkUpStep::Greet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkUpEchoTest,
    ::testing::Values(EchoCase{"OnlyS_BufferZero", {'S'}, 1, {}, {0, 0, 0}},
                      EchoCase{
                          "SplitEcho_BufferHoldsMagic", {'S'}, 1, {'Y', 'N'}, {'A', 'C', 'F', 'W'}},
                      EchoCase{"LateEcho", {'S', 'Y', 'N'}, 190, {}, {0, 0, 0}},
                      EchoCase{"WrongEcho", {'S', 'Y', 'M'}, 1, {}, {0, 0, 0}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(LinkUpTest, NoPortsFailsAtOnceWithoutOpeningAnything) {
    api.SetListedPorts({});
    std::uint8_t answer[3] = {};
    EXPECT_EQ(Run(answer), LinkUpResult::NoPorts);
    EXPECT_TRUE(api.CallsTo("OpenPort").empty());
    // Virtual time has not moved, which shows that no wait was begun.
    EXPECT_EQ(api.Now(), 0u);
}

TEST_F(LinkUpTest, NoBeaconAnywhereFails) {
    api.SetListedPorts({"COM1"});
    std::uint8_t answer[3] = {};
    EXPECT_EQ(Run(answer), LinkUpResult::NoBeacon);
    // FindDevice is reported after it has succeeded, so a failed search leaves no step at all.
    EXPECT_TRUE(steps.empty());
}

}  // namespace
