#pragma once
// The station for a program: on standard output one JSON line for the image,
// one for each event of every unit, with its port and serial, and a summary
// object at the end.

#include <ostream>

#include "station/station_events.h"

class JsonView : public StationEvents {
  public:
    JsonView(bool watching, std::ostream& out) : m_watching(watching), m_out(out) {}

    void Begin(const StationImageFacts& image, const std::vector<StationUnit>& units) override;
    void Changed(const std::vector<StationUnit>& units, std::size_t index,
                 const nlohmann::json& event) override;
    void End(const std::vector<StationUnit>& units, const StationEnd& end) override;

  private:
    bool m_watching;
    std::ostream& m_out;
};
