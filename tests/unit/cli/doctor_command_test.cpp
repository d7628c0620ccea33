/*
 * Runs the doctor's port examination on simulated ports and checks what it finds, how it reports
 * that and which exit status follows. A table of cases supplies the ports, the describer's answers
 * and the system's consoles; one test runs each row with JSON output and folds that into short
 * strings to compare. The other tests cover a port named by the user, the exact text report and
 * the platform calls made.
 */
#include "cli/commands/doctor_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_comm_api.h"
#include "tests/support/lines.h"

namespace {

// Leaves the adapter's fields at their defaults. A port described this way gets no latency-timer
// finding, and the text report shows its name without a product or serial.
PortIdentity Named(const std::string& name) {
    PortIdentity identity;
    identity.name = name;
    return identity;
}

// An FTDI adapter whose latency timer is kept where `setting` says.
PortIdentity Ftdi(const std::string& name, const std::string& driver, int latencyMs,
                  const std::string& setting) {
    PortIdentity identity = Named(name);
    identity.usb = true;
    identity.driver = driver;
    // The text report's test expects this product and the serial below in parentheses after the
    // port's name, so a change here must be made there too.
    identity.product = "FT232R USB UART";
    identity.serial = "A50285BI";
    identity.latencyTimerMs = latencyMs;
    identity.latencyTimerSetting = setting;
    return identity;
}

struct DoctorCase {
    const char* what;
    std::function<void(SimCommApi&)> setUp;  // the ports the system lists, and how they open
    // A port without an entry here is described by its name alone.
    std::map<std::string, PortIdentity> identities;
    // Handed to the command apart from the listed ports: ttyS0 is reported after ttyUSB0 although
    // its case never adds it to the simulated system.
    std::vector<std::string> consoles;
    // The exit status: 1 when a finding is a problem or when there are no ports at all, 0 when
    // there are only notes or nothing.
    int status;
    // The port's findings as "name severity", in order, for each port in order.
    std::vector<std::string> findings;
    std::string messagePart;  // a piece of some finding's message
};

// Three rows have a timer at 16 ms and differ in driver and setting. The ftdi_sio one gets only a
// note; FTDISER with a registry key and other_serial with a sysfs path get a problem whose advice
// names the setting. A sysfs path alone therefore does not turn the problem into a note.
std::vector<DoctorCase> Cases() {
    // Serves both as the setting the describer reports and as part of the expected message, so the
    // advice has to quote the key it was given.
    const std::string registry =
        "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000\\"
        "Device Parameters\\LatencyTimer";
    return {
        {"every port opens",
         [](SimCommApi& api) { api.AddPort("COM3"); },
         {},
         {},
         0,
         {"COM3:"},
         ""},
        {"a port another program holds",
         [](SimCommApi& api) {
             api.AddPort("ttyUSB0");
             // The second field names the holder, which the expected message repeats.
             api.RefuseOpen("ttyUSB0", {OpenFault::inUse, "minicom (process 812)", {}},
                            "in use by another program");
         },
         {},
         {},
         1,
         {"ttyUSB0: in-use problem"},
         "ttyUSB0 is in use by minicom (process 812); close that program"},
        {"a port the user may not open",
         [](SimCommApi& api) {
             api.AddPort("ttyUSB0");
             // No holder here; the third field is the group that the expected usermod command must
             // name.
             api.RefuseOpen("ttyUSB0", {OpenFault::accessDenied, {}, "dialout"},
                            "Permission denied");
         },
         {},
         {},
         1,
         {"ttyUSB0: permission-denied problem"},
         "join it with 'sudo usermod -aG dialout $USER', then log out and in again"},
        {"a listed port that is gone",
         [](SimCommApi& api) { api.ListMissingPort("ttyUSB1"); },
         {},
         {},
         1,
         {"ttyUSB1: vanished problem"},
         "ttyUSB1 does not exist (any more)"},
        {"a name discovery cannot walk",
         [](SimCommApi& api) { api.ListMissingPort("verylongportname"); },
         {},
         {},
         1,
         {"verylongportname: name-too-long problem"},
         "name longer than 9 characters"},
        {"no ports at all", [](SimCommApi&) {}, {}, {}, 1, {}, ""},
        {"the console is only noted",
         [](SimCommApi& api) { api.AddPort("ttyUSB0"); },
         {},
         {"ttyS0"},
         0,
         {"ttyUSB0:", "ttyS0: system-console note"},
         "ttyS0 is the system's console"},
        {"an FTDI timer the Linux driver lowers itself",
         [](SimCommApi& api) { api.AddPort("ttyUSB0"); },
         {{"ttyUSB0",
           Ftdi("ttyUSB0", "ftdi_sio", 16, "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer")}},
         {},
         0,
         {"ttyUSB0: latency-timer note"},
         "low-latency mode"},
        {"an FTDI timer on Windows is the user's to lower",
         [](SimCommApi& api) { api.AddPort("COM5"); },
         {{"COM5", Ftdi("COM5", "FTDISER", 16, registry)}},
         {},
         1,
         {"COM5: latency-timer problem"},
         "Latency Timer (it is kept in " + registry + ")"},
        {"a timer in sysfs without a low-latency mode",
         [](SimCommApi& api) { api.AddPort("ttyUSB2"); },
         {{"ttyUSB2", Ftdi("ttyUSB2", "other_serial", 16,
                           "/sys/bus/usb-serial/devices/ttyUSB2/latency_timer")}},
         {},
         1,
         {"ttyUSB2: latency-timer problem"},
         "'echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB2/latency_timer'"},
        {"a timer at 1 ms is fine",
         [](SimCommApi& api) { api.AddPort("COM5"); },
         {{"COM5", Ftdi("COM5", "FTDISER", 1, registry)}},
         {},
         0,
         {"COM5:"},
         ""},
    };
}

// The console named with --port gets the note the plain doctor gives it, and
// the consoles the user did not name are left out.
TEST(DoctorCommand, ANamedConsoleGetsTheConsolesNote) {
    SimCommApi api(true);
    api.AddPort("ttyS0");
    api.AddPort("ttyUSB0");
    const PortDescriber describe = [](const std::string& name) { return Named(name); };
    // Only ttyS0 is named, so the listed ttyUSB0 and the other console, ttyS1, must both be absent
    // from the checkups.
    const std::vector<PortCheckup> checkups =
        ExaminePorts(api, {"ttyS0"}, describe, {"ttyS0", "ttyS1"}, true);
    ASSERT_EQ(checkups.size(), 1u);
    EXPECT_EQ(checkups[0].port, "ttyS0");
    ASSERT_EQ(checkups[0].findings.size(), 1u);
    EXPECT_EQ(checkups[0].findings[0].name, "system-console");
    // Left alone: not even opened.
    EXPECT_TRUE(api.CallsTo("OpenPort").empty());
}

TEST(DoctorCommand, FindsWhatStopsEachPortAndExitsByIt) {
    for (const DoctorCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        SimCommApi api(true);
        c.setUp(api);
        // Capturing the case by reference works because the describer is used only within this
        // pass, and the vector from Cases lives until the loop ends.
        const PortDescriber describe = [&c](const std::string& name) {
            const auto known = c.identities.find(name);
            return known != c.identities.end() ? known->second : Named(name);
        };
        std::ostringstream json;
        EXPECT_EQ(RunDoctorCommand(api, describe, c.consoles, ReportFormat::json, json), c.status);
        std::vector<std::string> seen;
        std::string messages;
        nlohmann::json result;
        for (const std::string& line : Lines(json.str())) {
            const nlohmann::json object = nlohmann::json::parse(line);
            // Kept apart so that it adds no entry to the findings. With no ports, nothing but the
            // result may come out, and seen stays empty.
            if (object["event"] == "result") {
                result = object;
                continue;
            }
            // A port without findings folds to "COM3:", and a console with its note to "ttyS0:
            // system-console note".
            std::string entry = object["port"].get<std::string>() + ":";
            for (const nlohmann::json& finding : object["findings"]) {
                entry += " " + finding["finding"].get<std::string>() + " " +
                         finding["severity"].get<std::string>();
                messages += finding["message"].get<std::string>() + "\n";
            }
            seen.push_back(entry);
        }
        EXPECT_EQ(seen, c.findings);
        // An empty messagePart is found at position 0 of any text, so the rows that expect no
        // finding pass here too.
        EXPECT_NE(messages.find(c.messagePart), std::string::npos) << messages;
        // If no result line came, result is still null, and the test stops here before indexing
        // it.
        ASSERT_TRUE(result.is_object()) << json.str();
        EXPECT_EQ(result["ok"], c.status == 0);
    }
}

TEST(DoctorCommand, TextNamesEachPortThenItsFindingsThenTheCount) {
    SimCommApi api(true);
    api.AddPort("ttyUSB0");
    api.AddPort("ttyUSB1");
    // The report is expected to name the holder and not the system's text, "busy".
    api.RefuseOpen("ttyUSB1", {OpenFault::inUse, "minicom (process 812)", {}}, "busy");
    const PortDescriber describe = [](const std::string& name) {
        return name == "ttyUSB0" ? Ftdi(name, "ftdi_sio", 1, "/sys/x") : Named(name);
    };
    std::ostringstream out;
    // One port with a problem is enough for status 1, even though ttyUSB0 is ok with its timer at
    // 1 ms.
    EXPECT_EQ(RunDoctorCommand(api, describe, {}, ReportFormat::text, out), 1);
    EXPECT_EQ(out.str(),
              "ttyUSB0 (FT232R USB UART, serial A50285BI): ok\n"
              "ttyUSB1:\n"
              "  problem: ttyUSB1 is in use by minicom (process 812); close that program, or "
              "choose another port\n"
              "kelvane-cli doctor: 1 problem found on 2 ports\n");
}

TEST(DoctorCommand, OpensEachPortOnceAndWritesNothing) {
    SimCommApi api(true);
    api.AddPort("ttyUSB0");
    api.AddPort("ttyUSB1");
    std::ostringstream out;
    RunDoctorCommand(api, Named, {}, ReportFormat::text, out);
    // One open and one close for each of the two ports: looking at a port must not leave it held
    // when the command returns.
    EXPECT_EQ(api.CallsTo("OpenPort").size(), 2u);
    EXPECT_EQ(api.CallsTo("CloseHandle").size(), 2u);
    EXPECT_TRUE(api.CallsTo("WriteFile").empty());
}

}  // namespace
