/*
 * Ends a command by writing its report and turning it into an exit status. Whether failedStep is
 * set decides success throughout: the JSON nulls, the line on err and the status all follow it.
 * The JSON object goes to out and the message to err, so a script can read one without the other.
 */
#include "cli/probe_report.h"

#include <nlohmann/json.hpp>

namespace {

// Both branches name the JSON type, since a string and nullptr have no common type for the
// conditional.
nlohmann::ordered_json OrNull(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view FailedStepName(FailedStep step) {
    switch (step) {
        case FailedStep::noPorts:
            return "no-ports";
        case FailedStep::noBeacon:
            return "no-beacon";
        case FailedStep::noGreeting:
            return "no-greeting";
        case FailedStep::noVersion:
            return "no-version";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "?";
}

void WriteReportJson(const ProbeReport& report, std::ostream& out) {
    // The ordered type keeps keys in the order they are set, so the output always starts with
    // "port".
    nlohmann::ordered_json json;
    json["port"] = OrNull(report.port);
    json["version"] = OrNull(report.version);
    json["failed_step"] =
        report.failedStep ? nlohmann::ordered_json(FailedStepName(*report.failedStep)) : nullptr;
    // Depends on the failed step and not on the text, so a message left in a successful report
    // comes out as null.
    json["message"] = report.failedStep ? nlohmann::ordered_json(report.message) : nullptr;
    // A system's reason in the message may come in a code page other than UTF-8.
    out << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

int FinishReport(const ProbeReport& report, ReportFormat format, std::ostream& out,
                 std::ostream& err) {
    if (format == ReportFormat::json) {
        WriteReportJson(report, out);
    }
    // Runs in both formats, so in JSON a failure appears on out and on err.
    if (report.failedStep) {
        err << "kelvane-cli: " << report.message << '\n';
        return 1;
    }
    return 0;
}
