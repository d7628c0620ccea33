#pragma once
// What the station shows of its units: on a terminal one line a unit, redrawn
// in place, on standard error; otherwise one line a unit's change there; in
// JSON style every unit's events, with its port and serial, on standard
// output. At the end a table of every unit (or, in JSON, a summary object).
// A watch's units come as they come; on a terminal it keeps to the latest
// ones and a count of all, so that a day's units do not scroll forever.
// A note of a unit (a downgrade) is a line of its own, above the units' lines
// on a terminal.

#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/station/station_unit.h"

// How wide the view's lines may be, in columns; 0 for any width.
struct StationWidths {
    // The terminal's now, for the units' lines redrawn in place (it may be
    // resized while the station runs): they must never wrap.
    std::function<int()> live;
    // The final table's: each row is cut to it, its reason ending in "...".
    int table = 0;
};

class StationView {
  public:
    enum class Style { terminal, lines, json };

    StationView(Style style, bool watching, std::ostream& out, std::ostream& err,
                StationWidths widths);

    // The image as read once, before any unit starts (a watch has none yet).
    void Begin(const std::string& image, const std::string& sha256, std::size_t bytes,
               const std::vector<StationUnit>& units);
    // Unit `index` took `event` (null for the end of its process) and is now as `units` say.
    void Changed(const std::vector<StationUnit>& units, std::size_t index,
                 const nlohmann::json& event);
    // How many units' end lines the history at `history` could not take, for End.
    void NoteLostRecords(std::size_t units, const std::string& history);
    // The table, or the summary object, once every unit has ended.
    void End(const std::vector<StationUnit>& units, const std::string& image,
             const std::string& sha256, bool interrupted);

  private:
    // The units' lines drawn again over the last drawing, after `notes`.
    void Redraw(const std::vector<StationUnit>& units, const std::vector<std::string>& notes = {});
    // The final table's rows; whether a row was cut to the terminal's width.
    bool Table(const std::vector<StationUnit>& units);

    Style m_style;
    bool m_watching;
    std::ostream& m_out;
    std::ostream& m_err;
    StationWidths m_widths;
    std::size_t m_drawnLines = 0;
    std::vector<std::string> m_lastLines;  // what each unit's line said last, without its rate
    std::size_t m_lostRecords = 0;
    std::string m_history;
};

// "ttyUSB0  A50285BI  sending  42%  3.1 kB/s  retries 1", and the failure's step at the end.
std::string UnitLine(const StationUnit& unit, bool withRate);
// "12 units: 10 verified, 1 failed, 1 working" (unconfirmed and unverified
// only when there are such); interrupted ones count as failed.
std::string WatchCounts(const std::vector<StationUnit>& units);

// How many units ended with each result, and how many did not end.
struct StationCounts {
    std::size_t units = 0;
    std::size_t verified = 0;
    std::size_t unconfirmed = 0;
    std::size_t unverified = 0;
    std::size_t noisyLine = 0;  // of the unverified: the line corrupted what the host saw
    std::size_t failed = 0;
    std::size_t interrupted = 0;
    std::size_t notStarted = 0;
    std::size_t working = 0;
};
StationCounts CountUnits(const std::vector<StationUnit>& units);

// The station's exit status as its counts give it: 0 when every unit was
// verified, or unverified only because the check was left out (--no-verify);
// 4 when the only shortfall is unconfirmed units; 1 otherwise.
int StationExitStatus(const StationCounts& counts);
