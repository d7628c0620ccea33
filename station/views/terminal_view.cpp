/*
 * Shows the station's progress on the error stream and its result on the output stream, so the
 * table can be redirected without the progress. With redrawing on, each change moves the cursor
 * back over the last drawing and writes the rows again; otherwise a change prints a line only if
 * the unit's text differs from the one last printed. Both ways build their text with UnitLine.
 * Begin must come first, and End prints the table, then the summary.
 */
#include "station/views/terminal_view.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "cli/reports/exchange_report.h"
#include "cli/reports/fit_columns.h"
#include "platform/printable_text.h"
#include "station/station_counts.h"

namespace {

// The units a watch shows on a terminal: the latest ones.
constexpr std::size_t kWatchShown = 8;

// Padded to `width` columns on the terminal, where a serial number in its
// own script takes fewer columns than bytes.
std::string Padded(const std::string& text, std::size_t width) {
    // Text already wider than the column is kept whole, so a long name pushes the rest of its row
    // to the right instead of being cut.
    std::string padded = text;
    const std::size_t columns = DisplayColumns(text);
    if (columns < width) {
        padded.append(width - columns, ' ');
    }
    return padded;
}

std::string OrDash(const std::optional<std::string>& text) {
    return text ? *text : "-";
}

void TrimEnd(std::string& line) {
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
}

// "station: note: ttyUSB0 (A50285BI): this downgrades the device from 1.04 to 1.03"
std::string DowngradeNote(const StationUnit& unit) {
    std::string note = "station: note: " + unit.port;
    if (!unit.Identity().empty()) {
        note += " (" + unit.Identity() + ")";
    }
    return note + ": this downgrades the device from " + OrDash(unit.versionBefore) + " to " +
           OrDash(unit.imageVersion);
}

const char* const kTableHeadings[] = {"PORT",  "SERIAL/LOCATION", "RESULT", "BEFORE",
                                      "AFTER", "RETRIES",         "REASON"};

}  // namespace

std::string UnitLine(const StationUnit& unit, bool withRate) {
    // The widths are fixed, not measured, because lines are printed one at a time before later
    // units are known.
    std::string line = Padded(unit.port, 10) + "  " +
                       Padded(unit.Identity().empty() ? "-" : unit.Identity(), 12) + "  " +
                       Padded(UnitStateName(unit.state), 11);
    // The percent is shown only in the two states where it moves. "7%" and "42%" both fill five
    // columns, so what follows stays in place.
    if (unit.state == UnitState::sending || unit.state == UnitState::verifying) {
        line += Padded(std::to_string(unit.percent) + "%", 5);
    }
    if (withRate && unit.state == UnitState::sending && unit.bytesPerSecond > 0) {
        char rate[32];
        // Here 1 kB is 1000 bytes: 3100 bytes a second is shown as "3.1 kB/s".
        std::snprintf(rate, sizeof rate, "  %.1f kB/s", unit.bytesPerSecond / 1000);
        line += rate;
    }
    if (unit.retries > 0) {
        line.append("  retries ").append(std::to_string(unit.retries));
    }
    // A known step wins over the message. The message stands in only for a failed unit without a
    // step; an unverified or linking unit without one shows nothing more.
    if ((unit.state == UnitState::failed || unit.state == UnitState::unverified ||
         unit.state == UnitState::linking) &&
        unit.failedStep) {
        line.append("  ").append(*unit.failedStep);
    } else if (unit.state == UnitState::failed && !unit.message.empty()) {
        line.append("  ").append(unit.message);
    }
    // The padded state leaves spaces at the end when nothing follows it.
    TrimEnd(line);
    return line;
}

TerminalView::TerminalView(bool redrawn, bool watching, std::ostream& out, std::ostream& err,
                           StationWidths widths)
    : m_redrawn(redrawn),
      m_watching(watching),
      m_out(out),
      m_err(err),
      m_widths(std::move(widths)) {}

void TerminalView::Begin(const StationImageFacts& image, const std::vector<StationUnit>& units) {
    // One empty text for each unit, which no unit's line equals, so the first change of each is
    // printed.
    m_lastLines.assign(units.size(), "");
    m_err << "station: " << PrintableText(image.path) << " (" << image.bytes << " bytes, sha256 "
          << image.sha256 << ") ";
    if (m_watching) {
        m_err << "into each unit that comes\n";
    } else {
        m_err << "into " << units.size() << (units.size() == 1 ? " unit\n" : " units\n");
    }
    if (m_redrawn) {
        Redraw(units);
    }
}

