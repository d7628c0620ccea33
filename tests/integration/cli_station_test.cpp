// kelvane-cli station against several emulators on pseudo-terminals: units
// that fail or need a retry beside ones that succeed, an image changed while
// the station runs, Ctrl-C stopping every unit, and a watch taking units as
// they come and go.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "station/station.h"
#include "platform/comm_api.h"
#include "tests/integration/blocks_sent.h"
#include "tests/integration/cli_process.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/integration/pseudo_terminal.h"
#include "tests/integration/stop_way.h"
#include "tests/support/file_text.h"
#include "tests/support/lines.h"

namespace {

using std::chrono::milliseconds;

// A folder of the test's own, for the history and the station's temporary files.
class TestFolder {
  public:
    TestFolder()
        : m_path(std::filesystem::path(testing::TempDir()) /
                 ("kelvane-station-test-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path / "tmp");
    }
    ~TestFolder() { std::filesystem::remove_all(m_path); }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::string Path(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : Lines(text)) {
        objects.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return objects;
}

// The history's end lines, one a download; the start line before each, with
// its id, is checked to be there.
std::vector<nlohmann::json> EndLines(const std::string& history) {
    std::vector<nlohmann::json> ends;
    std::set<std::string> started;
    for (const nlohmann::json& line : JsonLines(history)) {
        if (line["result"] == "started") {
            started.insert(line["id"].get<std::string>());
            continue;
        }
        EXPECT_TRUE(line["id"].is_string() && started.count(line["id"].get<std::string>()) == 1)
            << "an end with no start before it: " << line;
        ends.push_back(line);
    }
    return ends;
}

// The summary's entry of each unit, by its port.
std::map<std::string, nlohmann::json> UnitResults(const std::string& out) {
    std::map<std::string, nlohmann::json> results;
    const std::vector<nlohmann::json> events = JsonLines(out);
    if (events.empty() || !events.back().is_object() || events.back()["event"] != "summary") {
        return results;
    }
    for (const nlohmann::json& unit : events.back()["unit_results"]) {
        results[unit["port"].get<std::string>()] = unit;
    }
    return results;
}

std::vector<std::string> StationArgs(const std::vector<std::unique_ptr<EmulatorProcess>>& devices,
                                     std::vector<std::string> tail) {
    std::vector<std::string> args;
    for (const auto& device : devices) {
        args.push_back("--port");
        args.push_back(device->Port());
    }
    args.push_back("station");
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// The private folders (the station's, and its units' downloads') in a
// temporary folder, by name.
std::vector<std::string> PrivateFolders(const std::string& tmp) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kelvane-", 0) == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The process of the unit that downloads on `port`; 0 when none runs (a
// process ended but not yet awaited has no command line).
pid_t DownloadOn(const std::string& port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string cmdline = FileText((entry.path() / "cmdline").string());
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find("--port " + port + " download") != std::string::npos) {
            return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        }
    }
    return 0;
}

bool DownloadRunsOn(const std::string& port) {
    return DownloadOn(port) != 0;
}

// The emulator's account of the image it holds: "holds 8 blocks, version 1.03, crc32 ...".
std::string HeldImage(const EmulatorProcess& device) {
    for (const std::string& line : Lines(device.Output())) {
        if (line.rfind("holds ", 0) == 0) {
            return line;
        }
    }
    return "";
}

TEST(CliStation, OneUnitsFailureNeitherStopsNorSpoilsTheOthers) {
    const TestFolder folder;
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--fault", "block-ack-nak"}, {"--fault", "update-answer-wrong,times=1"}, {}}) {
        devices.push_back(std::make_unique<EmulatorProcess>(args));
        ASSERT_FALSE(devices.back()->Port().empty()) << devices.back()->Problem();
    }
    const ImageFile image(8, 103);
    const std::string history = folder.Path("history.jsonl");
    // The private copies go to a temporary folder where only a folder of
    // another program's (not named as this one names its own) may be left
    // afterwards: it shows that a leftover would be seen.
    const std::string stranger = "kelvane-download-left-by-another-program";
    std::filesystem::create_directory(folder.Path("tmp/" + stranger));
    CliProcess cli(
        StationArgs(devices, {"--json", "--retries", "1", "--history", history, image.Path()}),
        CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(kRunLimit), 1) << cli.Out() << cli.Err();
    EXPECT_EQ(PrivateFolders(folder.Path("tmp")), std::vector<std::string>{stranger});

