#pragma once
// What a command that talks to the device found out, for a person (one line)
// or for a script (one JSON object). The failure names are stable: scripts
// match on them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

enum class ReportFormat { text, json };

// The step at which talking to the device, or the download, stopped.
enum class FailedStep {
    noPorts,              // the system lists no port discovery can walk
    portsUnavailable,     // no walked port would open
    noBeacon,             // no walked port carried the device's beacon
    noGreeting,           // the device did not echo the greeting (or its port did not reopen)
    noVersion,            // the version exchange failed or gave no valid version
    imageUnreadable,      // the image file did not open
    notAnImage,           // the image file was refused
    updateRefused,        // the device did not accept the update request
    notReady,             // the device did not say it was ready
    countRefused,         // the block count was not echoed, or refused
    indexRefused,         // a block index refused five times
    indexUnacknowledged,  // a block index not acknowledged in time
    blockRefused,         // a block refused five times
    blockUnacknowledged,  // a block not acknowledged in time
    imageReadFailed,      // the image could not be read during the download
    endRefused,           // "END" not acknowledged
    portLost,             // the port vanished during the exchange
    versionMismatch,      // after the download the device reports another version
    noisyLine,            // the device refused blocks: it may hold a damaged image
    interrupted,          // the user stopped it
};

struct ExchangeReport {
    std::optional<std::string> port;     // where the device answered its beacon
    std::optional<std::string> version;  // its firmware version, for commands that ask it
    std::optional<FailedStep> failedStep;
    std::optional<std::uint32_t> block;   // the block the download stopped at, from 1
    std::optional<std::uint32_t> blocks;  // the image's block count, once a download counted it
    std::uint32_t refusals = 0;           // answers to block indices and blocks that were not ACK
    std::string message;                  // what failed and what to do; empty on success
};

// "no-ports", "no-beacon", "block-refused", ...
std::string_view FailedStepName(FailedStep step);

// The result object: {"event": "result", "ok", "port", "version", "failed_step",
// "block", "blocks", "refusals", "message"}; absent values are null.
nlohmann::ordered_json ReportJson(const ExchangeReport& report);

// One JSON object on one line, written out at once for a reader that follows
// the events as they come (a pipe would otherwise hold them until the end); a
// system's reason in a message may come in a code page other than UTF-8. The
// line is printable: text that is not has its characters escaped.
void WriteJsonLine(const nlohmann::ordered_json& json, std::ostream& out);

// On failure, the message on err as "kelvane-cli: ..."; in JSON format the
// result object on out as well. Exit status: 0 success, 1 failure.
int FinishReport(const ExchangeReport& report, ReportFormat format, std::ostream& out,
                 std::ostream& err);
