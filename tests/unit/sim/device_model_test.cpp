/*
 * Drives a simulated device through a DeviceBench and checks its side of the serial protocol:
 * beaconing, waking, greeting, version exchange and download. A test sets the host's line speed,
 * sends bytes and compares the answers, then often looks at the device's state as well. The
 * exchanges build on each other: three wake bytes, SYN at full speed, then a command whose steps
 * must come in order, with END closing a completed exchange. Time is simulated, so beacon spacing
 * and answer times are compared exactly. Each test, or each case of a table, starts with a fresh
 * bench, so no state carries over.
 */
#include "sim/device_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/sim/device_bench.h"

namespace {

using ByteList = std::vector<std::uint8_t>;

// The emptiness check matters because std::all_of is true for an empty range: without it, a silent
// device would pass as a beaconing one.
bool OnlyBeacons(const ByteList& heard) {
    return !heard.empty() &&
           std::all_of(heard.begin(), heard.end(), [](std::uint8_t b) { return b == BEACON; });
}

// An image of `blocks` whole blocks plus `tail` bytes, ending in the trailer
// (version 0x1234 and the magic) when `trailer` is set.
ByteList MakeImage(std::size_t blocks, std::size_t tail, bool trailer) {
    ByteList image(blocks * kImageBlockSize + tail);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Neighbouring bytes differ by 7 modulo 256, while 'A' and 'C' differ by 2, so the pattern
        // cannot form the magic by accident and an image without a trailer really has none.
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // The trailer overwrites the last six bytes and leaves the size alone, so the image must hold
    // at least six. The version goes low byte first: 0x34, 0x12 stands for 0x1234.
    if (trailer) {
        const ByteList end{0x34, 0x12, 'A', 'C', 'F', 'W'};
        std::copy(end.begin(), end.end(), image.end() - end.size());
    }
    return image;
}

// The host's side of a download that goes right, step by step.
void Download(DeviceBench& bench, const ByteList& image) {
    // The division drops a partial last block, so tail bytes are never sent. An image of 100 bytes
    // gives 0 blocks: the loop is skipped and END follows the accepted count directly. A failed
    // ASSERT returns from this helper only; the calling test carries on.
    const std::size_t blocks = image.size() / kImageBlockSize;
    ASSERT_EQ(bench.WakeAndGreet(), Bytes("SYN"));
    ASSERT_EQ(bench.Ask("UFW"), (ByteList{'N', 'U', 0x80}));
    ASSERT_EQ(bench.Ask(kAck), Bytes("RDY"));
    ASSERT_EQ(bench.Ask(CountHeader(blocks)), CountHeader(blocks));
    ASSERT_EQ(bench.Ask(kAck), kAck);
    for (std::size_t i = 0; i < blocks; ++i) {
        ASSERT_EQ(bench.Ask(BlockIndex(i)), kAck) << "index of block " << i;
        ASSERT_EQ(bench.Ask(BlockWithChecksum(image, i)), kAck) << "block " << i;
    }
    ASSERT_EQ(bench.Ask("END"), kAck);
}

TEST(DeviceModel, BeaconsEveryPeriodOnlyWhileTheHostListensAt4800) {
    DeviceBench bench;
    bench.line.SetSpeed(9600);
    EXPECT_TRUE(bench.line.Listen(100).empty());

    bench.line.SetSpeed(kDiscoveryBaud);
    const std::vector<WireByte> beacons = bench.line.Listen(100);
    // A 20 ms period gives five beacons in 100 ms. The count is asserted because the loop below
    // compares neighbours.
    ASSERT_EQ(beacons.size(), 5u);
    for (std::size_t i = 0; i < beacons.size(); ++i) {
        EXPECT_EQ(beacons[i].byte.value, BEACON);
        EXPECT_EQ(beacons[i].byte.baud, kDiscoveryBaud);
        if (i > 0) {
            EXPECT_EQ(beacons[i].at - beacons[i - 1].at, 20 * kMs);
        }
    }

    bench.line.SetSpeed(kLinkBaud);
    EXPECT_TRUE(bench.line.Listen(100).empty());
}

TEST(DeviceModel, ThreeWakeBytesWakeItAtWhateverSpeedTheyCome) {
    for (const std::uint32_t wakeBaud : {kDiscoveryBaud, kLinkBaud}) {
        SCOPED_TRACE(wakeBaud);
        DeviceBench bench;
        bench.line.SetSpeed(kDiscoveryBaud);
        ASSERT_FALSE(bench.line.Hear(30).empty());
        bench.line.SetSpeed(wakeBaud);
        bench.line.Send(kWakeBytes);
        EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::AwaitSyn);
        // Awake, it no longer beacons.
        EXPECT_TRUE(bench.line.Hear(100).empty());
        // Whatever speed the wake bytes used, the greeting has to come at full speed.
        bench.line.SetSpeed(kLinkBaud);
        EXPECT_EQ(bench.Ask("SYN"), Bytes("SYN"));
    }
}

