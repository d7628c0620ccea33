#pragma once
// How many units stand where, and the words every view uses for it.

#include <cstddef>
#include <string>
#include <vector>

#include "station/station_unit.h"

// How many units ended with each result, and how many did not end.
struct StationCounts {
    std::size_t units = 0;
    std::size_t verified = 0;
    std::size_t unconfirmed = 0;
    std::size_t unverified = 0;
    std::size_t noisyLine = 0;  // of the unverified: the line corrupted what the host saw
    std::size_t failed = 0;
    std::size_t interrupted = 0;
    std::size_t notStarted = 0;
    std::size_t working = 0;
};
StationCounts CountUnits(const std::vector<StationUnit>& units);

// The station's exit status as its counts give it: 0 when every unit was
// verified, or unverified only because the check was left out (--no-verify);
// 4 when the only shortfall is unconfirmed units; 1 otherwise.
int StationExitStatus(const StationCounts& counts);

// "12 units: 10 verified, 1 failed, 1 working" (unconfirmed and unverified
// only when there are such); interrupted ones count as failed.
std::string WatchCounts(const std::vector<StationUnit>& units);

// The summary's words: "3 of 4 verified, 1 failed", each result that some
// unit has; "interrupted" also when none was but the station was stopped.
std::string SummaryWords(const StationCounts& counts, bool interrupted);
