// kelvane-cli download with standard error on a terminal, as a user runs it:
// the bar redrawn in place fits the terminal's width, and the lines after it
// start on lines of their own, also after Ctrl-C.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/cli_process.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/pseudo_terminal.h"
#include "tests/support/lines.h"

namespace {

using std::chrono::milliseconds;

// An image of whole blocks, one a test process (CTest runs tests side by side).
class BlocksImage {
  public:
    BlocksImage(int blocks, std::uint16_t version)
        : m_path(testing::TempDir() + "kelvane-terminal-" + std::to_string(getpid()) + ".bin") {
        std::string bytes(static_cast<std::size_t>(blocks) * 256 - 6, '\x5A');
        bytes += static_cast<char>(version & 0xFF);
        bytes += static_cast<char>(version >> 8);
        bytes += "ACFW";
        std::ofstream(m_path, std::ios::binary) << bytes;
    }
    ~BlocksImage() { std::remove(m_path.c_str()); }
    BlocksImage(const BlocksImage&) = delete;
    BlocksImage& operator=(const BlocksImage&) = delete;

    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

// The pieces each carriage return starts on a line: what stood on the screen
// after each redraw.
std::vector<std::string> Redraws(const std::string& line) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t cr = line.find('\r'); cr != std::string::npos; cr = line.find('\r', start)) {
        pieces.push_back(line.substr(start, cr - start));
        start = cr + 1;
    }
    pieces.push_back(line.substr(start));
    return pieces;
}

struct WidthCase {
    const char* name;
    int columns;
    bool graphic;  // whether the bar's graphic has room
};

// Shown by name where a case is listed or fails.
void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.name;
}

class CliTerminal : public testing::TestWithParam<WidthCase> {};

TEST_P(CliTerminal, TheBarFitsTheTerminalAndTheEndIsALineOfItsOwn) {
    const WidthCase& c = GetParam();
    EmulatorProcess device({"--pace"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const BlocksImage image(40, 103);
    PseudoTerminal terminal(c.columns);
    ASSERT_FALSE(terminal.Path().empty());
    CliProcess cli({"--port", device.Port(), "download", image.Path()}, terminal.Path());
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Out() << terminal.Text();

    const std::vector<std::string> lines = Lines(terminal.Text());
    int bars = 0;
    int barsWithRate = 0;  // and so with the time left
    for (const std::string& line : lines) {
        for (const std::string& shown : Redraws(line)) {
            // The last three columns stay free (for the terminal's "^C").
            EXPECT_LE(shown.size(), static_cast<std::size_t>(c.columns - 3)) << shown;
            if (shown.find(" blocks ") != std::string::npos &&
                shown.find('%') != std::string::npos) {
                ++bars;
                // Until the speed is measured the figures are shorter, and
                // the graphic may fit where the full line leaves it out.
                if (shown.find(" left") != std::string::npos) {
                    ++barsWithRate;
                    EXPECT_EQ(shown.front() == '[', c.graphic) << shown;
                }
            }
        }
    }
    EXPECT_GE(bars, 40) << terminal.Text();
    EXPECT_GE(barsWithRate, 1) << terminal.Text();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "download: done");
}

INSTANTIATE_TEST_SUITE_P(Widths, CliTerminal,
                         testing::Values(WidthCase{"Columns40", 40, false},
                                         WidthCase{"Columns120", 120, true}),
                         [](const testing::TestParamInfo<WidthCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(CliTerminalInterrupt, TheInterruptLineStartsALineOfItsOwn) {
    EmulatorProcess device({"--pace"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const BlocksImage image(200, 260);
    PseudoTerminal terminal(40);
    ASSERT_FALSE(terminal.Path().empty());
    CliProcess cli({"--port", device.Port(), "download", image.Path()}, terminal.Path());
    ASSERT_TRUE(cli.Started());

    // At the line's pace, 200 blocks take about 5 s; interrupt with the bar at 20 of them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (terminal.Text().find("20/200 blocks") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !cli.Wait(milliseconds(10))) {
    }
    ASSERT_NE(terminal.Text().find("20/200 blocks"), std::string::npos) << terminal.Text();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(milliseconds(2000)), 130) << cli.Out() << terminal.Text();

    const std::vector<std::string> lines = Lines(terminal.Text());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().rfind("kelvane-cli: interrupted", 0), 0u) << terminal.Text();
    // The bar's line ended before anything else was written.
    const std::vector<std::string>::const_iterator bar =
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.find("/200 blocks") != line.npos; });
    ASSERT_NE(bar, lines.end()) << terminal.Text();
    EXPECT_EQ(bar->find("kelvane-cli"), std::string::npos) << *bar;
}

}  // namespace
