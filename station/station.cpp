#include "station/station.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "cli/history/history.h"
#include "cli/ports/port_filter.h"
#include "cli/ports/port_listen.h"
#include "cli/system/interrupt.h"
#include "cli/system/stop_requests.h"
#include "cli/system/terminal.h"
#include "platform/printable_text.h"
#include "station/start_pacing.h"
#include "station/station_counts.h"
#include "station/station_image.h"
#include "station/unit_processes.h"
#include "station/views/json_view.h"
#include "station/views/terminal_view.h"
#include "station/views/web_view.h"
#include "station/watched_ports.h"
#include "station/web/web_server.h"

namespace {

constexpr std::uint32_t kBeaconListenMs = 1000;
// A watch listens in short rounds, so that a unit's going away is seen to
// the round, and Ctrl-C soon.
constexpr std::uint32_t kWatchRoundMs = 200;
constexpr auto kTurn = std::chrono::milliseconds(100);
// Between two units' starts: see StartPacing. Measured with 32 paced units on
// two cores (docs/station.md).
constexpr double kStartSpacingSeconds = 0.005;
// A unit asked to stop closes its port within a second; one that has not
// ended by then hangs, and is ended. When the system is about to end the
// station anyway (the console closed, logoff, shutdown), the units get less,
// so that they are recorded and the copies removed before it does.
constexpr double kStopGraceSeconds = 10;
constexpr double kUrgentStopGraceSeconds = 2;

class Station {
  public:
    Station(CommApi& api, const StationOptions& options, StationEvents& views, std::ostream& err)
        : m_api(api),
          m_options(options),
          m_err(err),
          m_view(views),
          m_started(std::chrono::steady_clock::now()) {}

    int Run() {
        // Taken from the start, so that a stop while the image is read or the
        // ports are listened to ends the station as a later one does (rather
        // than SIGTERM's end or SIGQUIT's core dump), and a later one reaches
        // the removal of the private folder.
        CatchStopRequests();
        std::string problem;
        if (!m_image.Read(m_options.image, m_options.sha256, problem)) {
            m_err << "kelvane-cli: " << problem << '\n';
            return 1;
        }
        if (!m_options.watch) {
            const bool found = FindUnits();
            if (StopRequested()) {
                m_err << "kelvane-cli: interrupted before any unit was started; no device was "
                         "written to\n";
                return InterruptClosesDialog::kExitStatus;
            }
            if (!found) {
                return 1;
            }
        }
        if (!m_image.MakeFolder(problem)) {
            m_err << "kelvane-cli: " << problem << '\n';
            return 1;
        }
        m_view.Begin({m_options.image, m_image.Sha256(), m_image.Size(), m_image.Version()},
                     m_units);
        if (m_options.watch) {
            Watch();
        } else {
            Supervise();
        }
        if (m_historyRefused) {
            return 1;
        }
        SayWhichNeverStarted();
        m_view.End(m_units, {m_options.image, m_image.Sha256(), m_stopping, m_recordsLost,
                             m_options.history});
        const bool anyInterrupted =
            std::any_of(m_units.begin(), m_units.end(),
                        [](const auto& unit) { return unit.state == UnitState::interrupted; });
        if (m_stopping && (anyInterrupted || !m_options.watch)) {
            m_err << "kelvane-cli: interrupted; every unit's download was stopped and its port "
                     "closed; a unit stopped in the middle may hold an incomplete firmware: "
                     "download the image into it again before you use it\n";
            return InterruptClosesDialog::kExitStatus;
        }
        if (m_stopping) {
            m_err << "kelvane-cli: stopped watching; no unit was downloading\n";
        }
        const int status = StationExitStatus(CountUnits(m_units));
        return status == 0 && m_recordsLost > 0 ? kRecordLostExit : status;
    }

  private:
    double Now() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    }

    bool FindUnits() {
        std::vector<std::string> ports = m_options.namedPorts;
        if (ports.empty()) {
            for (const BeaconListen& heard :
                 ListenForBeacons(m_api, m_api.ListPorts(), kBeaconListenMs)) {
                if (heard.beacon) {
                    ports.push_back(heard.port);
                }
            }
            if (ports.empty()) {
                // Stopped while listening: the caller says so instead.
                if (!StopRequested()) {
                    m_err << "kelvane-cli: no port carries the device's beacon; check that the "
                             "devices are powered and plugged in (run 'kelvane-cli ports "
                             "--listen'), or name their ports with --port\n";
                }
                return false;
            }
        }
        for (const std::string& port : ports) {
            AddUnit(port);
        }
        return true;
    }

