// kelvane-cli history as a user reads it: on a terminal of 80 columns every
// row is one line that still says when, which unit, the versions and the
// result; a pipe, or --wide, gets every row whole, the failure's message and
// all.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/history/history.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/pseudo_terminal.h"
#include "tests/support/lines.h"

namespace {

// 2026-12-16 at noon UTC: the same day wherever the test runs.
constexpr std::time_t kNoon = 1'797'422'400;

// At over 80 characters this message alone overfills the terminal, so a row that carries it in
// full can only be a whole one.
const std::string kMessage =
    "the device refused block 12 five times: the line corrupts what it carries; check the "
    "cable, then download again";

// Builds one line of the history file: dump() without an indent puts the JSON object on a single
// line, and the caller adds the newline.
std::string Record(std::time_t finished, const std::string& serial, const std::string& after,
                   const std::string& result, bool failed) {
    HistoryEntry entry;
    entry.id = std::string(32, 'a');
    entry.finished = std::chrono::system_clock::from_time_t(finished);
    entry.host = "bench";
    entry.port = "ttyUSB0";
    entry.usbSerial = serial;
    entry.versionBefore = "1.02";
    // An empty string stands for no version after the download; the table shows it as "1.02 -> -".
    entry.versionAfter = after.empty() ? std::nullopt : std::optional(after);
    entry.image = "/srv/firmware/releases/qv7730-firmware-1.03-final.bin";
    entry.imageSha256 = std::string(64, 'e');
    entry.imageVersion = "1.03";
    entry.result = result;
    if (failed) {
        entry.failedStep = "block-refused";
        entry.failedBlock = 12;
        entry.failedMessage = kMessage;
    }
    entry.retries = 1;
    entry.durationSeconds = 9.2;
    return HistoryJson(entry).dump();
}

// Owns the history file for one test. Copying is deleted because a copy's destructor would remove
// the file while the other still needs it.
class HistoryOnDisk {
  public:
    // The process id keeps test processes that run side by side apart; two objects alive in one
    // process would share the path.
    HistoryOnDisk()
        : m_path(testing::TempDir() + "kelvane-history-table-" + std::to_string(getpid()) +
                 ".jsonl") {
        // The temporary stream closes at the end of the statement, so both records are on disk
        // before the command starts. The verified record comes first, and the test expects the
        // rows in that order.
        std::ofstream(m_path) << Record(kNoon, "A50285BI", "1.03", "verified", false) << '\n'
                              << Record(kNoon + 60, "FT4XKQ2ZBENCHUNIT7", "", "failed", true)
                              << '\n';
    }
    ~HistoryOnDisk() { std::remove(m_path.c_str()); }
    HistoryOnDisk(const HistoryOnDisk&) = delete;
    HistoryOnDisk& operator=(const HistoryOnDisk&) = delete;

    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

struct Shown {
    const char* name;
    // Appended directly to the command line, so a value that isn't empty starts with a space.
    std::string args;
    bool terminal;  // standard output on a terminal of 80 columns
    bool whole;     // every row whole
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shown.
void PrintTo(const Shown& c, std::ostream* os) {
    *os << c.name;
}

class CliHistoryTable : public testing::TestWithParam<Shown> {};

TEST_P(CliHistoryTable, RowsFitTheTerminalOrComeWhole) {
    const Shown& c = GetParam();
    const HistoryOnDisk history;
    const std::string args = "history --history " + history.Path() + c.args;
    std::string out;
    if (c.terminal) {
        PseudoTerminal terminal(80);
        // Stops here because an empty path would leave the redirection below without a target.
        ASSERT_FALSE(terminal.Path().empty());
        EXPECT_EQ(RunCli(args + " >" + terminal.Path(), CliOutput::stdoutOnly).status, 0);
        out = terminal.Text();
    } else {
        const CliRun run = RunCli(args, CliOutput::stdoutOnly);
        EXPECT_EQ(run.status, 0);
        out = run.out;
    }
    const std::vector<std::string> lines = Lines(out);
    // Has to be an ASSERT: the checks below index rows 1 and 2.
    ASSERT_EQ(lines.size(), 4u) << out;  // the header, two rows, the summary
    for (std::size_t row = 1; row <= 2; ++row) {
        SCOPED_TRACE(lines[row]);
        EXPECT_EQ(lines[row].find("2026-12-16 "), 0u);
        // Checks both directions: a fitted row has at most 80 bytes, and a whole one must exceed
        // 80, even the verified row that has no message.
        EXPECT_EQ(lines[row].size() <= 80, !c.whole);
    }
    for (const char* said : {"A50285BI", "1.02 -> 1.03", " verified"}) {
        EXPECT_NE(lines[1].find(said), std::string::npos) << said;
    }
    for (const char* said : {"1.02 -> -", " failed ", "block-refused, block 12"}) {
        EXPECT_NE(lines[2].find(said), std::string::npos) << said;
    }
    // The "block 12: " prefix ties the message to the failed step: a whole row reads
    // "block-refused, block 12: the device refused...", while a fitted one stops short of the full
    // message.
    EXPECT_EQ(lines[2].find("block 12: " + kMessage) != std::string::npos, c.whole);
    // This serial has 18 characters and must be shortened on the terminal, whereas the 8 of
    // A50285BI are expected in full everywhere.
    EXPECT_EQ(lines[2].find("FT4XKQ2ZBENCHUNIT7") != std::string::npos, c.whole);
    EXPECT_EQ(lines[2].find("qv7730-firmware-1.03-final.bin") != std::string::npos, c.whole);
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliHistoryTable,
                         testing::Values(Shown{"Terminal", "", true, false},
                                         Shown{"Pipe", "", false, true},
                                         Shown{"WideOnATerminal", " --wide", true, true}),
                         [](const testing::TestParamInfo<Shown>& param) {
                             // Becomes the suffix of the test's name, so each name must be unique
                             // and free of spaces.
                             return std::string(param.param.name);
                         });

// --path with --json says where the history is kept as JSON.
TEST(CliHistoryPath, AsJsonIsAnObject) {
    // The test creates no file at this path.
    const CliRun run =
        RunCli("history --history /srv/h.jsonl --path --json", CliOutput::stdoutOnly);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "{\"path\":\"/srv/h.jsonl\"}\n");
}

}  // namespace
