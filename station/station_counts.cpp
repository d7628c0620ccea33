/*
 * Sorts a station's units by state into totals, and turns those totals into an exit status and two
 * kinds of text line. WatchCounts makes its own totals through CountUnits, while StationExitStatus
 * and SummaryWords take totals already made. Nothing is kept between calls, so an answer is only
 * as fresh as the units it was counted from.
 */
#include "station/station_counts.h"

#include "cli/reports/download_exit.h"

StationCounts CountUnits(const std::vector<StationUnit>& units) {
    StationCounts counts;
    counts.units = units.size();
    for (const StationUnit& unit : units) {
        switch (unit.state) {
            case UnitState::verified:
                ++counts.verified;
                break;
            case UnitState::unconfirmed:
                ++counts.unconfirmed;
                break;
            case UnitState::unverified:
                ++counts.unverified;
                // Ended leaves a step on an unverified unit only for a noisy line, so this tells a
                // corrupted download from a check left out. It counts within unverified, not
                // beside it.
                counts.noisyLine += unit.failedStep ? 1 : 0;
                break;
            case UnitState::failed:
                ++counts.failed;
                break;
            case UnitState::interrupted:
                ++counts.interrupted;
                break;
            case UnitState::waiting:
            case UnitState::notStarted:
                ++counts.notStarted;
                break;
            // Linking, sending and verifying land here, so the state counts add up to units.
            default:
                ++counts.working;
                break;
        }
    }
    return counts;
}

int StationExitStatus(const StationCounts& counts) {
    // Plain unverified units stay out of this sum: two verified and one unverified give 0, but 1
    // when that one is noisy-line.
    if (counts.noisyLine + counts.failed + counts.interrupted + counts.notStarted + counts.working >
        0) {
        return 1;
    }
    return counts.unconfirmed > 0 ? kUnconfirmedExit : 0;
}

std::string WatchCounts(const std::vector<StationUnit>& units) {
    const StationCounts counts = CountUnits(units);
    const auto some = [](std::size_t count, const char* result) {
        return count > 0 ? std::to_string(count) + " " + result + ", " : std::string();
    };
    // Units still waiting show as working: 2 verified, 1 failed and 3 waiting give "6 units: 2
    // verified, 1 failed, 3 working".
    return std::to_string(counts.units)
        .append(counts.units == 1 ? " unit: " : " units: ")
        .append(std::to_string(counts.verified))
        .append(" verified, ")
        .append(some(counts.unconfirmed, "unconfirmed"))
        .append(some(counts.unverified, "unverified"))
        .append(std::to_string(counts.failed + counts.interrupted))
        .append(" failed, ")
        .append(std::to_string(counts.working + counts.notStarted))
        .append(" working");
}

std::string SummaryWords(const StationCounts& counts, bool interrupted) {
    std::string words =
        std::to_string(counts.verified) + " of " + std::to_string(counts.units) + " verified";
    const auto add = [&words](std::size_t count, const char* result) {
        words.append(", ").append(std::to_string(count)).append(" ").append(result);
    };
    if (counts.unconfirmed > 0) {
        add(counts.unconfirmed, "unconfirmed");
    }
    if (counts.unverified > 0) {
        add(counts.unverified, "unverified");
        if (counts.noisyLine > 0) {
            words.append(" (").append(std::to_string(counts.noisyLine)).append(" noisy-line)");
        }
    }
    if (counts.failed > 0) {
        add(counts.failed, "failed");
    }
    // A stop that caught no unit still shows, as "0 interrupted".
    if (counts.interrupted > 0 || interrupted) {
        add(counts.interrupted, "interrupted");
    }
    if (counts.notStarted > 0) {
        add(counts.notStarted, "not started");
    }
    if (counts.working > 0) {
        add(counts.working, "working");
    }
    return words;
}
