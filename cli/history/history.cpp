/*
 * Builds the record of one download and appends it to the history file as a line of JSON.
 * HistoryEntryNow starts an entry, the caller fills in the rest, and AppendHistory turns it into
 * text through HistoryJson. Nothing is kept between calls, so a start and its end are tied only by
 * the id the caller carries over.
 */
#include "cli/history/history.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include "cli/history/history_file.h"
#include "cli/reports/json_text.h"
#include "platform/path_text.h"

HistoryEntry HistoryEntryNow(const std::string& image) {
    HistoryEntry entry;
    entry.id = NewHistoryId();
    entry.finished = std::chrono::system_clock::now();
    entry.host = HostName();
    std::error_code error;
    // The error_code overload reports failure without throwing; the path is then recorded as the
    // user gave it.
    const std::filesystem::path absolute = std::filesystem::absolute(PathOfText(image), error);
    entry.image = error ? image : TextOfPath(absolute);
    return entry;
}

// std::random_device reads the system's source on both systems: getrandom or
// /dev/urandom (or the processor's generator) on Linux, rand_s on Windows.
std::string NewHistoryId() {
    std::random_device random;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    // Each draw gives 32 bits, taken four at a time from the low end as 8 digits, so four draws
    // make the 32.
    while (id.size() < 32) {
        std::uint32_t bits = random();
        for (int digit = 0; digit < 8; ++digit, bits >>= 4) {
            id += kDigits[bits & 0xF];
        }
    }
    return id;
}

nlohmann::ordered_json HistoryJson(const HistoryEntry& entry) {
    // ordered_json keeps the order of insertion, which kLineFields in history_database.cpp repeats
    // to rebuild a stored line: change both together.
    nlohmann::ordered_json json;
    json["id"] = TextOrNull(entry.id);
    json["time"] = UtcTimestamp(entry.finished);
    json["host"] = entry.host;
    json["port"] = TextOrNull(entry.port);
    json["usb_serial"] = TextOrNull(entry.usbSerial);
    json["location"] = TextOrNull(entry.location);
    json["version_before"] = TextOrNull(entry.versionBefore);
    json["version_after"] = TextOrNull(entry.versionAfter);
    json["image"] = entry.image;
    json["image_sha256"] = TextOrNull(entry.imageSha256);
    json["image_version"] = TextOrNull(entry.imageVersion);
    json["result"] = entry.result;
    json["failed_step"] = TextOrNull(entry.failedStep);
    json["failed_message"] = TextOrNull(entry.failedMessage);
    json["failed_block"] =
        entry.failedBlock ? nlohmann::ordered_json(*entry.failedBlock) : nlohmann::ordered_json();
    json["retries"] = entry.retries;
    // Rounded to milliseconds: 12.34567 becomes 12346 / 1000 = 12.346.
    json["duration_s"] = std::round(entry.durationSeconds * 1000) / 1000;
    return json;
}

std::string AppendHistory(const std::string& path, const HistoryEntry& entry) {
    const std::filesystem::path folder = PathOfText(path).parent_path();
    std::error_code error;
    if (!folder.empty()) {
        // An error here is not returned; the caller hears only what the append reports.
        std::filesystem::create_directories(folder, error);
    }
    // Indent -1 keeps the JSON on one line, with newlines inside strings escaped. Bytes that are
    // not UTF-8 become U+FFFD, where the default handler would throw and lose the record.
    const std::string line =
        HistoryJson(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
        '\n';
    return AppendWholeLine(path, line);
}

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
    const std::tm utc = UtcTime(std::chrono::system_clock::to_time_t(when));
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}
