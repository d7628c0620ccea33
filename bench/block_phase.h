#pragma once
// The blocks' part of a download, read off kelvane-cli's --trace: from the
// host's first block index to the device's ACK of "END".

#include <cstdint>
#include <istream>
#include <optional>

struct BlockPhase {
    std::uint32_t firstIndexMs = 0;   // the first block index's first byte written
    std::uint32_t endAckMs = 0;       // the device's ACK of "END" read
    std::uint32_t blocksWritten = 0;  // 256-byte writes, resent ones included
};

// nullopt when the trace holds no whole download.
std::optional<BlockPhase> ReadBlockPhase(std::istream& trace);
