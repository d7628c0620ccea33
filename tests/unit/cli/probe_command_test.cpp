/*
 * Runs the probe command on simulated ports and checks its exit status, both output streams and
 * the handles it leaves open. A case lists the ports and what sits behind each; Probe builds the
 * simulation from that, runs the command once and collects the results. Two parameterized tests go
 * through the same cases, one in text and one in JSON, so both formats must tell the same outcome.
 */
#include "cli/commands/probe_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/tokens.h"
#include "sim/sim_comm_api.h"
#include "tests/support/json_or_null.h"
#include "tests/support/scripted_peer.h"

namespace {

// What sits at the far end of a listed port.
enum class Far { silent, device, deviceWithoutGreeting, missing };

struct PortSpec {
    const char* name;
    Far far;
};

struct ProbeCase {
    const char* name;
    std::vector<PortSpec> ports;
    // Set on success, but also in noGreeting, where a port was found before a later step failed.
    // The text test dereferences it whenever failedStep is empty, so a successful case must have
    // one.
    std::optional<std::string> port;
    // Empty means success: both tests choose their expected status and output by it.
    std::optional<std::string> failedStep;
    // Compared as a prefix, so a case may leave off the end of a long message.
    std::string messageStart;  // empty on success
};

// Shown by name where a case is listed or fails.
void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

// The -1 values match no expected result, as a status is 0 or 1 here and the handle count must be
// 0.
struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
    int openHandles = -1;
};

ProbeRun Probe(const std::vector<PortSpec>& ports, ReportFormat format) {
    SimCommApi api;
    // There is one peer for each kind, shared by the ports of that kind. No case lists two devices
    // of one kind, which would have them share one conversation.
    ScriptedPeer silent;
    ScriptedPeer device;
    device.Repeat(BEACON, kDiscoveryBaud, 20, {WAKE, WAKE, WAKE});
    // This reply is all that separates the two devices: both send the beacon, but only this one
    // echoes SYN at the link speed, and so only this one is found.
    device.Reply({'S', 'Y', 'N'}, {'S', 'Y', 'N'}, kLinkBaud);
    ScriptedPeer deviceWithoutGreeting;
    deviceWithoutGreeting.Repeat(BEACON, kDiscoveryBaud, 20, {WAKE, WAKE, WAKE});
    for (const PortSpec& spec : ports) {
        switch (spec.far) {
            case Far::silent:
                api.AddPort(spec.name, &silent);
                break;
            case Far::device:
                api.AddPort(spec.name, &device);
                break;
            case Far::deviceWithoutGreeting:
                api.AddPort(spec.name, &deviceWithoutGreeting);
                break;
            case Far::missing:
                api.ListMissingPort(spec.name);
                break;
        }
    }
    std::ostringstream out;
    std::ostringstream err;
    ProbeRun run;
    run.status = RunProbeCommand(api, format, false, out, err);
    run.out = out.str();
    run.err = err.str();
    // Counted after the command has returned, so a port left open on any path, failed ones
    // included, shows up.
    run.openHandles = api.OpenHandles();
    return run;
}

class ProbeCommandTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeCommandTest, TextNamesThePortOrTheFailedStepOnOneLine) {
    const ProbeCase& c = GetParam();
    const ProbeRun run = Probe(c.ports, ReportFormat::text);
    EXPECT_EQ(run.openHandles, 0);
    if (!c.failedStep) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, *c.port + "\n");
        EXPECT_EQ(run.err, "");
        return;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Searching backwards from position 0 can match only at the start, so 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(run.err.rfind("kelvane-cli: " + c.messageStart, 0), 0u) << run.err;
    // The first line break is also the last character, so there is exactly one line. For empty
    // text both sides would be npos; the prefix check above rules that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST_P(ProbeCommandTest, JsonCarriesTheSameFactsAsOneObject) {
    const ProbeCase& c = GetParam();
    const ProbeRun run = Probe(c.ports, ReportFormat::json);
    EXPECT_EQ(run.status, c.failedStep ? 1 : 0);
    ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_EQ(report["event"], "result");
    EXPECT_EQ(report["ok"], !c.failedStep.has_value());
    EXPECT_EQ(report["port"], OrNull(c.port));
    // Probing does not ask for the version, so it is null even when a device is found.
    EXPECT_EQ(report["version"], nullptr);
    EXPECT_EQ(report["failed_step"], OrNull(c.failedStep));
    if (c.failedStep) {
        // The message is the error line, which still goes to standard error.
        EXPECT_EQ("kelvane-cli: " + report["message"].get<std::string>() + "\n", run.err);
        EXPECT_EQ(report["message"].get<std::string>().rfind(c.messageStart, 0), 0u) << run.out;
    } else {
        EXPECT_EQ(report["message"], nullptr);
        EXPECT_EQ(run.err, "");
    }
}

// Every case runs once in each format. The case name becomes part of the test name, so it must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EachOutcome, ProbeCommandTest,
    testing::Values(
        ProbeCase{"found", {{"COM1", Far::silent}, {"COM2", Far::device}}, "COM2", {}, ""},
        ProbeCase{"noPorts", {}, {}, "no-ports", "no serial ports; connect the device"},
        // Discovery walks none of the listed ports: say which and why.
        ProbeCase{"onlySkippedPorts",
                  {{"verylongportname", Far::device}, {"ttyUSB_longer", Far::missing}},
                  {},
                  "no-ports",
                  "no port to walk: skipped verylongportname (name longer than 9 characters), "
                  "ttyUSB_longer (name longer than 9 characters); name the device's port with "
                  "--port, by a name of at most 9 characters"},
        // A port that does not even open is named with the system's reason.
        ProbeCase{
            "noBeacon",
            {{"COM1", Far::silent}, {"verylongportname", Far::missing}, {"COM9", Far::missing}},
            {},
            "no-beacon",
            "no device beacon: listened on COM1 for 120 ms; COM9 does not exist (any more); "
            "check the name, and that the adapter is plugged in; skipped verylongportname "
            "(name longer than 9 characters); check that the device is connected and powered"},
        ProbeCase{"noGreeting",
                  {{"COM1", Far::silent}, {"COM2", Far::deviceWithoutGreeting}},
                  "COM2",
                  "no-greeting",
                  "the device on COM2 answered its beacon but did not echo the greeting; power "
                  "the device off and on"}),
    [](const testing::TestParamInfo<ProbeCase>& param) { return param.param.name; });

}  // namespace
