/*
 * Finds where the block part of a traced download begins and ends by following the host's writes
 * through a row of stages. Each trace line is parsed into a time, a direction and bytes; writes
 * move the stage on, and reads matter only once "END" has been written. The stages go forward
 * only, and the first device ACK after the last one ends the reading, so a single download is
 * measured.
 */
#include "bench/block_phase.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kHostAck = 0x06;
constexpr std::size_t kBlockBytes = 256;

// One traced read or write: "     141 ms  pts/3       115200  -> 53 59".
struct Transfer {
    std::uint32_t ms = 0;
    bool written = false;
    std::vector<std::uint32_t> bytes;
};

// Lines of another shape give nullopt and are skipped by the caller. The example above gives ms
// 141, written true and the bytes 0x53 and 0x59.
std::optional<Transfer> ParseTransfer(const std::string& line) {
    std::istringstream fields(line);
    Transfer transfer;
    std::string unit;
    std::string port;
    std::string speed;
    std::string arrow;
    if (!(fields >> transfer.ms >> unit >> port >> speed >> arrow) ||
        (arrow != "->" && arrow != "<-")) {
        return std::nullopt;
    }
    transfer.written = arrow == "->";
    std::uint32_t byte = 0;
    // The hex setting stays on the stream, so the decimal time has to be read before this loop.
    while (fields >> std::hex >> byte) {
        transfer.bytes.push_back(byte);
    }
    return transfer;
}

}  // namespace

std::optional<BlockPhase> ReadBlockPhase(std::istream& trace) {
    // The host writes "UFW", accepts the update answer and the count header's
    // echo with an ACK each; its next write is the first block index. After
    // its "END" the device's ACK closes the download.
    const std::vector<std::uint32_t> update{'U', 'F', 'W'};
    const std::vector<std::uint32_t> end{'E', 'N', 'D'};
    enum class Stage { beforeUpdate, beforeCountAccepted, beforeFirstIndex, blocks, afterEnd };
    Stage stage = Stage::beforeUpdate;
    std::vector<std::uint32_t> recent;  // the last three bytes the host wrote
    int hostAcks = 0;
    BlockPhase phase;
    std::string line;
    while (std::getline(trace, line)) {
        const std::optional<Transfer> transfer = ParseTransfer(line);
        if (!transfer) {
            continue;
        }
        if (transfer->written) {
            // Tested before the stage can change further down, so the write that carries the
            // second ACK is not itself taken for the first index.
            if (stage == Stage::beforeFirstIndex) {
                phase.firstIndexMs = transfer->ms;
                stage = Stage::blocks;
            }
            if (transfer->bytes.size() == kBlockBytes) {
                ++phase.blocksWritten;
            }
            for (const std::uint32_t byte : transfer->bytes) {
                recent.push_back(byte);
            }
            // Keeping the last three bytes across writes finds "UFW" even when it is sent as "UF"
            // and then "W".
            if (recent.size() > 3) {
                recent.erase(recent.begin(), recent.end() - 3);
            }
            if (stage == Stage::beforeUpdate && recent == update) {
                // The ACK count goes up only for a one-byte write of 0x06 in this stage; the
                // second one moves on.
                stage = Stage::beforeCountAccepted;
            } else if (stage == Stage::beforeCountAccepted && transfer->bytes.size() == 1 &&
                       transfer->bytes[0] == kHostAck && ++hostAcks == 2) {
                stage = Stage::beforeFirstIndex;
            } else if (stage == Stage::blocks && recent == end) {
                stage = Stage::afterEnd;
            }
        } else if (stage == Stage::afterEnd && !transfer->bytes.empty() &&
                   transfer->bytes[0] == kHostAck) {
            phase.endAckMs = transfer->ms;
            return phase;
        }
    }
    // The trace ended before the closing ACK, so a partly filled phase is not handed out.
    return std::nullopt;
}
