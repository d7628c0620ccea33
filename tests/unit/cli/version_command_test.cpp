// kelvane-cli version: the dialog's start-up query on the simulated backend,
// with what the command prints for each way it can end.

#include "cli/commands/version_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dialog_harness.h"
#include "tests/support/json_or_null.h"

namespace {

// What the system lists: nothing, one silent port, or a silent port and then the device.
enum class Ports { none, silentOnly, silentThenDevice };

struct VersionCase {
    const char* name;
    Ports ports;
    // Faults the simulated device is built with. A bare name such as dat-wrong lasts through both
    // tries, while times=1 limits it to the first, so that the retry succeeds.
    std::vector<std::string> faults;
    // The version in hundredths: 102 is shown as 1.02 and 9999 as 99.99. 0 and 10000 lie just
    // outside the valid range.
    std::uint16_t deviceVersion;
    // Set exactly in the cases that succeed; both tests take its presence as the sign of success.
    std::optional<std::string> version;
    // Set once a device's beacon has been answered, even if a later step fails. It stays empty for
    // no-ports and no-beacon.
    std::optional<std::string> port;
    // Names the step at which the query ended: no-ports, no-beacon, no-greeting or no-version.
    std::optional<std::string> failedStep;
    std::string message;  // the whole error line's text; empty on success
};

// Test names show the case by its name, not its bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

// Starts with values that no test expects, so a field left unfilled cannot pass as a result.
struct VersionRun {
    int status = -1;
    std::string out;
    std::string err;
    int openHandles = -1;
};

// Builds the ports and the device afresh for each call, so a fault that is limited to a number of
// times is not already used up when the same case runs in the other format.
VersionRun RunVersion(const VersionCase& c, ReportFormat format) {
    SimCommApi api;
    DeviceModel device(DeviceWith(c.faults, c.deviceVersion));
    if (c.ports != Ports::none) {
        // Without a peer the port opens but stays silent, which is what the 120 ms on COM1 in the
        // messages stands for.
        api.AddPort("COM1");
    }
    // The device always comes second, so every successful query first has to get past a silent
    // port.
    if (c.ports == Ports::silentThenDevice) {
        api.AddPort("COM2", &device);
    }
    std::ostringstream out;
    std::ostringstream err;
    VersionRun run;
    run.status = RunVersionCommand(api, format, false, out, err);
    run.out = out.str();
    run.err = err.str();
    // Taken after the command has returned, when no port may still be open, whichever step it
    // ended at.
    run.openHandles = api.OpenHandles();
    return run;
}

class VersionCommandTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionCommandTest, TextIsTheVersionOrOneErrorLineNamingTheStep) {
    const VersionCase& c = GetParam();
    const VersionRun run = RunVersion(c, ReportFormat::text);
    EXPECT_EQ(run.openHandles, 0);
    // Success prints the bare version and nothing else, so a script can use standard output as it
    // stands.
    if (c.version) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, *c.version + "\n");
        EXPECT_EQ(run.err, "");
        return;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The whole line is compared, not just its start, so a change of wording in the command must
    // be made in the cases too.
    EXPECT_EQ(run.err, "kelvane-cli: " + c.message + "\n");
}

TEST_P(VersionCommandTest, JsonCarriesTheSameFactsAsOneObject) {
    const VersionCase& c = GetParam();
    const VersionRun run = RunVersion(c, ReportFormat::json);
    // The status tells success from failure in JSON as well, so a caller need not parse the object
    // for that.
    EXPECT_EQ(run.status, c.version ? 0 : 1);
    // Exactly one line: the first line break is the last character.
    ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    // With exceptions turned off, bad JSON gives a discarded value. That does not equal the
    // expected object, so the comparison below fails and prints the output.
    const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    // An empty message stands for success and must be null in the report, not an empty string.
    // Both branches are spelled as json because the conditional needs a common type.
    const nlohmann::json message =
        c.message.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.message);
    // A list of pairs that each begin with a string becomes a JSON object. Comparing it whole also
    // catches extra keys; block, blocks and refusals are the same in all cases.
    EXPECT_EQ(report, nlohmann::json({{"event", "result"},
                                      {"ok", c.version.has_value()},
                                      {"port", OrNull(c.port)},
                                      {"version", OrNull(c.version)},
                                      {"failed_step", OrNull(c.failedStep)},
                                      {"block", nullptr},
                                      {"blocks", nullptr},
                                      {"refusals", 0},
                                      {"message", message}}))
        << run.out;
    // The error line still goes to standard error.
    EXPECT_EQ(run.err, c.message.empty() ? "" : "kelvane-cli: " + c.message + "\n");
}

