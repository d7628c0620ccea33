// The device model with faults: what the host hears when an answer goes wrong,
// and what the device expects next.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/device_model.h"
#include "sim/fault_scenario.h"
#include "tests/support/device_with.h"
#include "tests/unit/sim/device_bench.h"

namespace {

using ByteList = std::vector<std::uint8_t>;
const ByteList kNothing{};

// Fills an image with a pattern that does not repeat every 256 bytes: byte 0 is 0, but byte 256 is
// 0 ^ 1 = 1. A plain low byte would make blocks alike if their size were a multiple of 256, and a
// mix-up of blocks could pass unseen.
ByteList Image(std::size_t blocks) {
    ByteList image(blocks * kImageBlockSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    return image;
}

// One turn of the exchange. An answer that comes after the window is heard in a later step.
struct Step {
    ByteList host;
    ByteList answer;  // what the host hears within 100 ms
};

struct ScriptCase {
    std::vector<std::string> faults;
    ByteList greeting;  // the answer to "SYN"
    std::vector<Step> steps;
};

// Plays one case on a fresh device, so that no fault count or state carries over. The steps share
// that device and build on each other; a mismatch is reported with its step number and the script
// goes on.
void RunScript(const ScriptCase& c) {
    SCOPED_TRACE(c.faults.empty() ? "no fault" : c.faults.front());
    DeviceBench bench(DeviceWith(c.faults));
    // Wake without the greeting, because the answer to "SYN" is itself part of the case.
    bench.Wake();
    EXPECT_EQ(bench.Ask("SYN"), c.greeting);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        EXPECT_EQ(bench.Ask(c.steps[i].host), c.steps[i].answer) << "step " << i;
    }
}

// After most faults the device goes on as if it had answered, so the rest of
// the exchange shows where it stands.
TEST(DeviceFaults, VersionExchangeAnswers) {
    const ByteList version{102, 0};
    // The four steps of a faultless exchange; each case replaces only those its fault changes. A
    // "wrong" answer without a given value has its first byte inverted, 'D' 0x44 to 0xBB, while
    // ":0x3f" puts '?' there instead.
    const Step vfw{Bytes("VFW"), Bytes("DAT")};
    const Step ack{kAck, version};
    const Step echo{version, kAck};
    const Step end{Bytes("END"), kAck};
    const ScriptCase cases[] = {
        {{}, Bytes("SYN"), {vfw, ack, echo, end}},
        {{"syn-missing"}, kNothing, {vfw, ack, echo, end}},
        {{"syn-partial"}, Bytes("S"), {vfw, ack, echo, end}},
        {{"syn-nak"}, kNak, {vfw, ack, echo, end}},
        {{"dat-wrong"}, Bytes("SYN"), {{Bytes("VFW"), {0xBB, 'A', 'T'}}, ack, echo, end}},
        {{"dat-wrong:0x3f"}, Bytes("SYN"), {{Bytes("VFW"), Bytes("?AT")}, ack, echo, end}},
        // Late by 150 ms: "DAT" comes in the next window, the version right after it.
        {{"dat-late:150"},
         Bytes("SYN"),
         {{Bytes("VFW"), kNothing}, {kAck, {'D', 'A', 'T', 102, 0}}, echo, end}},
        {{"version-partial"}, Bytes("SYN"), {vfw, {kAck, {102}}, echo, end}},
        {{"echo-ack-missing"}, Bytes("SYN"), {vfw, ack, {version, kNothing}, end}},
        {{"end-ack-wrong:0x15"}, Bytes("SYN"), {vfw, ack, echo, {Bytes("END"), kNak}}},
        {{"dat-dead"},
         Bytes("SYN"),
         {{Bytes("VFW"), kNothing},
          {kAck, kNothing},
          {version, kNothing},
          {Bytes("END"), kNothing}}},
    };
    for (const ScriptCase& c : cases) {
        RunScript(c);
    }
}

TEST(DeviceFaults, UpdateRequestAndCountHeaderAnswers) {
    // One block gives {0, 0, 1, 0}, the count low byte first. The device echoes the header and
    // waits for the host's verdict: an ACK is answered with an ACK, a NAK with silence, after
    // which it expects the header again.
    const ByteList header = CountHeader(1);
    const Step ufw{Bytes("UFW"), {'N', 'U', 0x80}};
    const Step rdy{kAck, Bytes("RDY")};
    const Step count{header, header};
    const Step accept{kAck, kAck};
    const ScriptCase cases[] = {
        {{"update-answer-wrong"}, Bytes("SYN"), {{Bytes("UFW"), {0xB1, 'U', 0x80}}, rdy}},
        {{"rdy-partial"}, Bytes("SYN"), {ufw, {kAck, Bytes("R")}, count}},
        {{"rdy-stray:0x78"}, Bytes("SYN"), {ufw, {kAck, Bytes("xRDY")}, count}},
        {{"count-echo-stray"}, Bytes("SYN"), {ufw, rdy, {header, {0, 0, 0, 1, 0}}}},
        // No echo twice: the host sends the header again without a NAK.
        {{"count-echo-missing,times=2"},
         Bytes("SYN"),
         {ufw, rdy, {header, kNothing}, {header, kNothing}, count, accept}},
        // A wrong echo, which the host refuses and sends again.
        {{"count-echo-wrong,times=1"},
         Bytes("SYN"),
         {ufw, rdy, {header, {0xFF, 0, 1, 0}}, {kNak, kNothing}, count, accept}},
        {{"after-count-nak"}, Bytes("SYN"), {ufw, rdy, count, {kAck, kNak}}},
        {{"after-count-wrong:0x41"}, Bytes("SYN"), {ufw, rdy, count, {kAck, Bytes("A")}}},
    };
    for (const ScriptCase& c : cases) {
        RunScript(c);
    }
}

// A fault with the host's complete download, resends included. For "block-ack-nak,times=4" the
// answers are an ACK for the first index, four NAKs and an ACK for the first block, then ACKs for
// the second index, the second block and "END": nine in all.
struct RefusalCase {
    const char* fault;
    std::vector<ByteList> answers;  // to every index, block and "END", resends included
    bool completes;
};

// The host resends a refused index or block up to five times in all.
std::vector<ByteList> DownloadWithResends(DeviceBench& bench, const ByteList& image) {
    const std::size_t blocks = image.size() / kImageBlockSize;
    // Brings the device to the point where it expects the first index. These answers are not
    // recorded, so the list starts with the download itself.
    bench.WakeAndGreet();
    bench.Ask("UFW");
    bench.Ask(kAck);
    bench.Ask(CountHeader(blocks));
    bench.Ask(kAck);
    std::vector<ByteList> answers;
    // Sends the same bytes until the answer is exactly one ACK, at most five times, and records
    // each answer. A wrong byte, a NAK and silence all count as a refusal.
    const auto sendUntilAccepted = [&](const ByteList& bytes) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            answers.push_back(bench.Ask(bytes));
            if (answers.back() == kAck) {
                return true;
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < blocks; ++i) {
        // The || keeps the block from being sent when its index was never accepted.
        if (!sendUntilAccepted(BlockIndex(i)) || !sendUntilAccepted(BlockWithChecksum(image, i))) {
            return answers;  // the host gives up
        }
    }
    answers.push_back(bench.Ask("END"));
    return answers;
}

TEST(DeviceFaults, ARefusedIndexOrBlockIsExpectedAgain) {
    const ByteList question{'?'};
    const RefusalCase cases[] = {
        {"block-ack-nak,times=4", {kAck, kNak, kNak, kNak, kNak, kAck, kAck, kAck, kAck}, true},
        {"block-ack-wrong:0x3f,times=2,block=2",
         {kAck, kAck, kAck, question, question, kAck, kAck},
         true},
        {"index-ack-nak,times=4", {kNak, kNak, kNak, kNak, kAck, kAck, kAck, kAck, kAck}, true},
        {"index-ack-wrong:0x3f,block=2",
         {kAck, kAck, question, question, question, question, question},
         false},
    };
    // Two blocks, so that "block=2" hits the last one, sent with index 1: faults count blocks from
    // 1, the protocol from 0.
    const ByteList image = Image(2);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.fault);
        DeviceBench bench(DeviceWith({c.fault}));
        EXPECT_EQ(DownloadWithResends(bench, image), c.answers);
        // A block sent five times must still appear once in the image. A download that was given
        // up leaves no image at all, even though its first block was accepted.
        EXPECT_EQ(bench.device.ReceivedImage(), c.completes ? image : ByteList{});
    }
}