    const std::map<std::string, nlohmann::json> units = UnitResults(cli.Out());
    ASSERT_EQ(units.size(), 4u) << cli.Out();
    const nlohmann::json& failing = units.at(devices[1]->Port());
    EXPECT_EQ(failing["result"], "failed");
    EXPECT_EQ(failing["failed_step"], "block-refused");
    EXPECT_EQ(failing["retries"], 1);
    EXPECT_NE(failing["message"].get<std::string>().find("refused block 1 of 8"), std::string::npos)
        << failing;
    const nlohmann::json& retried = units.at(devices[2]->Port());
    EXPECT_EQ(retried["result"], "verified") << retried;
    EXPECT_EQ(retried["retries"], 1);
    for (const std::size_t ok : {0u, 2u, 3u}) {
        const nlohmann::json& unit = units.at(devices[ok]->Port());
        EXPECT_EQ(unit["result"], "verified") << unit;
        EXPECT_EQ(unit["version_before"], "1.02");
        EXPECT_EQ(unit["version_after"], "1.03");
        EXPECT_EQ(HeldImage(*devices[ok]).rfind("holds 8 blocks, version 1.03", 0), 0u)
            << devices[ok]->Output();
    }
    // Every unit's events carry its port; the summary counts them.
    const std::vector<nlohmann::json> events = JsonLines(cli.Out());
    for (const nlohmann::json& event : events) {
        ASSERT_TRUE(event.is_object());
        if (event["event"] == "result") {
            EXPECT_TRUE(units.count(event["unit_port"].get<std::string>())) << event;
        }
    }
    EXPECT_EQ(events.back()["verified"], 3);
    EXPECT_EQ(events.back()["failed"], 1);
    EXPECT_EQ(events.back()["ok"], false);

    // One history line a unit, written by the station with the user's image.
    std::map<std::string, nlohmann::json> lines;
    for (const nlohmann::json& entry : EndLines(FileText(history))) {
        lines[entry["port"].get<std::string>()] = entry;
    }
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& [port, entry] : lines) {
        EXPECT_EQ(entry["image"], image.Path()) << entry;
        EXPECT_EQ(entry["image_sha256"].get<std::string>().size(), 64u) << entry;
        EXPECT_EQ(entry["result"], port == devices[1]->Port() ? "failed" : "verified") << entry;
    }
    EXPECT_EQ(lines.at(devices[1]->Port())["failed_step"], "block-refused");
    EXPECT_EQ(lines.at(devices[2]->Port())["retries"], 1);
}

// The image is read and checked before any unit is touched: one line that
// names the file and what is wrong with it, no unit, no history line. The
// named port does not exist, so a unit that was tried would fail otherwise.
TEST(CliStation, ABadImageIsRefusedBeforeAnyUnit) {
    const TestFolder folder;
    const ImageFile image(8, 103);
    const std::string directory = folder.Path("folder.bin");
    std::filesystem::create_directory(directory);
    const std::string fifo = folder.Path("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string notAnImage = folder.Path("zeros.bin");
    std::ofstream(notAnImage, std::ios::binary) << std::string(300, '\0');
    const std::string unreadable = folder.Path("unreadable.bin");
    std::ofstream(unreadable, std::ios::binary) << image.Bytes();
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    std::vector<Case> cases{
        {directory, 1,
         "kelvane-cli: cannot read the image '" + directory +
             "': it is not a regular file; name the image file itself"},
        {fifo, 1,
         "kelvane-cli: cannot read the image '" + fifo +
             "': it is not a regular file; name the image file itself"},
        {"/dev/null", 1,
         "kelvane-cli: cannot read the image '/dev/null': it is not a regular file; name the "
         "image file itself"},
        {folder.Path("missing.bin"), 1,
         "kelvane-cli: cannot read the image '" + folder.Path("missing.bin") +
             "': there is no such file; check the path"},
        // A name from outside (a glob, say) reaches the terminal printable.
        {"'" + folder.Path("evil\x1b[2J.bin") + "'", 1,
         "kelvane-cli: cannot read the image '" + folder.Path("evil?[2J.bin") +
             "': there is no such file; check the path"},
        {notAnImage, 1,
         "kelvane-cli: a download refuses '" + notAnImage +
             "': its last four bytes are not \"ACFW\"; choose another file"},
        {"--sha256 " + std::string(64, '0') + " " + image.Path(), 1,
         "kelvane-cli: the image '" + image.Path() + "' has the SHA-256 "},
        {"--sha256 12ab " + image.Path(), 2,
         "--sha256 takes the 64 hex digits of a SHA-256, not '12ab'"},
        {"--jobs 0 " + image.Path(), 2, "--jobs"},
    };
    // Permissions do not stop root.
    if (geteuid() != 0) {
        cases.push_back({unreadable, 1,
                         "kelvane-cli: cannot read the image '" + unreadable +
                             "': this user may not read it; check the file's permissions"});
    }
    const std::string history = folder.Path("history.jsonl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = RunCli("--port pts/999 station --history " + history + " " + c.args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        if (c.status == 1) {
            EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
        }
        EXPECT_FALSE(std::filesystem::exists(history));
    }
}

