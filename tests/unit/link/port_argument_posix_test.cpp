// A port named on the command line, on Linux: the name is opened inside /dev,
// so it is resolved there (normalised, its links followed) before the check
// that it stays inside, on the real file system.

#include "link/port_argument.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kOutsideDev =
    "' is a file outside /dev, not a port: name a port as the system lists it (ttyUSB0, "
    "/dev/ttyUSB0, pts/3, COM5; 'kelvane-cli ports' lists them)";

struct NameCase {
    std::string given;
    std::string port;     // the name walked, when the name is taken
    std::string problem;  // the usage error after "--port 'GIVEN", when it is not
};

void ExpectShortened(const NameCase& c) {
    SCOPED_TRACE(c.given);
    std::string name = c.given;
    const std::string problem = ShortenPortArgument(name);
    if (c.problem.empty()) {
        EXPECT_EQ(problem, "");
        EXPECT_EQ(name, c.port);
    } else {
        EXPECT_EQ(problem, "--port '" + c.given + c.problem);
    }
}

TEST(PortArgument, ANameIsResolvedInsideDevBeforeItIsChecked) {
    const std::vector<NameCase> cases{
        {"ttyUSB0", "ttyUSB0", ""},
        {"/dev/ttyUSB0", "ttyUSB0", ""},
        {"./pts/3", "pts/3", ""},
        {"/dev//pts/./3", "pts/3", ""},
        {"shm/../null", "null", ""},
        {"/tmp/ab", "", kOutsideDev},
        {"../tmp/ab", "", kOutsideDev},
        {"pts/../../tmp/x", "", kOutsideDev},
        {"/dev/../tmp/x", "", kOutsideDev},
        {"/devices/x", "", kOutsideDev},
        {"/dev/", "", "' names no port"},
        {".", "", "' names no port"},
        {"verylongportname", "",
         "' is too long: the updater walks port names of at most 9 characters (ttyUSB0, pts/3, "
         "COM5)"},
    };
    for (const NameCase& c : cases) {
        ExpectShortened(c);
    }
}

// Anyone may make links in /dev/shm: one to a file elsewhere leads outside,
// one to a device names that device.
TEST(PortArgument, ALinkInDevIsFollowed) {
    const fs::path shm("/dev/shm");
    if (access(shm.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no /dev/shm to make links in";
    }
    const std::string pid = std::to_string(getpid());
    const fs::path target = fs::temp_directory_path() / ("kv-port-target-" + pid);
    std::ofstream(target) << "not a port";
    const fs::path outside = shm / ("kv-port-outside-" + pid);
    const fs::path device = shm / ("kv-port-null-" + pid);
    fs::create_symlink(target, outside);
    fs::create_symlink("/dev/null", device);

    ExpectShortened({outside.string(), "", kOutsideDev});
    ExpectShortened({"shm/" + outside.filename().string(), "", kOutsideDev});
    ExpectShortened({device.string(), "null", ""});

    fs::remove(outside);
    fs::remove(device);
    fs::remove(target);
}

// udev's names for a USB adapter are links to the port discovery lists.
TEST(PortArgument, AnAdaptersNameByIdIsItsPort) {
    std::error_code none;
    const fs::directory_iterator byId("/dev/serial/by-id", none);
    if (none || byId == fs::directory_iterator()) {
        GTEST_SKIP() << "no serial adapter is plugged in";
    }
    for (const fs::directory_entry& link : byId) {
        std::string name = link.path().string();
        EXPECT_EQ(ShortenPortArgument(name), "") << link.path();
        EXPECT_EQ(name, fs::canonical(link.path()).filename().string()) << link.path();
    }
}

}  // namespace
