/*
 * Renders an ExchangeReport for scripts and people and derives the exit status from it.
 * FinishReport is the last step of a command: it writes ReportJson's object through WriteJsonLine
 * if JSON is asked for, then the message on the error stream. Whether failedStep is set decides
 * success throughout, not whether the message is empty.
 */
#include "cli/reports/exchange_report.h"

#include "platform/printable_text.h"

namespace {

// Both arms are made JSON values explicitly, since the conditional needs one common type.
template <typename T>
nlohmann::ordered_json OrNull(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view FailedStepName(FailedStep step) {
    // There is no default, so a compiler can warn of a step without a name; "?" is reached only by
    // a value outside the enum.
    switch (step) {
        case FailedStep::noPorts:
            return "no-ports";
        case FailedStep::portsUnavailable:
            return "ports-unavailable";
        case FailedStep::noBeacon:
            return "no-beacon";
        case FailedStep::noGreeting:
            return "no-greeting";
        case FailedStep::noVersion:
            return "no-version";
        case FailedStep::imageUnreadable:
            return "image-unreadable";
        case FailedStep::notAnImage:
            return "not-an-image";
        case FailedStep::updateRefused:
            return "update-refused";
        case FailedStep::notReady:
            return "not-ready";
        case FailedStep::countRefused:
            return "count-refused";
        case FailedStep::indexRefused:
            return "index-refused";
        case FailedStep::indexUnacknowledged:
            return "index-unacknowledged";
        case FailedStep::blockRefused:
            return "block-refused";
        case FailedStep::blockUnacknowledged:
            return "block-unacknowledged";
        case FailedStep::imageReadFailed:
            return "image-read-failed";
        case FailedStep::endRefused:
            return "end-refused";
        case FailedStep::portLost:
            return "port-lost";
        case FailedStep::versionMismatch:
            return "version-mismatch";
        case FailedStep::noisyLine:
            return "noisy-line";
        case FailedStep::interrupted:
            return "interrupted";
    }
    return "?";
}

nlohmann::ordered_json ReportJson(const ExchangeReport& report) {
    // The ordered type keeps keys in the order they are set here, so moving a line changes the
    // output.
    nlohmann::ordered_json json;
    json["event"] = "result";
    json["ok"] = !report.failedStep;
    json["port"] = OrNull(report.port);
    json["version"] = OrNull(report.version);
    json["failed_step"] =
        report.failedStep ? nlohmann::ordered_json(FailedStepName(*report.failedStep)) : nullptr;
    json["block"] = OrNull(report.block);
    json["blocks"] = OrNull(report.blocks);
    json["refusals"] = report.refusals;
    // On success the message is null even if the report holds text.
    json["message"] = report.failedStep ? nlohmann::ordered_json(report.message) : nullptr;
    return json;
}

void WriteJsonLine(const nlohmann::ordered_json& json, std::ostream& out) {
    // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the default handler would
    // throw and lose the whole line.
    constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
    std::string line = json.dump(-1, ' ', false, kReplace);
    // JSON escapes the C0 controls in strings but leaves DEL and the C1
    // controls raw; a line that holds one is written with all but ASCII escaped.
    if (PrintableText(line) != line) {
        line = json.dump(-1, ' ', true, kReplace);
    }
    out << line << '\n' << std::flush;
}

int FinishReport(const ExchangeReport& report, ReportFormat format, std::ostream& out,
                 std::ostream& err) {
    if (format == ReportFormat::json) {
        WriteJsonLine(ReportJson(report), out);
    }
    if (report.failedStep) {
        // Written in both formats, so JSON users get the message on the error stream too.
        err << "kelvane-cli: " << report.message << '\n';
        return 1;
    }
    return 0;
}
