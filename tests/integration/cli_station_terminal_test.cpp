// kelvane-cli station as a user at a terminal sees it: the final table fits
// the terminal's width (a reason cut short ends in "..."), a pipe or --wide
// gets every row whole, and after a stop the units that never started say so
// in the live view as the summary counts them.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/reports/fit_columns.h"
#include "tests/integration/cli_process.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/integration/pseudo_terminal.h"
#include "tests/support/lines.h"

namespace {

using std::chrono::milliseconds;

std::vector<std::string> StationOnDevices(
    const std::vector<std::unique_ptr<EmulatorProcess>>& devices,
    const std::vector<std::string>& tail) {
    std::vector<std::string> args;
    for (const auto& device : devices) {
        args.insert(args.end(), {"--port", device->Port()});
    }
    args.push_back("station");
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// The table's row of the unit on `port`; empty when there is none.
std::string RowOf(const std::string& table, const std::string& port) {
    for (const std::string& line : Lines(table)) {
        if (line.rfind(port + " ", 0) == 0) {
            return line;
        }
    }
    return "";
}

struct TableCase {
    const char* name;
    bool terminal;  // standard output on an 80-column terminal, else a file
    bool wide;
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

class CliStationTable : public testing::TestWithParam<TableCase> {};

// A unit whose device refuses every block has a reason far wider than the
// terminal.
TEST_P(CliStationTable, FitsTheTerminalUnlessPipedOrWide) {
    const TableCase& c = GetParam();
    constexpr int kColumns = 80;
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    devices.push_back(std::make_unique<EmulatorProcess>(std::vector<std::string>{}));
    devices.push_back(
        std::make_unique<EmulatorProcess>(std::vector<std::string>{"--fault", "block-ack-nak"}));
    for (const auto& device : devices) {
        ASSERT_FALSE(device->Port().empty()) << device->Problem();
    }
    const ImageFile image(8, 103);
    PseudoTerminal terminal(kColumns);
    ASSERT_FALSE(terminal.Path().empty());
    std::vector<std::string> tail{"--history", ""};
    if (c.wide) {
        tail.push_back("--wide");
    }
    tail.push_back(image.Path());
    CliProcessOptions options;
    options.stdoutTerminal = c.terminal ? terminal.Path() : "";
    CliProcess cli(StationOnDevices(devices, tail), options);
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(kRunLimit), 1) << cli.Err();
    const std::string table = c.terminal ? terminal.Text() : cli.Out();

    const std::string failed = RowOf(table, devices[1]->Port());
    ASSERT_NE(failed.find(" failed "), std::string::npos) << table;
    EXPECT_NE(RowOf(table, devices[0]->Port()).find(" verified"), std::string::npos) << table;
    const bool fitted = c.terminal && !c.wide;
    if (fitted) {
        for (const std::string& line : Lines(table)) {
            EXPECT_LE(DisplayColumns(line), static_cast<std::size_t>(kColumns)) << line;
        }
        EXPECT_EQ(failed.substr(failed.size() - 3), "...") << failed;
        EXPECT_NE(failed.find("  the device on "), std::string::npos) << failed;
    } else {
        EXPECT_GT(DisplayColumns(failed), static_cast<std::size_t>(kColumns)) << failed;
        EXPECT_NE(failed.find("refused block 1 of 8"), std::string::npos) << failed;
        EXPECT_NE(failed.substr(failed.size() - 3), "...") << failed;
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliStationTable,
                         testing::Values(TableCase{"Terminal", true, false},
                                         TableCase{"TerminalWide", true, true},
                                         TableCase{"Pipe", false, false}),
                         [](const testing::TestParamInfo<TableCase>& param) {
                             return std::string(param.param.name);
                         });

// One unit at a time, stopped while the first downloads: the second never
// started, and the live view's last word on it is the summary's.
TEST(CliStationStopped, UnitsNeverStartedSayNotStartedInTheLiveView) {
    for (const bool terminalView : {true, false}) {
        SCOPED_TRACE(terminalView ? "terminal" : "lines");
        std::vector<std::unique_ptr<EmulatorProcess>> devices;
        for (int i = 0; i < 2; ++i) {
            // Late acknowledgements keep the first unit sending for seconds.
            devices.push_back(std::make_unique<EmulatorProcess>(
                std::vector<std::string>{"--fault", "block-ack-late:200,from=3"}));
            ASSERT_FALSE(devices.back()->Port().empty()) << devices.back()->Problem();
        }
        const ImageFile image(40, 103);
        PseudoTerminal terminal(120);
        ASSERT_FALSE(terminal.Path().empty());
        CliProcess cli(StationOnDevices(devices, {"--jobs", "1", "--history", "", image.Path()}),
                       terminalView ? terminal.Path() : "");
        ASSERT_TRUE(cli.Started());
        const auto view = [&] { return terminalView ? terminal.Text() : cli.Err(); };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (view().find(" sending ") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && !cli.Wait(milliseconds(10))) {
        }
        ASSERT_NE(view().find(" sending "), std::string::npos) << view();
        cli.Signal(SIGINT);
        EXPECT_EQ(cli.Wait(milliseconds(5000)), 130) << cli.Out() << view();

        // The last line the view drew of the second unit.
        const std::string& second = devices[1]->Port();
        const std::string text = view();
        const std::string start = terminalView ? "\r\x1b[2K" + second : "station: " + second;
        const std::size_t at = text.rfind(start);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string last = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(last.find(" not started"), std::string::npos) << last;
        EXPECT_NE(RowOf(cli.Out(), second).find(" not started"), std::string::npos) << cli.Out();
        EXPECT_NE(Lines(cli.Out()).back().find("1 not started"), std::string::npos) << cli.Out();
    }
}

}  // namespace
