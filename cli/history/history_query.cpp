#include "cli/history/history_query.h"

#include <algorithm>
#include <cstdio>

#include "cli/history/history_file.h"
#include "firmware/sha256.h"

namespace {

std::string ShortPortName(const std::string& port) {
    return port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
}

// Midnight of the given calendar day, where this computer is.
std::time_t LocalMidnight(std::tm day) {
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;  // the system knows whether summer time applies
    return std::mktime(&day);
}

}  // namespace

const std::vector<std::string> kHistoryResults{"verified", "unconfirmed", "unverified", "failed",
                                               "interrupted"};

bool HistoryQuery::Matches(const HistoryRecord& record) const {
    if ((since && record.time < *since) || (until && record.time >= *until)) {
        return false;
    }
    if (!results.empty() &&
        std::find(results.begin(), results.end(), record.result) == results.end()) {
        return false;
    }
    if ((serial && record.usbSerial != *serial) || (location && record.location != *location) ||
        (port && record.port != ShortPortName(*port))) {
        return false;
    }
    return !imageSha256 ||
           (!imageSha256->empty() &&
            LowercaseHex(record.imageSha256).rfind(LowercaseHex(*imageSha256), 0) == 0);
}

std::optional<std::time_t> LocalDayStart(const std::string& date, std::time_t now) {
    std::tm day = LocalTime(now);
    if (date == "yesterday") {
        day.tm_mday -= 1;
    } else if (date != "today") {
        int year = 0;
        int month = 0;
        int dayOfMonth = 0;
        int consumed = 0;
        if (date.size() != 10 ||
            std::sscanf(date.c_str(), "%4d-%2d-%2d%n", &year, &month, &dayOfMonth, &consumed) !=
                3 ||
            consumed != 10 || month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31) {
            return std::nullopt;
        }
        day = std::tm{};
        day.tm_year = year - 1900;
        day.tm_mon = month - 1;
        day.tm_mday = dayOfMonth;
    }
    const std::time_t start = LocalMidnight(day);
    return start == static_cast<std::time_t>(-1) ? std::nullopt : std::optional(start);
}

std::time_t NextLocalDayStart(std::time_t dayStart) {
    std::tm day = LocalTime(dayStart);
    day.tm_mday += 1;
    return LocalMidnight(day);
}

std::string HistorySpanProblem(const std::string& since, const std::string& until) {
    if (since.empty() || until.empty()) {
        return "";
    }
    const std::time_t now = std::time(nullptr);
    const std::optional<std::time_t> first = LocalDayStart(since, now);
    const std::optional<std::time_t> last = LocalDayStart(until, now);
    if (!first || !last || *first <= *last) {
        return "";
    }
    return "--since " + since + " is after --until " + until +
           ", so no day is in the span; give --since a day on or before the --until day";
}

bool IsDigestStart(const std::string& text) {
    return !text.empty() && text.size() <= 64 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}