// Shared by the cases for 0 and 10000: the message gives both limits rather than the value
// received, so the two cases expect the same text.
const char* const kInvalidVersionOnCom2 =
    "the device on COM2 reports no valid firmware version (0, or above 99.99); its firmware may "
    "be damaged: download an image into it";

// After the successes, the failures follow the course of the query: ports, beacon, greeting, then
// the version exchange. Four different faults or values of that last stage share the step
// no-version or differ only in the message, so the message is what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    EachOutcome, VersionCommandTest,
    testing::Values(
        VersionCase{"read", Ports::silentThenDevice, {}, 102, "1.02", "COM2", {}, ""},
        VersionCase{"highestVersion", Ports::silentThenDevice, {}, 9999, "99.99", "COM2", {}, ""},
        // The query tries twice: one wrong answer is not the end.
        VersionCase{"readOnRetry",
                    Ports::silentThenDevice,
                    {"dat-wrong,times=1"},
                    102,
                    "1.02",
                    "COM2",
                    {},
                    ""},
        VersionCase{"noPorts",
                    Ports::none,
                    {},
                    102,
                    {},
                    {},
                    "no-ports",
                    "no serial ports; connect the device, or name its port with --port"},
        VersionCase{"noBeacon",
                    Ports::silentOnly,
                    {},
                    102,
                    {},
                    {},
                    "no-beacon",
                    "no device beacon: listened on COM1 for 120 ms; check that the device is "
                    "connected and powered, and waiting for an update"},
        VersionCase{"silentDevice",
                    Ports::silentThenDevice,
                    {"silent"},
                    102,
                    {},
                    {},
                    "no-beacon",
                    "no device beacon: listened on COM1 for 120 ms, COM2 for 120 ms; check that "
                    "the device is connected and powered, and waiting for an update"},
        VersionCase{"noGreeting",
                    Ports::silentThenDevice,
                    {"syn-missing"},
                    102,
                    {},
                    "COM2",
                    "no-greeting",
                    "the device on COM2 answered its beacon but did not echo the greeting; "
                    "power the device off and on, then try again"},
        VersionCase{"versionZero",
                    Ports::silentThenDevice,
                    {},
                    0,
                    {},
                    "COM2",
                    "no-version",
                    kInvalidVersionOnCom2},
        VersionCase{"versionAboveTheHighest",
                    Ports::silentThenDevice,
                    {},
                    10000,
                    {},
                    "COM2",
                    "no-version",
                    kInvalidVersionOnCom2},
        VersionCase{"datWrongOnBothTries",
                    Ports::silentThenDevice,
                    {"dat-wrong"},
                    102,
                    {},
                    "COM2",
                    "no-version",
                    "the device on COM2 answered the version request with something else than "
                    "\"DAT\"; this looks like line noise: check the cable, then try again"},
        VersionCase{"datMissingOnBothTries",
                    Ports::silentThenDevice,
                    {"dat-missing"},
                    102,
                    {},
                    "COM2",
                    "no-version",
                    "the device on COM2 did not answer the version request; power the device "
                    "off and on, then try again"},
        VersionCase{"versionEchoNotAcknowledged",
                    Ports::silentThenDevice,
                    {"echo-ack-missing"},
                    102,
                    {},
                    "COM2",
                    "no-version",
                    "the device on COM2 did not acknowledge the version it sent; power the "
                    "device off and on, then try again"}),
    [](const testing::TestParamInfo<VersionCase>& param) { return param.param.name; });

}  // namespace
