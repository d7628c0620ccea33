/*
 * Checks the noise put between a host and the simulated device: how its rates are read from text,
 * and what it then does to the bytes. A NoisyLine wraps a DeviceModel and is itself the peer of a
 * VirtualLine, so bytes of both directions pass through it on a virtual clock. The tests compare
 * what the host heard and what the device received with what was sent. Each run has a fixed seed,
 * so its result is repeatable.
 */
#include "sim/noisy_line.h"

#include <gtest/gtest.h>

#include <bitset>
#include <string>
#include <vector>

#include "protocol/tokens.h"
#include "sim/device_model.h"
#include "tests/unit/sim/virtual_line.h"

namespace {

struct SpecCase {
    const char* text;
    NoiseSpec expected;
};

// Compares the rates exactly, which holds because the parser and the table start from the same
// decimals.
bool operator==(const LineNoise& a, const LineNoise& b) {
    return a.drop == b.drop && a.flip == b.flip;
}

// A plain name sets both directions, and a later setting for one direction replaces its rate:
// "drop=0.1,drop-to-host=0.2" leaves 0.1 towards the device and 0.2 towards the host.
TEST(NoiseSpec, ParsesRatesForBothOrOneDirection) {
    const SpecCase cases[] = {
        {"drop=0.01", {{0.01, 0}, {0.01, 0}}},
        {"flip=0.5,drop-to-host=1", {{0, 0.5}, {1, 0.5}}},
        {"flip-to-device=0.25,drop-to-device=0", {{0, 0.25}, {0, 0}}},
        {"drop=0.1,drop-to-host=0.2", {{0.1, 0}, {0.2, 0}}},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<NoiseSpec> spec = ParseNoiseSpec(c.text, &error);
        ASSERT_TRUE(spec) << error;
        // Spelled with == because EXPECT_EQ compares inside a gtest template, where the operator
        // of this unnamed namespace would not be found.
        EXPECT_TRUE(spec->toDevice == c.expected.toDevice);
        EXPECT_TRUE(spec->toHost == c.expected.toHost);
    }
}

TEST(NoiseSpec, RefusesBadTextsSayingWhatIsExpected) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty"},
        {"drop", "needs a rate from 0 to 1"},
        {"drop=1.5", "needs a rate from 0 to 1"},
        {"drop=-0.1", "needs a rate from 0 to 1"},
        {"drop=0.1,", "needs a rate"},
        {"loss=0.1", "unknown noise setting 'loss'"},
    };
    for (const auto& [text, hint] : cases) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(ParseNoiseSpec(text, &error));
        EXPECT_NE(error.find(hint), std::string::npos) << error;
    }
}

// Both runs are taken after the noise: heard is what reached the host, received what reached the
// device.
struct Traffic {
    std::vector<WireByte> heard;
    std::vector<WireByte> received;
};

// A host that listens to the beacon for a second and then sends a run of bytes.
Traffic ListenThenSend(NoiseSpec noise, std::uint64_t seed) {
    DeviceModel device;
    NoisyLine noisy(device, noise, seed);
    VirtualLine line(noisy);
    // A VirtualLine starts at 9600 baud, so the speed has to be set before listening.
    line.SetSpeed(kDiscoveryBaud);
    Traffic run;
    run.heard = line.Listen(1000);
    // All bits are clear, so a bit set on arrival can only come from a flip.
    line.Send(std::vector<std::uint8_t>(100, 0x00));
    run.received = device.Received();
    return run;
}

bool SameBytes(const std::vector<WireByte>& a, const std::vector<WireByte>& b) {
    // Given both ends of both ranges, std::equal also compares the lengths, so a dropped byte
    // makes the runs differ.
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const WireByte& x, const WireByte& y) {
            return x.at == y.at && x.byte.value == y.byte.value && x.byte.baud == y.byte.baud;
        });
}

TEST(NoisyLine, TheSameSeedReplaysTheSameNoise) {
    const NoiseSpec noise{{0.2, 0.2}, {0.2, 0.2}};
    const Traffic first = ListenThenSend(noise, 7);
    const Traffic again = ListenThenSend(noise, 7);
    const Traffic other = ListenThenSend(noise, 8);
    EXPECT_TRUE(SameBytes(first.heard, again.heard));
    EXPECT_TRUE(SameBytes(first.received, again.received));
    // Another seed need only change one of the two directions.
    EXPECT_FALSE(SameBytes(first.heard, other.heard) && SameBytes(first.received, other.received));
}

TEST(NoisyLine, LossesAndFlipsFollowTheirRatesAndLeaveTheRestOnTime) {
    DeviceModel device;
    NoisyLine noisy(device, NoiseSpec{{}, {0.1, 0.1}}, 12345);
    VirtualLine line(noisy);
    line.SetSpeed(kDiscoveryBaud);
    const std::vector<WireByte> heard = line.Listen(200'000);  // 10,000 beats
    const double beats = 10'000;
    int flipped = 0;
    for (const WireByte& byte : heard) {
        const auto changed = std::bitset<8>(byte.byte.value ^ BEACON).count();
        // A flip changes a single bit of a byte.
        EXPECT_LE(changed, 1u);
        flipped += changed == 1 ? 1 : 0;
        // Beats start at multiples of 20 ms and arrive one character time later. With that taken
        // off, a remainder of 0 shows that the noise did not move the bytes it let through.
        EXPECT_EQ((byte.at - CharacterMicros(kDiscoveryBaud)) % (20 * kMs), 0u);
    }
    EXPECT_NEAR(1.0 - static_cast<double>(heard.size()) / beats, 0.1, 0.015);
    // Measured over the bytes that arrived, about 9,000, since a dropped byte cannot show a flip.
    // At a rate of 0.1 the standard deviation is near 0.003, so 0.015 allows about five of them.
    EXPECT_NEAR(flipped / static_cast<double>(heard.size()), 0.1, 0.015);
}

TEST(NoisyLine, EachDirectionHasItsOwnNoise) {
    const Traffic towardsDevice = ListenThenSend(NoiseSpec{{0, 1}, {0, 0}}, 1);
    // With nothing heard, the loop below would pass without checking a byte.
    ASSERT_FALSE(towardsDevice.heard.empty());
    for (const WireByte& byte : towardsDevice.heard) {
        EXPECT_EQ(byte.byte.value, BEACON);
    }
    ASSERT_EQ(towardsDevice.received.size(), 100u);
    for (const WireByte& byte : towardsDevice.received) {
        EXPECT_EQ(std::bitset<8>(byte.byte.value).count(), 1u);
    }

    // The reverse case: a drop rate of 1 towards the host silences the beacon, while the 100 bytes
    // sent still arrive.
    const Traffic cut = ListenThenSend(NoiseSpec{{0, 0}, {1, 0}}, 1);
    EXPECT_TRUE(cut.heard.empty());
    EXPECT_EQ(cut.received.size(), 100u);
}

}  // namespace
