// What kelvane-cli finds out about ports over the real Linux backend: which
// carry the device's beacon (several emulators at once, some silent), and what
// doctor says of a port another program holds and of one the user may not open.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/integration/cli_run.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/integration/port_holder.h"
#include "tests/support/lines.h"

namespace {

// The port objects of a --json run, by port; the result object under "".
std::map<std::string, nlohmann::json> ObjectsByPort(const std::string& out) {
    std::map<std::string, nlohmann::json> objects;
    for (const std::string& line : Lines(out)) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_object()) {
            objects[object["event"] == "result" ? "" : object["port"].get<std::string>()] = object;
        }
    }
    return objects;
}

TEST(CliPorts, ListenFindsEveryBeaconAtOnceAndLeavesAHeldPortAlone) {
    EmulatorProcess first({});
    EmulatorProcess silent({"--fault", "silent"});
    EmulatorProcess second({});
    EmulatorProcess held({});
    for (const EmulatorProcess* device : {&first, &silent, &second, &held}) {
        ASSERT_FALSE(device->Port().empty()) << device->Problem();
    }
    const PortHolder holder(held.Port());
    const std::string ports = "--port " + first.Port() + " --port " + silent.Port() + " --port " +
                              second.Port() + " --port " + held.Port();

    const CliRun run = RunCli(ports + " ports --listen --json", CliOutput::stdoutOnly);
    EXPECT_EQ(run.status, 0) << run.out;
    std::map<std::string, nlohmann::json> objects = ObjectsByPort(run.out);
    EXPECT_EQ(objects[first.Port()]["beacon"], true) << run.out;
    EXPECT_EQ(objects[second.Port()]["beacon"], true) << run.out;
    EXPECT_EQ(objects[silent.Port()]["beacon"], false) << run.out;
    EXPECT_EQ(objects[held.Port()]["open_failure"], "in-use") << run.out;
    EXPECT_EQ(objects[""]["beacons"], 2) << run.out;

    // Nothing was written: the emulators still wait to be woken, and a download finds them.
    const CliRun version = RunCli("--port " + first.Port() + " version", CliOutput::stdoutOnly);
    EXPECT_EQ(version.status, 0) << version.out;

    const CliRun none = RunCli("--port " + silent.Port() + " ports --listen 0.2");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, silent.Port() +
                            "  no beacon\n"
                            "kelvane-cli: no device beacon on 1 port in 0.2 s; check that the "
                            "device is connected and powered, and waiting for an update\n");
}

// A listen that heard no beacon says why: a port that is not there, or that
// another program holds, is no silent device.
TEST(CliPorts, ListenSaysWhyItHeardNoBeacon) {
    EmulatorProcess silent({"--fault", "silent"});
    EmulatorProcess held({});
    ASSERT_FALSE(silent.Port().empty()) << silent.Problem();
    ASSERT_FALSE(held.Port().empty()) << held.Problem();
    const PortHolder holder(held.Port());
    struct Case {
        const char* name;
        std::string ports;
        std::string said;  // the last line
    };
    const Case cases[] = {
        {"missing", "--port ttyUSB99",
         "listened on no port: ttyUSB99 does not exist (any more); check the name, and that the "
         "adapter is plugged in"},
        {"held", "--port " + held.Port(),
         "listened on no port: " + held.Port() + " is in use by sleep (process " +
             std::to_string(holder.Pid()) + "); close that program, or choose another port"},
        {"missing and held", "--port ttyUSB99 --port " + held.Port(),
         "listened on no port: none of the 2 ports opened (each line above says why)"},
        {"silent and missing", "--port " + silent.Port() + " --port ttyUSB99",
         "no device beacon on 1 port in 0.2 s (and 1 port did not open: see above); check that "
         "the device is connected and powered, and waiting for an update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.ports + " ports --listen 0.2");
        EXPECT_EQ(run.status, 1) << run.out;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "kelvane-cli: " + c.said);
    }
}

TEST(CliPorts, DoctorNamesTheProgramThatHoldsAPort) {
    EmulatorProcess free({});
    EmulatorProcess held({});
    ASSERT_FALSE(free.Port().empty()) << free.Problem();
    ASSERT_FALSE(held.Port().empty()) << held.Problem();
    const PortHolder holder(held.Port());
    const CliRun run = RunCli("--port " + free.Port() + " --port " + held.Port() + " doctor");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, free.Port() + ": ok\n" + held.Port() + ":\n  problem: " + held.Port() +
                           " is in use by sleep (process " + std::to_string(holder.Pid()) +
                           "); close that program, or choose another port\n"
                           "kelvane-cli doctor: 1 problem found on 2 ports\n");
}

// kelvane-cli run as the unprivileged user 'nobody'; empty when the system cannot.
std::string RunAsNobody(const std::string& args, int& status) {
    const std::string command = "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                std::string(KV_CLI_PATH) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 256> chunk{};
    while (pipe != nullptr && fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        out += chunk.data();
    }
    const int raw = pipe == nullptr ? -1 : pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

TEST(CliPorts, DoctorTellsAUserWhoMayNotOpenAPortWhichGroupToJoin) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    int status = -1;
    if (RunAsNobody("--version", status).empty() || status != 0) {
        GTEST_SKIP() << "cannot run a program as 'nobody' here (setpriv)";
    }
    // The port as a USB adapter's comes: read and write for root and the group dialout.
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) {
        GTEST_SKIP() << "this system has no group 'dialout'";
    }
    const std::string path = "/dev/" + device.Port();
    ASSERT_EQ(chown(path.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    const std::string out = RunAsNobody("--port " + device.Port() + " doctor --json", status);
    EXPECT_EQ(status, 1) << out;
    std::map<std::string, nlohmann::json> objects = ObjectsByPort(out);
    const nlohmann::json& findings = objects[device.Port()]["findings"];
    ASSERT_EQ(findings.size(), 1u) << out;
    EXPECT_EQ(findings[0]["finding"], "permission-denied") << out;
    EXPECT_EQ(
        findings[0]["message"],
        device.Port() +
            ": permission denied; the port belongs to the group 'dialout': join it with 'sudo "
            "usermod -aG dialout $USER', then log out and in again")
        << out;
}

// Waits up to 10 s for the emulator to print `text`.
bool Printed(const EmulatorProcess& device, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        if (device.Output().find(text) != std::string::npos) {
            return true;
        }
        usleep(10'000);
    }
    return false;
}

// A bench's units come and go: the emulator takes a unit away once its
// download is checked, and a new one with the first version comes back.
TEST(CliPorts, ASwappingEmulatorLeavesAfterTheCheckAndComesBackAsANewUnit) {
    EmulatorProcess device({"--swap-after", "2"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(8, 103);
    const CliRun download =
        RunCli("--port " + device.Port() + " download --history '' " + image.Path());
    EXPECT_EQ(download.status, 0) << download.out;
    ASSERT_TRUE(Printed(device, "unit away for 2 s")) << device.Output();
    if (device.Output().find("new unit") == std::string::npos) {
        EXPECT_EQ(RunCli("--port " + device.Port() + " ports --listen 0.2").status, 1);
    }
    ASSERT_TRUE(Printed(device, "new unit, version 1.02")) << device.Output();
    const CliRun version = RunCli("--port " + device.Port() + " version", CliOutput::stdoutOnly);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "1.02\n");
}

}  // namespace
