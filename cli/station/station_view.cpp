/*
 * Shows a station's units in one of three styles: JSON lines on m_out, a block redrawn in place on
 * m_err for a terminal, or plain lines on m_err. Begin announces the image, Changed reports one
 * unit at a time, and End writes the summary or the table to m_out. Redrawing relies on
 * m_drawnLines matching the rows printed last, so other text written to the terminal in between
 * would shift the block. CountUnits feeds the exit status, the watch line and the summary, so that
 * they rest on the same tallies.
 */
#include "cli/station/station_view.h"

#include <algorithm>
#include <cstdio>

#include "cli/reports/download_exit.h"
#include "cli/reports/exchange_report.h"
#include "cli/reports/json_text.h"
#include "cli/system/terminal.h"
#include "platform/printable_text.h"

namespace {

// The units a watch shows on a terminal: the latest ones.
constexpr std::size_t kWatchShown = 8;

// The width is a minimum counted in bytes: longer text is kept whole and pushes the later columns
// to the right.
std::string Padded(const std::string& text, std::size_t width) {
    std::string padded = text;
    if (padded.size() < width) {
        padded.append(width - padded.size(), ' ');
    }
    return padded;
}

std::string OrDash(const std::optional<std::string>& text) {
    return text ? *text : "-";
}

}  // namespace

