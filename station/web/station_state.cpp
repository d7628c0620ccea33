/*
 * Numbers each stored part from one shared counter and writes the parts newer than a given number
 * as server-sent events. A reader that keeps the last number it saw gets each changed part once,
 * in its newest form. Nothing here locks, so threads that share the object need a lock around it.
 */
#include "station/web/station_state.h"

#include <utility>

void StationState::Store(Part& part, std::string json) {
    part.change = ++m_latest;
    part.json = std::move(json);
}

void StationState::SetStation(std::string json) {
    Store(m_station, std::move(json));
}

void StationState::SetUnit(std::size_t index, std::string json) {
    Store(m_units[index], std::move(json));
}

void StationState::SetTotals(std::string json) {
    Store(m_totals, std::move(json));
}

void StationState::SetSummary(std::string json) {
    Store(m_summary, std::move(json));
}

void StationState::AppendEvent(std::string& events, std::string_view name, const Part& part,
                               std::uint64_t after) {
    // A part never set has change 0, which is never after anything.
    if (part.change <= after) {
        return;
    }
    // The blank line ends the event, so a line break within the JSON would cut its data short.
    events.append("event: ").append(name).append("\ndata: ").append(part.json).append("\n\n");
}

std::string StationState::EventsAfter(std::uint64_t after) const {
    std::string events;
    AppendEvent(events, "station", m_station, after);
    for (const auto& [index, unit] : m_units) {
        AppendEvent(events, "unit", unit, after);
    }
    AppendEvent(events, "totals", m_totals, after);
    AppendEvent(events, "summary", m_summary, after);
    return events;
}
