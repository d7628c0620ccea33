// The link-up against the device model on the simulated backend: the whole
// host side in virtual time, with the device's faults and a noisy line.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "protocol/link_up.h"
#include "sim/device_model.h"
#include "sim/noisy_line.h"
#include "sim/sim_comm_api.h"
#include "sim/sim_peer.h"
#include "tests/support/device_with.h"

namespace {

// An empty scenario stands for a device without faults; other names are passed on to DeviceWith.
struct FaultCase {
    const char* scenario;
    LinkUpResult result;
};

// Shown by name where a case is listed or fails.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.scenario;
}

class LinkUpWithDevice : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LinkUpWithDevice, EndsAsTheDeviceAnswers) {
    const std::string scenario = GetParam().scenario;
    DeviceModel device(scenario.empty() ? DeviceOptions{} : DeviceWith({scenario}));
    SimCommApi api;
    // The silent COM1 is listed ahead of the device, so each case also pays for a full wait on a
    // port where nothing answers.
    api.AddPort("COM1");
    api.AddPort("COM2", &device);
    CSerialLink link(api);
    std::uint8_t answer[3] = {};
    const SimMicros start = api.Now();

    EXPECT_EQ(LinkUp(link, answer), GetParam().result);
    // Two ports' waits and a greeting wait bound every outcome.
    EXPECT_LE(api.Now() - start, (2 * 160 + 180 + 20) * kMs);
    // Some outcomes leave the port open, so the link is closed before the handles are counted; a
    // handle still open after that has been leaked.
    link.Close();
    EXPECT_EQ(api.OpenHandles(), 0);
}

// The two late cases lie on either side of the greeting wait: an echo 50 ms late still links, one
// 250 ms late does not. Faults before the wake end as NoBeacon, those after it as NoGreeting.
INSTANTIATE_TEST_SUITE_P(Faults, LinkUpWithDevice,
                         ::testing::Values(FaultCase{"", LinkUpResult::Linked},
                                           FaultCase{"syn-late:50", LinkUpResult::Linked},
                                           FaultCase{"silent", LinkUpResult::NoBeacon},
                                           FaultCase{"beacon-wrong", LinkUpResult::NoBeacon},
                                           FaultCase{"beacon-missing", LinkUpResult::NoBeacon},
                                           FaultCase{"no-wake", LinkUpResult::NoGreeting},
                                           FaultCase{"syn-missing", LinkUpResult::NoGreeting},
                                           FaultCase{"syn-partial", LinkUpResult::NoGreeting},
                                           FaultCase{"syn-split", LinkUpResult::NoGreeting},
                                           FaultCase{"syn-wrong", LinkUpResult::NoGreeting},
                                           FaultCase{"syn-late:250", LinkUpResult::NoGreeting}),
                         [](const auto& testInfo) {
                             std::string name =
                                 testInfo.param.scenario[0] ? testInfo.param.scenario : "none";
                             for (char& ch : name) {
                                 // GoogleTest takes just letters, digits and underscores in these
                                 // names and no empty one, so "syn-late:50" becomes "syn_late_50"
                                 // and the faultless case is called "none".
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(LinkUpWithDevice, SecondLinkUpFindsTheRememberedPortFirst) {
    DeviceModel device;
    SimCommApi api;
    api.AddPort("COM1");
    api.AddPort("COM2", &device);
    CSerialLink link(api);
    std::uint8_t answer[3] = {};
    ASSERT_EQ(LinkUp(link, answer), LinkUpResult::Linked);
    link.Close();
    // Close does not make the link forget COM2. Clearing the log makes the first OpenPort in it
    // belong to the second link-up, which would be COM1 if the list were walked from its head.
    api.ClearCalls();

    ASSERT_EQ(LinkUp(link, answer), LinkUpResult::Linked);
    EXPECT_EQ(api.CallsTo("OpenPort").front().port, "COM2");
}

TEST(LinkUpWithDevice, ALineThatLosesEveryDeviceByteHidesTheBeacon) {
    DeviceModel device;
    NoiseSpec noise;
    // With a drop rate of 1.0 the result does not hang on chance. The loss is set just for the
    // direction towards the host, so a healthy device looks like a silent one.
    noise.toHost.drop = 1.0;
    NoisyLine line(device, noise, 7);
    SimCommApi api;
    api.AddPort("COM1", &line);
    CSerialLink link(api);
    std::uint8_t answer[3] = {};
    EXPECT_EQ(LinkUp(link, answer), LinkUpResult::NoBeacon);
}

}  // namespace
