#pragma once
// A station at a production bench's scale: kelvane-cli station into N paced
// emulated units, each unit's verdict, the time against one unit's download in
// the same run, and what the host (the station and its unit processes) and the
// emulators each spent a block, kept apart.

#include <cstdint>
#include <vector>

#include "bench/download_figures.h"

struct StationScale {
    std::vector<int> units{1, 8, 16, 32, 64};  // station sizes, measured in this order
    std::uint32_t blocks = 256;                // the image's blocks
    int runs = 1;                              // rounds over every size
    bool oneEmulator = false;  // every unit of a station from one qv7730-sim --units N
};

// Prints the table; false when a program could not be run or a station ended
// other than with its units' results.
bool StationFigures(const DownloadBench& bench, const StationScale& scale);
