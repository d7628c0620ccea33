// kelvane-cli as a user runs it, against the emulator on a pseudo-terminal.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator_process.h"
#include "tests/support/last_line.h"

namespace {

struct CliRun {
    int status = -1;
    std::string out;
};

// Runs kelvane-cli with these arguments; standard error is folded into `out`
// after standard output so one string shows both.
CliRun RunCli(const std::string& args) {
    const std::string command = std::string(KV_CLI_PATH) + " " + args + " 2>&1";
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 256> chunk{};
    while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        run.out += chunk.data();
    }
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

TEST(CliProbe, FindsTheEmulatorByShortNameOrDevicePath) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    for (const std::string& name : {device.Port(), "/dev/" + device.Port()}) {
        const CliRun run = RunCli("--port " + name + " probe");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(LastLine(run.out), device.Port()) << run.out;
    }
}

TEST(CliProbe, WalksTheNamedPortsInOrder) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const CliRun ports = RunCli("--port nosuch0 --port " + device.Port() + " ports");
    EXPECT_EQ(ports.status, 0);
    EXPECT_EQ(ports.out, "nosuch0\n" + device.Port() + "\n");
    const CliRun probe = RunCli("--port nosuch0 --port " + device.Port() + " probe");
    EXPECT_EQ(probe.status, 0) << probe.out;
    EXPECT_EQ(LastLine(probe.out), device.Port());
}

TEST(CliProbe, SilentDeviceFailsWithOneLineNamingTheStep) {
    EmulatorProcess device({"--fault", "silent"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const CliRun run = RunCli("--port nosuch0 --port " + device.Port() + " probe");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("kelvane-cli: no device beacon on any of 2 ports", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("cannot open nosuch0 (No such file or directory)"), std::string::npos)
        << run.out;
}

TEST(CliProbe, UsageErrorsExitWithTwo) {
    for (const char* args :
         {"", "--port", "frobnicate", "ports extra", "--port ttyUSB0123456 probe"}) {
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.out.find("usage: kelvane-cli"), std::string::npos) << args;
    }
}

}  // namespace
