/*
 * Builds the JSON objects that describe a station's run, each from the values passed in and with
 * no state kept. The objects are ordered, so their fields come out in the order they are assigned
 * here, and moving an assignment changes the output. Missing texts are written as null rather than
 * left out, so the fixed fields are present in each object.
 */
#include "station/views/station_json.h"

#include "cli/reports/json_text.h"
#include "station/station_counts.h"

nlohmann::ordered_json ImageObject(const StationImageFacts& image, bool watching,
                                   std::size_t units) {
    nlohmann::ordered_json json;
    json["event"] = "image";
    json["image"] = image.path;
    json["bytes"] = image.bytes;
    json["image_sha256"] = image.sha256;
    json["image_version"] = TextOrNull(image.version);
    // A watch cannot know its number of units at the start, so the field is there but null.
    json["units"] = watching ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(units);
    return json;
}

nlohmann::ordered_json UnitEventObject(const StationUnit& unit, const nlohmann::json& event) {
    if (!event.is_object()) {
        return nullptr;
    }
    nlohmann::ordered_json json;
    json["event"] = UnitEventKind(event);
    json["unit_port"] = unit.port;
    json["unit_serial"] = TextOrNull(unit.serial);
    // The kind, port and serial are already in place, so the event's other fields follow them. A
    // field of the event named "unit_port" or "unit_serial" would replace the value set above.
    for (auto item = event.begin(); item != event.end(); ++item) {
        if (item.key() != "event") {
            json[item.key()] = item.value();
        }
    }
    return json;
}

nlohmann::ordered_json SummaryObject(const std::vector<StationUnit>& units, const StationEnd& end) {
    const StationCounts counts = CountUnits(units);
    nlohmann::ordered_json summary;
    summary["event"] = "summary";
    // Both must hold: with an exit status of 0 but one record lost, "ok" is still false.
    summary["ok"] = StationExitStatus(counts) == 0 && end.recordsLost == 0;
    summary["image"] = end.image;
    summary["image_sha256"] = end.sha256;
    summary["units"] = counts.units;
    summary["verified"] = counts.verified;
    summary["unconfirmed"] = counts.unconfirmed;
    summary["unverified"] = counts.unverified;
    summary["noisy_line"] = counts.noisyLine;
    summary["failed"] = counts.failed;
    summary["interrupted"] = counts.interrupted;
    summary["not_started"] = counts.notStarted;
    summary["records_lost"] = end.recordsLost;
    // Made an array explicitly, so that a run without units gives [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const StationUnit& unit : units) {
        nlohmann::ordered_json entry;
        entry["port"] = unit.port;
        entry["usb_serial"] = TextOrNull(unit.serial);
        entry["location"] = TextOrNull(unit.location);
        entry["result"] = unit.Result();
        entry["version_before"] = TextOrNull(unit.versionBefore);
        entry["version_after"] = TextOrNull(unit.versionAfter);
        entry["failed_step"] = TextOrNull(unit.failedStep);
        entry["retries"] = unit.retries;
        entry["message"] = TextOrNull(unit.message);
        list.push_back(entry);
    }
    summary["unit_results"] = list;
    return summary;
}
