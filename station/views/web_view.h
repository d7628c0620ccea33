#pragma once
// The station for the page: each unit as it stands, the totals in the
// summary's words, the image, and at the end the summary object, set on the
// web server for every open page.

#include "station/station_events.h"

class WebServer;

class WebView : public StationEvents {
  public:
    WebView(WebServer& server, bool watching) : m_server(server), m_watching(watching) {}

    void Begin(const StationImageFacts& image, const std::vector<StationUnit>& units) override;
    void Changed(const std::vector<StationUnit>& units, std::size_t index,
                 const nlohmann::json& event) override;
    void Stopping(const std::vector<StationUnit>& units) override;
    void End(const std::vector<StationUnit>& units, const StationEnd& end) override;

  private:
    void SetTotals(const std::vector<StationUnit>& units, bool ended);

    WebServer& m_server;
    bool m_watching;
    bool m_stopping = false;
};

// A unit as the page shows it: {"index", "port", "usb_serial", "location",
// "state", "percent", "bytes_per_second", "retries", "result" (null while it
// works), "failed_step", "message", "block", "downgrade", "left" (a watch saw
// it taken away after it ended), "version_before",
// "version_after", "image_version", "event": its latest event as the JSON
// lines carry it, or null}.
nlohmann::ordered_json UnitObject(const StationUnit& unit, std::size_t index,
                                  const nlohmann::json& event);
