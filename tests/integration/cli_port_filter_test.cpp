// --serial and --location on the real Linux backend: a filter that leaves no
// port fails the command in one line (and a JSON result for scripts), before
// or after the command; check walks no port and ignores them; history takes
// them, and --port, as its filters, before or after the command. A port
// named twice is walked once.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/integration/cli_run.h"
#include "tests/integration/image_file.h"
#include "tests/support/lines.h"

namespace {

TEST(CliPortFilter, NoMatchingPortFailsInOneLineSayingWhatThePortsCarry) {
    for (const char* args : {"--port nosuch0 --port nosuch1 --serial A50285BI ports",
                             "ports --serial A50285BI --port nosuch0 --port nosuch1"}) {
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 1) << args;
        EXPECT_EQ(run.out,
                  "kelvane-cli: no port has the USB serial 'A50285BI' (no USB adapter among "
                  "nosuch0, nosuch1); run 'kelvane-cli ports' to see them\n")
            << args;
    }
}

TEST(CliPortFilter, JsonCommandsReportNoPortsAsTheirResult) {
    for (const char* command : {"probe --json", "version --json"}) {
        const CliRun run = RunCli(std::string("--port nosuch0 --location 1-1.4 ") + command,
                                  CliOutput::stdoutOnly);
        EXPECT_EQ(run.status, 1) << command;
        const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(result.is_object()) << run.out;
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["failed_step"], "no-ports");
        EXPECT_EQ(result["message"],
                  "no port is at the USB location '1-1.4' (no USB adapter among nosuch0); run "
                  "'kelvane-cli ports' to see them");
    }
}

// A port named twice, or by two names, is walked once, and the user is told.
TEST(CliPortFilter, APortNamedTwiceIsWalkedOnce) {
    const CliRun run =
        RunCli("--port nosuch0 --port nosuch1 --port /dev/nosuch0 --port nosuch0 ports --json");
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> walked;
    std::vector<std::string> said;
    for (const std::string& line : Lines(run.out)) {
        const nlohmann::json port = nlohmann::json::parse(line, nullptr, false);
        if (port.is_object()) {
            walked.push_back(port["port"]);
        } else {
            said.push_back(line);
        }
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"nosuch0", "nosuch1"})) << run.out;
    EXPECT_EQ(
        said,
        std::vector<std::string>{"kelvane-cli: note: nosuch0 is named 3 times; it is walked once"})
        << run.out;
}

TEST(CliPortFilter, CheckWalksNoPortAndIgnoresTheFilters) {
    const ImageFile image(2, 260);
    const CliRun run = RunCli("--serial A50285BI --location 1-9 check " + image.Path());
    EXPECT_EQ(run.status, 0) << run.out;
}

// The ports of the records `history --json` shows, in their order.
std::vector<std::string> PortsShown(const std::string& out) {
    std::vector<std::string> ports;
    for (const std::string& line : Lines(out)) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.contains("time")) {
            ports.push_back(record.value("port", ""));
        }
    }
    return ports;
}

TEST(CliPortFilter, HistoryFiltersTheSameWhereverTheOptionStands) {
    const std::string history =
        testing::TempDir() + "kelvane-filter-history-" + std::to_string(getpid()) + ".jsonl";
    std::ofstream(history)
        << R"({"time":"2026-12-16T10:41:07Z","port":"ttyUSB0","usb_serial":"AAA","location":"1-1","result":"verified"})"
           "\n"
        << R"({"time":"2026-12-16T10:42:07Z","port":"ttyUSB1","usb_serial":"BBB","location":"1-2","result":"failed"})"
           "\n"
        << R"({"time":"2026-12-16T10:43:07Z","port":"pts/7","result":"failed"})"
           "\n";
    struct FilterCase {
        std::string option;
        std::string port;  // of the one record it picks
    };
    const std::vector<FilterCase> cases{
        {"--serial AAA", "ttyUSB0"},   {"--location 1-2", "ttyUSB1"},
        {"--port ttyUSB1", "ttyUSB1"}, {"--port /dev/ttyUSB0", "ttyUSB0"},
        {"--port ./pts/7", "pts/7"},
    };
    for (const FilterCase& c : cases) {
        for (const std::string& args : {c.option + " history --json --history " + history,
                                        "history --json --history " + history + " " + c.option}) {
            SCOPED_TRACE(args);
            const CliRun run = RunCli(args, CliOutput::stdoutOnly);
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_EQ(PortsShown(run.out), std::vector<std::string>{c.port}) << run.out;
        }
    }
    std::remove(history.c_str());
}

}  // namespace
