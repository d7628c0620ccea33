#pragma once
// What the station's page costs its downloads: a station of N paced units
// served with --serve, with no client, with ten pages open (each the page and
// its live stream), and with hostile clients (a hundred idle connections and a
// stream that is never read), side by side in each round. Each unit's download
// time comes from the history; the server's own CPU from its thread's
// schedstat.

#include <cstdint>

#include "bench/download_figures.h"

struct PageScale {
    int units = 8;
    std::uint32_t blocks = 256;
    int rounds = 3;
};

// Prints the table and the figures; false when a program could not be run or
// a station ended other than with its units' results.
bool PageFigures(const DownloadBench& bench, const PageScale& scale);
