/*
 * Writes the station's run as JSON lines, one object for each call that has something to say, and
 * keeps no state about the units between calls.
 */
#include "station/views/json_view.h"

#include "cli/reports/exchange_report.h"
#include "station/views/station_json.h"

void JsonView::Begin(const StationImageFacts& image, const std::vector<StationUnit>& units) {
    WriteJsonLine(ImageObject(image, m_watching, units.size()), m_out);
}

void JsonView::Changed(const std::vector<StationUnit>& units, std::size_t index,
                       const nlohmann::json& event) {
    const nlohmann::ordered_json line = UnitEventObject(units[index], event);
    // A change whose event is not an object gives null here and prints nothing.
    if (!line.is_null()) {
        WriteJsonLine(line, m_out);
    }
}

void JsonView::End(const std::vector<StationUnit>& units, const StationEnd& end) {
    WriteJsonLine(SummaryObject(units, end), m_out);
}