    std::vector<std::string> DownloadArguments(std::size_t unit) const {
        std::vector<std::string> args{"--port",    m_units[unit].port,
                                      "download",  "--json",
                                      "--history", "",
                                      "--retries", std::to_string(m_options.retries)};
        if (!m_options.verify) {
            args.push_back("--no-verify");
        }
        // The unit's copy is the station's own, kept from change: the unit
        // sends it as it stands, and makes no second copy.
        args.insert(args.end(), {"--private-copy", m_image.Sha256(), m_copies[unit]});
        return args;
    }

    void FailToStart(std::size_t unit, const std::string& message) {
        StationUnit& station = m_units[unit];
        station.state = UnitState::failed;
        station.message = message;
        station.ended = Now();
        m_view.Changed(m_units, unit, nullptr);
        AddToHistory(station, unit);
        m_ports.UnitEnded(station.port, Now());
    }

    void StartUnit(std::size_t unit) {
        StationUnit& station = m_units[unit];
        if (!RecordStart(unit)) {
            return;
        }
        station.started = Now();
        station.state = UnitState::linking;
        std::string problem;
        if (m_copies.size() <= unit) {
            m_copies.resize(unit + 1);
        }
        m_copies[unit] = m_image.MakeCopy(unit, problem);
        if (m_copies[unit].empty()) {
            FailToStart(unit, problem);
            return;
        }
        if (!m_processes.Start(unit, m_options.program, DownloadArguments(unit), problem)) {
            m_image.RemoveCopy(m_copies[unit]);
            FailToStart(unit, std::string("cannot start '")
                                  .append(PrintableText(m_options.program))
                                  .append("': ")
                                  .append(problem));
            return;
        }
        m_view.Changed(m_units, unit, nullptr);
    }

    // Units still waiting their turn when the station stopped: the view's
    // last word on them is the summary's.
    void SayWhichNeverStarted() {
        for (std::size_t unit = 0; unit < m_units.size(); ++unit) {
            if (m_units[unit].state == UnitState::waiting) {
                m_units[unit].state = UnitState::notStarted;
                m_view.Changed(m_units, unit, nullptr);
            }
        }
    }

    // Passes Ctrl-C on to every running unit, and ends the ones that hang.
    void HandleStop() {
        if (!m_stopping && StopRequested()) {
            m_stopping = true;
            m_view.Stopping(m_units);
            m_stopDeadline = Now() + (StopIsUrgent() ? kUrgentStopGraceSeconds : kStopGraceSeconds);
            m_processes.RequestStopAll();
        }
        if (m_stopping && !m_killed && Now() > m_stopDeadline) {
            m_killed = true;
            m_processes.KillAll();
        }
    }

    void Supervise() {
        const std::size_t jobs =
            m_options.jobs > 0 ? static_cast<std::size_t>(m_options.jobs) : m_units.size();
        std::size_t next = 0;
        for (;;) {
            HandleStop();
            while (!m_stopping && !m_historyRefused && next < m_units.size() &&
                   m_processes.Running() < jobs && m_pacing.Wait(Now()) == 0) {
                m_pacing.Started(Now());
                StartUnit(next++);
            }
            if (m_historyRefused) {
                return;
            }
            if (m_processes.Running() == 0 && (m_stopping || next == m_units.size())) {
                return;
            }
            // A unit due to start soon is not kept waiting a whole turn.
            auto turn = kTurn;
            if (!m_stopping && next < m_units.size() && m_processes.Running() < jobs) {
                turn = std::min(turn, std::chrono::ceil<std::chrono::milliseconds>(
                                          std::chrono::duration<double>(m_pacing.Wait(Now()))));
            }
            UnitOutput output;
            if (m_processes.Next(output, turn)) {
                Take(output);
            }
        }
    }

    bool Enough() const {
        return m_options.count > 0 && m_units.size() >= static_cast<std::size_t>(m_options.count);
    }

