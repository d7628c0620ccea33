/*
 * Builds the grammar of kelvane-cli on CLI11, parses the arguments against it and remembers which
 * command to run. The constructor registers the global options and then each command; parsing
 * writes the values into members, and a command's callback merely stores its function in m_chosen.
 * Parse then applies the rules that span several options and hands back an outcome with its text.
 * The stored functions read the members when they run, after parsing, so they see the finished
 * values. The remaining methods answer questions about the parsed line, such as whether ports are
 * walked or which database is meant.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>

#include "cli/commands/check_command.h"
#include "cli/commands/doctor_command.h"
#include "cli/commands/history_import_command.h"
#include "cli/commands/history_sync_command.h"
#include "cli/commands/listen_command.h"
#include "cli/commands/ports_command.h"
#include "cli/commands/probe_command.h"
#include "cli/commands/version_command.h"
#include "cli/help_text.h"
#include "cli/history/history.h"
#include "cli/system/child_process.h"
#include "cli/system/interrupt.h"
#include "cli/system/terminal.h"
#include "cli/usage_problem.h"
#include "link/port_argument.h"
#include "platform/console_ports.h"
#include "platform/file_identity.h"
#include "platform/port_identity.h"
#include "platform/printable_text.h"
#include "station/web/web_server.h"

namespace {

// An empty value would pick every port that has no serial number or location.
CLI::Validator NamesSomething(const std::string& option, const std::string& what) {
    // CLI11 takes an empty string from a validator as acceptance and any other string as the
    // refusal. An empty --serial is thus refused with "--serial '' names no serial number".
    return CLI::Validator(
        [option, what](const std::string& value) {
            return value.empty() ? option + " '' names no " + what : std::string();
        },
        "", what);
}

// A whole number from low to high, refused in words that name the option.
CLI::Validator WholeNumberIn(const std::string& option, int low, int high) {
    return CLI::Validator(
        [option, low, high](const std::string& text) -> std::string {
            int value = 0;
            // The range is compared only once the cast has succeeded, so text that is no number is
            // refused like one out of range. With 0 to 100, "100" passes and "101" gets the
            // message.
            if (CLI::detail::lexical_cast(text, value) && value >= low && value <= high) {
                return "";
            }
            return option + " takes a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + text + "'";
        },
        "");
}

// The 64 hex digits of a SHA-256, refused in words that name the option.
CLI::Validator Sha256Digits(const std::string& option) {
    return CLI::Validator(
        [option](const std::string& text) -> std::string {
            // The length is checked as well as the digits, since a shortened digest would
            // otherwise pass. Both letter cases are accepted and the text is kept as typed.
            const bool hex = text.size() == 64 &&
                             text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
            return hex ? std::string()
                       : option + " takes the 64 hex digits of a SHA-256, not '" + text + "'";
        },
        "");
}

// Where a station's page is served, refused in words that name the option.
CLI::Validator ServeAddressText(const std::string& option) {
    return CLI::Validator(
        [option](const std::string& text) -> std::string {
            // The parsed address is only tested here and then dropped; the option keeps its text,
            // and the station's function parses it again when it runs.
            return ParseServeAddress(text)
                       ? std::string()
                       : option +
                             " takes [ADDR:]PORT with PORT from 1 to 65535 (as 7730, "
                             "0.0.0.0:7730 or [::1]:7730), not '" +
                             text + "'";
        },
        "");
}

// Where the history is kept for this user on this system, as --help shows it.
std::string DefaultHistoryText() {
    // The help texts are put together while the commands are registered, so this runs for any
    // command line. An empty path becomes words, because an empty pair of brackets in the help
    // would tell the user nothing.
    const std::string path = DefaultHistoryPath();
    return path.empty() ? std::string("none: this user has no data folder") : path;
}

// How the history's summary names the days asked about.
std::string HistorySpan(const std::string& since, const std::string& until) {
    if (since.empty() && until.empty()) {
        return "all records";
    }
    // This comes after the test for two empty words, which are equal too and would otherwise give
    // an empty span. "today" for both ends reads "today", "yesterday" alone reads "since
    // yesterday", and "yesterday" with "today" reads "yesterday to today".
    if (since == until) {
        return since;
    }
    if (until.empty()) {
        // A span that starts today and has no end is just today, so the word "since" is left out.
        return since == "today" ? "today" : "since " + since;
    }
    return since.empty() ? "until " + until : since + " to " + until;
}

// The usage lines keep a terminal's last column free, as its tables do.
constexpr std::size_t kUsageColumns = 79;

// How each command is called. The options that pick ports stand before the
// command; a station takes no trace (its units would write one file at once).
std::vector<std::string> CommandForms(const std::string& command) {
    // The two prefixes build on each other: traced is ports with --trace added. The keys compared
    // below are the names as Usage joins them, with one space between a command and its own
    // command. A new command or option needs its form changed here by hand, as nothing derives
    // these texts from the registered options.
    const std::string ports = "kelvane-cli [--port NAME]... [--serial S] [--location L] ";
    const std::string traced = ports + "[--trace FILE] ";
    if (command == "ports") {
        return {traced + "ports [--listen [SECONDS]] [--json]"};
    }
    if (command == "doctor" || command == "probe" || command == "version") {
        return {traced + command + " [--json]"};
    }
    if (command == "download") {
        return {traced +
                "download [--json] [--no-verify] [--retries N] [--history FILE] [--sha256 HEX] "
                "IMAGE"};
    }
    if (command == "station") {
        return {ports +
                "station [--json] [--wide] [--jobs N] [--watch [--count N]] [--no-verify] "
                "[--retries N] [--history FILE] [--sha256 HEX] [--serve [ADDR:]PORT] IMAGE"};
    }
    if (command == "check") {
        return {"kelvane-cli check IMAGE"};
    }
    if (command == "history") {
        return {
            "kelvane-cli history [--port NAME] [--serial S] [--location L] [--since DATE] "
            "[--until DATE] [--result RESULT]... [--image-sha256 HEX] [--latest] "
            "[--wide | --json | --csv] [--history FILE | --history-db URL]",
            "kelvane-cli history --path [--json]"};
    }
    if (command == "history import") {
        return {"kelvane-cli history import [--history-db URL] FILE"};
    }
    if (command == "history sync") {
        return {"kelvane-cli history sync [--history-db URL] [--history FILE]"};
    }
    // No forms means that no command, or an unlisted one, was given; Usage then falls back to the
    // general line and the list of commands.
    return {};
}

// Opening the trace file truncates it, so it must not be the image the command
// reads, however either path is spelled. Empty when it is not.
std::string TraceOverImageProblem(const std::string& tracePath, const std::string& image) {
    // The image path stays empty for commands that take no IMAGE, and then there is nothing the
    // trace could overwrite. The comparison is of files and not of texts, so a relative and an
    // absolute path to one file are to be caught.
    if (image.empty() || !NameTheSameFile(tracePath, image)) {
        return "";
    }
    return "the trace file '" + PrintableText(tracePath) + "' is the image '" +
           PrintableText(image) +
           "' itself, and writing the trace would overwrite the image; name another trace file";
}

}  // namespace

// Registers the whole grammar once. The settings on m_app come first because CLI11 copies several
// of them, among them the help flag and the fallthrough, into a subcommand when it is created. The
// order of the Add calls is the order in which the commands appear in the help. Parse and the
// questions after it use the command pointers set here, so no Add call can be dropped without its
// users.
CommandLine::CommandLine()
    : m_app("The QV-7730 firmware updater from a terminal, with its diagnostics.", "kelvane-cli") {
    // Called without a name, this removes CLI11's built-in -h,--help. The next call gives those
    // names to the flag that prints the commands' options too, and they would clash if the
    // built-in flag were still there.
    m_app.set_help_flag();
    m_app.set_help_all_flag("-h,--help", "print this help and exit");
    m_app.set_version_flag("--version", "kelvane-cli " KELVANE_VERSION,
                           "print the program's version and exit");
    m_app.fallthrough();  // global options after the command as well
    // Exactly one command has to be given: none or two of them is a parse error. The code below
    // relies on this where several commands share a member such as m_image.
    m_app.require_subcommand(1);
    m_app.footer(
        "Exit status: 0 success, 1 failure (one line on standard error says which step "
        "failed), 2 usage error, 3 after a download the device reports another version than the "
        "image's, or the line corrupted what the host saw on the way (noisy-line: the image may "
        "be damaged), 4 unconfirmed (the device reports the image's version, but that cannot "
        "tell whether the download took), 5 a download that would have ended 0 whose end the "
        "history could not take, 130 interrupted (Ctrl-C stops a download and closes the "
        "port).");
    AddGlobalOptions();
    AddPorts();
    AddDiagnostics();
    AddDownload();
    AddStation();
    AddCheck();
    AddHistory();
}

// Parses the arguments and sorts the result into an outcome. Text is filled in for help, version
// and a usage error, and left as it was for a run. Nothing of the chosen command is carried out
// here. The checks after the parse cover what a validator cannot see, since a validator looks at
// one value at a time; the first problem found is the one reported.
CommandLine::Outcome CommandLine::Parse(int argc, const char* const* argv, std::string& text) {
    try {
        // CLI11 reports help and version requests by throwing as well. Their types derive from
        // ParseError, so their handlers must stand before the general one, or a plain --help would
        // end as a usage error.
        m_app.parse(argc, argv);
    } catch (const CLI::CallForAllHelp&) {
        text = WrapHelp(m_app.help("", CLI::AppFormatMode::All), kUsageColumns);
        return Outcome::help;
    } catch (const CLI::CallForVersion& version) {
        text = version.what();
        return Outcome::version;
    } catch (const CLI::ParseError& e) {
        // The problem quotes the words given, which may hold anything.
        text = PrintableText(UsageProblem(m_app, e));
        return Outcome::usageError;
    }
    // The span is examined whichever command was given, but it counts only for history, the one
    // command with --since and --until.
    if (std::string problem = HistorySpanProblem(m_historySince, m_historyUntil);
        m_app.got_subcommand("history") && !problem.empty()) {
        text = PrintableText(problem);
        return Outcome::usageError;
    }
    // This yields an empty text unless 'import' or 'sync' was given, so it needs no test of the
    // command here.
    if (std::string problem = HistoryImportProblem(); !problem.empty()) {
        text = PrintableText(problem);
        return Outcome::usageError;
    }
    if (std::string problem = HistoryPortsProblem(); !problem.empty()) {
        text = PrintableText(problem);
        return Outcome::usageError;
    }
    // The station's function takes its ports from m_walked, not from m_global.ports. It starts out
    // as the ports named, in their order, and is set only after each check has passed.
    m_walked = m_global.ports;
    return Outcome::run;
}

// Describes how to call what was given: the forms of the command when one was recognised, else the
// general form and the command names. It reads what the last parse left in m_app, so it is meant
// for use after Parse, including one that failed.
std::string CommandLine::Usage() const {
    // A command of a command ("history import") is the command at hand.
    std::string given;
    // Each step goes one level deeper: for 'history import' the first pass adds "history" and the
    // second "import", which gives the key "history import".
    for (const CLI::App* command = GivenCommand(m_app); command != nullptr;
         command = GivenCommand(*command)) {
        given += (given.empty() ? "" : " ") + command->get_name();
    }
    const std::vector<std::string> forms = CommandForms(given);
    if (!forms.empty()) {
        return UsageLines(forms, kUsageColumns) + "'kelvane-cli " + given +
               " --help' describes its options\n";
    }
    std::string names;
    // An empty filter makes CLI11 return each registered command; the call without an argument
    // would return just those found on the command line.
    for (const CLI::App* command : m_app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + command->get_name();
    }
    return UsageLines({"kelvane-cli [--port NAME]... [--serial S] [--location L] [--trace FILE] "
                       "COMMAND [OPTIONS]"},
                      kUsageColumns) +
           "commands: " + names + "\n'kelvane-cli COMMAND --help' describes a command and its " +
           "options\n";
}

// Compares each port with the first, so naming one port twice is accepted while A and then B is
// refused. The comparison uses the values as ShortenPortArgument left them, so two spellings that
// shorten to one name count as one port.
std::string CommandLine::HistoryPortsProblem() const {
    if (!m_app.got_subcommand("history")) {
        return "";
    }
    // With no port given the range is empty and the lambda is never called, which is why front()
    // inside it needs no test of its own.
    const auto other =
        std::find_if(m_global.ports.begin(), m_global.ports.end(),
                     [this](const std::string& port) { return port != m_global.ports.front(); });
    if (other == m_global.ports.end()) {
        return "";
    }
    return "history reads the records of one --port at a time, not of '" + m_global.ports.front() +
           "' and '" + *other + "'";
}

// The functions stored for check and history leave their device argument unused: they work on
// files or a database. A new command that touches no port has to be added here.
bool CommandLine::WalksPorts() const {
    return !m_app.got_subcommand("check") && !m_app.got_subcommand("history");
}

// True for a station with --watch. In that case its stored function passes the filter along with
// the ports, so that it can be applied in each round.
bool CommandLine::FiltersEachRound() const {
    return m_app.got_subcommand("station") && m_stationOptions.watch;
}

// Each command has a flag of its own and one command is given at a time, so at most one of these
// is set. The JSON flag of history is not part of this answer.
bool CommandLine::WantsJson() const {
    return m_portsJson || m_doctorJson || m_probeJson || m_versionJson || m_downloadJson ||
           m_stationJson;
}

// Has to be asked before the trace file is opened, as opening it already destroys the old content.
// The refusal for a station does not look at whether a path was given, so the question makes sense
// only when there is one. When both problems apply, the one about the image is returned.
std::string CommandLine::TraceProblem() const {
    if (std::string problem = TraceOverImageProblem(m_global.tracePath, m_image);
        !problem.empty()) {
        return problem;
    }
    if (m_app.got_subcommand("station")) {
        return "station takes no --trace: its units would write one file at once; trace a "
               "unit with 'kelvane-cli --trace FILE --port P download IMAGE'";
    }
    return "";
}

void CommandLine::AddGlobalOptions() {
    // An option that fills a vector reads on over several values by default. Allowing one value
    // for each --port keeps it from taking a following word, such as the image's path in 'download
    // --port A IMAGE'. The transform replaces the typed value with its shortened form, and that
    // form is what later code sees.
    m_app
        .add_option("--port", m_global.ports,
                    "walk this port instead of the system's list (repeatable, in order); "
                    "history: the records of downloads on this port")
        ->type_name("NAME")
        ->allow_extra_args(false)
        ->transform(CLI::Validator(ShortenPortArgument, "", "port name"));
    // The filter set here serves two ends: history copies its fields into the query, and a watched
    // station takes it whole. The setter runs during parsing, before the command's function.
    m_app
        .add_option_function<std::string>(
            "--serial", [this](const std::string& serial) { m_global.filter.serial = serial; },
            "walk only the ports of the USB adapter with this serial number (as 'ports' shows "
            "it); history: the records of that unit")
        ->type_name("S")
        ->check(NamesSomething("--serial", "serial number"));
    m_app
        .add_option_function<std::string>(
            "--location",
            [this](const std::string& location) { m_global.filter.location = location; },
            "walk only the ports of the USB adapter in this socket: its bus and port path, as "
            "'ports' shows it after 'at' (1-1.4); history: the records of the unit there")
        ->type_name("L")
        ->check(NamesSomething("--location", "USB location"));
    // Just the path is stored here; no file is opened, which leaves TraceProblem time to refuse
    // it.
    m_app
        .add_option("--trace", m_global.tracePath,
                    "write every byte sent to and read from the device to FILE, with its time, "
                    "port and line speed")
        ->type_name("FILE");
}

// Registers a command whose callback does no more than choose it. CLI11 runs callbacks inside
// parse, before Parse has made its own checks, so doing the work there would act on a line that
// may yet be refused. The callback captures this, as do the option bindings to members, so the
// object must stay at its address once built.
CLI::App* CommandLine::AddCommand(const std::string& name, const std::string& description,
                                  Command run) {
    CLI::App* command = m_app.add_subcommand(name, description);
    command->callback([this, run = std::move(run)] { m_chosen = run; });
    return command;
}

void CommandLine::AddPorts() {
    CLI::App* ports = AddCommand(
        "ports",
        "the serial ports that discovery walks, in its order, with what the system knows of "
        "each: the USB adapter's maker, product, IDs, serial number and location, the driver",
        [this](CommApi& device) {
            const ReportFormat format = m_portsJson ? ReportFormat::json : ReportFormat::text;
            // The option is counted because m_listenSeconds holds a number whether or not --listen
            // was given, so the value cannot tell the two cases apart.
            if (m_app.get_subcommand("ports")->count("--listen") > 0) {
                // Adding a half before the cast rounds to the nearest millisecond: 0.0506 s gives
                // 50.6 + 0.5 = 51.1 and so 51, where cutting off would give 50. The largest
                // accepted value, 600 s, is 600000 and fits in 32 bits.
                const auto ms = static_cast<std::uint32_t>(m_listenSeconds * 1000 + 0.5);
                return RunListenCommand(device, ms, format, std::cout, std::cerr);
            }
            return RunPortsCommand(device, DescribeNativePort, NativePortExists, format, std::cout,
                                   std::cerr);
        });
    // Zero or one value lets --listen stand alone; CLI11 then uses the default string, so a bare
    // --listen means one second.
    ports
        ->add_option("--listen", m_listenSeconds,
                     "listen on every port at once for SECONDS (default 1) and say which carry "
                     "the device's beacon; writes nothing")
        ->type_name("[SECONDS]")
        ->expected(0, 1)
        ->default_str("1")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                double seconds = 0;
                // Both comparisons are false for a value that is not a number, so "nan" is refused
                // even if the cast accepts it, and infinity fails the upper limit.
                if (CLI::detail::lexical_cast(text, seconds) && seconds >= 0.05 && seconds <= 600) {
                    return "";
                }
                return "--listen takes the seconds to listen, from 0.05 to 600, not '" + text + "'";
            },
            ""));
    ports->add_flag("--json", m_portsJson,
                    "print one JSON object a port: port, skipped, missing, usb, vendor_id, "
                    "product_id, manufacturer, product, serial, location, driver, description, "
                    "latency_timer_ms (with --listen: port, beacon, other_bytes, skipped, "
                    "open_failure, message)");
}

// doctor, probe and version: what is wrong with a port, and what is on it.
void CommandLine::AddDiagnostics() {
    // AddCommand returns the new command, so its flag is chained onto it. The flag --json may be
    // registered once for each command because CLI11 keeps a command's options apart from those of
    // the others.
    AddCommand("doctor",
               "find what stops a port from working (access, a program holding it, the "
               "console, a slow adapter, a vanished port) and say how to fix it",
               [this](CommApi& device) {
                   // Named or picked ports replace the system's list, consoles and all;
                   // a console among them is noted as the plain doctor notes it.
                   return RunDoctorCommand(device, DescribeNativePort, NativeSerialConsoles(),
                                           m_doctorJson ? ReportFormat::json : ReportFormat::text,
                                           std::cout, PortsNamed());
               })
        ->add_flag("--json", m_doctorJson,
                   "print one JSON object a port and a result object instead");

    AddCommand("probe", "find the device by its beacon, wake it and greet it; prints its port",
               [this](CommApi& device) {
                   // The flag is read inside the function, when the command runs. A format worked
                   // out while registering would be fixed before any argument was parsed.
                   const ReportFormat format =
                       m_probeJson ? ReportFormat::json : ReportFormat::text;
                   return RunProbeCommand(device, format, PortsNamed(), std::cout, std::cerr);
               })
        ->add_flag("--json", m_probeJson,
                   "print one JSON result object: port, version, failed_step, message, ...");

    AddCommand("version",
               "read the firmware version the device runs, as the updater's dialog does when it "
               "opens",
               [this](CommApi& device) {
                   const ReportFormat format =
                       m_versionJson ? ReportFormat::json : ReportFormat::text;
                   // The device comes in as an argument instead of being held by the command line,
                   // so the grammar can be built and parsed before there is any device.
                   return RunVersionCommand(device, format, PortsNamed(), std::cout, std::cerr);
               })
        ->add_flag("--json", m_versionJson,
                   "print one JSON result object: port, version, failed_step, message, ...");
}

void CommandLine::AddDownload() {
    // The pointer is kept because the stored function has to ask later whether --history was
    // given.
    m_download = AddCommand(
        "download",
        "download IMAGE into the device as the updater's dialog does: read the device's "
        "version, choose IMAGE, press Start; progress on standard error, the dialog's "
        "messages and the device's new version on standard output; then check that the "
        "device reports the image's version",
        [this](CommApi& device) {
            // JSON wins over the terminal test. Without it, the bar is used when standard error is
            // a terminal, and separate lines when it goes to a file or a pipe.
            m_downloadOptions.style = m_downloadJson              ? DownloadView::Style::json
                                      : StandardErrorIsTerminal() ? DownloadView::Style::bar
                                                                  : DownloadView::Style::lines;
            // The option is worded as a refusal and the setting as a wish, so the value is turned
            // round here.
            m_downloadOptions.verify = !m_noVerify;
            m_downloadOptions.image = m_image;
            // Counting the option, instead of testing for an empty path, keeps apart a path that
            // was given and one that was not. The default itself is empty for a user without a
            // data folder.
            if (m_download->count("--history") == 0) {
                m_downloadOptions.history = DefaultHistoryPath();
            }
            m_downloadOptions.describe = DescribeNativePort;
            m_downloadOptions.portsNamed = PortsNamed();
            KeepRunningWhenOutputCloses();
            return RunDownloadCommand(device, m_downloadOptions, std::cout, std::cerr);
        });
    m_download->add_flag("--json", m_downloadJson,
                         "print one JSON object a line on standard output (progress, versions, "
                         "messages, the result) instead");
    m_download->add_flag("--no-verify", m_noVerify,
                         "do not compare the device's new version with the image's (for an "
                         "image whose trailer carries another number than its firmware reports)");
    // Bound straight to the options' field, so without --retries the field keeps its initial
    // value.
    m_download
        ->add_option("--retries", m_downloadOptions.retries,
                     "after a failed download, or one the device refused blocks in, press Start "
                     "again, up to N more times, 0 to 100")
        ->type_name("N")
        ->check(WholeNumberIn("--retries", 0, 100));
    // The default is only named in the help text and not set as the option's value; the function
    // above fills it in when the option's count is zero.
    m_download
        ->add_option("--history", m_downloadOptions.history,
                     "append the download's outcome as one JSON line to FILE (default: " +
                         DefaultHistoryText() + ")")
        ->type_name("FILE");
    m_download
        ->add_option("--sha256", m_downloadOptions.sha256,
                     "refuse IMAGE unless its SHA-256 is HEX (64 hex digits)")
        ->type_name("HEX")
        ->check(Sha256Digits("--sha256"));
    // The value is a digest and not a path: IMAGE still names the file. The digits are checked for
    // their form here, before the file is looked at. The option appears in the command's help but
    // not in the short form that CommandForms gives.
    m_download
        ->add_option("--private-copy", m_downloadOptions.privateCopySha256,
                     "IMAGE is a private copy already that no other program writes, with the "
                     "SHA-256 HEX (as 'station' hands each unit its copy): send it as it stands "
                     "once its digest is checked, without a copy of its own")
        ->type_name("HEX")
        ->check(Sha256Digits("--private-copy"));
    // download, station and check all write to m_image. They cannot collide, as one command is
    // accepted, and TraceProblem can look at the image without knowing which command took it.
    m_download->add_option("IMAGE", m_image, "the firmware image file to download")
        ->type_name("")
        ->required();
}

// Registers the station, which downloads into many units. Its function turns the flags into
// m_stationOptions in one place, then starts the station with the ports in m_walked. Its flags
// have members of their own, apart from those of download, so a setting for one command does not
// leak into the other.
void CommandLine::AddStation() {
    m_station = AddCommand(
        "station",
        "download IMAGE into many devices at once: the ports named (--port, --serial, "
        "--location) or else every port that carries the device's beacon; each unit goes "
        "through the download of 'download', in a process of its own, and one unit's failure "
        "never stops the others",
        [this](CommApi& device) {
            m_stationOptions.style = m_stationJson               ? StationStyle::json
                                     : StandardErrorIsTerminal() ? StationStyle::terminal
                                                                 : StationStyle::lines;
            // The text has already passed ServeAddressText, which uses the same parser, so an
            // address comes out here. Without --serve the field is left alone.
            if (m_station->count("--serve") > 0) {
                m_stationOptions.serve = ParseServeAddress(m_stationServe);
            }
            m_stationOptions.verify = !m_stationNoVerify;
            // Zero columns stands for rows printed whole, which is what --wide asks for; otherwise
            // the width comes from standard output, where the table goes.
            m_stationOptions.tableColumns = m_stationWide ? 0 : StandardOutputColumns();
            m_stationOptions.image = m_image;
            if (m_station->count("--history") == 0) {
                m_stationOptions.history = DefaultHistoryPath();
            }
            m_stationOptions.describe = DescribeNativePort;
            // A watch asks the filter again each round (it walks the ports named);
            // otherwise it was asked once.
            m_stationOptions.namedPorts = m_walked;
            if (m_stationOptions.watch) {
                m_stationOptions.filter = m_global.filter;
            }
            KeepRunningWhenOutputCloses();
            // Each unit runs 'download' in a process of its own, so the station needs the path of
            // this very program to start them.
            m_stationOptions.program = OwnProgramPath();
            return RunStationCommand(device, m_stationOptions, std::cout, std::cerr);
        });
    m_station->add_flag("--json", m_stationJson,
                        "print every unit's events as JSON lines with the unit's port and "
                        "serial, then a summary object, on standard output");
    m_station
        ->add_option("--serve", m_stationServe,
                     "while the station runs, serve a page that shows every unit live and can "
                     "stop the station, at [ADDR:]PORT (" +
                         std::to_string(kDefaultServePort) +
                         " is the usual port; ADDR is 127.0.0.1 unless named, and any other "
                         "address makes the page ask for the token printed with its address)")
        ->type_name("[ADDR:]PORT")
        ->check(ServeAddressText("--serve"));
    m_station->add_flag("--wide", m_stationWide,
                        "print the final table's rows whole on a terminal too, rather than cut "
                        "to its width");
    m_station->add_flag("--no-verify", m_stationNoVerify,
                        "do not compare each device's new version with the image's");
    m_station
        ->add_option("--retries", m_stationOptions.retries,
                     "after a unit's failed download, or one its device refused blocks in, press "
                     "Start again, up to N more times, 0 to 100")
        ->type_name("N")
        ->check(WholeNumberIn("--retries", 0, 100));
    // Zero is refused, since a station that may run no unit at once could never finish.
    m_station
        ->add_option("--jobs", m_stationOptions.jobs,
                     "download into at most N units at once, 1 to 1000 (default: all)")
        ->type_name("N")
        ->check(WholeNumberIn("--jobs", 1, 1000));
    // The option is kept in a variable so that --count can name it in needs() below.
    CLI::Option* watch = m_station->add_flag(
        "--watch", m_stationOptions.watch,
        "keep running: download into each unit as soon as its beacon appears on a free port, "
        "and after a unit has ended wait for it to go away before its port takes the next; "
        "until Ctrl-C or --count");
    // A count makes sense only for a station that keeps running, so CLI11 refuses --count without
    // --watch while parsing, and the stored function need not check the pair.
    m_station
        ->add_option("--count", m_stationOptions.count,
                     "with --watch: stop once N units have ended, 1 to 1000000")
        ->type_name("N")
        ->check(WholeNumberIn("--count", 1, 1000000))
        ->needs(watch);
    m_station
        ->add_option("--history", m_stationOptions.history,
                     "append each unit's outcome as one JSON line to FILE (default: " +
                         DefaultHistoryText() + ")")
        ->type_name("FILE");
    m_station
        ->add_option("--sha256", m_stationOptions.sha256,
                     "refuse IMAGE unless its SHA-256 is HEX (64 hex digits)")
        ->type_name("HEX")
        ->check(Sha256Digits("--sha256"));
    m_station->add_option("IMAGE", m_image, "the firmware image file to download")
        ->type_name("")
        ->required();
}

// The stored function wraps the image's path in a list of one, and IMAGE is required here, so
// RunCheckCommand's own refusal of another number of arguments is not met on this way in.
void CommandLine::AddCheck() {
    AddCommand("check",
               "check a firmware image file: its version, its blocks, what a download sends",
               [this](CommApi&) { return RunCheckCommand({m_image}, std::cout, std::cerr); })
        ->add_option("IMAGE", m_image, "the firmware image file to check")
        ->type_name("")
        ->required();
}

// Registers history with its options and, at the end, its own commands 'import' and 'sync'. One
// stored function serves all three: it looks first for the two commands, then for --path, and
// otherwise builds a query from the options and the global filter. The order matters, as each
// branch returns and the later ones would read settings that do not concern it.
void CommandLine::AddHistory() {
    m_history = AddCommand(
        "history",
        "the download history read back: one row a download, newest last (or each unit's "
        "last), with a summary of the results and the most frequent failed steps; --serial, "
        "--location and --port, before or after it, pick the records of a unit, a socket or a "
        "port",
        [this](CommApi&) {
            // Both pointers are set at the end of this method, after this lambda is made. That is
            // early enough, because it runs only after parsing, and it reads them through this.
            if (m_historyImport->parsed()) {
                return RunHistoryImportCommand(m_importFile,
                                               DatabaseOf(*m_historyImport, m_historyDatabase),
                                               std::cout, std::cerr);
            }
            if (m_historySync->parsed()) {
                return RunHistorySyncCommand(SyncFile(), DatabaseOf(*m_historySync, m_syncDatabase),
                                             std::cout, std::cerr);
            }
            // The default is filled in before --path is looked at, so that --path prints the file
            // that would really be read.
            if (m_history->count("--history") == 0) {
                m_historyOptions.path = DefaultHistoryPath();
            }
            if (m_historyPath) {
                return RunHistoryPathCommand(m_historyOptions.path, m_historyJson, std::cout);
            }
            // The environment's database serves a history that names no file.
            const char* const databaseFromEnvironment = std::getenv("KELVANE_HISTORY_DB");
            // A database named on the command line comes first. The environment is asked only when
            // neither option was given, so --history FILE reads the file even where the variable
            // is set. A variable that is set but empty counts as not set.
            if (m_history->count("--history-db") > 0) {
                m_historyOptions.database = m_historyReadDatabase;
            } else if (m_history->count("--history") == 0 && databaseFromEnvironment != nullptr &&
                       *databaseFromEnvironment != '\0') {
                m_historyOptions.database = databaseFromEnvironment;
            }
            // The order of the two flags does not matter, since --csv excludes --json at parsing.
            m_historyOptions.format = m_historyJson  ? HistoryOptions::Format::json
                                      : m_historyCsv ? HistoryOptions::Format::csv
                                                     : HistoryOptions::Format::table;
            m_historyOptions.columns = m_historyWide ? 0 : StandardOutputColumns();
            // One reading of the clock serves both ends of the span, so "today" means the same day
            // in each even if midnight passes in between.
            const std::time_t now = std::time(nullptr);
            m_historyOptions.query.since =
                m_historySince.empty() ? std::nullopt : LocalDayStart(m_historySince, now);
            // The limit is the start of the day after the one named, so that the whole of that day
            // lies before it: "today" gives the coming midnight. The result is dereferenced
            // without a test because the option's validator has already accepted the same text
            // through LocalDayStart.
            m_historyOptions.query.until =
                m_historyUntil.empty()
                    ? std::nullopt
                    : std::optional(NextLocalDayStart(*LocalDayStart(m_historyUntil, now)));
            m_historyOptions.span = HistorySpan(m_historySince, m_historyUntil);
            m_historyOptions.query.serial = m_global.filter.serial;
            m_historyOptions.query.location = m_global.filter.location;
            // Taking the first port is enough: HistoryPortsProblem has refused a line that names
            // two different ones.
            if (!m_global.ports.empty()) {
                m_historyOptions.query.port = m_global.ports.front();
            }
            return RunHistoryCommand(m_historyOptions, std::cout, std::cerr);
        });
    // Makes a validator for either date option, with the option's name in its refusal. The clock
    // is read when a value is checked, not when the option is registered.
    const auto dateCheck = [](const std::string& option) {
        return CLI::Validator(
            [option](const std::string& text) -> std::string {
                return LocalDayStart(text, std::time(nullptr))
                           ? ""
                           : option + " takes a date as YYYY-MM-DD, today or yesterday, not '" +
                                 text + "'";
            },
            "");
    };
    m_history
        ->add_option("--history", m_historyOptions.path,
                     "read FILE (default: the history 'download' and 'station' write, " +
                         DefaultHistoryPath() + ")")
        ->type_name("FILE");
    // The exclusion is looked up by name, so --history has to be registered before this option.
    // The pair is refused at parsing because the records can come from one place only.
    m_history
        ->add_option("--history-db", m_historyReadDatabase,
                     "read the shared history database instead of the file, with each record's "
                     "station host (else KELVANE_HISTORY_DB, unless --history names a file)")
        ->type_name("URL")
        ->excludes("--history");
    m_history
        ->add_option("--since", m_historySince,
                     "records of DATE and later (YYYY-MM-DD, today, yesterday)")
        ->type_name("DATE")
        ->check(dateCheck("--since"));
    m_history->add_option("--until", m_historyUntil, "records of DATE and earlier")
        ->type_name("DATE")
        ->check(dateCheck("--until"));
    // The values gather in a list and each is checked by itself. The accepted words come from
    // kHistoryResults, but the help and the refusal spell them out, so a new result word has to be
    // added to these texts too.
    m_history
        ->add_option("--result", m_historyOptions.query.results,
                     "records with this result: verified, unconfirmed, unverified, failed, "
                     "interrupted (repeatable)")
        ->type_name("RESULT")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                return std::find(kHistoryResults.begin(), kHistoryResults.end(), text) !=
                               kHistoryResults.end()
                           ? ""
                           : "--result takes verified, unconfirmed, unverified, failed or "
                             "interrupted, not '" +
                                 text + "'";
            },
            ""));
    m_history
        ->add_option("--image-sha256", m_historyOptions.query.imageSha256,
                     "records of the image with this SHA-256 (or its first hex digits)")
        ->type_name("HEX")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                // Unlike --sha256, which needs the full 64 digits, this takes the beginning of a
                // digest, as it picks records and does not vouch for a file.
                return IsDigestStart(text) ? ""
                                           : "--image-sha256 takes the hex digits of a SHA-256 "
                                             "(up to 64, or its first few), not '" +
                                                 text + "'";
            },
            ""));
    m_history->add_flag("--latest", m_historyOptions.latest,
                        "one row a unit (by USB serial, else location, else port): its last "
                        "record, with the version the unit last reported");
    // Kept in a variable for the exclusion below. --csv rules out --json, and --path rules out
    // --csv, while --path with --json stays allowed and prints the path as an object.
    CLI::Option* historyJsonFlag = m_history->add_flag(
        "--json", m_historyJson,
        "one JSON object a record, as stored, then a summary object (with --path: {\"path\"})");
    CLI::Option* historyCsvFlag =
        m_history
            ->add_flag("--csv", m_historyCsv, "a header and one row a record, for a spreadsheet")
            ->excludes(historyJsonFlag);
    m_history->add_flag("--wide", m_historyWide,
                        "print every row whole on a terminal too, instead of fitting the table "
                        "to its width");
    m_history
        ->add_flag("--path", m_historyPath, "print where the history is kept, and nothing else")
        ->excludes(historyCsvFlag);
    // The two commands hang below m_history, so it must exist before these calls.
    AddHistoryImport();
    AddHistorySync();
}

// Adds 'import' straight to history instead of through AddCommand, which would put it at the top
// level. It gets no callback, so the function chosen is that of history, which then sees that
// import was parsed.
void CommandLine::AddHistoryImport() {
    m_historyImport = m_history->add_subcommand(
        "import",
        "store every record of a history FILE in the shared history database that --history-db "
        "URL (else KELVANE_HISTORY_DB) names, each once however often the file is imported; "
        "prints how many were new");
    m_historyImport->add_option("FILE", m_importFile, "the history file to import")->required();
    // Has a member of its own, apart from the one behind history's --history-db, because the
    // option may stand before or after the word 'import'. DatabaseOf decides between the two.
    m_historyImport
        ->add_option("--history-db", m_historyDatabase,
                     "the PostgreSQL database: postgresql://USER@HOST:PORT/DBNAME or "
                     "'host=HOST dbname=DBNAME user=USER'; the password belongs in ~/.pgpass, "
                     "not here")
        ->type_name("URL");
}

// Adds 'sync' in the same way as 'import', without a callback. Its file and its database may each
// be named at either level, and SyncFile and DatabaseOf settle which value counts.
void CommandLine::AddHistorySync() {
    m_historySync = m_history->add_subcommand(
        "sync",
        "store the records of this computer's history file that the shared history database "
        "does not have yet, each once; a mark next to the file (FILE.synced) says how far it "
        "is stored, so only the lines after it are sent; prints how many were new");
    m_historySync
        ->add_option("--history", m_syncFile,
                     "the history file (default: the one 'download' and 'station' write, " +
                         DefaultHistoryText() + ")")
        ->type_name("FILE");
    m_historySync
        ->add_option("--history-db", m_syncDatabase,
                     "the PostgreSQL database, as for 'history import' (else KELVANE_HISTORY_DB)")
        ->type_name("URL");
}

// Refuses options of history that have no meaning for its two commands. They are still parsed
// without complaint when they stand before or after the command, because the fallthrough passes
// them up to history, so they have to be found here. For example, 'history --latest sync' is
// answered with "history sync takes --history-db and --history only, not --latest".
std::string CommandLine::HistoryImportProblem() const {
    const bool import = m_historyImport->parsed();
    if (!import && !m_historySync->parsed()) {
        return "";
    }
    for (const CLI::Option* option : m_history->get_options()) {
        // The database may be named before 'import' too, and the file before 'sync'.
        const std::string name = option->get_name();
        // --history-db passes for both commands, and --history for sync alone, as import takes its
        // file as a plain argument.
        if (option->count() > 0 && name != "--history-db" && (import || name != "--history")) {
            return import ? "history import takes FILE and --history-db only, not " + name
                          : "history sync takes --history-db and --history only, not " + name;
        }
    }
    return "";
}

// The nearest choice wins: the file named to sync itself, then one named to history, then the
// default path.
std::string CommandLine::SyncFile() const {
    if (m_historySync->count("--history") > 0) {
        return m_syncFile;
    }
    return m_history->count("--history") > 0 ? m_historyOptions.path : DefaultHistoryPath();
}

// Finds the database for import or sync: the value given to that command, then the one given to
// history, then the environment. The caller must pass the command together with the member its own
// option fills. An empty result means that none was named.
std::string CommandLine::DatabaseOf(const CLI::App& command, const std::string& given) const {
    if (command.count("--history-db") > 0) {
        return given;
    }
    if (m_history->count("--history-db") > 0) {
        return m_historyReadDatabase;
    }
    const char* const fromEnvironment = std::getenv("KELVANE_HISTORY_DB");
    // getenv returns null for a variable that is not set, and a std::string must not be built from
    // null, so that case becomes an empty text.
    return fromEnvironment == nullptr ? "" : fromEnvironment;
}
