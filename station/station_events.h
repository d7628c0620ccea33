#pragma once
// What a station tells of its run, as it happens: the image once, each unit's
// every change, and the end. The terminal, JSON and web views each take the
// same calls; StationViews hands them to several at once.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "station/station_unit.h"

// The image as read once, before any unit starts.
struct StationImageFacts {
    std::string path;
    std::string sha256;
    std::size_t bytes = 0;
    std::string version;  // as its trailer stores it; empty when it stores none
};

struct StationEnd {
    std::string image;
    std::string sha256;
    bool interrupted = false;     // stopped by Ctrl-C or the page's "Stop"
    std::size_t recordsLost = 0;  // units whose end line the history could not take
    std::string history;          // the history's path, for the lost records' line
};

class StationEvents {
  public:
    virtual ~StationEvents() = default;
    // Before any unit starts (a watch has none yet).
    virtual void Begin(const StationImageFacts& image, const std::vector<StationUnit>& units) = 0;
    // Unit `index` took `event` (null for its start, its process's end, or a
    // start that never came) and is now as `units` say.
    virtual void Changed(const std::vector<StationUnit>& units, std::size_t index,
                         const nlohmann::json& event) = 0;
    // A stop was asked for; the units are being stopped.
    virtual void Stopping(const std::vector<StationUnit>& /*units*/) {}
    // Every unit has ended.
    virtual void End(const std::vector<StationUnit>& units, const StationEnd& end) = 0;
};

// Hands every call to each view in turn, in the order they were added.
class StationViews : public StationEvents {
  public:
    void Add(StationEvents& view) { m_views.push_back(&view); }

    void Begin(const StationImageFacts& image, const std::vector<StationUnit>& units) override {
        for (StationEvents* view : m_views) {
            view->Begin(image, units);
        }
    }
    void Changed(const std::vector<StationUnit>& units, std::size_t index,
                 const nlohmann::json& event) override {
        for (StationEvents* view : m_views) {
            view->Changed(units, index, event);
        }
    }
    void Stopping(const std::vector<StationUnit>& units) override {
        for (StationEvents* view : m_views) {
            view->Stopping(units);
        }
    }
    void End(const std::vector<StationUnit>& units, const StationEnd& end) override {
        for (StationEvents* view : m_views) {
            view->End(units, end);
        }
    }

  private:
    std::vector<StationEvents*> m_views;
};
