#pragma once
// The station's state as the page's streams send it: its parts (the image,
// each unit, the totals, the summary), each with the number of the change
// that last set it, so that a stream sends only what changed since it last
// sent, however many changes came in between.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class StationState {
  public:
    // Each part's JSON object, on one line. Each Set numbers its change.
    void SetStation(std::string json);
    void SetUnit(std::size_t index, std::string json);
    void SetTotals(std::string json);
    void SetSummary(std::string json);

    // The number of the latest change; 0 before any.
    std::uint64_t Latest() const { return m_latest; }
    // The server-sent events of the parts changed after change `after` (0
    // for every part), in the page's order: the station, the units by index,
    // the totals, the summary.
    std::string EventsAfter(std::uint64_t after) const;

  private:
    struct Part {
        std::uint64_t change = 0;
        std::string json;
    };
    void Store(Part& part, std::string json);
    static void AppendEvent(std::string& events, std::string_view name, const Part& part,
                            std::uint64_t after);

    std::uint64_t m_latest = 0;
    Part m_station;
    std::map<std::size_t, Part> m_units;
    Part m_totals;
    Part m_summary;
};