TEST(CliStation, EveryUnitGetsTheBytesReadAtTheStart) {
    const TestFolder folder;
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    // The first unit acknowledges each block from the third on 100 ms late (of
    // the host's 1000): about 4 s to change the file while it is mid-download.
    devices.push_back(std::make_unique<EmulatorProcess>(
        std::vector<std::string>{"--fault", "block-ack-late:100,from=3"}));
    devices.push_back(std::make_unique<EmulatorProcess>(std::vector<std::string>{}));
    for (const auto& device : devices) {
        ASSERT_FALSE(device->Port().empty()) << device->Problem();
    }
    const ImageFile image(40, 260);
    // One unit at a time: the second starts after the file has changed.
    CliProcess cli(StationArgs(devices, {"--json", "--jobs", "1", "--history",
                                         folder.Path("history.jsonl"), image.Path()}),
                   CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(cli.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!SentAtLeast(cli.Out(), 2) && std::chrono::steady_clock::now() < deadline &&
           !cli.Wait(milliseconds(10))) {
    }
    ASSERT_TRUE(SentAtLeast(cli.Out(), 2)) << cli.Out() << cli.Err();
    // The station's copy for the one unit running, which the unit sends as it
    // stands: the next unit's is made as it starts.
    std::size_t copies = 0;
    for (const auto& own : std::filesystem::directory_iterator(folder.Path("tmp"))) {
        if (own.path().filename().string().rfind("kelvane-station-", 0) != 0) {
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(own.path())) {
            copies += entry.is_regular_file() ? 1 : 0;
        }
    }
    EXPECT_EQ(copies, 1u);
    // Another image, written over the first one's file.
    std::ofstream(image.Path(), std::ios::binary | std::ios::trunc)
        << image.Bytes().substr(0, 3 * 256 - 6) << "\xe7\x03"
        << "ACFW";
    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Out() << cli.Err();
    const std::string first = HeldImage(*devices[0]);
    EXPECT_EQ(first.rfind("holds 40 blocks, version 2.60, crc32 ", 0), 0u) << first;
    EXPECT_EQ(HeldImage(*devices[1]), first);
}

// Units the version check did not confirm are said so in every view: not
// checked (--no-verify) is "unverified", never done or verified; a device
// that already ran the image's version is "unconfirmed". The table, its
// summary line, the JSON summary and the history say the same word, and the
// exit status follows them.
struct StationVerdictCase {
    const char* name;
    std::vector<std::string> versions;  // each emulator's version before the download
    std::vector<std::string> options;
    int status;
    std::vector<std::string> results;  // each unit's, in the order of the ports
    std::string summary;               // the line below the table
};

void PrintTo(const StationVerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class CliStationVerdict : public testing::TestWithParam<StationVerdictCase> {};

TEST_P(CliStationVerdict, EveryViewSaysTheSameWordAndTheExitFollows) {
    const StationVerdictCase& c = GetParam();
    const ImageFile image(8, 103);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "table");
        const TestFolder folder;
        std::vector<std::unique_ptr<EmulatorProcess>> devices;
        for (const std::string& version : c.versions) {
            devices.push_back(
                std::make_unique<EmulatorProcess>(std::vector<std::string>{"--version", version}));
            ASSERT_FALSE(devices.back()->Port().empty()) << devices.back()->Problem();
        }
        const std::string history = folder.Path("history.jsonl");
        std::vector<std::string> tail = c.options;
        if (json) {
            tail.push_back("--json");
        }
        tail.insert(tail.end(), {"--history", history, image.Path()});
        CliProcess cli(StationArgs(devices, tail),
                       CliProcessOptions{"", folder.Path("tmp"), false});
        ASSERT_TRUE(cli.Started());
        EXPECT_EQ(cli.Wait(kRunLimit), c.status) << cli.Out() << cli.Err();

        std::map<std::string, int> counts;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            ++counts[c.results[i]];
        }
        if (json) {
            const std::map<std::string, nlohmann::json> units = UnitResults(cli.Out());
            ASSERT_EQ(units.size(), devices.size()) << cli.Out();
            for (std::size_t i = 0; i < devices.size(); ++i) {
                EXPECT_EQ(units.at(devices[i]->Port())["result"], c.results[i]) << cli.Out();
            }
            const nlohmann::json summary = JsonLines(cli.Out()).back();
            for (const char* result : {"verified", "unconfirmed", "unverified", "failed"}) {
                EXPECT_EQ(summary[result], counts[result]) << result << ": " << summary;
            }
            EXPECT_EQ(summary["ok"], c.status == 0) << summary;
        } else {
            const std::vector<std::string> table = Lines(cli.Out());
            ASSERT_EQ(table.size(), devices.size() + 2) << cli.Out();
            for (std::size_t i = 0; i < devices.size(); ++i) {
                bool said = false;
                for (const std::string& row : table) {
                    said = said || (row.rfind(devices[i]->Port() + " ", 0) == 0 &&
                                    row.find(" " + c.results[i] + " ") != std::string::npos);
                }
                EXPECT_TRUE(said) << devices[i]->Port() << " " << c.results[i] << "\n" << cli.Out();
            }
            EXPECT_EQ(table.back(), c.summary) << cli.Out();
        }
        std::map<std::string, std::string> recorded;
        for (const nlohmann::json& entry : JsonLines(FileText(history))) {
            recorded[entry["port"].get<std::string>()] = entry["result"].get<std::string>();
        }
        ASSERT_EQ(recorded.size(), devices.size()) << FileText(history);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(recorded.at(devices[i]->Port()), c.results[i]) << FileText(history);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachVerdict, CliStationVerdict,
                         testing::Values(StationVerdictCase{"notChecked",
                                                            {"102", "102"},
                                                            {"--no-verify"},
                                                            0,
                                                            {"unverified", "unverified"},
                                                            "0 of 2 verified, 2 unverified"},
                                         StationVerdictCase{"alreadyRunningTheImagesVersion",
                                                            {"103", "102"},
                                                            {},
                                                            4,
                                                            {"unconfirmed", "verified"},
                                                            "1 of 2 verified, 1 unconfirmed"}),
                         [](const testing::TestParamInfo<StationVerdictCase>& param) {
                             return param.param.name;
                         });

