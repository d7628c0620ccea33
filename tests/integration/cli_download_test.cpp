// kelvane-cli download against the emulator on a pseudo-terminal: the whole
// dialog over the real Linux backend, its output as a script reads it, and
// Ctrl-C in the middle of a download.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/cli_process.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/integration/stop_way.h"
#include "tests/integration/trace_file.h"
#include "tests/support/file_text.h"
#include "tests/support/lines.h"

namespace {

using std::chrono::milliseconds;

TEST(CliDownload, SmallImageEndsWithTheDevicesNewVersion) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    CliProcess cli({"--port", device.Port(), "download", image.Path()});
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Out() << cli.Err();
    EXPECT_EQ(Lines(cli.Out()),
              (std::vector<std::string>{"device version: 1.02", "image version: 1.03",
                                        "Success Download!", "device version: 1.03",
                                        "verified: the device now reports 1.03, the image's "
                                        "version"}))
        << cli.Err();
    // Standard error is a file here: progress lines, never a bar redrawn in place.
    const std::string err = cli.Err();
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    const std::vector<std::string> progress = Lines(err);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "download: finding the device");
    EXPECT_EQ(progress.back(), "download: done");

    // The download's line in the history of the user's data folder.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr) << "the tests run with a data folder of their own";
    std::ifstream history(std::string(data) + "/kelvane/history.jsonl");
    std::string line;
    std::string last;
    while (std::getline(history, line)) {
        last = line;
    }
    const nlohmann::json entry = nlohmann::json::parse(last, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << last;
    EXPECT_EQ(entry["port"], device.Port());
    EXPECT_EQ(entry["image"], image.Path());
    EXPECT_EQ(entry["result"], "verified");
    EXPECT_EQ(entry["version_after"], "1.03");

    // The history command reads the same file back.
    EXPECT_EQ(RunCli("history --path").out, std::string(data) + "/kelvane/history.jsonl\n");
    const CliRun latest = RunCli("history --latest --port " + device.Port(), CliOutput::stdoutOnly);
    EXPECT_EQ(latest.status, 0) << latest.out;
    const std::vector<std::string> rows = Lines(latest.out);
    ASSERT_EQ(rows.size(), 3u) << latest.out;
    EXPECT_NE(rows[1].find(" 1.02 -> 1.03 "), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find(" verified "), std::string::npos) << rows[1];
    EXPECT_EQ(rows[2].rfind("all records: 1 verified", 0), 0u) << rows[2];
}

TEST(CliDownload, JsonIsOneObjectALineOnStandardOutput) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    CliProcess cli({"download", "--json", image.Path(), "--port", device.Port()});
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Out() << cli.Err();
    EXPECT_EQ(cli.Err(), "");
    std::vector<std::string> shown;  // versions and messages, in order
    int progress = 0;
    for (const std::string& line : Lines(cli.Out())) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        if (event["event"] == "progress") {
            ++progress;
            EXPECT_EQ(event["blocks"], 8) << line;
        } else if (event["event"] == "message") {
            shown.push_back(event["text"]);
        } else if (event["event"] == "result") {
            EXPECT_EQ(event["ok"], true) << line;
            EXPECT_EQ(event["verified"], true) << line;
            EXPECT_EQ(event["port"], device.Port()) << line;
            EXPECT_EQ(event["version"], "1.03") << line;
            EXPECT_EQ(line, Lines(cli.Out()).back()) << "the result comes last";
        } else {
            shown.push_back(event["event"].get<std::string>() + " " +
                            event["version"].get<std::string>());
        }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"device_version 1.02", "image_version 1.03",
                                               "Success Download!", "device_version 1.03"}));
    EXPECT_GE(progress, 8);
}

