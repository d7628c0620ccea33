#pragma once
// What a command that talks to the device found out, for a person (one line)
// or for a script (one JSON object).

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

enum class ReportFormat { text, json };

// The step at which talking to the device stopped.
enum class FailedStep { noPorts, noBeacon, noGreeting, noVersion };

struct ProbeReport {
    std::optional<std::string> port;     // where the device answered its beacon
    std::optional<std::string> version;  // its firmware version, for commands that ask it
    std::optional<FailedStep> failedStep;
    std::string message;  // what failed and what to do; empty on success
};

// "no-ports", "no-beacon", "no-greeting", "no-version".
std::string_view FailedStepName(FailedStep step);

// {"port", "version", "failed_step", "message"} on one line; absent values are null.
void WriteReportJson(const ProbeReport& report, std::ostream& out);

// On failure, the message on err as "kelvane-cli: ..."; in JSON format the
// object on out as well. Exit status: 0 success, 1 failure.
int FinishReport(const ProbeReport& report, ReportFormat format, std::ostream& out,
                 std::ostream& err);
