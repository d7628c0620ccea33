// kelvane-cli version against the emulator on a pseudo-terminal: the
// dialog's start-up query over the real Linux backend.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/integration/cli_run.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/trace_file.h"

namespace {

struct VersionCase {
    const char* name;
    std::vector<std::string> emulatorArgs;
    std::string version;     // empty when none is read
    std::string failedStep;  // empty on success
    bool portKnown;          // the device answered its beacon
};

// Test names show the case by its name, not its bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

// How long the walk listened on a port is real time, and differs from run to run.
std::string WithoutTimes(const std::string& message) {
    return std::regex_replace(message, std::regex("[0-9]+ ms"), "N ms");
}

class CliVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(CliVersion, PrintsTheVersionOrNamesTheFailedStep) {
    const VersionCase& c = GetParam();
    EmulatorProcess device(c.emulatorArgs);
    ASSERT_FALSE(device.Port().empty()) << device.Problem();

    const CliRun text = RunCli("--port " + device.Port() + " version");
    const std::string prefix = "kelvane-cli: ";
    std::string message;  // the error line's text
    if (c.failedStep.empty()) {
        EXPECT_EQ(text.status, 0) << text.out;
        EXPECT_EQ(text.out, c.version + "\n");
    } else {
        EXPECT_EQ(text.status, 1) << text.out;
        ASSERT_EQ(text.out.rfind(prefix, 0), 0u) << text.out;
        ASSERT_EQ(text.out.find('\n'), text.out.size() - 1) << text.out;
        message = text.out.substr(prefix.size(), text.out.size() - prefix.size() - 1);
    }

    const CliRun json = RunCli("version --json --port " + device.Port(), CliOutput::stdoutOnly);
    EXPECT_EQ(json.status, c.failedStep.empty() ? 0 : 1) << json.out;
    const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    const auto orNull = [](const std::string& value) {
        return value.empty() ? nlohmann::json(nullptr) : nlohmann::json(value);
    };
    EXPECT_EQ(report["port"], c.portKnown ? nlohmann::json(device.Port()) : nullptr) << json.out;
    EXPECT_EQ(report["version"], orNull(c.version)) << json.out;
    EXPECT_EQ(report["failed_step"], orNull(c.failedStep)) << json.out;
    EXPECT_EQ(report["message"].is_null(), message.empty()) << json.out;
    if (!message.empty()) {
        EXPECT_EQ(WithoutTimes(report["message"]), WithoutTimes(message)) << json.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachOutcome, CliVersion,
    testing::Values(VersionCase{"read", {}, "1.02", "", true},
                    VersionCase{"otherVersion", {"--version", "257"}, "2.57", "", true},
                    // One wrong answer: the query's second try reads the version.
                    VersionCase{"readOnRetry", {"--fault", "dat-wrong,times=1"}, "1.02", "", true},
                    VersionCase{"datWrong", {"--fault", "dat-wrong"}, "", "no-version", true},
                    VersionCase{"versionZero", {"--version", "0"}, "", "no-version", true},
                    VersionCase{"noGreeting", {"--fault", "syn-missing"}, "", "no-greeting", true},
                    VersionCase{"silent", {"--fault", "silent"}, "", "no-beacon", false}),
    [](const testing::TestParamInfo<VersionCase>& param) { return param.param.name; });

TEST(CliVersionTrace, ShowsTheQueryAt115200AfterTheWakeAt4800) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    TraceFile trace;
    const CliRun run = RunCli("--port " + device.Port() + " --trace " + trace.Path() + " version");
    ASSERT_EQ(run.status, 0) << run.out << trace.Text();
    EXPECT_EQ(run.out, "1.02\n");
    bool timesInOrder = false;
    const TracedBytes bytes = BytesOnPort(trace.Text(), device.Port(), &timesInOrder);
    EXPECT_TRUE(timesInOrder) << trace.Text();
    // "SYN", "VFW", ACK, the version echoed (102 low byte first), "END"; and
    // the device's "SYN", "DAT", version and two ACKs.
    EXPECT_EQ(bytes, (TracedBytes{{{"4800", "<-"}, "FD"},
                                  {{"4800", "->"}, "FE FE FE"},
                                  {{"115200", "->"}, "53 59 4E 56 46 57 06 66 00 45 4E 44"},
                                  {{"115200", "<-"}, "53 59 4E 44 41 54 66 00 06 06"}}))
        << trace.Text();
}

}  // namespace