// A paced unit that is swapped after its check (the station's bench set-up)
// answers that check in full, its "END" included, before it goes: the
// download is verified.
TEST(CliDownload, ASwappedUnitIsVerifiedBeforeItGoes) {
    EmulatorProcess device({"--pace", "--swap-after", "2"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    CliProcess cli({"--port", device.Port(), "download", image.Path()});
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Out() << cli.Err();
    ASSERT_FALSE(Lines(cli.Out()).empty());
    EXPECT_EQ(Lines(cli.Out()).back(), "verified: the device now reports 1.03, the image's version")
        << cli.Err();
}

TEST(CliDownload, RefusedBlocksFailTheDownload) {
    EmulatorProcess device({"--fault", "block-ack-nak,block=4"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    CliProcess cli({"--port", device.Port(), "download", image.Path()});
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(kRunLimit), 1) << cli.Out() << cli.Err();
    EXPECT_EQ(Lines(cli.Out()), (std::vector<std::string>{"device version: 1.02",
                                                          "image version: 1.03", "Fail Download!"}))
        << cli.Err();
    // The progress ends with the failure, and one line says what to do.
    const std::vector<std::string> progress = Lines(cli.Err());
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[progress.size() - 2], "download: failed");
    EXPECT_EQ(progress.back().rfind("kelvane-cli: the device on " + device.Port() +
                                        " refused block 4 of 8 5 times; this looks like line "
                                        "noise: check the cable",
                                    0),
              0u)
        << progress.back();
}

// A reader that goes away, as `download --json | head -c 100` does, does not
// stop the download: it ends, verified, and is recorded.
TEST(CliDownload, AReaderThatGoesAwayStopsNothing) {
    EmulatorProcess device({"--fault", "block-ack-late:100,from=3"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(16, 103);
    const std::string history =
        testing::TempDir() + "kelvane-reader-" + std::to_string(getpid()) + ".jsonl";
    std::remove(history.c_str());
    CliProcess cli(
        {"--port", device.Port(), "download", "--json", "--history", history, image.Path()},
        CliProcessOptions{"", "", true});
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.ReadOutputThenClose(100, milliseconds(20'000)).size(), 100u) << cli.Err();
    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Err();
    EXPECT_NE(FileText(history).find("\"result\":\"verified\""), std::string::npos)
        << FileText(history);
    EXPECT_NE(device.Output().find("holds 16 blocks, version 1.03"), std::string::npos)
        << device.Output();
    std::remove(history.c_str());
}

// Every way to stop closes the dialog: the job is cancelled and awaited and
// the port closed before the program ends, so that the line is free at once;
// the history says the download was interrupted, and the private copy of the
// image is gone.
class CliDownloadStop : public testing::TestWithParam<StopWay> {};

TEST_P(CliDownloadStop, StopsThePacedDownloadAndFreesThePort) {
    EmulatorProcess device({"--pace"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(200, 260);
    TraceFile trace;
    const std::string folder = testing::TempDir() + "kelvane-stop-" + std::to_string(getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/tmp");
    const std::string history = folder + "/history.jsonl";
    CliProcess cli({"--port", device.Port(), "--trace", trace.Path(), "download", "--history",
                    history, image.Path()},
                   CliProcessOptions{"", folder + "/tmp", false});
    ASSERT_TRUE(cli.Started());

    // At the line's pace, 200 blocks take about 5 s; stop a tenth in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cli.Err().find("download: 10%") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !cli.Wait(milliseconds(10))) {
    }
    ASSERT_NE(cli.Err().find("download: 10%"), std::string::npos) << cli.Out() << cli.Err();
    if (GetParam().toGroup) {
        cli.SignalGroup(GetParam().signal);
    } else {
        cli.Signal(GetParam().signal);
    }
    EXPECT_EQ(cli.Wait(milliseconds(2000)), 130) << cli.Out() << cli.Err();

    const std::vector<std::string> err = Lines(cli.Err());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(),
              "kelvane-cli: interrupted; the download was stopped and the port closed; the "
              "device may now hold an incomplete firmware: download the image again before you "
              "use the device");
    // The dialog was closing: no message box after the job ended.
    EXPECT_EQ(Lines(cli.Out()),
              (std::vector<std::string>{"device version: 1.02", "image version: 2.60"}));
    // Nothing went out after the port was closed.
    const std::vector<std::string> traced = Lines(trace.Text());
    ASSERT_FALSE(traced.empty());
    EXPECT_NE(traced.back().find(device.Port() + " "), std::string::npos) << traced.back();
    EXPECT_EQ(traced.back().substr(traced.back().size() - 5), "close") << traced.back();
    EXPECT_NE(FileText(history).find("\"result\":\"interrupted\""), std::string::npos)
        << FileText(history);
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/tmp"));
    std::filesystem::remove_all(folder);

    // The port is free and the device, back to waiting, still runs its old version.
    const CliRun version = RunCli("--port " + device.Port() + " version");
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_EQ(version.out, "1.02\n");
}

INSTANTIATE_TEST_SUITE_P(EveryWay, CliDownloadStop, EveryStopWay(), StopWayName);

// The other stages a stop can come in, each held open for the test to stop it
// there (the blocks are CliDownloadStop's, with every way to stop). Each ends
// as Ctrl-C does: 130, the port closed, the private copy gone, a record. A
// stop after the device's version was checked no longer changes the result:
// it is said and recorded as it was, and the program still ends with 130.
enum class StageHold {
    pendingFromStart,  // the stop came before the program could take it
    hostSpeaks,        // the start-up version query has begun: the host woke the device
    successShown,      // "Success Download!": the version check after the download runs
    historyLocked,     // another writer holds the history: the record waits
};

struct StopStage {
    const char* name;
    StageHold hold;
    StopWay way;
    // What holds the stage open: answers 50 ms late, half the host's 100 ms, a paced line.
    std::vector<std::string> emulator;
    const char* result;        // the record's
    const char* versionAfter;  // what the device runs afterwards
};

void PrintTo(const StopStage& stage, std::ostream* os) {
    *os << stage.name;
}

// Whether a process waits for the lock on the file at `path` that another holds.
bool SomeoneWaitsToLock(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) {
        return false;
    }
    const std::string inode = ":" + std::to_string(file.st_ino) + " ";
    for (const std::string& line : Lines(FileText("/proc/locks"))) {
        if (line.find(" -> FLOCK ") != std::string::npos && line.find(inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string StopStageName(const testing::TestParamInfo<StopStage>& info) {
    return info.param.name;
}

class CliDownloadStopAt : public testing::TestWithParam<StopStage> {};

TEST_P(CliDownloadStopAt, EndsAsCtrlCDoes) {
    const StopStage& stage = GetParam();
    const std::string folder = testing::TempDir() + "kelvane-stop-at-" + std::to_string(getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/tmp");
    const std::string received = folder + "/received.log";
    std::vector<std::string> emulator = stage.emulator;
    if (stage.hold == StageHold::hostSpeaks) {
        emulator.insert(emulator.end(), {"--log-received", received});
    }
    EmulatorProcess device(emulator);
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(40, 103);
    const std::string history = folder + "/history.jsonl";
    CliProcess cli(
        {"--port", device.Port(), "download", "--history", history, image.Path()},
        CliProcessOptions{"", folder + "/tmp", false,
                          stage.hold == StageHold::pendingFromStart ? stage.way.signal : 0});
    ASSERT_TRUE(cli.Started());
    const auto reached = [&cli](const std::function<bool()>& ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < deadline &&
               !cli.Wait(milliseconds(5))) {
        }
        return ready();
    };
    const auto stop = [&cli, &stage] {
        if (stage.way.toGroup) {
            cli.SignalGroup(stage.way.signal);
        } else {
            cli.Signal(stage.way.signal);
        }
    };
    const std::string verifiedLine = "verified: the device now reports 1.03, the image's version";
    switch (stage.hold) {
        case StageHold::pendingFromStart:
            break;
        case StageHold::hostSpeaks:
            ASSERT_TRUE(reached([&] { return !FileText(received).empty(); })) << cli.Err();
            stop();
            break;
        case StageHold::successShown:
            ASSERT_TRUE(reached([&] {
                return cli.Out().find("Success Download!\n") != std::string::npos;
            })) << cli.Err();
            stop();
            break;
        case StageHold::historyLocked: {
            // Taken once the blocks go out, after anything written to the history before.
            ASSERT_TRUE(reached([&] {
                return cli.Err().find("download: 10%") != std::string::npos;
            })) << cli.Err();
            const int held = open(history.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(held, 0);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
            // The dialog has ended and the result is said: the record waits for the lock.
            const bool waiting = reached([&] { return SomeoneWaitsToLock(history); });
            stop();
            close(held);
            ASSERT_TRUE(waiting) << cli.Out() << cli.Err();
            break;
        }
    }
    EXPECT_EQ(cli.Wait(milliseconds(5000)), 130) << cli.Out() << cli.Err();

    const std::vector<std::string> err = Lines(cli.Err());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("kelvane-cli: interrupted", 0), 0u) << cli.Err();
    const bool resultStands = std::string(stage.result) == "verified";
    EXPECT_EQ(!Lines(cli.Out()).empty() && Lines(cli.Out()).back() == verifiedLine, resultStands)
        << cli.Out();
    const std::vector<std::string> records = Lines(FileText(history));
    ASSERT_FALSE(records.empty());
    const nlohmann::json last = nlohmann::json::parse(records.back(), nullptr, false);
    EXPECT_EQ(last.value("result", ""), stage.result) << records.back();
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/tmp"));
    std::filesystem::remove_all(folder);

    // The port is free, and the device runs what the download left it. A late
    // answer the stop came before may still be due: a query may meet it, and fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    CliRun version = RunCli("--port " + device.Port() + " version");
    while (version.status != 0 && std::chrono::steady_clock::now() < deadline) {
        version = RunCli("--port " + device.Port() + " version");
    }
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_EQ(version.out, std::string(stage.versionAfter) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    EveryStage, CliDownloadStopAt,
    testing::Values(StopStage{"BeforeTheSnapshot",
                              StageHold::pendingFromStart,
                              {"Terminate", SIGTERM, false},
                              {},
                              "interrupted",
                              "1.02"},
                    // Paced, so that a stop that came late still finds the blocks going out.
                    StopStage{"StartUpQuery",
                              StageHold::hostSpeaks,
                              {"HangUp", SIGHUP, true},
                              {"--pace", "--fault", "dat-late:50,times=1", "--fault",
                               "version-late:50,times=1", "--fault", "echo-ack-late:50,times=1"},
                              "interrupted",
                              "1.02"},
                    StopStage{"VersionCheck",
                              StageHold::successShown,
                              {"CtrlC", SIGINT, true},
                              {"--fault", "dat-late:50,from=2,times=1", "--fault",
                               "version-late:50,from=2,times=1", "--fault",
                               "echo-ack-late:50,from=2,times=1"},
                              "interrupted",
                              "1.03"},
                    StopStage{"HistoryWrite",
                              StageHold::historyLocked,
                              {"Quit", SIGQUIT, true},
                              {"--pace"},
                              "verified",
                              "1.03"}),
    StopStageName);

// A host killed mid-download cannot clear its claim on the pseudo-terminal,
// which outlives it there: the emulator sees the host gone and clears it, so
// the next open does not find the port "in use by another program".
TEST(CliDownload, AKilledHostLeavesTheEmulatorsPortUsable) {
    EmulatorProcess device({"--pace"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(200, 260);
    CliProcess cli({"--port", device.Port(), "download", "--history", "", image.Path()});
    ASSERT_TRUE(cli.Started());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cli.Err().find("download: 10%") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !cli.Wait(milliseconds(10))) {
    }
    ASSERT_NE(cli.Err().find("download: 10%"), std::string::npos) << cli.Out() << cli.Err();
    cli.Signal(SIGKILL);
    cli.Wait(milliseconds(2000));

    // The emulator looks once the host has been silent for a second.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    CliRun version = RunCli("--port " + device.Port() + " version");
    while (version.status != 0 && std::chrono::steady_clock::now() < deadline) {
        version = RunCli("--port " + device.Port() + " version");
    }
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_EQ(version.out, "1.02\n");
}

}  // namespace
