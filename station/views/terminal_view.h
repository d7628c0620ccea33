#pragma once
// The station for a person at a terminal: on a terminal one line a unit,
// redrawn in place, on standard error; otherwise (the lines style) one line a
// unit's change there. At the end a table of every unit and the summary's
// words, on standard output. A watch's units come as they come; on a terminal
// it keeps to the latest ones and a count of all, so that a day's units do not
// scroll forever. A note of a unit (a downgrade) is a line of its own, above
// the units' lines on a terminal.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "station/station_events.h"

// How wide the view's lines may be, in columns; 0 for any width.
struct StationWidths {
    // The terminal's now, for the units' lines redrawn in place (it may be
    // resized while the station runs): they must never wrap.
    std::function<int()> live;
    // The final table's: each row is cut to it, its reason ending in "...".
    int table = 0;
};

class TerminalView : public StationEvents {
  public:
    // `redrawn`: on a terminal, the units' lines drawn in place; otherwise a
    // line for each change.
    TerminalView(bool redrawn, bool watching, std::ostream& out, std::ostream& err,
                 StationWidths widths);

    void Begin(const StationImageFacts& image, const std::vector<StationUnit>& units) override;
    void Changed(const std::vector<StationUnit>& units, std::size_t index,
                 const nlohmann::json& event) override;
    void End(const std::vector<StationUnit>& units, const StationEnd& end) override;

  private:
    // The units' lines drawn again over the last drawing, after `notes`.
    void Redraw(const std::vector<StationUnit>& units, const std::vector<std::string>& notes = {});
    // The final table's rows; whether a row was cut to the terminal's width.
    bool Table(const std::vector<StationUnit>& units);

    bool m_redrawn;
    bool m_watching;
    std::ostream& m_out;
    std::ostream& m_err;
    StationWidths m_widths;
    std::size_t m_drawnLines = 0;
    std::vector<std::string> m_lastLines;  // what each unit's line said last, without its rate
};

// "ttyUSB0  A50285BI  sending  42%  3.1 kB/s  retries 1", and the failure's step at the end.
std::string UnitLine(const StationUnit& unit, bool withRate);
