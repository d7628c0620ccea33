// kelvane-cli's command line: every mistake is one line in the program's own
// words, then the usage of the command at hand (of every command only when
// none was given) in lines that fit a terminal, and where its help is; exit
// status 2. --version prints the version, as the emulator's does.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/reports/fit_columns.h"
#include "tests/integration/cli_run.h"
#include "tests/support/lines.h"

namespace {

// One wrong command line and the answer it must get. A new mistake needs just a new row in the
// table below, as the test body takes everything from here.
struct UsageCase {
    const char* name;
    // Written as typed at a shell, so '' stands for an empty argument, as in the EmptySerial case.
    const char* args;
    const char* problem;  // the first line, after "kelvane-cli: "
    // Two words for a subcommand, such as "history import"; its first word is then the one looked
    // for in the usage.
    const char* command;  // whose usage follows; empty for the usage of them all
};

// The commands looked for in a usage text. The usage of them all is checked against a list spelled
// out in the test, so a new command has to be added in both places.
const std::vector<std::string> kCommands{"ports",    "doctor",  "probe", "version",
                                         "download", "station", "check", "history"};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageCase; without it a failing case would be shown as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class CliUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, SaysTheProblemInOneLineThenTheUsageOfTheCommandAtHand) {
    const UsageCase& c = GetParam();
    const std::string command = c.command;
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 2) << run.out;
    const std::vector<std::string> lines = Lines(run.out);
    // Three lines are the least possible: problem, one line of usage, help. Six leave the usage at
    // most four. These are ASSERTs because the code below indexes the first two lines and takes
    // the last.
    ASSERT_GE(lines.size(), 3u) << run.out;
    ASSERT_LE(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0], std::string("kelvane-cli: ") + c.problem);
    EXPECT_EQ(lines[1].rfind("usage: kelvane-cli ", 0), 0u) << lines[1];
    std::string usage;
    // Leaves out the first and last lines: of five, it visits 1, 2 and 3. The limit of 80 columns
    // therefore holds for the usage but not for the problem line, which is longer in some cases.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_LE(DisplayColumns(lines[i]), 80u) << lines[i];
        // The spaces added at both ends let a command that begins or ends a line be found as "
        // name ". They also put at least two spaces between joined lines, so a phrase searched for
        // with single spaces must stand whole on one line.
        usage += " " + lines[i] + " ";
    }
    // Without a command at hand the usage has the placeholder COMMAND and lists the names, which
    // the loop further down would count as naming other commands; hence the early return.
    if (command.empty()) {
        EXPECT_NE(usage.find(" COMMAND "), std::string::npos) << run.out;
        EXPECT_NE(usage.find("ports, doctor, probe, version, download, station, check, history"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(lines.back(), "'kelvane-cli COMMAND --help' describes a command and its options");
        return;
    }
    // The command's own usage, which names no other command ("history import" is history's).
    for (const std::string& other : kCommands) {
        // Compares two truths: a name must be in the usage exactly when it is the command's own.
        // For "history import" the part before the space is "history"; for "ports" find gives npos
        // and substr keeps the whole word. The spaces around the name keep "--version" from
        // counting as the command version.
        EXPECT_EQ(usage.find(" " + other + " ") != std::string::npos,
                  other == command.substr(0, command.find(' ')))
            << other << ": " << run.out;
    }
    // The full command is used here, so a subcommand's line reads 'kelvane-cli history import
    // --help'.
    EXPECT_EQ(lines.back(), "'kelvane-cli " + command + " --help' describes its options");
}

// The last field shows which usage is chosen. A known command counts even after a bad option ("-x
// ports" gives ports), the first of two wins ("ports probe" gives ports), and an unknown word such
// as "flash" gives the usage of them all. Numbers are tried just past a limit: 101 where 100 is
// the most, 0 where 0.05 is the least. The span from today until yesterday is empty on whatever
// day the test runs.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, CliUsage,
    testing::Values(
        UsageCase{"NoCommand", "", "no command given; give one of the commands below", ""},
        UsageCase{"UnknownCommand", "flash fw.bin",
                  "unknown command 'flash'; kelvane-cli --help lists them", ""},
        UsageCase{"TwoCommands", "ports probe",
                  "give one command at a time, not 'ports' and 'probe'", "ports"},
        UsageCase{"ArgumentToACommandWithoutOne", "ports extra",
                  "ports takes no arguments, but was given 'extra'", "ports"},
        UsageCase{"SecondImage", "download a.bin b.bin",
                  "download takes one IMAGE, but was given 'b.bin' as well", "download"},
        UsageCase{"NoImageToDownload", "download --json",
                  "download needs IMAGE, the firmware image file to download", "download"},
        UsageCase{"NoImageToCheck", "check", "check needs IMAGE, the firmware image file to check",
                  "check"},
        UsageCase{"UnknownOptionBeforeTheCommand", "-x ports",
                  "unknown option '-x'; kelvane-cli --help lists them", "ports"},
        UsageCase{"UnknownOptionAfterTheCommand", "version --verbose",
                  "unknown option '--verbose'; kelvane-cli --help lists them", "version"},
        UsageCase{"OptionOfAnotherCommand", "check --json a.bin",
                  "check has no option '--json'; kelvane-cli --help lists them", "check"},
        UsageCase{"PortWithoutName", "probe --port", "--port needs a NAME after it", "probe"},
        UsageCase{"HistoryOfNoDay", "history --since 2026-13-01",
                  "--since takes a date as YYYY-MM-DD, today or yesterday, not '2026-13-01'",
                  "history"},
        UsageCase{
            "HistoryOfNoResult", "history --result ok",
            "--result takes verified, unconfirmed, unverified, failed or interrupted, not 'ok'",
            "history"},
        UsageCase{"HistoryAsJsonAndCsv", "history --json --csv",
                  "--csv cannot be given with --json; give one of them", "history"},
        UsageCase{"HistoryOfAnImageByNoDigest", "history --image-sha256 xyz",
                  "--image-sha256 takes the hex digits of a SHA-256 (up to 64, or its first "
                  "few), not 'xyz'",
                  "history"},
        UsageCase{"HistoryOfAnEmptySpan", "history --since today --until yesterday",
                  "--since today is after --until yesterday, so no day is in the span; give "
                  "--since a day on or before the --until day",
                  "history"},
        UsageCase{"HistoryPathAsCsv", "history --path --csv",
                  "--path cannot be given with --csv; give one of them", "history"},
        UsageCase{"TraceWithoutFile", "--trace", "--trace needs a FILE after it", ""},
        UsageCase{"TraceTwice", "--trace a.txt --trace b.txt ports",
                  "--trace is given more than once; give it once", "ports"},
        UsageCase{"CommandOptionTwice", "download --retries 1 --retries 2 a.bin",
                  "--retries is given more than once; give it once", "download"},
        UsageCase{"CommandOptionWithoutValue", "download a.bin --retries",
                  "--retries needs an N after it", "download"},
        UsageCase{"CommandNumberNotANumber", "station --jobs x a.bin",
                  "--jobs takes a whole number from 1 to 1000, not 'x'", "station"},
        UsageCase{"CommandNumberOutOfRange", "download --retries 101 a.bin",
                  "--retries takes a whole number from 0 to 100, not '101'", "download"},
        UsageCase{"DownloadDigestNotHex", "download --sha256 12ab a.bin",
                  "--sha256 takes the 64 hex digits of a SHA-256, not '12ab'", "download"},
        UsageCase{"FlagWithAValue", "probe --json=pretty", "--json takes no value", "probe"},
        UsageCase{"ListenForNoTime", "ports --listen 0",
                  "--listen takes the seconds to listen, from 0.05 to 600, not '0'", "ports"},
        UsageCase{"EmptyPortName", "--port /dev/ probe", "--port '/dev/' names no port", "probe"},
        UsageCase{"FileOutsideDev", "--port /etc/passwd probe",
                  "--port '/etc/passwd' is a file outside /dev, not a port: name a port as the "
                  "system lists it (ttyUSB0, /dev/ttyUSB0, pts/3, COM5; 'kelvane-cli ports' lists "
                  "them)",
                  "probe"},
        UsageCase{"FileOutsideDevByItsParent", "--port ../tmp/ab probe",
                  "--port '../tmp/ab' is a file outside /dev, not a port: name a port as the "
                  "system lists it (ttyUSB0, /dev/ttyUSB0, pts/3, COM5; 'kelvane-cli ports' lists "
                  "them)",
                  "probe"},
        UsageCase{"ImportOfNoFile", "history import",
                  "history import needs FILE, the history file to import", "history import"},
        UsageCase{"ImportOfTwoFiles", "history import a.jsonl b.jsonl",
                  "history import takes one FILE, but was given 'b.jsonl' as well",
                  "history import"},
        UsageCase{"ImportAsJson", "history --json import a.jsonl",
                  "history import takes FILE and --history-db only, not --json", "history import"},
        UsageCase{"SyncAsJson", "history --json sync",
                  "history sync takes --history-db and --history only, not --json", "history sync"},
        UsageCase{"SyncOfAFile", "history sync a.jsonl",
                  "history sync takes no arguments, but was given 'a.jsonl'", "history sync"},
        UsageCase{"HistoryOfTwoPorts", "--port ttyUSB0 history --port /dev/ttyUSB1",
                  "history reads the records of one --port at a time, not of 'ttyUSB0' and "
                  "'ttyUSB1'",
                  "history"},
        UsageCase{"EmptySerial", "--serial '' ports", "--serial '' names no serial number",
                  "ports"},
        UsageCase{"EmptyLocation", "version --location ''", "--location '' names no USB location",
                  "version"},
        UsageCase{"SerialTwice", "--serial A --serial B ports",
                  "--serial is given more than once; give it once", "ports"},
        UsageCase{"PortNameTooLong", "--port verylongportname ports",
                  "--port 'verylongportname' is too long: the updater walks port names of at "
                  "most 9 characters (ttyUSB0, pts/3, COM5)",
                  "ports"}));