TEST(DeviceModel, TwoWakeBytesOrAnInterruptedRunDoNotWakeIt) {
    DeviceBench bench;
    bench.line.SetSpeed(kDiscoveryBaud);
    bench.line.Send({WAKE, WAKE});
    EXPECT_TRUE(OnlyBeacons(bench.line.Hear(40)));
    // Three wake bytes arrive here, but the 0x00 splits them into runs of one and two. A device
    // that counted them in total would be awake after the last.
    bench.line.Send({WAKE, 0x00, WAKE, WAKE});
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);
}

TEST(DeviceModel, AGreetingAtAnotherSpeedIsNotUnderstood) {
    DeviceBench bench;
    bench.line.SetSpeed(kDiscoveryBaud);
    bench.line.Hear(30);
    bench.line.Send(kWakeBytes);
    // The host forgot to move to full speed: the device hears noise and goes
    // back to beaconing, which a host at 4800 then hears.
    EXPECT_TRUE(OnlyBeacons(bench.Ask("SYN", 40)));
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);
}

TEST(DeviceModel, VersionExchangeOnTheWire) {
    DeviceOptions options;
    options.version = 0x1234;
    DeviceBench bench(options);
    ASSERT_EQ(bench.WakeAndGreet(), Bytes("SYN"));
    EXPECT_EQ(bench.Ask("VFW"), Bytes("DAT"));
    EXPECT_EQ(bench.Ask(kAck), (ByteList{0x34, 0x12}));
    EXPECT_EQ(bench.Ask({0x34, 0x12}), kAck);
    EXPECT_EQ(bench.Ask("END"), kAck);
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);

    // Received() also carries time and speed, so the values are pulled out for comparison. The
    // list holds the host's bytes from the first wake byte on, without the device's own beacons
    // and answers.
    ByteList received;
    for (const WireByte& byte : bench.device.Received()) {
        received.push_back(byte.byte.value);
    }
    EXPECT_EQ(received, (ByteList{WAKE, WAKE, WAKE, 'S', 'Y', 'N', 'V', 'F', 'W', ACK, 0x34, 0x12,
                                  'E', 'N', 'D'}));
}

TEST(DeviceModel, AWrongVersionEchoIsRefused) {
    DeviceBench bench;
    bench.WakeAndGreet();
    bench.Ask("VFW");
    EXPECT_EQ(bench.Ask(kAck), (ByteList{102, 0}));
    // The device sent 102 as {102, 0}. This echo differs in the high byte alone and reads as 1 *
    // 256 + 102 = 358, so a check of the low byte would miss it.
    EXPECT_EQ(bench.Ask({102, 1}), kNak);
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);
}

TEST(DeviceModel, AnswersFollowTheAnswerDelayOneCharacterTimeApart) {
    DeviceOptions options;
    options.answerDelay = 1 * kMs;
    DeviceBench bench(options);
    bench.Wake();
    bench.line.Send(Bytes("SYN"));
    // Read after Send and before Listen, because the answer delay counts from the end of the
    // host's last byte.
    const SimMicros sent = bench.line.Now();
    const std::vector<WireByte> echo = bench.line.Listen(100);
    ASSERT_EQ(echo.size(), 3u);
    const SimMicros character = CharacterMicros(kLinkBaud);
    for (std::size_t i = 0; i < echo.size(); ++i) {
        // A byte is stamped when its last bit is through, hence i + 1: the first arrives one
        // character time after the 1 ms delay, the third three character times after it.
        EXPECT_EQ(echo[i].at, sent + 1 * kMs + (i + 1) * character);
        EXPECT_EQ(echo[i].byte.baud, kLinkBaud);
    }
}

// One download and the version expected afterwards; 102 is what the device reports when no trailer
// reached it.
struct DownloadCase {
    const char* name;
    ByteList image;
    std::uint16_t version;  // what the device reports after the download
};

TEST(DeviceModel, DownloadKeepsTheWholeBlocksAndTakesTheirTrailersVersion) {
    const DownloadCase cases[] = {
        {"trailer ends the last block", MakeImage(2, 0, true), 0x1234},
        {"trailer in the tail, never sent", MakeImage(3, 232, true), 102},
        {"no magic", MakeImage(2, 0, false), 102},
        {"shorter than a block", MakeImage(0, 100, true), 102},
    };
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBench bench;
        Download(bench, c.image);
        // Rounds the size down to whole blocks. With 256-byte blocks, the image of 3 blocks and
        // 232 bytes has 1000 bytes: 1000 / 256 * 256 = 768 are expected. The image shorter than a
        // block leaves an empty list.
        const ByteList sent(c.image.begin(),
                            c.image.begin() + c.image.size() / kImageBlockSize * kImageBlockSize);
        EXPECT_EQ(bench.device.ReceivedImage(), sent);
        EXPECT_EQ(bench.device.ReportedVersion(), c.version);
        EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);
    }
}