void TerminalView::Changed(const std::vector<StationUnit>& units, std::size_t index,
                           const nlohmann::json& event) {
    const StationUnit& unit = units[index];
    // A watch gains units after Begin, so the list grows here before it is indexed; the texts
    // already kept are unchanged.
    m_lastLines.resize(units.size());
    const bool downgrade = event.is_object() && UnitEventKind(event) == "downgrade";
    if (m_redrawn) {
        Redraw(units, downgrade ? std::vector<std::string>{DowngradeNote(unit)}
                                : std::vector<std::string>{});
        return;
    }
    if (downgrade) {
        m_err << DowngradeNote(unit) << '\n';
    }
    // Plain lines: a unit's line when what it says changes, its percent by tenths.
    StationUnit steady = unit;
    // Integer division drops the last digit: 42 and 47 both become 40, so a download prints a new
    // line at each tenth and not at each percent. The copy leaves the unit itself untouched.
    steady.percent = unit.percent / 10 * 10;
    const std::string line = UnitLine(steady, false);
    // The rate is left out of the compared text, since it would differ at nearly every change and
    // print a line each time.
    if (line != m_lastLines[index]) {
        m_lastLines[index] = line;
        m_err << "station: " << line << '\n';
    }
}

void TerminalView::Redraw(const std::vector<StationUnit>& units,
                          const std::vector<std::string>& notes) {
    std::string text;
    // The last drawing left the cursor on the row below its last line, so going up by its number
    // of lines reaches its first one. The first drawing has nothing to go back over.
    if (m_drawnLines > 0) {
        text.append("\x1b[").append(std::to_string(m_drawnLines)).append("A");
    }
    // A note takes the first unit's row and scrolls above the units; it may
    // wrap, so everything below it is cleared first.
    if (!notes.empty()) {
        text.append("\r\x1b[J");
    }
    for (const std::string& note : notes) {
        text.append(note).append("\n");
    }
    // A line that wrapped would take two rows, and the cursor would no longer
    // go back to the first unit's.
    const int columns = m_widths.live ? m_widths.live() : 0;
    std::vector<std::string> lines;
    // With 11 units in a watch the first shown is 3, so units 3 to 10 are drawn. Without a watch
    // all are drawn.
    const std::size_t first =
        m_watching && units.size() > kWatchShown ? units.size() - kWatchShown : 0;
    for (std::size_t i = first; i < units.size(); ++i) {
        lines.push_back(UnitLine(units[i], true));
    }
    if (m_watching) {
        lines.push_back(WatchCounts(units));
    }
    for (const std::string& line : lines) {
        // Each row is erased before it is written, or the end of a longer old line would remain
        // behind a shorter new one.
        text.append("\r\x1b[2K").append(FitToColumns(line, UsableColumns(columns))).append("\n");
    }
    // Notes are not counted: the next drawing then starts below them, and they stay on the screen.
    m_drawnLines = lines.size();
    // Gathered in one text and flushed once, so that a half-drawn state is hardly seen.
    m_err << text << std::flush;
}

void TerminalView::End(const std::vector<StationUnit>& units, const StationEnd& end) {
    // The table must be printed first, as it tells whether the hint about cut reasons is needed.
    const bool cut = Table(units);
    m_out << SummaryWords(CountUnits(units), end.interrupted) << '\n';
    if (cut) {
        m_out << "(reasons cut short end in \"...\"; station --wide prints them whole)\n";
    }
    if (end.recordsLost > 0) {
        m_out << end.recordsLost << (end.recordsLost == 1 ? " unit's record" : " units' records")
              << " could not be written to the history '" << PrintableText(end.history) << "'\n";
    }
}

// One row a unit, each column as wide as its widest cell, the reason last. On
// a terminal a row is cut to its width; the whole reason is in --wide, --json
// and the history.
bool TerminalView::Table(const std::vector<StationUnit>& units) {
    constexpr std::size_t kColumns = std::size(kTableHeadings);
    // The headings are the first row, so they count towards the column widths and are cut like the
    // others.
    std::vector<std::vector<std::string>> rows{
        std::vector<std::string>(std::begin(kTableHeadings), std::end(kTableHeadings))};
    for (const StationUnit& unit : units) {
        rows.push_back({unit.port, unit.Identity().empty() ? "-" : unit.Identity(), unit.Result(),
                        OrDash(unit.versionBefore), OrDash(unit.versionAfter),
                        std::to_string(unit.retries), unit.message});
    }
    std::vector<std::size_t> widths(kColumns, 0);
    for (const std::vector<std::string>& row : rows) {
        // The last column is left out here and in the padding below: nothing follows the reason,
        // so it needs no width.
        for (std::size_t column = 0; column + 1 < kColumns; ++column) {
            widths[column] = std::max(widths[column], DisplayColumns(row[column]));
        }
    }
    bool cut = false;
    for (const std::vector<std::string>& row : rows) {
        std::string line;
        for (std::size_t column = 0; column + 1 < kColumns; ++column) {
            line += Padded(row[column], widths[column]) + "  ";
        }
        line += row.back();
        // Trimmed before fitting, or the padding before an empty reason could make a row count as
        // cut when no text was lost.
        TrimEnd(line);
        const std::string fitted = FitToColumns(line, UsableColumns(m_widths.table));
        cut = cut || fitted != line;
        m_out << fitted << '\n';
    }
    return cut;
}