// The flag must work alone and also after the command of the same name. The expected text is built
// by joining adjacent literals, so KV_PROJECT_VERSION has to be defined as a quoted string.
TEST(CliVersionFlag, PrintsTheProgramsVersion) {
    for (const char* args : {"--version", "version --version"}) {
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0) << args;
        EXPECT_EQ(run.out, "kelvane-cli " KV_PROJECT_VERSION "\n") << args;
    }
    EXPECT_NE(RunCli("--help").out.find("--version"), std::string::npos);
}

// The emulator's "--version V" sets the device's version; without V, as the
// last argument, it is the program's.
TEST(EmulatorVersionFlag, PrintsTheProgramsVersionOnlyWithoutAValue) {
    // In both rows --version is the last argument, so an option before it must not change the
    // answer.
    for (const char* args : {"--version", "--pace --version"}) {
        const CliRun run = RunProgram(KV_SIM_PATH, args);
        EXPECT_EQ(run.status, 0) << args;
        EXPECT_EQ(run.out, "qv7730-sim " KV_PROJECT_VERSION "\n") << args;
    }
    // Here 257 is taken as the flag's value, so the program reads on and obeys --help: the output
    // opens with the usage, not with the program's version.
    const CliRun help = RunProgram(KV_SIM_PATH, "--version 257 --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: qv7730-sim ", 0), 0u) << help.out;
    // Followed by another option, --version is neither last nor given a value, and must end as a
    // usage error.
    EXPECT_EQ(RunProgram(KV_SIM_PATH, "--version --pace").status, 2);
}

}  // namespace