// Two devices that acknowledge every block from the 21st on 200 ms late (of
// the host's 1000): with an image of kSlowImageBlocks both units stay between
// a tenth and a fifth of the way for about 4 s, however far apart they started.
std::vector<std::unique_ptr<EmulatorProcess>> SlowDevices() {
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    for (int i = 0; i < 2; ++i) {
        devices.push_back(std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--fault", "block-ack-late:200,from=21"}));
    }
    return devices;
}
constexpr int kSlowImageBlocks = 200;

// Waits until the station's lines show every unit a tenth of the way; false
// when that did not come within 20 s, or the station ended first.
bool AwaitEveryUnitSending(CliProcess& cli,
                           const std::vector<std::unique_ptr<EmulatorProcess>>& devices) {
    const auto sending = [&cli, &devices] {
        const std::vector<std::string> lines = Lines(cli.Err());
        for (const auto& device : devices) {
            bool found = false;
            for (const std::string& line : lines) {
                found = found || (line.rfind("station: " + device->Port() + " ", 0) == 0 &&
                                  line.find(" sending    10%") != std::string::npos);
            }
            if (!found) {
                return false;
            }
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sending() && std::chrono::steady_clock::now() < deadline &&
           !cli.Wait(milliseconds(10))) {
    }
    return sending();
}

// Each way a station is told to stop. The units have a process group of their
// own, so the station alone hears a terminal's signals and stops its units in
// order.
class CliStationStop : public testing::TestWithParam<StopWay> {};

TEST_P(CliStationStop, StopsEveryUnitRecordsItAndLeavesNothing) {
    const TestFolder folder;
    // Both units are mid-download when the stop comes.
    const std::vector<std::unique_ptr<EmulatorProcess>> devices = SlowDevices();
    for (const auto& device : devices) {
        ASSERT_FALSE(device->Port().empty()) << device->Problem();
    }
    const ImageFile image(kSlowImageBlocks, 260);
    const std::string history = folder.Path("history.jsonl");
    CliProcess cli(StationArgs(devices, {"--history", history, image.Path()}),
                   CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(AwaitEveryUnitSending(cli, devices)) << cli.Out() << cli.Err();
    if (GetParam().toGroup) {
        cli.SignalGroup(GetParam().signal);
    } else {
        cli.Signal(GetParam().signal);
    }
    EXPECT_EQ(cli.Wait(milliseconds(5000)), 130) << cli.Out() << cli.Err();

    // Said per unit, in the table and in the history.
    for (const auto& device : devices) {
        bool said = false;
        for (const std::string& line : Lines(cli.Out())) {
            said = said || (line.rfind(device->Port() + " ", 0) == 0 &&
                            line.find(" interrupted ") != std::string::npos);
        }
        EXPECT_TRUE(said) << cli.Out();
    }
    const std::vector<nlohmann::json> entries = EndLines(FileText(history));
    ASSERT_EQ(entries.size(), 2u);
    for (const nlohmann::json& entry : entries) {
        EXPECT_EQ(entry["result"], "interrupted") << entry;
    }
    EXPECT_EQ(Lines(cli.Err()).back().rfind("kelvane-cli: interrupted;", 0), 0u) << cli.Err();
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("tmp")));

    // Every child has ended and closed its port: each device answers again.
    for (const auto& device : devices) {
        const CliRun version = RunCli("--port " + device->Port() + " version");
        EXPECT_EQ(version.status, 0) << version.out;
        EXPECT_EQ(version.out, "1.02\n");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, CliStationStop, EveryStopWay(), StopWayName);

// A station killed outright (SIGKILL, a crash) cannot stop its units in
// order: they end with it, each as Ctrl-C ends it, so that none runs on
// unrecorded and the ports are free for the next station at once.
TEST(CliStation, UnitsEndWithAStationKilledOutright) {
    const TestFolder folder;
    const std::vector<std::unique_ptr<EmulatorProcess>> devices = SlowDevices();
    for (const auto& device : devices) {
        ASSERT_FALSE(device->Port().empty()) << device->Problem();
    }
    {
        const ImageFile image(kSlowImageBlocks, 260);
        CliProcess killed(StationArgs(devices, {"--history", "", image.Path()}),
                          CliProcessOptions{"", folder.Path("tmp"), false});
        ASSERT_TRUE(killed.Started());
        ASSERT_TRUE(AwaitEveryUnitSending(killed, devices)) << killed.Err();
        killed.Signal(SIGKILL);
        killed.Wait(kRunLimit);
    }
    const auto anyRuns = [&devices] {
        return std::any_of(devices.begin(), devices.end(),
                           [](const auto& device) { return DownloadRunsOn(device->Port()); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (anyRuns() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_FALSE(anyRuns()) << "a unit outlived its station by 10 s";
    // The station itself could not remove its private folder.
    EXPECT_EQ(PrivateFolders(folder.Path("tmp")).size(), 1u);

    // The next station opens both ports at once, and removes the folder left
    // behind, whose owner has gone.
    const ImageFile image(8, 103);
    CliProcess next(StationArgs(devices, {"--history", "", image.Path()}),
                    CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(next.Wait(kRunLimit), 0) << next.Out() << next.Err();
    EXPECT_EQ(PrivateFolders(folder.Path("tmp")), std::vector<std::string>{});
}

// A download killed outright leaves its private copy behind; the next run
// that makes a private folder removes it, since its owner has gone.
TEST(CliStation, ARunRemovesThePrivateFoldersOfProgramsKilledOutright) {
    const TestFolder folder;
    const std::vector<std::unique_ptr<EmulatorProcess>> devices = SlowDevices();
    ASSERT_FALSE(devices[0]->Port().empty()) << devices[0]->Problem();
    const ImageFile image(kSlowImageBlocks, 260);
    CliProcess killed(
        {"--port", devices[0]->Port(), "download", "--json", "--history", "", image.Path()},
        CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(killed.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!SentAtLeast(killed.Out(), 2) && std::chrono::steady_clock::now() < deadline &&
           !killed.Wait(milliseconds(10))) {
    }
    ASSERT_TRUE(SentAtLeast(killed.Out(), 2)) << killed.Err();
    killed.Signal(SIGKILL);
    killed.Wait(kRunLimit);
    const std::vector<std::string> left = PrivateFolders(folder.Path("tmp"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("kelvane-download-", 0), 0u) << left[0];

    // A station whose one unit fails at once: it made and removed a private folder of its own.
    CliProcess next({"--port", "nosuch0", "station", "--history", "", image.Path()},
                    CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(next.Wait(kRunLimit), 1) << next.Out() << next.Err();
    EXPECT_EQ(PrivateFolders(folder.Path("tmp")), std::vector<std::string>{});
}

// A port named twice, or by two names, is one unit: two units would fight over
// one port. So it is when watching too.
TEST(CliStation, APortNamedTwiceIsOneUnit) {
    const TestFolder folder;
    for (const std::vector<std::string>& watch :
         {std::vector<std::string>{}, std::vector<std::string>{"--watch", "--count", "1"}}) {
        SCOPED_TRACE(watch.empty() ? "station" : "station --watch");
        EmulatorProcess device({});
        ASSERT_FALSE(device.Port().empty()) << device.Problem();
        const ImageFile image(8, 103);
        const std::string history = folder.Path("history.jsonl");
        std::filesystem::remove(history);
        std::vector<std::string> args{
            "--port",  device.Port(), "--port",    "/dev/" + device.Port(),
            "station", "--json",      "--history", history};
        args.insert(args.end(), watch.begin(), watch.end());
        args.push_back(image.Path());
        CliProcess cli(args);
        ASSERT_TRUE(cli.Started());
        EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Out() << cli.Err();
        const std::vector<nlohmann::json> events = JsonLines(cli.Out());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["units"], 1) << events.back();
        EXPECT_EQ(events.back()["verified"], 1) << events.back();
        EXPECT_EQ(EndLines(FileText(history)).size(), 1u) << FileText(history);
        const std::vector<std::string> notes = Lines(cli.Err());
        EXPECT_EQ(std::count(
                      notes.begin(), notes.end(),
                      "kelvane-cli: note: " + device.Port() + " is named twice; it is walked once"),
                  1)
            << cli.Err();
    }
}

// A reader that goes away, as `station --json | head -c 300` does, stops no
// unit: the station stops writing there, and the units finish and are recorded.
TEST(CliStation, AReaderThatGoesAwayStopsNoUnit) {
    const TestFolder folder;
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    // Late ACKs keep both units busy for about 2 s after the reader has gone.
    for (int i = 0; i < 2; ++i) {
        devices.push_back(std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--fault", "block-ack-late:100,from=3"}));
        ASSERT_FALSE(devices.back()->Port().empty()) << devices.back()->Problem();
    }
    const ImageFile image(24, 103);
    const std::string history = folder.Path("history.jsonl");
    CliProcess cli(StationArgs(devices, {"--json", "--history", history, image.Path()}),
                   CliProcessOptions{"", folder.Path("tmp"), true});
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.ReadOutputThenClose(300, milliseconds(20'000)).size(), 300u) << cli.Err();
    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Err();
    const std::vector<nlohmann::json> entries = EndLines(FileText(history));
    ASSERT_EQ(entries.size(), 2u);
    for (const nlohmann::json& entry : entries) {
        EXPECT_EQ(entry["result"], "verified") << entry;
    }
    for (const auto& device : devices) {
        EXPECT_EQ(HeldImage(*device).rfind("holds 24 blocks, version 1.03, crc32 ", 0), 0u)
            << HeldImage(*device);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("tmp")));
}

// On a terminal each unit keeps one line, redrawn in place: the cursor goes
// back up over the units' lines, and no line is wider than the terminal, since
// a wrapped one would take two rows.
TEST(CliStation, OnATerminalEachUnitIsOneLineRedrawnInPlace) {
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    devices.push_back(std::make_unique<EmulatorProcess>(std::vector<std::string>{"--pace"}));
    devices.push_back(
        std::make_unique<EmulatorProcess>(std::vector<std::string>{"--fault", "block-ack-nak"}));
    for (const auto& device : devices) {
        ASSERT_FALSE(device->Port().empty()) << device->Problem();
    }
    const ImageFile image(8, 103);
    constexpr int kColumns = 40;
    PseudoTerminal terminal(kColumns);
    ASSERT_FALSE(terminal.Path().empty());
    CliProcess cli(StationArgs(devices, {"--history", "", image.Path()}), terminal.Path());
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(kRunLimit), 1) << cli.Out() << terminal.Text();

    const std::string up = "\x1b[2A";
    const std::string redraw = "\r\x1b[2K";
    std::vector<std::string> drawn;
    int ups = 0;
    for (std::string line : Lines(terminal.Text())) {
        if (line.rfind(up, 0) == 0) {
            ++ups;
            line.erase(0, up.size());
        }
        if (line.rfind(redraw, 0) == 0) {
            drawn.push_back(line.substr(redraw.size()));
            EXPECT_LT(drawn.back().size(), static_cast<std::size_t>(kColumns)) << drawn.back();
        }
    }
    ASSERT_GE(ups, 2) << terminal.Text();
    // Every drawing is both units' lines, in order.
    ASSERT_EQ(drawn.size(), 2u * (static_cast<std::size_t>(ups) + 1)) << terminal.Text();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i].rfind(devices[i % 2]->Port() + " ", 0), 0u) << drawn[i];
    }
    EXPECT_NE(drawn[drawn.size() - 2].find(" verified"), std::string::npos) << terminal.Text();
    EXPECT_NE(drawn.back().find(" failed"), std::string::npos) << terminal.Text();
}

// Two ports whose units are away for two seconds after each download: the watch
// takes each unit as it comes, and a port takes its next unit only after the
// one before went away.
TEST(CliStationWatch, TakesUnitsAsTheyComeUntilTheCount) {
    const TestFolder folder;
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    for (int i = 0; i < 2; ++i) {
        devices.push_back(
            std::make_unique<EmulatorProcess>(std::vector<std::string>{"--swap-after", "2"}));
        ASSERT_FALSE(devices.back()->Port().empty()) << devices.back()->Problem();
    }
    const ImageFile image(8, 103);
    const std::string history = folder.Path("history.jsonl");
    CliProcess cli(StationArgs(
        devices, {"--json", "--watch", "--count", "3", "--history", history, image.Path()}));
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Out() << cli.Err();

    const std::vector<nlohmann::json> entries = EndLines(FileText(history));
    ASSERT_EQ(entries.size(), 3u) << FileText(history);
    std::map<std::string, int> perPort;
    for (const nlohmann::json& entry : entries) {
        EXPECT_EQ(entry["result"], "verified") << entry;
        EXPECT_EQ(entry["version_before"], "1.02") << entry;
        ++perPort[entry["port"].get<std::string>()];
    }
    // One port served a unit, saw it go, and served the new one.
    std::set<int> counts;
    for (const auto& [port, count] : perPort) {
        counts.insert(count);
    }
    EXPECT_EQ(counts, (std::set<int>{1, 2})) << FileText(history);
    for (const auto& device : devices) {
        EXPECT_EQ(HeldImage(*device).rfind("holds 8 blocks, version 1.03", 0), 0u)
            << device->Output();
    }
    const std::vector<nlohmann::json> events = JsonLines(cli.Out());
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.front()["units"].is_null()) << events.front();
    EXPECT_EQ(events.back()["units"], 3) << events.back();
    EXPECT_EQ(events.back()["verified"], 3) << events.back();
    EXPECT_EQ(events.back()["ok"], true) << events.back();
}

// Ctrl-C while the watch only waits for units: no unit was cut short, so the
// watch ends as a station of the units it served, and leaves the port free.
TEST(CliStationWatch, InterruptWhileWaitingEndsWithTheServedUnits) {
    const TestFolder folder;
    EmulatorProcess device({"--swap-after", "2"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    const std::string history = folder.Path("history.jsonl");
    CliProcess cli(
        {"--port", device.Port(), "station", "--watch", "--history", history, image.Path()});
    ASSERT_TRUE(cli.Started());
    // The first unit served and gone: the watch waits for the next one.
    const auto waiting = [&] {
        return device.Output().find("unit away") != std::string::npos &&
               EndLines(FileText(history)).size() == 1;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waiting() && std::chrono::steady_clock::now() < deadline &&
           !cli.Wait(milliseconds(10))) {
    }
    ASSERT_TRUE(waiting()) << device.Output() << cli.Err();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(milliseconds(5000)), 0) << cli.Out() << cli.Err();
    EXPECT_EQ(Lines(cli.Err()).back(), "kelvane-cli: stopped watching; no unit was downloading")
        << cli.Err();
    EXPECT_NE(cli.Out().find("1 of 1 verified"), std::string::npos) << cli.Out();
    ASSERT_EQ(EndLines(FileText(history)).size(), 1u);
    EXPECT_FALSE(DownloadRunsOn(device.Port()));

    // The new unit comes back to a free port, and answers.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    CliRun version = RunCli("--port " + device.Port() + " version");
    while (version.status != 0 && std::chrono::steady_clock::now() < deadline) {
        version = RunCli("--port " + device.Port() + " version");
    }
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_EQ(version.out, "1.02\n");
}

// With --watch the adapter filter is asked each round: a port whose adapter
// matches only later (plugged in after the start, or back under another
// name) is served. Here the port's adapter shows the serial asked for from
// the fourth look on.
TEST(CliStationWatch, TheFilterIsAskedEachRound) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    int looks = 0;
    StationOptions options;
    options.image = image.Path();
    options.namedPorts = {device.Port()};
    options.filter.serial = "B";
    options.describe = [&looks](const std::string& port) {
        PortIdentity identity;
        identity.name = port;
        if (++looks > 3) {
            identity.serial = "B";
        }
        return identity;
    };
    options.program = KV_CLI_PATH;
    options.watch = true;
    options.count = 1;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunStationCommand(NativeCommApi(), options, out, err), 0) << out.str() << err.str();
    EXPECT_GT(looks, 3);
    EXPECT_NE(out.str().find("1 of 1 verified"), std::string::npos) << out.str();
}

// The station's own stages a stop can come in (its units' are the download's).
// A stop before any unit has started ends the station at once; one a unit
// does not heed (here it is held stopped) ends that unit after the grace
// time. Either way: 130, every unit that ran recorded, nothing left behind.
enum class StationHold {
    pendingFromStart,  // the stop came while the image was read or the ports listened to
    unitIgnoresStop,   // the unit is mid-download and does not heed the stop
};

struct StationStopStage {
    const char* name;
    StationHold hold;
    StopWay way;
};

void PrintTo(const StationStopStage& stage, std::ostream* os) {
    *os << stage.name;
}

std::string StationStopStageName(const testing::TestParamInfo<StationStopStage>& info) {
    return info.param.name;
}

class CliStationStopAt : public testing::TestWithParam<StationStopStage> {};

TEST_P(CliStationStopAt, EndsAsCtrlCDoes) {
    const StationStopStage& stage = GetParam();
    const TestFolder folder;
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    devices.push_back(std::make_unique<EmulatorProcess>(std::vector<std::string>{"--pace"}));
    ASSERT_FALSE(devices.back()->Port().empty()) << devices.back()->Problem();
    const ImageFile image(200, 260);
    const std::string history = folder.Path("history.jsonl");
    const bool pending = stage.hold == StationHold::pendingFromStart;
    CliProcess cli(
        StationArgs(devices, {"--history", history, image.Path()}),
        CliProcessOptions{"", folder.Path("tmp"), false, pending ? stage.way.signal : 0});
    ASSERT_TRUE(cli.Started());
    const auto started = std::chrono::steady_clock::now();
    if (stage.hold == StationHold::unitIgnoresStop) {
        const std::string& port = devices[0]->Port();
        const auto deadline = started + std::chrono::seconds(20);
        while (cli.Err().find("station: " + port + " ") == std::string::npos ||
               cli.Err().find(" sending ") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << cli.Err();
            ASSERT_FALSE(cli.Wait(milliseconds(10))) << cli.Err();
        }
        const pid_t unit = DownloadOn(port);
        ASSERT_NE(unit, 0);
        kill(unit, SIGSTOP);
        if (stage.way.toGroup) {
            cli.SignalGroup(stage.way.signal);
        } else {
            cli.Signal(stage.way.signal);
        }
    }
    EXPECT_EQ(cli.Wait(milliseconds(20'000)), 130) << cli.Out() << cli.Err();
    const std::vector<std::string> err = Lines(cli.Err());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("kelvane-cli: interrupted", 0), 0u) << cli.Err();
    const std::vector<nlohmann::json> records = EndLines(FileText(history));
    if (pending) {
        EXPECT_TRUE(records.empty()) << FileText(history);
    } else {
        // The unit heeded nothing for the station's 10 s of grace.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        bool said = false;
        for (const std::string& line : Lines(cli.Out())) {
            said = said || (line.rfind(devices[0]->Port() + " ", 0) == 0 &&
                            line.find(" interrupted ") != std::string::npos);
        }
        EXPECT_TRUE(said) << cli.Out();
        ASSERT_EQ(records.size(), 1u) << FileText(history);
        EXPECT_EQ(records[0]["result"], "interrupted") << records[0];
    }
    // The killed unit sent the station's copy, and made none of its own.
    EXPECT_EQ(PrivateFolders(folder.Path("tmp")), std::vector<std::string>());

    // The port is free again (the emulator clears a killed unit's claim on it
    // after a second), and the device still runs its old version.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    CliRun version = RunCli("--port " + devices[0]->Port() + " version");
    while (version.status != 0 && std::chrono::steady_clock::now() < deadline) {
        version = RunCli("--port " + devices[0]->Port() + " version");
    }
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_EQ(version.out, "1.02\n");
}

INSTANTIATE_TEST_SUITE_P(
    EveryStage, CliStationStopAt,
    testing::Values(
        StationStopStage{"BeforeAnyUnit", StationHold::pendingFromStart, {"Quit", SIGQUIT, true}},
        StationStopStage{"GraceKill", StationHold::unitIgnoresStop, {"Terminate", SIGTERM, false}}),
    StationStopStageName);

TEST(CliStationWatch, CountWithoutWatchIsAUsageError) {
    const ImageFile image(8, 103);
    const CliRun run = RunCli("--port pts/999 station --history '' --count 2 " + image.Path());
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("--watch"), std::string::npos) << run.out;
}

}  // namespace