    // The ports a watch walks this round: the ones named, or else every
    // listed one; with a filter, those whose adapter matches now, since
    // adapters come and go, and come back under other names.
    std::vector<std::string> PortsThisRound() {
        std::vector<std::string> ports =
            m_options.namedPorts.empty() ? m_api.ListPorts() : m_options.namedPorts;
        if (m_options.filter.Any()) {
            ports = FilterPorts(ports, m_options.describe, m_options.filter);
        }
        return ports;
    }

    void Watch() {
        const std::size_t jobs = m_options.jobs > 0 ? static_cast<std::size_t>(m_options.jobs)
                                                    : std::numeric_limits<std::size_t>::max();
        for (;;) {
            HandleStop();
            if (m_historyRefused || (m_processes.Running() == 0 && (m_stopping || Enough()))) {
                return;
            }
            const std::vector<std::string> listen =
                m_stopping
                    ? std::vector<std::string>()
                    : m_ports.ToListen(PortsThisRound(), !Enough() && m_processes.Running() < jobs);
            NoteUnitsThatLeft();
            if (listen.empty()) {
                UnitOutput output;
                if (m_processes.Next(output, kTurn)) {
                    Take(output);
                }
                continue;
            }
            const auto roundEnd =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchRoundMs);
            const std::vector<BeaconListen> heard = ListenForBeacons(m_api, listen, kWatchRoundMs);
            for (const BeaconListen& port : heard) {
                TakeHeard(port, jobs);
            }
            NoteUnitsThatLeft();
            // Every port's beacon may come at once: the rest of the round goes to the units.
            TakeQueuedUntil(roundEnd);
        }
    }

    // An ended unit taken off its port: the views may show it gone.
    void NoteUnitsThatLeft() {
        for (const std::string& port : m_ports.TakeLeft()) {
            for (std::size_t unit = m_units.size(); unit-- > 0;) {
                if (m_units[unit].port == port) {
                    m_units[unit].left = true;
                    m_view.Changed(m_units, unit, nullptr);
                    break;
                }
            }
        }
    }

    void TakeHeard(const BeaconListen& port, std::size_t jobs) {
        const bool mayTake =
            !m_stopping && !StopRequested() && !Enough() && m_processes.Running() < jobs;
        if (m_ports.Heard(port, Now(), mayTake)) {
            AddUnit(port.port);
            StartUnit(m_units.size() - 1);
        }
    }

    void TakeQueuedUntil(std::chrono::steady_clock::time_point until) {
        UnitOutput output;
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (!m_processes.Next(output, std::max(left, std::chrono::milliseconds(0)))) {
                return;
            }
            Take(output);
        } while (std::chrono::steady_clock::now() < until);
    }

    void AddUnit(const std::string& port) {
        StationUnit unit;
        unit.port = port;
        if (m_options.describe) {
            const PortIdentity identity = m_options.describe(port);
            unit.serial = identity.serial;
            unit.location = identity.location;
        }
        m_units.push_back(unit);
    }

    void Take(const UnitOutput& output) {
        StationUnit& unit = m_units[output.unit];
        if (output.ended) {
            unit.Ended(output.status, m_stopping, Now());
            m_processes.Forget(output.unit);
            m_image.RemoveCopy(m_copies[output.unit]);
            m_view.Changed(m_units, output.unit, nullptr);
            AddToHistory(unit, output.unit);
            m_ports.UnitEnded(unit.port, Now());
            return;
        }
        const nlohmann::json event = unit.TakeLine(output.line, Now());
        if (!event.is_discarded()) {
            m_view.Changed(m_units, output.unit, event);
        }
    }

    // The unit's start line, before its download wakes the device. The first
    // one is the check that the history can be appended to: when it cannot,
    // the station refuses to start any unit. A later one that fails costs a
    // warning; the end line may still go in.
    bool RecordStart(std::size_t unit) {
        if (m_historyIds.size() <= unit) {
            m_historyIds.resize(unit + 1);
        }
        if (m_options.history.empty()) {
            return true;
        }
        const StationUnit& station = m_units[unit];
        HistoryEntry entry = HistoryEntryNow(m_options.image);
        m_historyIds[unit] = entry.id;
        entry.port = station.port;
        entry.usbSerial = station.serial;
        entry.location = station.location;
        entry.imageSha256 = m_image.Sha256();
        entry.result = kStartedResult;
        const std::string problem = AppendHistory(m_options.history, entry);
        if (problem.empty()) {
            m_historyTakesLines = true;
            return true;
        }
        if (m_historyTakesLines) {
            WarnOfHistory(problem);
            return true;
        }
        m_historyRefused = true;
        m_err << "kelvane-cli: cannot add the units to the history '"
              << PrintableText(m_options.history) << "': " << problem
              << "; name another file with --history, or give --history '' to keep none (no unit "
                 "was touched)\n";
        return false;
    }

    void WarnOfHistory(const std::string& problem) {
        if (!problem.empty() && !m_historyWarned) {
            m_historyWarned = true;
            m_err << "kelvane-cli: warning: cannot add the units to the history '"
                  << PrintableText(m_options.history) << "': " << problem
                  << "; name another file with --history\n";
        }
    }

    void AddToHistory(const StationUnit& unit, std::size_t index) {
        if (m_options.history.empty()) {
            return;
        }
        HistoryEntry entry = HistoryEntryNow(m_options.image);
        entry.id = m_historyIds[index];
        // A unit whose port never opened has no port in its record.
        const bool portOpened =
            unit.failedStep != "ports-unavailable" && unit.failedStep != "no-ports";
        entry.port = portOpened ? std::optional(unit.port) : std::nullopt;
        entry.usbSerial = unit.serial;
        entry.location = unit.location;
        entry.versionBefore = unit.versionBefore;
        entry.versionAfter = unit.versionAfter;
        entry.imageSha256 = m_image.Sha256();
        entry.imageVersion = unit.imageVersion;
        entry.result = unit.Result();
        entry.failedStep = unit.failedStep;
        if (unit.failedStep || unit.state == UnitState::failed) {
            if (!unit.message.empty()) {
                entry.failedMessage = unit.message;
            }
            entry.failedBlock = unit.block;
        }
        entry.retries = unit.retries;
        entry.durationSeconds = unit.ended - unit.started;
        const std::string problem = AppendHistory(m_options.history, entry);
        if (!problem.empty()) {
            ++m_recordsLost;
            WarnOfHistory(problem);
        }
    }

    CommApi& m_api;
    const StationOptions& m_options;
    std::ostream& m_err;
    StationEvents& m_view;
    std::chrono::steady_clock::time_point m_started;
    StationImage m_image;
    std::vector<std::string> m_copies;  // each running unit's copy of the image
    std::vector<StationUnit> m_units;
    // Declared after the image: on the way out the processes end before
    // their copies are removed.
    UnitProcesses m_processes;
    StartPacing m_pacing{kStartSpacingSeconds};
    WatchedPorts m_ports;  // with --watch
    bool m_stopping = false;
    bool m_killed = false;
    double m_stopDeadline = 0;
    bool m_historyWarned = false;
    std::vector<std::string> m_historyIds;  // each unit's start line's, for its end line
    bool m_historyTakesLines = false;       // a start line went in
    bool m_historyRefused = false;          // the first start line did not
    std::size_t m_recordsLost = 0;          // units whose end line did not go in
};

}  // namespace

