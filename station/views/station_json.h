#pragma once
// The objects a station's JSON lines carry, which the web page's stream
// carries too: the image, each unit's event with its port and serial, and the
// summary.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <vector>

#include "station/station_events.h"

// {"event":"image", ...}; `units` null for a watch.
nlohmann::ordered_json ImageObject(const StationImageFacts& image, bool watching,
                                   std::size_t units);
// The unit's event as its download wrote it, with "unit_port" and
// "unit_serial" after its kind; null when `event` is not an object.
nlohmann::ordered_json UnitEventObject(const StationUnit& unit, const nlohmann::json& event);
// {"event":"summary", ...}: the counts and every unit's result.
nlohmann::ordered_json SummaryObject(const std::vector<StationUnit>& units, const StationEnd& end);