TEST(DeviceModel, RefusesACorruptBlockOrAnUnexpectedIndexAndTakesTheResend) {
    const ByteList image = MakeImage(1, 0, true);
    DeviceBench bench;
    bench.WakeAndGreet();
    bench.Ask("UFW");
    bench.Ask(kAck);
    bench.Ask(CountHeader(1));
    bench.Ask(kAck);
    // The first index must be 0. The refusal leaves the device waiting for an index, so the right
    // one can follow at once.
    EXPECT_EQ(bench.Ask(BlockIndex(1)), kNak);
    EXPECT_EQ(bench.Ask(BlockIndex(0)), kAck);
    ByteList corrupt = BlockWithChecksum(image, 0);
    // One flipped bit is enough to make the block disagree with its checksum.
    corrupt[17] ^= 0x40;
    EXPECT_EQ(bench.Ask(corrupt), kNak);
    // After a refused block the host resends the block alone, without repeating its index.
    EXPECT_EQ(bench.Ask(BlockWithChecksum(image, 0)), kAck);
    EXPECT_EQ(bench.Ask("END"), kAck);
    EXPECT_EQ(bench.device.ReceivedImage(), image);
}

TEST(DeviceModel, EchoesTheCountHeaderUntilTheHostAcceptsIt) {
    DeviceBench bench;
    bench.WakeAndGreet();
    bench.Ask("UFW");
    bench.Ask(kAck);
    // The two bytes of 0x0102 differ, so an echo with them swapped would not match.
    const ByteList header = CountHeader(0x0102);
    EXPECT_EQ(bench.Ask(header), header);
    // A host that refused the echo, then one that missed it and resends at once.
    EXPECT_TRUE(bench.Ask(kNak).empty());
    EXPECT_EQ(bench.Ask(header), header);
    EXPECT_EQ(bench.Ask(header), header);
    // Neither the refusal nor the repeated headers moved the device on; the ACK does.
    EXPECT_EQ(bench.Ask(kAck), kAck);
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::AwaitIndex);
}

TEST(DeviceModel, AFailedDownloadLeavesTheLastImageAndVersion) {
    const ByteList image = MakeImage(1, 0, true);
    DeviceBench bench;
    Download(bench, image);
    bench.WakeAndGreet();
    bench.Ask("UFW");
    bench.Ask(kAck);
    bench.Ask(CountHeader(2));
    bench.Ask(kAck);
    bench.Ask(BlockIndex(0));
    // The first of two announced blocks is accepted and the second never comes. This block lacks
    // the trailer that ends the earlier image, so the comparison below would notice if it had
    // replaced that image.
    bench.Ask(BlockWithChecksum(MakeImage(2, 0, false), 0));
    bench.line.Hear(300);  // the host gives up
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);
    EXPECT_EQ(bench.device.ReceivedImage(), image);
    EXPECT_EQ(bench.device.ReportedVersion(), 0x1234);
}

// Bytes sent in one go after the greeting, the last of which must end the exchange.
struct ReturnCase {
    const char* name;
    ByteList host;  // what the host sends after the greeting
};

TEST(DeviceModel, AHostNakOrAnUnexpectedByteSendsItBackToWaiting) {
    const ReturnCase cases[] = {
        {"NAK instead of a command", kNak},
        {"unknown command", Bytes("XFW")},
        {"command cut short", Bytes("VFX")},
        {"NAK of the version", {'V', 'F', 'W', NAK}},
        {"NAK of the update answer", {'U', 'F', 'W', NAK}},
    };
    for (const ReturnCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBench bench;
        bench.WakeAndGreet();
        bench.line.Send(c.host);
        // Checked right after Send, with no listening in between, so the byte itself and not the
        // idle time-out has to cause the return.
        EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);
    }
}

TEST(DeviceModel, AHostBackAtTheDiscoverySpeedFindsItBeaconingOnTheNextBeat) {
    DeviceBench bench;
    bench.WakeAndGreet();
    ASSERT_EQ(bench.device.CurrentState(), DeviceModel::State::AwaitCommand);
    // The change of speed alone ends the exchange: the state is checked before any byte is sent or
    // time is spent listening.
    bench.line.SetSpeed(kDiscoveryBaud);
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);
    // Longer than the 20 ms beacon period, so at least one beacon falls within it.
    const std::vector<WireByte> heard = bench.line.Listen(30);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().byte.value, BEACON);
}

TEST(DeviceModel, HostSilenceSendsItBackToWaitingAfterTheIdleTimeOut) {
    DeviceBench bench;
    bench.WakeAndGreet();
    // The host keeps its line at full speed and says nothing.
    EXPECT_TRUE(bench.line.Listen(250).empty());
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);
    // The device was already beaconing, unheard by a host at full speed; moving to the discovery
    // speed makes the beacons audible.
    bench.line.SetSpeed(kDiscoveryBaud);
    EXPECT_TRUE(OnlyBeacons(bench.line.Hear(30)));
}

}  // namespace
