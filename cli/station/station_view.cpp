#include "cli/station/station_view.h"

#include <algorithm>
#include <cstdio>

#include "cli/reports/exchange_report.h"
#include "cli/reports/json_text.h"
#include "cli/system/terminal.h"
#include "platform/printable_text.h"

namespace {

// The units a watch shows on a terminal: the latest ones.
constexpr std::size_t kWatchShown = 8;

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

std::string UnitLine(const StationUnit& unit, bool withRate) {
    std::string line = Padded(unit.port, 10) + "  " +
                       Padded(unit.Identity().empty() ? "-" : unit.Identity(), 12) + "  " +
                       Padded(UnitStateName(unit.state), 11);
    if (unit.state == UnitState::sending || unit.state == UnitState::verifying) {
        line += Padded(std::to_string(unit.percent) + "%", 5);
    }
    if (withRate && unit.state == UnitState::sending && unit.bytesPerSecond > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "  %.1f kB/s", unit.bytesPerSecond / 1000);
        line += rate;
    }
    if (unit.retries > 0) {
        line.append("  retries ").append(std::to_string(unit.retries));
    }
    if ((unit.state == UnitState::failed || unit.state == UnitState::unverified ||
         unit.state == UnitState::linking) &&
        unit.failedStep) {
        line.append("  ").append(*unit.failedStep);
    } else if (unit.state == UnitState::failed && !unit.message.empty()) {
        line.append("  ").append(unit.message);
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

StationView::StationView(Style style, bool watching, std::ostream& out, std::ostream& err)
    : m_style(style), m_watching(watching), m_out(out), m_err(err) {}

void StationView::Begin(const std::string& image, const std::string& sha256, std::size_t bytes,
                        const std::vector<StationUnit>& units) {
    m_lastLines.assign(units.size(), "");
    if (m_style == Style::json) {
        nlohmann::ordered_json json;
        json["event"] = "image";
        json["image"] = image;
        json["bytes"] = bytes;
        json["image_sha256"] = sha256;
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
    if (m_style == Style::terminal) {
        Redraw(units);
    }
}

void StationView::Changed(const std::vector<StationUnit>& units, std::size_t index,
                          const nlohmann::json& event) {
    const StationUnit& unit = units[index];
    m_lastLines.resize(units.size());
    if (m_style == Style::json) {
        if (!event.is_object()) {
            return;
        }
        nlohmann::ordered_json json;
        json["event"] = UnitEventKind(event);
        json["unit_port"] = unit.port;
        json["unit_serial"] = TextOrNull(unit.serial);
        for (auto item = event.begin(); item != event.end(); ++item) {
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
    steady.percent = unit.percent / 10 * 10;
    const std::string line = UnitLine(steady, false);
    if (line != m_lastLines[index]) {
        m_lastLines[index] = line;
        m_err << "station: " << line << '\n';
    }
}

// "12 units: 10 done, 1 unverified, 1 failed, 1 working" (unverified only when there are such).
std::string WatchCounts(const std::vector<StationUnit>& units) {
    std::size_t done = 0;
    std::size_t unverified = 0;
    std::size_t failed = 0;
    std::size_t working = 0;
    for (const StationUnit& unit : units) {
        if (unit.state == UnitState::done) {
            ++done;
        } else if (unit.state == UnitState::unverified) {
            ++unverified;
        } else if (unit.Finished()) {
            ++failed;
        } else {
            ++working;
        }
    }
    return std::to_string(units.size())
        .append(units.size() == 1 ? " unit: " : " units: ")
        .append(std::to_string(done))
        .append(" done, ")
        .append(unverified > 0 ? std::to_string(unverified) + " unverified, " : "")
        .append(std::to_string(failed))
        .append(" failed, ")
        .append(std::to_string(working))
        .append(" working");
}

void StationView::Redraw(const std::vector<StationUnit>& units) {
    std::string text;
    if (m_drawnLines > 0) {
        text.append("\x1b[").append(std::to_string(m_drawnLines)).append("A");
    }
    // A line that wrapped would take two rows, and the cursor would no longer
    // go back to the first unit's.
    const int columns = StandardErrorColumns();
    std::vector<std::string> lines;
    const std::size_t first =
        m_watching && units.size() > kWatchShown ? units.size() - kWatchShown : 0;
    for (std::size_t i = first; i < units.size(); ++i) {
        lines.push_back(UnitLine(units[i], true));
    }
    if (m_watching) {
        lines.push_back(WatchCounts(units));
    }
    for (std::string& line : lines) {
        if (columns > 1 && line.size() >= static_cast<std::size_t>(columns)) {
            line.resize(static_cast<std::size_t>(columns - 1));
        }
        text.append("\r\x1b[2K").append(line).append("\n");
    }
    m_drawnLines = lines.size();
    m_err << text << std::flush;
}

void StationView::NoteLostRecords(std::size_t units, const std::string& history) {
    m_lostRecords = units;
    m_history = history;
}

void StationView::End(const std::vector<StationUnit>& units, const std::string& image,
                      const std::string& sha256, bool interrupted) {
    std::size_t verified = 0;
    std::size_t unverified = 0;
    std::size_t failed = 0;
    std::size_t stopped = 0;
    std::size_t notStarted = 0;
    for (const StationUnit& unit : units) {
        if (unit.state == UnitState::done) {
            ++verified;
        } else if (unit.state == UnitState::unverified) {
            ++unverified;
        } else if (unit.state == UnitState::interrupted) {
            ++stopped;
        } else if (unit.state == UnitState::waiting) {
            ++notStarted;
        } else {
            ++failed;
        }
    }
    if (m_style == Style::json) {
        nlohmann::ordered_json summary;
        summary["event"] = "summary";
        summary["ok"] = unverified == 0 && failed == 0 && stopped == 0 && notStarted == 0;
        summary["image"] = image;
        summary["image_sha256"] = sha256;
        summary["units"] = units.size();
        summary["done"] = verified;
        summary["unverified"] = unverified;
        summary["failed"] = failed;
        summary["interrupted"] = stopped;
        summary["not_started"] = notStarted;
        summary["records_lost"] = m_lostRecords;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const StationUnit& unit : units) {
            nlohmann::ordered_json entry;
            entry["port"] = unit.port;
            entry["usb_serial"] = TextOrNull(unit.serial);
            entry["location"] = TextOrNull(unit.location);
            entry["result"] =
                unit.state == UnitState::waiting ? std::string("not started") : unit.Result();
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
    m_out << "PORT        SERIAL/LOCATION  RESULT       BEFORE  AFTER   RETRIES  REASON\n";
    for (const StationUnit& unit : units) {
        const std::string result = unit.state == UnitState::waiting ? "not started" : unit.Result();
        std::string row = Padded(unit.port, 10) + "  " +
                          Padded(unit.Identity().empty() ? "-" : unit.Identity(), 15) + "  " +
                          Padded(result, 11) + "  " + Padded(OrDash(unit.versionBefore), 6) + "  " +
                          Padded(OrDash(unit.versionAfter), 6) + "  " +
                          Padded(std::to_string(unit.retries), 7) + "  " + unit.message;
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        m_out << row << '\n';
    }
    m_out << verified << " of " << units.size() << " done";
    if (unverified > 0) {
        m_out << ", " << unverified << " unverified";
    }
    if (failed > 0) {
        m_out << ", " << failed << " failed";
    }
    if (stopped > 0 || interrupted) {
        m_out << ", " << stopped << " interrupted";
    }
    if (notStarted > 0) {
        m_out << ", " << notStarted << " not started";
    }
    m_out << '\n';
    if (m_lostRecords > 0) {
        m_out << m_lostRecords << (m_lostRecords == 1 ? " unit's record" : " units' records")
              << " could not be written to the history '" << PrintableText(m_history) << "'\n";
    }
}
