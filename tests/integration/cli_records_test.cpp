// The history as the real program keeps it: a download's start goes in before
// the device hears a byte, a history that takes no line is refused before any
// device is touched, a station records its units' starts before it starts
// them and says when an end could not be written, and `history` reads a huge
// line in small memory.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "station/station.h"
#include "platform/comm_api.h"
#include "tests/integration/cli_process.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/integration/trace_file.h"
#include "tests/support/file_text.h"
#include "tests/support/lines.h"
#include "tests/support/record_id.h"

namespace {

using std::chrono::milliseconds;

class RecordsFolder {
  public:
    RecordsFolder()
        : m_path(std::filesystem::path(testing::TempDir()) /
                 ("kelvane-records-test-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~RecordsFolder() { std::filesystem::remove_all(m_path); }
    RecordsFolder(const RecordsFolder&) = delete;
    RecordsFolder& operator=(const RecordsFolder&) = delete;

    std::string Path(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

std::vector<nlohmann::json> JsonObjects(const std::string& text) {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : Lines(text)) {
        objects.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return objects;
}

// A history that takes no line (a full disk) stops the download with one line
// before any port is opened: the trace holds no port call.
TEST(CliRecords, ADownloadWhoseHistoryTakesNoLineLeavesTheDeviceUntouched) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    TraceFile trace;
    const CliRun run = RunCli("--port " + device.Port() + " --trace " + trace.Path() +
                              " download --history /dev/full " + image.Path());
    EXPECT_EQ(run.status, 1) << run.out;
    const std::vector<std::string> said = Lines(run.out);
    ASSERT_EQ(said.size(), 1u) << run.out;
    EXPECT_EQ(
        said[0].rfind("kelvane-cli: cannot add this download to the history '/dev/full': ", 0), 0u)
        << said[0];
    for (const std::string& line : Lines(trace.Text())) {
        EXPECT_EQ(line.rfind('#', 0), 0u) << "a port call: " << line;
    }
    const CliRun version = RunCli("--port " + device.Port() + " version");
    EXPECT_EQ(version.out, "1.02\n");
}

// A download killed outright writes no end: its start says that it began,
// and `history` shows it as interrupted, with no end recorded.
TEST(CliRecords, AKilledDownloadIsShownInterruptedWithNoEndRecorded) {
    EmulatorProcess device({"--pace"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(200, 260);
    const RecordsFolder folder;
    const std::string history = folder.Path("history.jsonl");
    CliProcess cli({"--port", device.Port(), "download", "--history", history, image.Path()});
    ASSERT_TRUE(cli.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cli.Err().find("download: 10%") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !cli.Wait(milliseconds(10))) {
    }
    ASSERT_NE(cli.Err().find("download: 10%"), std::string::npos) << cli.Out() << cli.Err();
    cli.Signal(SIGKILL);
    cli.Wait(milliseconds(2000));

    const std::vector<nlohmann::json> stored = JsonObjects(FileText(history));
    ASSERT_EQ(stored.size(), 1u) << FileText(history);
    EXPECT_EQ(stored[0]["result"], "started");
    EXPECT_TRUE(IsRecordId(stored[0]["id"])) << stored[0];
    const CliRun shown = RunCli("history --json --history " + history, CliOutput::stdoutOnly);
    EXPECT_EQ(shown.status, 0);
    const std::vector<nlohmann::json> lines = JsonObjects(shown.out);
    ASSERT_EQ(lines.size(), 2u) << shown.out;
    EXPECT_EQ(lines[0]["id"], stored[0]["id"]);
    EXPECT_EQ(lines[0]["result"], "interrupted");
    EXPECT_EQ(lines[0]["failed_step"], "no-end-recorded");
    EXPECT_EQ(lines[1]["results"], nlohmann::json({{"interrupted", 1}}));
}

// A shell script that serves a unit as kelvane-cli does, after `action`:
// what the station has written by the time it starts a unit is what the
// unit's download could still lose.
std::string UnitProgram(const RecordsFolder& folder, const std::string& action) {
    const std::string path = folder.Path("unit.sh");
    std::ofstream(path) << "#!/bin/sh\n" << action << "\nexec '" << KV_CLI_PATH << "' \"$@\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

struct StationRun {
    int status;
    std::string out;
    std::string err;
};

StationRun RunStation(const std::string& port, const std::string& image, const std::string& program,
                      const std::string& history, StationStyle style) {
    StationOptions options;
    options.image = image;
    options.namedPorts = {port};
    options.program = program;
    options.history = history;
    options.style = style;
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunStationCommand(NativeCommApi(), options, out, err);
    return {status, out.str(), err.str()};
}

// The station writes a unit's start before it starts the unit, and its end
// with the same id after.
TEST(CliRecords, AStationRecordsEachUnitsStartBeforeTheUnitRuns) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    const RecordsFolder folder;
    const std::string history = folder.Path("history.jsonl");
    const std::string seen = folder.Path("seen-by-the-unit.jsonl");
    const StationRun run = RunStation(device.Port(), image.Path(),
                                      UnitProgram(folder, "cp '" + history + "' '" + seen + "'"),
                                      history, StationStyle::json);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<nlohmann::json> before = JsonObjects(FileText(seen));
    ASSERT_EQ(before.size(), 1u) << FileText(seen);
    EXPECT_EQ(before[0]["result"], "started");
    EXPECT_EQ(before[0]["port"], device.Port());
    EXPECT_TRUE(IsRecordId(before[0]["id"])) << before[0];
    const std::vector<nlohmann::json> after = JsonObjects(FileText(history));
    ASSERT_EQ(after.size(), 2u) << FileText(history);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1]["id"], before[0]["id"]);
    EXPECT_EQ(after[1]["result"], "verified");
    EXPECT_EQ(JsonObjects(run.out).back()["records_lost"], 0);
}

// A history that takes no line stops the station before any unit runs.
TEST(CliRecords, AStationWhoseHistoryTakesNoLineStartsNoUnit) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    const RecordsFolder folder;
    const std::string ran = folder.Path("a-unit-ran");
    const StationRun run =
        RunStation(device.Port(), image.Path(), UnitProgram(folder, "touch '" + ran + "'"),
                   "/dev/full", StationStyle::lines);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(ran));
    const std::vector<std::string> err = Lines(run.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("kelvane-cli: cannot add the units to the history '/dev/full': ", 0),
              0u)
        << run.err;
    EXPECT_NE(err.back().find("--history ''"), std::string::npos) << err.back();
}

// The history stops taking lines while the unit runs (here it is replaced by
// a folder): the summary says so, in both forms, and the station ends 5.
TEST(CliRecords, AStationSaysWhichRecordsItLost) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    for (const StationStyle style : {StationStyle::lines, StationStyle::json}) {
        // A version the device does not run yet, so that the download is verified.
        const ImageFile image(8, style == StationStyle::lines ? 103 : 104);
        const RecordsFolder folder;
        const std::string history = folder.Path("history.jsonl");
        const StationRun run = RunStation(
            device.Port(), image.Path(),
            UnitProgram(folder, "rm '" + history + "' && mkdir '" + history + "'"), history, style);
        EXPECT_EQ(run.status, 5) << run.out << run.err;
        if (style == StationStyle::json) {
            const nlohmann::json summary = JsonObjects(run.out).back();
            EXPECT_EQ(summary["records_lost"], 1) << summary;
            EXPECT_EQ(summary["verified"], 1) << summary;
        } else {
            EXPECT_EQ(Lines(run.out).back(),
                      "1 unit's record could not be written to the history '" + history + "'")
                << run.out;
        }
    }
}

// 200 MB and no line end: read in the memory of any other history.
TEST(CliRecords, AHistoryWithAHugeLineIsReadInSmallMemory) {
    const RecordsFolder folder;
    const std::string history = folder.Path("history.jsonl");
    {
        std::ofstream file(history, std::ios::binary);
        file << R"({"time":"2026-12-16T09:41:07Z","result":"verified"})" << '\n';
    }
    // The rest reads as zeros, and takes no room on the disk.
    std::filesystem::resize_file(history, 200'000'000);
    const CliRun run = RunCli("history --history " + history, CliOutput::stdoutOnly);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.out).back(),
              "all records: 1 verified; 1 line that is not a record was left out")
        << run.out;
    rusage used{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &used), 0);
    EXPECT_LT(used.ru_maxrss, 100 * 1024) << "kB at most of any child";
}

}  // namespace