int RunStation(CommApi& api, const StationOptions& options, StationEvents& views,
               std::ostream& err) {
    return Station(api, options, views, err).Run();
}

int RunStationCommand(CommApi& api, const StationOptions& options, std::ostream& out,
                      std::ostream& err) {
    StationViews views;
    TerminalView terminal(options.style == StationStyle::terminal, options.watch, out, err,
                          StationWidths{StandardErrorColumns, options.tableColumns});
    JsonView json(options.watch, out);
    views.Add(options.style == StationStyle::json ? static_cast<StationEvents&>(json) : terminal);
    if (!options.serve) {
        return RunStation(api, options, views, err);
    }
    // A stop from the page is taken as Ctrl-C is.
    WebServer server(FindPageAsset, RequestStop);
    std::string problem;
    if (!server.Start(options.serve->address, options.serve->port, problem)) {
        err << "kelvane-cli: " << problem << '\n';
        return 1;
    }
    // One write, so that a program reading the line never sees half of it.
    err << ("station: the page is at " + server.Address() + '\n') << std::flush;
    WebView page(server, options.watch);
    views.Add(page);
    const int status = RunStation(api, options, views, err);
    // The last state reaches the pages open before the program ends.
    server.Finish(std::chrono::seconds(1));
    return status;
}
