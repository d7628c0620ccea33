#pragma once
// What a whole download costs, with the built kelvane-cli against the built
// qv7730-sim as child processes: its pace against the line's limit, the
// host's CPU time per block and its peak memory.

#include <cstdint>
#include <string>

struct DownloadBench {
    std::string cli;       // kelvane-cli
    std::string emulator;  // qv7730-sim
    std::string workDir;   // images, traces and outputs
    bool quick = false;    // leaves out the 1 MiB paced and the 16 MiB downloads
};

// An image of whole blocks in the work folder, version 1.03 in its trailer;
// made once for each count.
std::string MakeImage(const DownloadBench& bench, std::uint32_t blocks);

// Prints the figures; false when a download did not succeed.
bool DownloadRatios(const DownloadBench& bench);
bool CpuPerBlock(const DownloadBench& bench);
bool PeakMemory(const DownloadBench& bench);
