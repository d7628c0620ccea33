#pragma once
// One line of the download history read back: the fields the history command
// shows and filters by, beside the line as it was stored.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// The step a start with no end is shown with: the download was interrupted,
// but nothing recorded how or where it stopped.
inline constexpr const char* kNoEndRecordedStep = "no-end-recorded";

struct HistoryRecord {
    std::string line;  // as stored, without its line end
    std::string id;    // empty in lines written before downloads had ids
    std::time_t time = 0;
    std::string host;
    std::string port;  // empty when the record has none (null)
    std::string usbSerial;
    std::string location;
    std::string versionBefore;
    std::string versionAfter;
    std::string image;
    std::string imageSha256;
    std::string imageVersion;
    std::string result;
    std::string failedStep;
    // Why it did not succeed and the block it stopped at; lines written before
    // the history kept them have neither.
    std::string failedMessage;
    std::optional<std::uint32_t> failedBlock;
    std::uint32_t retries = 0;
    double durationSeconds = 0;

    // The unit the record is about: its adapter's USB serial, else the USB
    // location, else the port.
    const std::string& Unit() const;
    // The version the device reported last in this download: after it, else
    // before it; empty when it reported none.
    const std::string& VersionTold() const;
};

// A download's start line that no end line follows, as it is shown: an
// interrupted download whose step is kNoEndRecordedStep, its line saying the same.
void MarkNoEndRecorded(HistoryRecord& record);

// Of a line that ParseHistoryLine takes as a record, its id (empty when it has
// none) and result, read without building the record: enough to pair a
// download's start with its end, at a fraction of the cost.
struct HistoryLineKey {
    std::string id;
    std::string result;
};
std::optional<HistoryLineKey> ParseHistoryLineKey(const std::string& line);

// The record on one line of the history; nullopt for a line that is not one
// (cut short by a full disk or a crash, or another program's).
std::optional<HistoryRecord> ParseHistoryLine(const std::string& line);

// "2026-12-16T09:41:07Z" as seconds since the epoch; nullopt when it is not that form.
std::optional<std::time_t> ParseUtcTimestamp(const std::string& text);

// The moment where this computer is, in ISO 8601 with the offset from UTC
// ("2026-12-16T10:41:07+01:00"); empty when the system cannot tell it.
std::string LocalIsoTimestamp(std::time_t time);
