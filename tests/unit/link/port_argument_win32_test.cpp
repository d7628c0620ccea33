// A port named on the command line, on Windows: the name is opened as
// "\\.\" + name, where a path would open a file or a pipe, so only a device's
// own name is taken.

#include "link/port_argument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PortArgument, APortIsADevicesNameWithNoPathInIt) {
    struct NameCase {
        std::string given;
        std::string problem;  // after "--port 'GIVEN"; empty when the name is taken as it is
    };
    const std::string path =
        "' is a path, not a port: name a port as the system lists it (ttyUSB0, /dev/ttyUSB0, "
        "pts/3, COM5; 'kelvane-cli ports' lists them)";
    const std::vector<NameCase> cases{
        {"COM5", ""},
        {"COM12", ""},
        {"C:\\tmp\\ab", path},
        {"C:ab", path},
        {"pipe\\x", path},
        {"..\\x", path},
        {"/tmp/ab", path},
        {"", "' names no port"},
        {"verylongportname",
         "' is too long: the updater walks port names of at most 9 characters (ttyUSB0, pts/3, "
         "COM5)"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.given);
        std::string name = c.given;
        const std::string problem = ShortenPortArgument(name);
        EXPECT_EQ(problem, c.problem.empty() ? "" : "--port '" + c.given + c.problem);
        if (c.problem.empty()) {
            EXPECT_EQ(name, c.given);
        }
    }
}

}  // namespace
