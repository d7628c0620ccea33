#pragma once
// What reading the download history back costs: kelvane-cli history over a
// long history of many units, its time and its peak memory, for a history of
// a tenth of the length and of the whole, so that the growth shows.

#include "bench/download_figures.h"

// Prints the figures; false when a run did not succeed.
bool HistoryFigures(const DownloadBench& bench);
