// Feeds any output to a station unit, a line at a time, as a unit's download
// process could print it, then ends the process; every view of the station
// shows the unit on the way. What a unit said must not crash the station, nor
// reach its terminal as control characters, nor break its JSON lines, nor
// show it beyond 100%. Nor may it count the unit verified unless its last
// result line said so in every word ("ok" and "verified" true, and "result"
// "verified" or none) and the process then ended with status 0, or was
// stopped (130) once the result was out.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/system/interrupt.h"
#include "fuzz/fuzz_checks.h"
#include "station/station_unit.h"
#include "station/views/json_view.h"
#include "station/views/terminal_view.h"

namespace {

// Every line one JSON value, its control characters escaped.
bool AreJsonLines(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const bool escaped =
            std::none_of(line.begin(), line.end(), [](unsigned char c) { return c < 0x20; });
        if (!escaped || !nlohmann::json::accept(line)) {
            return false;
        }
    }
    return true;
}

// The JSON value at `key` is `true`, not merely true-like.
bool IsTrueAt(const nlohmann::json& event, const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_boolean() && found->get<bool>();
}

// A result line that says the download was verified, in each of its words.
bool SaysVerified(const nlohmann::json& result) {
    const auto word = result.find("result");
    return IsTrueAt(result, "ok") && IsTrueAt(result, "verified") &&
           (word == result.end() || !word->is_string() || *word == "verified");
}

// The summary object that ends the JSON output.
nlohmann::json JsonSummary(const std::string& text) {
    const std::vector<std::string> lines = SplitText(text, '\n');
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back(), nullptr, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first bytes: how the process ends, and whether the station stops it.
    const int status = data[0];
    const bool stopping = (data[1] & 1) != 0;
    const std::string_view output(reinterpret_cast<const char*>(data + 2), size - 2);

    std::ostringstream linesOut;
    std::ostringstream linesErr;
    std::ostringstream jsonOut;
    TerminalView lines(false, false, linesOut, linesErr, {});
    JsonView json(false, jsonOut);
    std::vector<StationUnit> units(1);
    units[0].port = "ttyUSB0";
    units[0].serial = "A50285BI";
    lines.Begin({"image.bin", "ab", 16, ""}, units);
    json.Begin({"image.bin", "ab", 16, ""}, units);

    double now = 0;
    nlohmann::json lastResult;  // the last line whose event is "result"
    for (const std::string& line : SplitText(output, '\n')) {
        now += 0.25;
        if (const nlohmann::json fed = nlohmann::json::parse(line, nullptr, false);
            fed.is_object() && fed.value("event", nlohmann::json()) == "result") {
            lastResult = fed;
        }
        const nlohmann::json event = units[0].TakeLine(line, now);
        if (!event.is_discarded()) {
            lines.Changed(units, 0, event);
            json.Changed(units, 0, event);
        }
        Require(IsTerminalText(UnitLine(units[0], true)), "a unit's line is printable");
        Require(units[0].percent >= 0 && units[0].percent <= 100, "a unit's percent is 0 to 100");
    }
    units[0].Ended(status, stopping, now + 1);
    Require(units[0].Finished(), "a unit whose process ended is finished");
    lines.Changed(units, 0, nullptr);
    json.Changed(units, 0, nullptr);
    lines.End(units, {"image.bin", "ab", stopping, 0, ""});
    json.End(units, {"image.bin", "ab", stopping, 0, ""});

    Require(IsTerminalText(UnitLine(units[0], true)), "an ended unit's line is printable");
    Require(IsTerminalText(linesErr.str()), "the unit's lines are printable");
    Require(IsTerminalText(linesOut.str()), "the table is printable");
    Require(AreJsonLines(jsonOut.str()), "the JSON output is JSON lines");

    const bool endedAfterResult =
        status == 0 || (status == InterruptClosesDialog::kExitStatus && !lastResult.is_null());
    const bool mayBeVerified =
        !lastResult.is_null() && SaysVerified(lastResult) && endedAfterResult;
    const nlohmann::json summary = JsonSummary(jsonOut.str());
    Require(summary.is_object() && summary.value("event", "") == "summary",
            "the JSON output ends with its summary", jsonOut.str());
    const bool countedVerified = units[0].state == UnitState::verified;
    Require(summary["verified"] == (countedVerified ? 1 : 0),
            "the summary counts the unit verified exactly when its state is", jsonOut.str());
    Require(!countedVerified || mayBeVerified,
            "a unit is verified only after a result that says so and a clean end", [&] {
                return "status " + std::to_string(status) + ", last result " + lastResult.dump() +
                       "\n" + jsonOut.str();
            });
    return 0;
}
