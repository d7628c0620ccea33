// The link-up with the emulated device on a pseudo-terminal, through the real
// Linux backend and the serial link: discovery at 4800 baud, wake, reopen at
// 115200 baud, greeting. Each case starts its own emulator.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/port_list_override.h"
#include "platform/posix/posix_comm_api.h"
#include "protocol/link_up.h"
#include "tests/integration/emulator_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every link-up is bounded by its waits (at most a few hundred ms on one port);
// this is the generous limit a hang would cross.
constexpr auto kLinkUpLimit = std::chrono::seconds(3);

struct LinkUpCase {
    const char* name;
    std::vector<std::string> emulatorArgs;
    LinkUpResult expected;
};

// Shown by name where a case is listed or fails.
void PrintTo(const LinkUpCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkUpOverPty : public testing::TestWithParam<LinkUpCase> {};

TEST_P(LinkUpOverPty, EndsAsTheDeviceAnswers) {
    const LinkUpCase& c = GetParam();
    EmulatorProcess device(c.emulatorArgs);
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    PosixCommApi posix;
    PortListOverride api(posix, {device.Port()});
    CSerialLink link(api);
    std::uint8_t answer[3] = {};

    const auto start = Clock::now();
    const LinkUpResult result = LinkUp(link, answer);
    const auto took = Clock::now() - start;

    EXPECT_EQ(result, c.expected);
    EXPECT_LT(took, kLinkUpLimit);
    if (c.expected == LinkUpResult::Linked) {
        EXPECT_STREQ(link.m_szDevicePort, device.Port().c_str());
        CommState state;
        ASSERT_TRUE(api.GetCommState(link.m_hComm, state)) << api.LastErrorText();
        EXPECT_EQ(state.BaudRate, 115200u);
    }
    link.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, LinkUpOverPty,
    testing::Values(
        LinkUpCase{"Linked", {}, LinkUpResult::Linked},
        LinkUpCase{"LinkedAtTheLineRate", {"--pace"}, LinkUpResult::Linked},
        LinkUpCase{"SilentDevice", {"--fault", "silent"}, LinkUpResult::NoBeacon},
        LinkUpCase{
            "NoiseBeforeTheBeacon", {"--fault", "beacon-wrong:0x00"}, LinkUpResult::NoBeacon},
        LinkUpCase{"EveryByteGarbled",
                   {"--noise", "flip-to-host=1", "--seed", "7730"},
                   LinkUpResult::NoBeacon},
        LinkUpCase{"DeviceNotWoken", {"--fault", "no-wake"}, LinkUpResult::NoGreeting},
        LinkUpCase{"GreetingEchoedLate", {"--fault", "syn-late:250"}, LinkUpResult::NoGreeting},
        LinkUpCase{"GreetingEchoedInPart", {"--fault", "syn-partial"}, LinkUpResult::NoGreeting}),
    [](const testing::TestParamInfo<LinkUpCase>& param) { return param.param.name; });

// The version travels as binary both ways (answer, then the host's echo): 0x11
// and 0x13 in it are data, not XON/XOFF.
TEST(VersionOverPty, BytesThatLookLikeFlowControlGoThroughBothWays) {
    EmulatorProcess device({"--version", std::to_string(0x1311)});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    PosixCommApi posix;
    PortListOverride api(posix, {device.Port()});
    CSerialLink link(api);
    std::uint8_t answer[3] = {};
    ASSERT_EQ(LinkUp(link, answer), LinkUpResult::Linked);

    WriteToken(link, kTokenVfw);
    std::uint8_t dat[3] = {' ', ' ', ' '};
    ASSERT_TRUE(link.WaitBytes(kAnswerWaitMs, dat, 3));
    ASSERT_TRUE(std::equal(kTokenDat.begin(), kTokenDat.end(), dat));
    link.WriteByte(ACK);
    std::uint8_t version[2] = {};
    ASSERT_TRUE(link.WaitBytes(kAnswerWaitMs, version, 2));
    EXPECT_EQ(version[0], 0x11);
    EXPECT_EQ(version[1], 0x13);
    link.Write(version, 2);
    std::uint8_t verdict = ' ';

    EXPECT_TRUE(link.WaitByte(kAnswerWaitMs, &verdict));
    EXPECT_EQ(verdict, ACK) << "the device got its version back unchanged";
    link.Close();
}

}  // namespace
