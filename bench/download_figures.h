#pragma once
// What a whole download costs, with the built kelvane-cli against the built
// qv7730-sim as child processes: its pace against the line's limit, the
// host's CPU time per block, its peak memory, and a station of many units
// against one unit's download.

#include <string>

struct DownloadBench {
    std::string cli;       // kelvane-cli
    std::string emulator;  // qv7730-sim
    std::string workDir;   // images, traces and outputs
    bool quick = false;    // leaves out the 1 MiB paced and the 16 MiB downloads
};

// Prints the figures; false when a download did not succeed.
bool DownloadRatios(const DownloadBench& bench);
bool CpuPerBlock(const DownloadBench& bench);
bool PeakMemory(const DownloadBench& bench);
bool StationFigures(const DownloadBench& bench);
