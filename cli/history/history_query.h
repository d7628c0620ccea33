#pragma once
// Which records of the download history a question is about: a span of days,
// results, a unit, a port, an image.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli/history/history_record.h"

struct HistoryQuery {
    std::optional<std::time_t> since;  // records at or after this moment
    std::optional<std::time_t> until;  // records before this moment
    std::vector<std::string> results;  // any of these; empty for all
    std::optional<std::string> serial;
    std::optional<std::string> location;
    std::optional<std::string> port;         // "ttyUSB0" or "/dev/ttyUSB0"
    std::optional<std::string> imageSha256;  // the digest or its start, in any case

    bool Matches(const HistoryRecord& record) const;
};

// The results a record can have, in the order the summary counts them.
extern const std::vector<std::string> kHistoryResults;

// The start of a day where this computer is, for DATE as the user gives it:
// "YYYY-MM-DD", "today" or "yesterday" (by `now`); nullopt when it is none of these.
std::optional<std::time_t> LocalDayStart(const std::string& date, std::time_t now);
// The start of the day after the one `dayStart` begins.
std::time_t NextLocalDayStart(std::time_t dayStart);

// Why --since and --until, as the user gave them (either may be empty), name
// no day at all; empty when they name some.
std::string HistorySpanProblem(const std::string& since, const std::string& until);

// Whether `text` is a SHA-256's hex digits, all 64 or the first few (in any case).
bool IsDigestStart(const std::string& text);
