#pragma once
// Each unit's verdict after a station, read back from the history it wrote:
// the units counted by result word and by failed step, and the blocks they sent.

#include <cstdint>
#include <istream>
#include <map>
#include <string>

struct StationVerdicts {
    int ended = 0;  // units with an end line
    int verified = 0;
    std::map<std::string, int> results;      // every result word but "verified"
    std::map<std::string, int> failedSteps;  // over the units that have one
    double blocksSent = 0;
    double downloadSeconds = 0;  // the units' durations, summed
};

// Start lines and lines that do not parse are passed over. A unit that failed
// or was interrupted sent the blocks before the one it stopped at (none when
// it stopped before the blocks); every other unit sent the whole image.
StationVerdicts ReadStationVerdicts(std::istream& history, std::uint32_t imageBlocks);

// "failed 4 (no-greeting 3, no-ack 1)": the units not verified, by result and
// by failed step; empty when every unit was verified.
std::string Shortfall(const StationVerdicts& verdicts);
