#pragma once
// The history of downloads: JSON lines appended to a file in the user's data
// folder, so that a bench can tell afterwards what it flashed into which unit,
// when, and how it went. A download writes a line as it starts, before the
// device hears a byte, and one as it ends, both with the same id: a start
// with no end is a download that never finished (the computer or the program
// went down under it).

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct HistoryEntry {
    std::string id;                                  // one download's lines share it
    std::chrono::system_clock::time_point finished;  // or started, for a start line
    std::string host;
    std::optional<std::string> port;
    std::string usbSerial;  // empty when unknown
    std::string location;   // empty when unknown
    std::optional<std::string> versionBefore;
    std::optional<std::string> versionAfter;
    std::string image;  // the path as an absolute one
    std::string imageSha256;
    std::optional<std::string> imageVersion;
    // "verified", "unconfirmed", "unverified", "failed", "interrupted", or
    // "started" for the line written before the download begins.
    std::string result;
    std::optional<std::string> failedStep;
    // Of a download that did not succeed: what the user was told, and the
    // block it stopped at (from 1), so that the history can say why.
    std::optional<std::string> failedMessage;
    std::optional<std::uint32_t> failedBlock;
    std::uint32_t retries = 0;  // attempts after the first
    double durationSeconds = 0;
};

// The result of a download's first line.
inline constexpr const char* kStartedResult = "started";

// Exit status of a download or station that would have ended 0 but whose
// record could not be written.
inline constexpr int kRecordLostExit = 5;

// An entry for a download of `image`, now, on this computer: a new id, the
// time, the host and the image's path, made absolute, filled in; the caller
// adds what it knows of the unit and how the download went. The end's line
// takes the start's id.
HistoryEntry HistoryEntryNow(const std::string& image);

// 32 lowercase hex digits from the system's random source.
std::string NewHistoryId();

// {"id", "time", "host", "port", "usb_serial", "location", "version_before",
// "version_after", "image", "image_sha256", "image_version", "result",
// "failed_step", "failed_message", "failed_block", "retries", "duration_s"};
// unknown values are null.
nlohmann::ordered_json HistoryJson(const HistoryEntry& entry);

// Appends the entry as one line, written by one call in append mode, so that
// downloads running side by side never interleave their lines; makes the
// file's folder first. Empty on success, otherwise what went wrong.
std::string AppendHistory(const std::string& path, const HistoryEntry& entry);

// $XDG_DATA_HOME/kelvane/history.jsonl (~/.local/share by default) on Linux,
// %LOCALAPPDATA%\Kelvane\history.jsonl on Windows; empty when neither is known.
std::string DefaultHistoryPath();

// This computer's name, for the entries.
std::string HostName();

// "2026-12-16T09:41:07Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point when);
