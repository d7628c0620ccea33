/*
 * Turns the station's state into JSON texts and hands them to the web server, which holds what the
 * page shows. Begin sets the image, each unit and the totals; each change then replaces the whole
 * object of one unit and the totals. Stopping changes only the totals, and End adds the summary.
 * The one state kept here besides the settings is whether a stop was asked for.
 */
#include "station/views/web_view.h"

#include "cli/reports/json_text.h"
#include "station/station_counts.h"
#include "station/views/station_json.h"
#include "station/web/web_server.h"

namespace {

// Text a browser takes whatever the device or a file name held: bytes that
// are not UTF-8 become U+FFFD.
std::string Text(const nlohmann::ordered_json& json) {
    // The -1 keeps the text on one line. The library's default handler would throw on bytes that
    // are not UTF-8, and one odd file name would then stop the view.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

nlohmann::ordered_json UnitObject(const StationUnit& unit, std::size_t index,
                                  const nlohmann::json& event) {
    nlohmann::ordered_json json;
    json["index"] = index;
    json["port"] = unit.port;
    json["usb_serial"] = TextOrNull(unit.serial);
    json["location"] = TextOrNull(unit.location);
    json["state"] = UnitStateName(unit.state);
    json["percent"] = unit.percent;
    // The unit may still hold its last rate after sending, so any other state reports 0.
    json["bytes_per_second"] = unit.state == UnitState::sending ? unit.bytesPerSecond : 0.0;
    json["retries"] = unit.retries;
    // Null tells the page that the unit is not finished, so a result is never shown too early.
    json["result"] = unit.Finished() ? nlohmann::ordered_json(unit.Result()) : nullptr;
    json["failed_step"] = TextOrNull(unit.failedStep);
    json["message"] = TextOrNull(unit.message);
    json["block"] = unit.block ? nlohmann::ordered_json(*unit.block) : nullptr;
    json["downgrade"] = unit.downgrade;
    json["left"] = unit.left;
    json["version_before"] = TextOrNull(unit.versionBefore);
    json["version_after"] = TextOrNull(unit.versionAfter);
    json["image_version"] = TextOrNull(unit.imageVersion);
    json["event"] = UnitEventObject(unit, event);
    return json;
}

void WebView::Begin(const StationImageFacts& image, const std::vector<StationUnit>& units) {
    nlohmann::ordered_json station = ImageObject(image, m_watching, units.size());
    // Added for the page alone; the JSON lines show a watch only by their null "units".
    station["watching"] = m_watching;
    m_server.SetStation(Text(station));
    for (std::size_t index = 0; index < units.size(); ++index) {
        // No event has come yet, so null is passed and the unit's "event" is null too.
        m_server.SetUnit(index, Text(UnitObject(units[index], index, nullptr)));
    }
    SetTotals(units, false);
}

void WebView::Changed(const std::vector<StationUnit>& units, std::size_t index,
                      const nlohmann::json& event) {
    m_server.SetUnit(index, Text(UnitObject(units[index], index, event)));
    SetTotals(units, false);
}

void WebView::Stopping(const std::vector<StationUnit>& units) {
    // Never set back, so each later set of totals still says that the station is stopping.
    m_stopping = true;
    SetTotals(units, false);
}

void WebView::End(const std::vector<StationUnit>& units, const StationEnd& end) {
    // The summary is set before the totals say "ended", so it is already there when the end is
    // announced.
    m_server.SetSummary(Text(SummaryObject(units, end)));
    SetTotals(units, true);
}

void WebView::SetTotals(const std::vector<StationUnit>& units, bool ended) {
    // Counted afresh from all units each time, so the totals cannot drift from the units' states.
    const StationCounts counts = CountUnits(units);
    nlohmann::ordered_json totals;
    totals["words"] = SummaryWords(counts, m_stopping);
    totals["units"] = counts.units;
    totals["verified"] = counts.verified;
    totals["unconfirmed"] = counts.unconfirmed;
    totals["unverified"] = counts.unverified;
    totals["failed"] = counts.failed;
    totals["interrupted"] = counts.interrupted;
    totals["not_started"] = counts.notStarted;
    totals["working"] = counts.working;
    totals["stopping"] = m_stopping;
    totals["ended"] = ended;
    m_server.SetTotals(Text(totals));
}