TEST(DeviceFaults, LateAndSplitAnswersKeepTheirTiming) {
    // Each answered byte is heard once its whole character is in, so an undisturbed echo has
    // offsets of one, two and three characters. A split puts its pause after the second byte: at
    // 87 microseconds a character and 70 ms, the third comes at 174 + 70000 + 87 = 70261.
    const SimMicros character = CharacterMicros(kLinkBaud);
    struct TimingCase {
        const char* fault;
        std::vector<SimMicros> offsets;  // of each echo byte after the host's "SYN"
    };
    const TimingCase cases[] = {
        {"syn-late:250",
         {250 * kMs + character, 250 * kMs + 2 * character, 250 * kMs + 3 * character}},
        {"syn-split:70", {character, 2 * character, 2 * character + 70 * kMs + character}},
        {"syn-split", {character, 2 * character, 2 * character + 60 * kMs + character}},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.fault);
        DeviceBench bench(DeviceWith({c.fault}));
        bench.Wake();
        bench.line.Send(Bytes("SYN"));
        // Read after Send, so the offsets count from there and leave out the time before it.
        const SimMicros sent = bench.line.Now();
        std::vector<SimMicros> offsets;
        // The window of 400 ms has to outlast the longest delay in the table, 250 ms and three
        // characters.
        for (const WireByte& byte : bench.line.Listen(400)) {
            offsets.push_back(byte.at - sent);
        }
        EXPECT_EQ(offsets, c.offsets);
    }
}

