#pragma once
// kelvane-cli's command line: its commands and options, read and checked
// without running anything, then the command chosen, run on a serial backend.

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "cli/commands/download_command.h"
#include "cli/commands/history_command.h"
#include "cli/ports/port_filter.h"
#include "platform/comm_api.h"
#include "station/station.h"

class CommandLine {
  public:
    enum class Outcome { run, help, version, usageError };

    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Reads the command line once (argv[0] is the program). `text` gets the
    // help for help, the version line for version, and for a usage error the
    // problem in one line, without the program's name or the usage.
    Outcome Parse(int argc, const char* const* argv, std::string& text);

    // For a usage error: how the command given is called, in lines that fit
    // a terminal, then where its help is; when no command was given, how any
    // is, and the commands' names.
    std::string Usage() const;

    // Once parsed, for a command that runs:
    // the ports named with --port, in their order;
    const std::vector<std::string>& NamedPorts() const { return m_global.ports; }
    // the adapters picked with --serial and --location;
    const PortFilter& Filter() const { return m_global.filter; }
    // whether the command walks ports (check and history read a file);
    bool WalksPorts() const;
    // whether the command asks the filter each round, as a watching station does;
    bool FiltersEachRound() const;
    // whether the command reports in JSON;
    bool WantsJson() const;
    // whether --trace was given, and its file;
    bool Traces() const { return m_app.count("--trace") > 0; }
    const std::string& TracePath() const { return m_global.tracePath; }
    // why the trace cannot be written as asked, for a usage error; empty when it can.
    std::string TraceProblem() const;

    // The ports the command walks, as filtered, before it runs.
    void Walk(std::vector<std::string> ports) { m_walked = std::move(ports); }
    int Run(CommApi& device) const { return m_chosen(device); }

  private:
    // What a command runs once the whole command line is parsed, given the
    // serial backend through which it talks to the device.
    using Command = std::function<int(CommApi& device)>;

    // Options that may stand before or after the command: --port, --serial and
    // --location pick the ports a command walks, and history's records.
    struct GlobalOptions {
        std::vector<std::string> ports;
        std::string tracePath;
        PortFilter filter;
    };

    void AddGlobalOptions();
    // Adds a command; once the command line is parsed, m_chosen is `run` if
    // this command was given.
    CLI::App* AddCommand(const std::string& name, const std::string& description, Command run);
    void AddPorts();
    void AddDiagnostics();
    void AddDownload();
    void AddStation();
    void AddCheck();
    void AddHistory();
    void AddHistoryImport();
    void AddHistorySync();
    // Why history's own options were given to its import or sync; empty when none were.
    std::string HistoryImportProblem() const;
    // The file 'history sync' works on: its own --history, else history's
    // given before 'sync', else the default file.
    std::string SyncFile() const;
    // The database 'history import' or 'sync' stores into: `given` when the
    // command has its own --history-db, else history's given before it, else
    // the environment's.
    std::string DatabaseOf(const CLI::App& command, const std::string& given) const;
    // Why the ports named cannot filter history's records (more than one); empty when they can.
    std::string HistoryPortsProblem() const;
    // Whether the user chose the ports the command walks.
    bool PortsNamed() const { return !m_global.ports.empty() || m_global.filter.Any(); }

    CLI::App m_app;
    GlobalOptions m_global;
    Command m_chosen;
    std::vector<std::string> m_walked;  // the ports the command walks, once filtered

    bool m_portsJson = false;
    double m_listenSeconds = 0;
    bool m_doctorJson = false;
    bool m_probeJson = false;
    bool m_versionJson = false;
    // The image of download, station or check; empty for the other commands.
    std::string m_image;

    bool m_downloadJson = false;
    bool m_noVerify = false;
    DownloadOptions m_downloadOptions;
    CLI::App* m_download = nullptr;

    bool m_stationJson = false;
    bool m_stationNoVerify = false;
    bool m_stationWide = false;
    std::string m_stationServe;
    StationOptions m_stationOptions;
    CLI::App* m_station = nullptr;

    HistoryOptions m_historyOptions;
    std::string m_historySince;
    std::string m_historyUntil;
    bool m_historyJson = false;
    bool m_historyCsv = false;
    bool m_historyPath = false;
    bool m_historyWide = false;
    CLI::App* m_history = nullptr;

    std::string m_importFile;
    std::string m_historyDatabase;  // a libpq connection string or URI
    // The one 'history' reads: its own, as the environment fills the import's.
    std::string m_historyReadDatabase;
    CLI::App* m_historyImport = nullptr;
    std::string m_syncFile;
    std::string m_syncDatabase;
    CLI::App* m_historySync = nullptr;
};