// One line for the live block and for plain output alike. Plain output passes withRate as false,
// since a speed that moves with each event would make every line look new.
std::string UnitLine(const StationUnit& unit, bool withRate) {
    std::string line = Padded(unit.port, 10) + "  " +
                       Padded(unit.Identity().empty() ? "-" : unit.Identity(), 12) + "  " +
                       Padded(UnitStateName(unit.state), 11);
    if (unit.state == UnitState::sending || unit.state == UnitState::verifying) {
        line += Padded(std::to_string(unit.percent) + "%", 5);
    }
    if (withRate && unit.state == UnitState::sending && unit.bytesPerSecond > 0) {
        char rate[32];
        // A kilobyte is 1000 bytes here, so 11386 bytes a second shows as "11.4 kB/s".
        std::snprintf(rate, sizeof rate, "  %.1f kB/s", unit.bytesPerSecond / 1000);
        line += rate;
    }
    if (unit.retries > 0) {
        line.append("  retries ").append(std::to_string(unit.retries));
    }
    // A linking unit shows its failed step too, so the reason for a retry stays visible while the
    // next attempt starts. The longer message stands in only for a failed unit that has no step.
    if ((unit.state == UnitState::failed || unit.state == UnitState::unverified ||
         unit.state == UnitState::linking) &&
        unit.failedStep) {
        line.append("  ").append(*unit.failedStep);
    } else if (unit.state == UnitState::failed && !unit.message.empty()) {
        line.append("  ").append(unit.message);
    }
    // The state is padded even when nothing follows it; trimming keeps that padding out of the
    // output.
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

StationView::StationView(Style style, bool watching, std::ostream& out, std::ostream& err)
    : m_style(style), m_watching(watching), m_out(out), m_err(err) {}

void StationView::Begin(const std::string& image, const std::string& sha256, std::size_t bytes,
                        const std::vector<StationUnit>& units) {
    // UnitLine never returns an empty text, so an empty remembered line makes a unit's first
    // change print.
    m_lastLines.assign(units.size(), "");
    if (m_style == Style::json) {
        nlohmann::ordered_json json;
        json["event"] = "image";
        json["image"] = image;
        json["bytes"] = bytes;
        json["image_sha256"] = sha256;
        // A watch cannot know its number of units in advance, so it reports null rather than a
        // count.
        json["units"] =
            m_watching ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(units.size());
        WriteJsonLine(json, m_out);
        return;
    }
    m_err << "station: " << PrintableText(image) << " (" << bytes << " bytes, sha256 " << sha256
          << ") ";
    if (m_watching) {
        m_err << "into each unit that comes\n";
    } else {
        m_err << "into " << units.size() << (units.size() == 1 ? " unit\n" : " units\n");
    }
    // This first drawing sets m_drawnLines, which later ones use to find their way back up.
    if (m_style == Style::terminal) {
        Redraw(units);
    }
}

// `index` must be a valid position in `units`; it is not checked.
void StationView::Changed(const std::vector<StationUnit>& units, std::size_t index,
                          const nlohmann::json& event) {
    const StationUnit& unit = units[index];
    // The list may have grown since Begin. The new places start empty, and the lines remembered
    // for earlier units are kept, which holds only while units keep their positions.
    m_lastLines.resize(units.size());
    if (m_style == Style::json) {
        // A change that comes without an event has nothing to pass on in JSON; the unit's outcome
        // still appears in the summary.
        if (!event.is_object()) {
            return;
        }
        nlohmann::ordered_json json;
        json["event"] = UnitEventKind(event);
        json["unit_port"] = unit.port;
        json["unit_serial"] = TextOrNull(unit.serial);
        for (auto item = event.begin(); item != event.end(); ++item) {
            // The event's own kind is left out, or it would overwrite the one that UnitEventKind
            // chose above. The other keys follow in the order the event yields them.
            if (item.key() != "event") {
                json[item.key()] = item.value();
            }
        }
        WriteJsonLine(json, m_out);
        return;
    }
    if (m_style == Style::terminal) {
        Redraw(units);
        return;
    }
    // Plain lines: a unit's line when what it says changes, its percent by tenths.
    StationUnit steady = unit;
    // 37 and 39 both become 30, so the second builds the same line as the first and is not
    // printed.
    steady.percent = unit.percent / 10 * 10;
    const std::string line = UnitLine(steady, false);
    if (line != m_lastLines[index]) {
        m_lastLines[index] = line;
        m_err << "station: " << line << '\n';
    }
}

// Puts each unit in exactly one tally by its state. noisyLine stands apart: it is a subset of
// unverified, so adding it to the others would count those units twice.
StationCounts CountUnits(const std::vector<StationUnit>& units) {
    StationCounts counts;
    counts.units = units.size();
    for (const StationUnit& unit : units) {
        switch (unit.state) {
            case UnitState::verified:
                ++counts.verified;
                break;
            case UnitState::unconfirmed:
                ++counts.unconfirmed;
                break;
            case UnitState::unverified:
                ++counts.unverified;
                // A failed step is what tells a noisy line from a unit that is merely unverified.
                counts.noisyLine += unit.failedStep ? 1 : 0;
                break;
            case UnitState::failed:
                ++counts.failed;
                break;
            case UnitState::interrupted:
                ++counts.interrupted;
                break;
            case UnitState::waiting:
                ++counts.notStarted;
                break;
            default:
                ++counts.working;
                break;
        }
    }
    return counts;
}

// Any unit that failed, stopped, never started or is still working makes the status 1, as does a
// noisy line. Unconfirmed units matter only when there are none of those: three verified and one
// unconfirmed give kUnconfirmedExit, and one failed unit more gives 1. Units unverified without a
// failed step do not change the status.
int StationExitStatus(const StationCounts& counts) {
    if (counts.noisyLine + counts.failed + counts.interrupted + counts.notStarted + counts.working >
        0) {
        return 1;
    }
    return counts.unconfirmed > 0 ? kUnconfirmedExit : 0;
}

// Folds the tallies for a short line: interrupted units count as failed, and waiting ones as
// working. The unconfirmed and unverified parts vanish at zero while the others stay, as in "3
// units: 1 verified, 1 failed, 1 working".
std::string WatchCounts(const std::vector<StationUnit>& units) {
    const StationCounts counts = CountUnits(units);
    const auto some = [](std::size_t count, const char* result) {
        return count > 0 ? std::to_string(count) + " " + result + ", " : std::string();
    };
    return std::to_string(counts.units)
        .append(counts.units == 1 ? " unit: " : " units: ")
        .append(std::to_string(counts.verified))
        .append(" verified, ")
        .append(some(counts.unconfirmed, "unconfirmed"))
        .append(some(counts.unverified, "unverified"))
        .append(std::to_string(counts.failed + counts.interrupted))
        .append(" failed, ")
        .append(std::to_string(counts.working + counts.notStarted))
        .append(" working");
}

void StationView::Redraw(const std::vector<StationUnit>& units) {
    std::string text;
    // The first drawing must skip this: terminals take a count of 0 in this sequence as 1 and
    // would climb onto the line above.
    if (m_drawnLines > 0) {
        text.append("\x1b[").append(std::to_string(m_drawnLines)).append("A");
    }
    // A line that wrapped would take two rows, and the cursor would no longer
    // go back to the first unit's.
    const int columns = StandardErrorColumns();
    std::vector<std::string> lines;
    // With 11 units a watch starts at index 3 and shows the last eight. Without a watch all units
    // are drawn.
    const std::size_t first =
        m_watching && units.size() > kWatchShown ? units.size() - kWatchShown : 0;
    for (std::size_t i = first; i < units.size(); ++i) {
        lines.push_back(UnitLine(units[i], true));
    }
    if (m_watching) {
        lines.push_back(WatchCounts(units));
    }
    for (std::string& line : lines) {
        // A line is cut to leave the last column free: at 80 columns, a line of 80 bytes or more
        // keeps 79. A width of 0 or 1 leaves lines whole.
        if (columns > 1 && line.size() >= static_cast<std::size_t>(columns)) {
            line.resize(static_cast<std::size_t>(columns - 1));
        }
        // Each row is erased before it is written, or the tail of a longer earlier line would
        // remain.
        text.append("\r\x1b[2K").append(line).append("\n");
    }
    // Counts the watch's tally line as well as the units, since the cursor has to climb over both.
    m_drawnLines = lines.size();
    m_err << text << std::flush;
}

// Must come before End, which reads both values; nothing is printed here.
void StationView::NoteLostRecords(std::size_t units, const std::string& history) {
    m_lostRecords = units;
    m_history = history;
}

void StationView::End(const std::vector<StationUnit>& units, const std::string& image,
                      const std::string& sha256, bool interrupted) {
    const StationCounts counts = CountUnits(units);
    if (m_style == Style::json) {
        nlohmann::ordered_json summary;
        summary["event"] = "summary";
        // Stricter than the exit status function: a lost history record makes "ok" false even when
        // every unit succeeded.
        summary["ok"] = StationExitStatus(counts) == 0 && m_lostRecords == 0;
        summary["image"] = image;
        summary["image_sha256"] = sha256;
        summary["units"] = counts.units;
        summary["verified"] = counts.verified;
        summary["unconfirmed"] = counts.unconfirmed;
        summary["unverified"] = counts.unverified;
        summary["noisy_line"] = counts.noisyLine;
        summary["failed"] = counts.failed;
        summary["interrupted"] = counts.interrupted;
        summary["not_started"] = counts.notStarted;
        summary["records_lost"] = m_lostRecords;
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
        WriteJsonLine(summary, m_out);
        return;
    }
    // The table goes to m_out while progress goes to m_err, so redirected output holds the results
    // alone. The header's spacing matches the padding widths below (10, 15, 11, 6, 6 and 7, with
    // two spaces between), so they must change together.
    m_out << "PORT        SERIAL/LOCATION  RESULT       BEFORE  AFTER   RETRIES  REASON\n";
    for (const StationUnit& unit : units) {
        std::string row = Padded(unit.port, 10) + "  " +
                          Padded(unit.Identity().empty() ? "-" : unit.Identity(), 15) + "  " +
                          Padded(unit.Result(), 11) + "  " + Padded(OrDash(unit.versionBefore), 6) +
                          "  " + Padded(OrDash(unit.versionAfter), 6) + "  " +
                          Padded(std::to_string(unit.retries), 7) + "  " + unit.message;
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        m_out << row << '\n';
    }
    // Each result that some unit has, in the words of the table's rows.
    m_out << counts.verified << " of " << counts.units << " verified";
    if (counts.unconfirmed > 0) {
        m_out << ", " << counts.unconfirmed << " unconfirmed";
    }
    if (counts.unverified > 0) {
        m_out << ", " << counts.unverified << " unverified";
        if (counts.noisyLine > 0) {
            m_out << " (" << counts.noisyLine << " noisy-line)";
        }
    }
    if (counts.failed > 0) {
        m_out << ", " << counts.failed << " failed";
    }
    // When the run itself was interrupted this part appears even at zero, so the line still says
    // that the station was stopped.
    if (counts.interrupted > 0 || interrupted) {
        m_out << ", " << counts.interrupted << " interrupted";
    }
    if (counts.notStarted > 0) {
        m_out << ", " << counts.notStarted << " not started";
    }
    if (counts.working > 0) {
        m_out << ", " << counts.working << " working";
    }
    m_out << '\n';
    // Lost records are told apart from the counts because they say nothing about the units
    // themselves.
    if (m_lostRecords > 0) {
        m_out << m_lostRecords << (m_lostRecords == 1 ? " unit's record" : " units' records")
              << " could not be written to the history '" << PrintableText(m_history) << "'\n";
    }
}