TEST(DeviceFaults, TimesLetTheHostsRetryFindTheDeviceAgain) {
    // The fault is good for one greeting only; the second has to come out whole.
    DeviceBench bench(DeviceWith({"syn-partial,times=1"}));
    EXPECT_EQ(bench.WakeAndGreet(), Bytes("S"));
    // The host gives up and listens for the beacon again: after 200 ms of
    // silence the device beacons, and greets properly this time.
    bench.line.SetSpeed(kDiscoveryBaud);
    // Listens for longer than the 200 ms of silence, so that the beacon falls inside the window.
    const ByteList heard = bench.line.Hear(240);
    // Stops here on silence, since front() on an empty list is undefined.
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), BEACON);
    EXPECT_EQ(bench.WakeAndGreet(), Bytes("SYN"));
}

TEST(DeviceFaults, ADeadDeviceStaysSilentForGood) {
    const ByteList image = Image(2);
    // The first block passes untouched, which shows that the fault waits for its block; the device
    // falls silent at the index of the second.
    DeviceBench bench(DeviceWith({"index-ack-dead,block=2"}));
    bench.WakeAndGreet();
    bench.Ask("UFW");
    bench.Ask(kAck);
    bench.Ask(CountHeader(2));
    bench.Ask(kAck);
    EXPECT_EQ(bench.Ask(BlockIndex(0)), kAck);
    EXPECT_EQ(bench.Ask(BlockWithChecksum(image, 0)), kAck);
    EXPECT_EQ(bench.Ask(BlockIndex(1)), kNothing);
    bench.line.SetSpeed(kDiscoveryBaud);
    // A second is well past the 200 ms of silence after which a living device would beacon again.
    EXPECT_EQ(bench.line.Hear(1000), kNothing);
    // Silence alone could also be a device that is merely waiting, so the state is checked as
    // well.
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Dead);
}

TEST(DeviceFaults, ASilentDeviceNeitherBeaconsNorAnswers) {
    DeviceBench bench(DeviceWith({"silent"}));
    // Wake returns what was heard before the wake bytes went out, so this covers the missing
    // beacon, and the next line the missing greeting.
    EXPECT_EQ(bench.Wake(), kNothing);
    EXPECT_EQ(bench.Ask("SYN"), kNothing);
    bench.line.SetSpeed(kDiscoveryBaud);
    EXPECT_EQ(bench.line.Hear(1000), kNothing);
}

TEST(DeviceFaults, NoWakeKeepsItBeaconing) {
    DeviceBench bench(DeviceWith({"no-wake,times=1"}));
    bench.Wake();
    EXPECT_EQ(bench.Ask("SYN"), kNothing);
    // The ignored wake bytes leave the device where it was, still waiting, and the same sequence
    // succeeds once the fault is used up.
    EXPECT_EQ(bench.device.CurrentState(), DeviceModel::State::Waiting);
    EXPECT_EQ(bench.WakeAndGreet(), Bytes("SYN"));
}

TEST(DeviceFaults, BeaconFaultsCountBeaconsSentNotAskedAbout) {
    DeviceBench bench(DeviceWith({"beacon-wrong,times=1", "beacon-missing,times=2"}));
    bench.line.SetSpeed(kDiscoveryBaud);
    // Three questions without time passing, as many as the two faults have uses together (1 + 2).
    // If asking used them up, only proper beacons would follow.
    for (int i = 0; i < 3; ++i) {
        bench.device.NextByteTime(bench.line.Now());
    }
    const std::vector<WireByte> heard = bench.line.Listen(70);
    // Guards the two indexed reads below.
    ASSERT_EQ(heard.size(), 2u);
    // The wrong one on the first beat, two beats left out, then the beacon.
    EXPECT_EQ(heard[0].byte.value, static_cast<std::uint8_t>(~BEACON));
    EXPECT_EQ(heard[1].byte.value, BEACON);
    // Three beats lie between the two beacons, one for each left out and one for the proper beacon
    // itself, so a beat is 20 ms.
    EXPECT_EQ(heard[1].at - heard[0].at, 60 * kMs);
}

}  // namespace
