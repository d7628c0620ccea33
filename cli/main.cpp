// kelvane-cli: the updater's logic from a terminal, plus diagnostics.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/commands/check_command.h"
#include "cli/commands/doctor_command.h"
#include "cli/commands/download_command.h"
#include "cli/commands/history_command.h"
#include "cli/commands/listen_command.h"
#include "cli/commands/ports_command.h"
#include "cli/commands/probe_command.h"
#include "cli/commands/station_command.h"
#include "cli/commands/version_command.h"
#include "cli/history/history.h"
#include "cli/ports/port_filter.h"
#include "cli/reports/exchange_report.h"
#include "cli/system/child_process.h"
#include "cli/system/interrupt.h"
#include "cli/system/terminal.h"
#include "cli/usage_problem.h"
#include "link/port_argument.h"
#include "platform/console_ports.h"
#include "platform/file_identity.h"
#include "platform/port_identity.h"
#include "platform/port_list_override.h"
#include "platform/printable_text.h"
#include "platform/trace_comm_api.h"

namespace {

constexpr std::string_view kUsage =
    "usage: kelvane-cli [--port NAME]... [--trace FILE] [--serial S] [--location L] ports "
    "[--listen [SECONDS]] [--json] | doctor [--json] | probe [--json] | version [--json] | "
    "download [--json] [--no-verify] [--retries N] [--history FILE] IMAGE | station [--json] "
    "[--jobs N] [--watch [--count N]] [--no-verify] [--retries N] [--history FILE] [--sha256 HEX] "
    "IMAGE | check IMAGE | history [--since DATE] [--until DATE] [--result R]... [--serial S] "
    "[--location L] [--port P] [--image-sha256 HEX] [--latest] [--json | --csv] [--history FILE] "
    "| history --path";

int UsageError(const std::string& problem) {
    std::cerr << "kelvane-cli: " << problem << '\n' << kUsage << '\n';
    return 2;
}

// What a command runs once the whole command line is parsed, given the serial
// backend through which it talks to the device.
using Command = std::function<int(CommApi& device)>;

// Options that may stand before or after the command.
struct GlobalOptions {
    std::vector<std::string> ports;
    std::string tracePath;
    PortFilter filter;
};

// An empty value would pick every port that has no serial number or location.
CLI::Validator NamesSomething(const std::string& option, const std::string& what) {
    return CLI::Validator(
        [option, what](const std::string& value) {
            return value.empty() ? option + " '' names no " + what : std::string();
        },
        "", what);
}

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("--port", options.ports,
                   "walk this port instead of the system's list (repeatable, in order)")
        ->type_name("NAME")
        ->allow_extra_args(false)
        ->transform(CLI::Validator(ShortenPortArgument, "", "port name"));
    app.add_option_function<std::string>(
           "--serial", [&options](const std::string& serial) { options.filter.serial = serial; },
           "walk only the ports of the USB adapter with this serial number (as 'ports' shows "
           "it)")
        ->type_name("S")
        ->check(NamesSomething("--serial", "serial number"));
    app.add_option_function<std::string>(
           "--location",
           [&options](const std::string& location) { options.filter.location = location; },
           "walk only the ports of the USB adapter in this socket: its bus and port path, as "
           "'ports' shows it after 'at' (1-1.4)")
        ->type_name("L")
        ->check(NamesSomething("--location", "USB location"));
    app.add_option("--trace", options.tracePath,
                   "write every byte sent to and read from the device to FILE, with its time, "
                   "port and line speed")
        ->type_name("FILE");
}

// Adds a command; once the command line is parsed, `chosen` is `run` if this
// command was given.
CLI::App* AddCommand(CLI::App& app, Command& chosen, const std::string& name,
                     const std::string& description, Command run) {
    CLI::App* command = app.add_subcommand(name, description);
    command->callback([&chosen, run = std::move(run)] { chosen = run; });
    return command;
}

