/*
 * Checks when bytes from a simulated line reach the host through an adapter that collects them
 * into batches. A ScriptedPeer puts bytes on the line at set times, AdapterLatency wraps it, and
 * the tests ask NextByteTime for the next delivery and fetch the byte with TakeByte at that time.
 * Time is a number passed into each call, so nothing really waits. The host's own bytes and speed
 * changes travel the other way without being held.
 */
#include "sim/adapter_latency.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/tokens.h"
#include "sim/sim_peer.h"
#include "tests/support/scripted_peer.h"

namespace {

// Ten bits per character, start and stop bit included, take 86.8 microseconds, rounded to 87.
constexpr SimMicros kCharacter = 87;  // one character at 115200 baud

struct Burst {
    // In milliseconds despite the type, as SendAt takes it; the expected arrivals are in
    // microseconds.
    SimMicros atMs;
    int bytes;  // back to back from atMs on
};

// When each byte the line carried reaches the host through the adapter.
std::vector<SimMicros> Arrivals(AdapterLatency& adapter) {
    std::vector<SimMicros> arrivals;
    SimMicros now = 0;
    // Takes each byte at exactly the time announced for it, until nothing is left to come. Bytes
    // of one batch show up as equal times.
    while (const std::optional<SimMicros> next = adapter.NextByteTime(now)) {
        now = *next;
        adapter.TakeByte(now);
        arrivals.push_back(now);
    }
    return arrivals;
}

std::vector<SimMicros> Repeated(SimMicros at, int times) {
    return std::vector<SimMicros>(static_cast<std::size_t>(times), at);
}

struct HoldCase {
    const char* name;
    SimMicros timerMs;
    std::vector<Burst> bursts;
    std::vector<SimMicros> arrivals;
};

TEST(AdapterLatency, HoldsBytesUntilTheTimerRunsOutOrAPacketIsFull) {
    // The first byte is in at 5 ms and the 62nd 61 characters later, at 5 + 5.307 = 10.307 ms,
    // when the full packet goes. The 63rd arrives at 10.394 ms, starts a new batch and waits 16
    // ms, until 26.394 ms.
    std::vector<SimMicros> fullPacketThenOne = Repeated(5 * kMs + 61 * kCharacter, 62);
    fullPacketThenOne.push_back(5 * kMs + 62 * kCharacter + 16 * kMs);
    const HoldCase cases[] = {
        {"a lone byte waits out the timer", 16, {{5, 1}}, {21 * kMs}},
        {"bytes within the timer go with the first", 16, {{5, 3}, {20, 1}}, Repeated(21 * kMs, 4)},
        {"a byte after the timer starts a batch of its own",
         16,
         {{5, 1}, {22, 1}},
         {21 * kMs, 38 * kMs}},
        {"62 bytes go once the last of them is in", 16, {{5, 63}}, fullPacketThenOne},
        {"a timer of 0 holds nothing", 0, {{5, 2}}, {5 * kMs, 5 * kMs + kCharacter}},
    };
    // The timer runs from a batch's first byte and later bytes do not restart it: with bytes at 5
    // and 20 ms all go at 21 ms, while a byte at 22 ms waits until 38 ms.
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer line;
        for (const Burst& burst : c.bursts) {
            line.SendAt(burst.atMs, std::vector<std::uint8_t>(burst.bytes, ACK), kLinkBaud);
        }
        AdapterLatency adapter(line, c.timerMs * kMs);
        EXPECT_EQ(Arrivals(adapter), c.arrivals);
    }
}

TEST(AdapterLatency, ANewTimerAppliesFromTheNextBatchOnAndBytesKeepTheirOrder) {
    ScriptedPeer line;
    line.SendAt(5, {1, 2}, kLinkBaud);
    line.SendAt(40, {3}, kLinkBaud);
    AdapterLatency adapter(line, 16 * kMs);

    // Asked before the change, so the first batch is already due at 21 ms when the timer becomes 1
    // ms. Both its bytes keep that time; byte 3, in at 40 ms, goes at 41.
    ASSERT_EQ(adapter.NextByteTime(0), 21 * kMs);
    adapter.SetTimer(1 * kMs);
    EXPECT_EQ(adapter.TakeByte(21 * kMs).value, 1);
    EXPECT_EQ(adapter.NextByteTime(21 * kMs), 21 * kMs);
    EXPECT_EQ(adapter.TakeByte(21 * kMs).value, 2);
    EXPECT_EQ(adapter.NextByteTime(21 * kMs), 41 * kMs);
    EXPECT_EQ(adapter.TakeByte(41 * kMs).value, 3);
    EXPECT_EQ(adapter.NextByteTime(41 * kMs), std::nullopt);
}

// The chip has one buffer: an answer to a byte the host sends while a batch
// is held goes out with that batch.
TEST(AdapterLatency, AnAnswerThatComesWhileABatchIsHeldGoesWithIt) {
    ScriptedPeer line;
    line.SendAt(5, {1}, kLinkBaud);
    line.Reply({0x53}, {2}, kLinkBaud, 1);
    AdapterLatency adapter(line, 16 * kMs);
    ASSERT_EQ(adapter.NextByteTime(0), 21 * kMs);

    adapter.OnHostByte(LineByte{0x53, kLinkBaud}, 8 * kMs);

    // The answer neither moves the release time nor starts a batch of its own.
    EXPECT_EQ(adapter.NextByteTime(8 * kMs), 21 * kMs);
    EXPECT_EQ(adapter.TakeByte(21 * kMs).value, 1);
    EXPECT_EQ(adapter.NextByteTime(21 * kMs), 21 * kMs);
    EXPECT_EQ(adapter.TakeByte(21 * kMs).value, 2);
}

TEST(AdapterLatency, AChangeOfLineSpeedEmptiesItsBufferButKeepsWhatIsStillToCome) {
    ScriptedPeer line;
    line.SendAt(5, {1}, kDiscoveryBaud);
    line.SendAt(9, {2}, kDiscoveryBaud);
    line.SendAt(30, {3}, kLinkBaud);
    AdapterLatency adapter(line, 16 * kMs);
    ASSERT_EQ(adapter.NextByteTime(0), 21 * kMs);

    adapter.OnHostLineSpeed(kLinkBaud, 12 * kMs);

    EXPECT_EQ(line.lineSpeeds, std::vector<std::uint32_t>{kLinkBaud});
    // Bytes 1 and 2 were in the buffer at 12 ms and are gone. Byte 3 comes in at 30 ms and waits
    // the full timer, 30 + 16 = 46 ms.
    EXPECT_EQ(adapter.NextByteTime(12 * kMs), 46 * kMs);
    EXPECT_EQ(adapter.TakeByte(46 * kMs).value, 3);
}

TEST(AdapterLatency, PassesTheHostsBytesAndSpeedStraightOn) {
    ScriptedPeer line;
    AdapterLatency adapter(line, 16 * kMs);
    adapter.OnHostLineSpeed(kLinkBaud, 0);
    adapter.OnHostByte(LineByte{0x53, kLinkBaud}, 1 * kMs);
    EXPECT_EQ(line.lineSpeeds, std::vector<std::uint32_t>{kLinkBaud});
    EXPECT_EQ(line.received, std::vector<std::uint8_t>{0x53});
}

}  // namespace
