#pragma once
// The history of finished downloads: one JSON line a unit, appended to a file
// in the user's data folder, so that a bench can tell afterwards what it
// flashed into which unit, when, and how it went.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct HistoryEntry {
    std::chrono::system_clock::time_point finished;
    std::string host;
    std::optional<std::string> port;
    std::string usbSerial;  // empty when unknown
    std::string location;   // empty when unknown
    std::optional<std::string> versionBefore;
    std::optional<std::string> versionAfter;
    std::string image;  // the path as an absolute one
    std::string imageSha256;
    std::optional<std::string> imageVersion;
    std::string result;  // "verified", "unverified" (not checked), "failed", "interrupted"
    std::optional<std::string> failedStep;
    std::uint32_t retries = 0;  // attempts after the first
    double durationSeconds = 0;
};

// An entry for a download of `image` that ends now, on this computer: the
// time, the host and the image's path, made absolute, filled in; the caller
// adds what it knows of the unit and how the download went.
HistoryEntry HistoryEntryEndingNow(const std::string& image);

// {"time", "host", "port", "usb_serial", "location", "version_before",
// "version_after", "image", "image_sha256", "image_version", "result",
// "failed_step", "retries", "duration_s"}; unknown values are null.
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