// Opening the trace file truncates it, so it must not be the image the command
// reads, however either path is spelled. Empty when it is not.
// Where the history is kept for this user on this system, as --help shows it.
std::string DefaultHistoryText() {
    const std::string path = DefaultHistoryPath();
    return path.empty() ? std::string("none: this user has no data folder") : path;
}

// How the history's summary names the days asked about.
std::string HistorySpan(const std::string& since, const std::string& until) {
    if (since.empty() && until.empty()) {
        return "all records";
    }
    if (since == until) {
        return since;
    }
    if (until.empty()) {
        return since == "today" ? "today" : "since " + since;
    }
    return since.empty() ? "until " + until : since + " to " + until;
}

std::string TraceOverImageProblem(const std::string& tracePath, const std::string& image) {
    if (image.empty() || !NameTheSameFile(tracePath, image)) {
        return "";
    }
    return "the trace file '" + PrintableText(tracePath) + "' is the image '" +
           PrintableText(image) +
           "' itself, and writing the trace would overwrite the image; name another trace file";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("The QV-7730 firmware updater from a terminal, with its diagnostics.",
                 "kelvane-cli");
    app.set_help_flag();
    app.set_help_all_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", "kelvane-cli " KELVANE_VERSION,
                         "print the program's version and exit");
    app.fallthrough();  // global options after the command as well
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 success, 1 failure (one line on standard error says which step "
        "failed), 2 usage error, 3 after a download the device reports another version than the "
        "image's, or it refused blocks on the way (noisy-line: the image may be damaged), 130 "
        "interrupted (Ctrl-C stops a download and closes the port).");

    GlobalOptions global;
    AddGlobalOptions(app, global);

    Command chosen;
    // Whether the user chose the ports the command walks, once the command line is parsed.
    const auto portsNamed = [&global] { return !global.ports.empty() || global.filter.Any(); };
    // The ports the command walks, once the command line is parsed.
    std::vector<std::string> walked;
    bool portsJson = false;
    double listenSeconds = 0;
    CLI::App* ports = AddCommand(
        app, chosen, "ports",
        "the serial ports that discovery walks, in its order, with what the system knows of "
        "each: the USB adapter's maker, product, IDs, serial number and location, the driver",
        [&](CommApi& device) {
            const ReportFormat format = portsJson ? ReportFormat::json : ReportFormat::text;
            if (app.get_subcommand("ports")->count("--listen") > 0) {
                const auto ms = static_cast<std::uint32_t>(listenSeconds * 1000 + 0.5);
                return RunListenCommand(device, ms, format, std::cout, std::cerr);
            }
            return RunPortsCommand(device, DescribeNativePort, format, std::cout, std::cerr);
        });
    ports
        ->add_option("--listen", listenSeconds,
                     "listen on every port at once for SECONDS (default 1) and say which carry "
                     "the device's beacon; writes nothing")
        ->type_name("[SECONDS]")
        ->expected(0, 1)
        ->default_str("1")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                double seconds = 0;
                if (CLI::detail::lexical_cast(text, seconds) && seconds >= 0.05 && seconds <= 600) {
                    return "";
                }
                return "--listen takes the seconds to listen, from 0.05 to 600, not '" + text + "'";
            },
            "SECONDS"));
    ports->add_flag("--json", portsJson,
                    "print one JSON object a port: port, skipped, usb, vendor_id, product_id, "
                    "manufacturer, product, serial, location, driver, description, "
                    "latency_timer_ms (with --listen: port, beacon, other_bytes, skipped, "
                    "open_failure, message)");

    bool doctorJson = false;
    AddCommand(app, chosen, "doctor",
               "find what stops a port from working (access, a program holding it, the "
               "console, a slow adapter, a vanished port) and say how to fix it",
               [&doctorJson, &portsNamed](CommApi& device) {
                   // Named or picked ports replace the system's list, consoles and all;
                   // a console among them is noted as the plain doctor notes it.
                   return RunDoctorCommand(device, DescribeNativePort, NativeSerialConsoles(),
                                           doctorJson ? ReportFormat::json : ReportFormat::text,
                                           std::cout, portsNamed());
               })
        ->add_flag("--json", doctorJson,
                   "print one JSON object a port and a result object instead");

    bool probeJson = false;
    AddCommand(app, chosen, "probe",
               "find the device by its beacon, wake it and greet it; prints its port",
               [&probeJson, &portsNamed](CommApi& device) {
                   const ReportFormat format = probeJson ? ReportFormat::json : ReportFormat::text;
                   return RunProbeCommand(device, format, portsNamed(), std::cout, std::cerr);
               })
        ->add_flag("--json", probeJson,
                   "print one JSON result object: port, version, failed_step, message, ...");

    bool versionJson = false;
    AddCommand(app, chosen, "version",
               "read the firmware version the device runs, as the updater's dialog does when it "
               "opens",
               [&versionJson, &portsNamed](CommApi& device) {
                   const ReportFormat format =
                       versionJson ? ReportFormat::json : ReportFormat::text;
                   return RunVersionCommand(device, format, portsNamed(), std::cout, std::cerr);
               })
        ->add_flag("--json", versionJson,
                   "print one JSON result object: port, version, failed_step, message, ...");

    // The image of download or check; empty for the other commands.
    std::string image;

    bool downloadJson = false;
    bool noVerify = false;
    DownloadOptions downloadOptions;
    CLI::App* download = nullptr;
    download = AddCommand(
        app, chosen, "download",
        "download IMAGE into the device as the updater's dialog does: read the device's "
        "version, choose IMAGE, press Start; progress on standard error, the dialog's "
        "messages and the device's new version on standard output; then check that the "
        "device reports the image's version",
        [&](CommApi& device) {
            downloadOptions.style = downloadJson                ? DownloadView::Style::json
                                    : StandardErrorIsTerminal() ? DownloadView::Style::bar
                                                                : DownloadView::Style::lines;
            downloadOptions.verify = !noVerify;
            downloadOptions.image = image;
            if (download->count("--history") == 0) {
                downloadOptions.history = DefaultHistoryPath();
            }
            downloadOptions.describe = DescribeNativePort;
            downloadOptions.portsNamed = portsNamed();
            KeepRunningWhenOutputCloses();
            return RunDownloadCommand(device, downloadOptions, std::cout, std::cerr);
        });
    download->add_flag("--json", downloadJson,
                       "print one JSON object a line on standard output (progress, versions, "
                       "messages, the result) instead");
    download->add_flag("--no-verify", noVerify,
                       "do not compare the device's new version with the image's (for an image "
                       "whose trailer carries another number than its firmware reports)");
    download
        ->add_option("--retries", downloadOptions.retries,
                     "after a failed download, or one the device refused blocks in, press Start "
                     "again, up to N more times")
        ->type_name("N")
        ->check(CLI::Range(0, 100));
    download
        ->add_option("--history", downloadOptions.history,
                     "append the download's outcome as one JSON line to FILE (default: " +
                         DefaultHistoryText() + ")")
        ->type_name("FILE");
    download->add_option("IMAGE", image, "the firmware image file to download")
        ->type_name("")
        ->required();

    bool stationJson = false;
    bool stationNoVerify = false;
    StationOptions stationOptions;
    CLI::App* station = nullptr;
    station = AddCommand(
        app, chosen, "station",
        "download IMAGE into many devices at once: the ports named (--port, --serial, "
        "--location) or else every port that carries the device's beacon; each unit goes "
        "through the download of 'download', in a process of its own, and one unit's failure "
        "never stops the others",
        [&](CommApi& device) {
            stationOptions.style = stationJson                 ? StationView::Style::json
                                   : StandardErrorIsTerminal() ? StationView::Style::terminal
                                                               : StationView::Style::lines;
            stationOptions.verify = !stationNoVerify;
            stationOptions.image = image;
            if (station->count("--history") == 0) {
                stationOptions.history = DefaultHistoryPath();
            }
            stationOptions.describe = DescribeNativePort;
            // A watch asks the filter again each round; otherwise it was asked once.
            stationOptions.namedPorts = stationOptions.watch ? global.ports : walked;
            if (stationOptions.watch) {
                stationOptions.filter = global.filter;
            }
            KeepRunningWhenOutputCloses();
            stationOptions.program = OwnProgramPath();
            return RunStationCommand(device, stationOptions, std::cout, std::cerr);
        });
    station->add_flag("--json", stationJson,
                      "print every unit's events as JSON lines with the unit's port and serial, "
                      "then a summary object, on standard output");
    station->add_flag("--no-verify", stationNoVerify,
                      "do not compare each device's new version with the image's");
    station
        ->add_option("--retries", stationOptions.retries,
                     "after a unit's failed download, or one its device refused blocks in, press "
                     "Start again, up to N more times")
        ->type_name("N")
        ->check(CLI::Range(0, 100));
    station
        ->add_option("--jobs", stationOptions.jobs,
                     "download into at most N units at once (default: all)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000));
    CLI::Option* watch = station->add_flag(
        "--watch", stationOptions.watch,
        "keep running: download into each unit as soon as its beacon appears on a free port, "
        "and after a unit has ended wait for it to go away before its port takes the next; "
        "until Ctrl-C or --count");
    station
        ->add_option("--count", stationOptions.count, "with --watch: stop once N units have ended")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000))
        ->needs(watch);
    station
        ->add_option("--history", stationOptions.history,
                     "append each unit's outcome as one JSON line to FILE (default: " +
                         DefaultHistoryText() + ")")
        ->type_name("FILE");
    station
        ->add_option("--sha256", stationOptions.sha256,
                     "refuse IMAGE unless its SHA-256 is HEX (64 hex digits)")
        ->type_name("HEX")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                const bool hex =
                    text.size() == 64 &&
                    text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
                return hex ? std::string()
                           : std::string("--sha256 takes the 64 hex digits of a SHA-256, not '")
                                 .append(text)
                                 .append("'");
            },
            "HEX"));
    station->add_option("IMAGE", image, "the firmware image file to download")
        ->type_name("")
        ->required();

    AddCommand(app, chosen, "check",
               "check a firmware image file: its version, its blocks, what a download sends",
               [&image](CommApi&) { return RunCheckCommand({image}, std::cout, std::cerr); })
        ->add_option("IMAGE", image, "the firmware image file to check")
        ->type_name("")
        ->required();

    HistoryOptions historyOptions;
    std::string historySince;
    std::string historyUntil;
    bool historyJson = false;
    bool historyCsv = false;
    bool historyPath = false;
    CLI::App* history = AddCommand(
        app, chosen, "history",
        "the download history read back: one row a download, newest last (or each unit's "
        "last), with a summary of the results and the most frequent failed steps",
        [&](CommApi&) {
            if (history->count("--history") == 0) {
                historyOptions.path = DefaultHistoryPath();
            }
            if (historyPath) {
                std::cout << historyOptions.path << '\n';
                return 0;
            }
            historyOptions.format = historyJson  ? HistoryOptions::Format::json
                                    : historyCsv ? HistoryOptions::Format::csv
                                                 : HistoryOptions::Format::table;
            const std::time_t now = std::time(nullptr);
            historyOptions.query.since =
                historySince.empty() ? std::nullopt : LocalDayStart(historySince, now);
            historyOptions.query.until =
                historyUntil.empty()
                    ? std::nullopt
                    : std::optional(NextLocalDayStart(*LocalDayStart(historyUntil, now)));
            historyOptions.span = HistorySpan(historySince, historyUntil);
            return RunHistoryCommand(historyOptions, std::cout, std::cerr);
        });
    const auto dateCheck = [](const std::string& option) {
        return CLI::Validator(
            [option](const std::string& text) -> std::string {
                return LocalDayStart(text, std::time(nullptr))
                           ? ""
                           : option + " takes a date as YYYY-MM-DD, today or yesterday, not '" +
                                 text + "'";
            },
            "DATE");
    };
    history
        ->add_option("--history", historyOptions.path,
                     "read FILE (default: the history 'download' and 'station' write, " +
                         DefaultHistoryPath() + ")")
        ->type_name("FILE");
    history
        ->add_option("--since", historySince,
                     "records of DATE and later (YYYY-MM-DD, today, yesterday)")
        ->type_name("DATE")
        ->check(dateCheck("--since"));
    history->add_option("--until", historyUntil, "records of DATE and earlier")
        ->type_name("DATE")
        ->check(dateCheck("--until"));
    history
        ->add_option("--result", historyOptions.query.results,
                     "records with this result: verified, unverified, failed, interrupted "
                     "(repeatable)")
        ->type_name("R")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                return std::find(kHistoryResults.begin(), kHistoryResults.end(), text) !=
                               kHistoryResults.end()
                           ? ""
                           : "--result takes verified, unverified, failed or interrupted, not '" +
                                 text + "'";
            },
            "R"));
    history
        ->add_option("--serial", historyOptions.query.serial,
                     "records of the unit with this USB serial")
        ->type_name("S");
    history
        ->add_option("--location", historyOptions.query.location,
                     "records of the unit at this USB location")
        ->type_name("L");
    history->add_option("--port", historyOptions.query.port, "records of downloads on this port")
        ->type_name("P");
    history
        ->add_option("--image-sha256", historyOptions.query.imageSha256,
                     "records of the image with this SHA-256 (or its first hex digits)")
        ->type_name("HEX");
    history->add_flag("--latest", historyOptions.latest,
                      "one row a unit (by USB serial, else location, else port): its last record");
    CLI::Option* historyJsonFlag = history->add_flag(
        "--json", historyJson, "one JSON object a record, as stored, then a summary object");
    history->add_flag("--csv", historyCsv, "a header and one row a record, for a spreadsheet")
        ->excludes(historyJsonFlag);
    history->add_flag("--path", historyPath, "print where the history is kept, and nothing else");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& e) {
        return UsageError(UsageProblem(app, e));
    }

    CommApi& native = NativeCommApi();
    walked = global.ports;
    // check and history read a file and walk no port; a watching station filters each round.
    const bool filtersEachRound = app.got_subcommand("station") && stationOptions.watch;
    const bool walksPorts = !app.got_subcommand("check") && !app.got_subcommand("history");
    if (global.filter.Any() && walksPorts && !filtersEachRound) {
        const std::vector<std::string> candidates =
            global.ports.empty() ? native.ListPorts() : global.ports;
        walked = FilterPorts(candidates, DescribeNativePort, global.filter);
        if (walked.empty()) {
            ExchangeReport report;
            report.failedStep = FailedStep::noPorts;
            report.message = NoMatchingPortMessage(candidates, DescribeNativePort, global.filter);
            const bool json =
                portsJson || doctorJson || probeJson || versionJson || downloadJson || stationJson;
            return FinishReport(report, json ? ReportFormat::json : ReportFormat::text, std::cout,
                                std::cerr);
        }
    }
    PortListOverride overridden(native, walked);
    CommApi& listed = walked.empty() ? native : static_cast<CommApi&>(overridden);

    std::ofstream traceFile;
    std::optional<TraceCommApi> traced;
    if (app.count("--trace") > 0) {
        if (const std::string problem = TraceOverImageProblem(global.tracePath, image);
            !problem.empty()) {
            return UsageError(problem);
        }
        if (app.got_subcommand("station")) {
            return UsageError(
                "station takes no --trace: its units would write one file at once; trace a "
                "unit with 'kelvane-cli --trace FILE --port P download IMAGE'");
        }
        traceFile.open(global.tracePath, std::ios::out | std::ios::trunc);
        if (!traceFile) {
            return UsageError("cannot write the trace file '" + PrintableText(global.tracePath) +
                              "': " + std::generic_category().message(errno) +
                              "; name a file in a folder you may write to");
        }
        traced.emplace(listed, traceFile);
    }
    return chosen(traced ? static_cast<CommApi&>(*traced) : listed);
}
