// Feeds any output to a station unit, a line at a time, as a unit's download
// process could print it, then ends the process; every view of the station
// shows the unit on the way. What a unit said must not crash the station, nor
// reach its terminal as control characters, nor break its JSON lines, nor
// show it beyond 100%.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/station/station_unit.h"
#include "cli/station/station_view.h"
#include "fuzz/fuzz_checks.h"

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
    std::ostringstream jsonErr;
    StationView lines(StationView::Style::lines, false, linesOut, linesErr);
    StationView json(StationView::Style::json, false, jsonOut, jsonErr);
    std::vector<StationUnit> units(1);
    units[0].port = "ttyUSB0";
    units[0].serial = "A50285BI";
    lines.Begin("image.bin", "ab", 16, units);
    json.Begin("image.bin", "ab", 16, units);

    double now = 0;
    for (const std::string& line : SplitText(output, '\n')) {
        now += 0.25;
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
    lines.End(units, "image.bin", "ab", stopping);
    json.End(units, "image.bin", "ab", stopping);

    Require(IsTerminalText(UnitLine(units[0], true)), "an ended unit's line is printable");
    Require(IsTerminalText(linesErr.str()), "the unit's lines are printable");
    Require(IsTerminalText(linesOut.str()), "the table is printable");
    Require(AreJsonLines(jsonOut.str()), "the JSON output is JSON lines");
    return 0;
}
