// A download's pace when the device's port is on a USB adapter whose latency
// timer holds each of the device's answers: the link asks for low latency when
// it opens the port at full speed; a port that refuses is used as it is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/image_layout.h"
#include "protocol/tokens.h"
#include "sim/sim_peer.h"
#include "tests/unit/firmware/image_files.h"
#include "tests/unit/protocol/download_session.h"

namespace {

constexpr std::size_t kBlocks = 16;
// A block on the wire: its index, the index's ACK, the block with its
// checksum and its ACK, 87 us a character at 115200 baud in the simulation.
constexpr SimMicros kWireMicrosPerBlock = (2 + 1 + kImageBlockSize + 1 + 1) * 87;

// From one block's write to the next's, over the whole download.
SimMicros MicrosPerBlock(const std::vector<SimCall>& calls) {
    std::vector<SimMicros> blockWrites;
    for (const SimCall& call : calls) {
        if (call.op == "WriteFile" && call.bytes.size() == kImageBlockSize) {
            blockWrites.push_back(call.at);
        }
    }
    EXPECT_EQ(blockWrites.size(), kBlocks);
    if (blockWrites.size() < 2) {
        return 0;
    }
    return (blockWrites.back() - blockWrites.front()) / (blockWrites.size() - 1);
}

struct LatencyCase {
    const char* name;
    bool portRefuses;
    std::uint32_t timerAfterMs;
    SimMicros microsPerBlock;  // each of the two ACKs waits out the timer
};

TEST(DownloadLatency, TheLowLatencyRequestKeepsBlocksNearTheLinesPace) {
    const LatencyCase cases[] = {
        {"the adapter lowers its timer", false, 1, kWireMicrosPerBlock + 2 * 1 * kMs},
        {"the port refuses and is used as it is", true, 16, kWireMicrosPerBlock + 2 * 16 * kMs},
    };
    ImageFolder folder;
    const std::string path =
        folder.Write("image.bin", Image(kBlocks * kImageBlockSize - 6, 0x67, 0x00));
    for (const LatencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadSession session;
        SimCommApi& api = session.harness.api;
        api.PutBehindAdapter("COM2", 16);
        if (c.portRefuses) {
            api.RefuseLowLatency("COM2");
        }
        session.TypePath(path);
        session.PressStartAndRun();

        EXPECT_EQ(session.Messages(), std::vector<std::string>{"Success Download!"});
        EXPECT_EQ(api.AdapterTimerMs("COM2"), c.timerAfterMs);
        EXPECT_EQ(MicrosPerBlock(session.CallsAfterStart()), c.microsPerBlock);
        // Asked each time the device's port is opened at full speed, of no other port.
        const std::vector<SimCall> requests = api.CallsTo("RequestLowLatency");
        ASSERT_FALSE(requests.empty());
        for (const SimCall& request : requests) {
            EXPECT_EQ(request.port, "COM2");
            EXPECT_EQ(request.ok, !c.portRefuses);
        }
    }
}

}  // namespace
