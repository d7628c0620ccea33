// kelvane-cli as a user runs it, against the emulator on a pseudo-terminal.

#include <gtest/gtest.h>

#include <string>

#include "emulator_process.h"
#include "tests/integration/cli_run.h"
#include "tests/support/last_line.h"

namespace {

// Each test starts kelvane-cli through RunCli and checks its exit status and the text it printed,
// with standard error folded in. Tests that need a device start an EmulatorProcess first and stop
// at once if it has no port, because the command line is built from that port's name. The usage
// test needs no device.
TEST(CliProbe, FindsTheEmulatorByShortNameOrDevicePath) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    for (const std::string& name : {device.Port(), "/dev/" + device.Port()}) {
        const CliRun run = RunCli("--port " + name + " probe");
        EXPECT_EQ(run.status, 0) << run.out;
        // Other lines may come first, so only the last one is compared. Given "/dev/" plus the
        // name, probe must still answer with the short name.
        EXPECT_EQ(LastLine(run.out), device.Port()) << run.out;
    }
}

TEST(CliProbe, WalksTheNamedPortsInOrder) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const CliRun ports = RunCli("--port nosuch0 --port " + device.Port() + " ports");
    EXPECT_EQ(ports.status, 0);
    // A name with no port behind it is listed in its place, marked.
    EXPECT_EQ(ports.out,
              "nosuch0  (missing: the system has no such port; check the name, and that the "
              "adapter is plugged in)\n" +
                  device.Port() + "\n");
    // The missing port is named first, so status 0 shows that probe went on to the second.
    const CliRun probe = RunCli("--port nosuch0 --port " + device.Port() + " probe");
    EXPECT_EQ(probe.status, 0) << probe.out;
    EXPECT_EQ(LastLine(probe.out), device.Port());
}

TEST(CliProbe, SilentDeviceFailsWithOneLineNamingTheStep) {
    EmulatorProcess device({"--fault", "silent"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const CliRun run = RunCli("--port nosuch0 --port " + device.Port() + " probe");
    EXPECT_EQ(run.status, 1);
    // Where it listened, and for how long; and why the other port did not open.
    EXPECT_EQ(
        run.out.rfind("kelvane-cli: no device beacon: listened on " + device.Port() + " for ", 0),
        0u)
        << run.out;
    // Searched for anywhere in the output, whereas rfind with position 0 above matches only at the
    // very start.
    EXPECT_NE(run.out.find("nosuch0 does not exist (any more)"), std::string::npos) << run.out;
}

TEST(CliProbe, UsageErrorsExitWithTwo) {
    // RunCli pastes each string into a shell command line, so "" runs the program with no
    // arguments.
    for (const char* args :
         {"", "--port", "frobnicate", "ports extra", "--port ttyUSB0123456 probe",
          "probe --json extra", "check", "--trace"}) {
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.out.find("usage: kelvane-cli"), std::string::npos) << args;
    }
}

}  // namespace
