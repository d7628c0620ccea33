// kelvane's command line: the ports it walks, and what it refuses.
#include "app/kelvane_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct OptionsCase {
    std::vector<std::string> arguments;
    std::vector<std::string> ports;
    bool version;
    bool help;
    std::string problem;  // its start; empty when the line is fine
};

TEST(KelvaneOptionsTest, ReadsThePortsInOrderAndRefusesWhatCannotBeWalked) {
    const OptionsCase cases[] = {
        {{}, {}, false, false, ""},
        {{"--port", "/dev/pts/3", "--port=ttyUSB0"}, {"pts/3", "ttyUSB0"}, false, false, ""},
        {{"--version"}, {}, true, false, ""},
        {{"--help"}, {}, false, true, ""},
        {{"--port"}, {}, false, false, "--port needs a port name"},
        {{"--port", "/dev/"}, {}, false, false, "--port '/dev/' names no port"},
        // Discovery keeps port names of at most 9 characters.
        {{"--port", "ttyUSB0123"}, {}, false, false, "--port 'ttyUSB0123' is too long"},
        {{"--port", "ttyUSB012"}, {"ttyUSB012"}, false, false, ""},
        {{"--ports", "x"}, {}, false, false, "unknown argument '--ports'"},
        {{"--bogus"}, {}, false, false, "unknown argument '--bogus'"},
        // Qt's own options are left to QApplication, with their values.
        {{"-platform", "offscreen", "--port", "pts/1", "-style=fusion", "-reverse"},
         {"pts/1"},
         false,
         false,
         ""},
        {{"-platform"}, {}, false, false, ""},
    };
    for (const OptionsCase& c : cases) {
        const KelvaneOptions options = ParseKelvaneOptions(c.arguments);
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.front());
        EXPECT_EQ(options.problem.rfind(c.problem, 0), 0u) << options.problem;
        EXPECT_EQ(options.problem.empty(), c.problem.empty()) << options.problem;
        if (c.problem.empty()) {
            EXPECT_EQ(options.ports, c.ports);
        }
        EXPECT_EQ(options.showVersion, c.version);
        EXPECT_EQ(options.showHelp, c.help);
    }
}

}  // namespace
