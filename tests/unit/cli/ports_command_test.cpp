// kelvane-cli ports: names in discovery's order with the skip marks, and what
// the system knows of each port, as text for a person and JSON for a script.

#include "cli/commands/ports_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_comm_api.h"
#include "tests/unit/cli/known_ports.h"

namespace {

// A bench: an FTDI adapter behind a hub with its latency timer, an Arduino's
// CDC-ACM modem without a serial number, a board UART, a pseudo-terminal and a
// name too long for discovery.
PortDescriber Bench() {
    PortIdentity ftdi = UsbAdapter("ttyUSB0", 0x0403, 0x6001, "FTDI", "FT232R USB UART", "A50285BI",
                                   "1-1.4", "ftdi_sio");
    // The timer shows up only in the JSON, as latency_timer_ms 16. The text line leaves it out,
    // and the path of the setting is expected in neither format.
    ftdi.latencyTimerMs = 16;
    ftdi.latencyTimerSetting = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer";
    return KnownPorts({
        {"ttyUSB0", ftdi},
        {"ttyACM0", UsbAdapter("ttyACM0", 0x2341, 0x0043, "Arduino (www.arduino.cc)", "Arduino Uno",
                               "", "1-2", "cdc_acm")},
        {"ttyS0", BoardUart("ttyS0", "serial8250")},
    });
}

// The order matters: the tests expect lines and JSON objects in this order, not sorted by name.
// pts/3 has no entry in Bench, so it stands for a port of which nothing but the name is known.
const std::vector<std::string> kBenchPorts = {"ttyACM0", "ttyS0", "ttyUSB0", "pts/3",
                                              "verylongportname"};

struct Printed {
    int status;
    std::string out;
    std::string err;
};

// Default for the tests that are not about missing ports, so that no line gets the missing mark.
bool EveryPortIsThere(const std::string&) {
    return true;
}

// Each call starts from a fresh simulated backend that is given port names only. Identity comes
// from describe and presence from present, so a test can vary the three independently.
Printed RunPorts(const std::vector<std::string>& ports, const PortDescriber& describe,
                 ReportFormat format, const PortPresence& present = EveryPortIsThere) {
    SimCommApi api;
    api.SetListedPorts(ports);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunPortsCommand(api, describe, present, format, out, err);
    return {status, out.str(), err.str()};
}

TEST(PortsCommand, TextHasOnePortALineWithWhatIsKnownAfterTheNames) {
    const Printed printed = RunPorts(kBenchPorts, Bench(), ReportFormat::text);
    EXPECT_EQ(printed.status, 0);
    // Descriptions line up two spaces after the longest name: verylongportname has 16 characters,
    // so they start after 18, and ttyS0 is padded with 13 spaces. A line without details, such as
    // pts/3, ends right after the name with no padding.
    EXPECT_EQ(printed.out,
              "ttyACM0           Arduino (www.arduino.cc) Arduino Uno  2341:0043  at 1-2  "
              "(cdc_acm)\n"
              "ttyS0             (serial8250)\n"
              "ttyUSB0           FTDI FT232R USB UART  0403:6001  serial A50285BI  at 1-1.4  "
              "(ftdi_sio)\n"
              "pts/3\n"
              "verylongportname  (skipped: name longer than 9 characters)\n");
    EXPECT_EQ(printed.err, "");
}

TEST(PortsCommand, TextWithoutIdentitiesIsTheNamesAndSkipMarks) {
    // COM4 stays ahead of COM1, which shows that the command keeps the order it is given.
    const Printed printed =
        RunPorts({"COM4", "verylongportname", "COM1"}, KnownPorts({}), ReportFormat::text);
    EXPECT_EQ(printed.out,
              "COM4\n"
              "verylongportname  (skipped: name longer than 9 characters)\n"
              "COM1\n");
}

TEST(PortsCommand, TextTakesTheSystemsDescriptionWhenTheAdapterNamesNothing) {
    // Manufacturer and product are empty, so the description takes their place. The empty serial
    // and location vanish together with their labels, leaving no bare "serial" or "at" in the
    // line.
    PortIdentity com5 = UsbAdapter("COM5", 0x0403, 0x6001, "", "", "", "", "FTDISER");
    com5.description = "USB Serial Port (COM5)";
    const Printed printed = RunPorts({"COM5"}, KnownPorts({{"COM5", com5}}), ReportFormat::text);
    EXPECT_EQ(printed.out, "COM5  USB Serial Port (COM5)  0403:6001  (FTDISER)\n");
}

TEST(PortsCommand, JsonHasOneObjectAPortWithUnknownsNull) {
    const Printed printed = RunPorts(kBenchPorts, Bench(), ReportFormat::json);
    EXPECT_EQ(printed.status, 0);
    std::istringstream lines(printed.out);
    std::vector<nlohmann::json> objects;
    // Each line is parsed by itself, so an object spread over several lines would make the parse
    // throw and fail the test.
    for (std::string line; std::getline(lines, line);) {
        objects.push_back(nlohmann::json::parse(line));
    }
    // Fatal on a mismatch, because the checks below index up to objects[4].
    ASSERT_EQ(objects.size(), kBenchPorts.size()) << printed.out;

    // Whole objects are compared, so a key too many or too few fails as well. The IDs are strings
    // of four hex digits that keep their leading zeros: 0x0403 becomes "0403".
    const nlohmann::json ftdi = nlohmann::json::parse(R"json({
        "port": "ttyUSB0", "skipped": null, "missing": false, "usb": true, "vendor_id": "0403",
        "product_id": "6001", "manufacturer": "FTDI", "product": "FT232R USB UART",
        "serial": "A50285BI", "location": "1-1.4", "driver": "ftdi_sio", "description": null,
        "latency_timer_ms": 16})json");
    // The Arduino's empty serial number must come out as null, not as an empty string.
    const nlohmann::json acm = nlohmann::json::parse(R"json({
        "port": "ttyACM0", "skipped": null, "missing": false, "usb": true, "vendor_id": "2341",
        "product_id": "0043", "manufacturer": "Arduino (www.arduino.cc)",
        "product": "Arduino Uno", "serial": null, "location": "1-2", "driver": "cdc_acm",
        "description": null, "latency_timer_ms": null})json");
    const nlohmann::json uart = nlohmann::json::parse(R"json({
        "port": "ttyS0", "skipped": null, "missing": false, "usb": false, "vendor_id": null, "product_id": null,
        "manufacturer": null, "product": null, "serial": null, "location": null,
        "driver": "serial8250", "description": null, "latency_timer_ms": null})json");
    const nlohmann::json skipped = nlohmann::json::parse(R"json({
        "port": "verylongportname", "skipped": "name longer than 9 characters", "missing": false,
        "usb": false,
        "vendor_id": null, "product_id": null, "manufacturer": null, "product": null,
        "serial": null, "location": null, "driver": null, "description": null,
        "latency_timer_ms": null})json");
    EXPECT_EQ(objects[0], acm);
    EXPECT_EQ(objects[1], uart);
    // ttyUSB0 is third in kBenchPorts, hence index 2, although Bench describes it first.
    EXPECT_EQ(objects[2], ftdi);
    EXPECT_EQ(objects[3]["port"], "pts/3");
    // A port without an identity still says false here, not null, unlike the other unknown facts.
    EXPECT_EQ(objects[3]["usb"], false);
    EXPECT_EQ(objects[4], skipped);
}

// A name given with --port that the system has no port of is marked, not
// listed as if it were there.
TEST(PortsCommand, ANameWithNoPortIsMarkedMissing) {
    // Presence is asked by name and apart from the identity, so ttyUSB9 can be listed and yet be
    // missing.
    const auto onlyTtyUsb0 = [](const std::string& name) { return name == "ttyUSB0"; };
    struct Case {
        ReportFormat format;
        std::string shown;
    };
    // The text case holds the entire output. The JSON case holds only a fragment of the raw line,
    // and so also fixes the order of the keys port, skipped and missing.
    const Case cases[] = {
        {ReportFormat::text,
         "ttyUSB0  FTDI FT232R USB UART  0403:6001  serial A50285BI  at 1-1.4  (ftdi_sio)\n"
         "ttyUSB9  (missing: the system has no such port; check the name, and that the adapter "
         "is plugged in)\n"},
        {ReportFormat::json, R"("port":"ttyUSB9","skipped":null,"missing":true,)"},
    };
    for (const Case& c : cases) {
        // A missing port does not make the command fail: the status stays 0 in both formats.
        const Printed printed = RunPorts({"ttyUSB0", "ttyUSB9"}, Bench(), c.format, onlyTtyUsb0);
        EXPECT_EQ(printed.status, 0);
        if (c.format == ReportFormat::text) {
            EXPECT_EQ(printed.out, c.shown);
        } else {
            EXPECT_NE(printed.out.find(c.shown), std::string::npos) << printed.out;
            // The counterpart: marking ttyUSB9 must not mark the port that is there.
            EXPECT_NE(printed.out.find(R"("port":"ttyUSB0","skipped":null,"missing":false,)"),
                      std::string::npos)
                << printed.out;
        }
    }
}

TEST(PortsCommand, NoPortsAtAllIsSaidOnStandardError) {
    // Both formats leave standard output empty, so a script reading JSON lines gets zero objects,
    // while the hint for a person goes to standard error and the status stays 0.
    for (const ReportFormat format : {ReportFormat::text, ReportFormat::json}) {
        const Printed printed = RunPorts({}, Bench(), format);
        EXPECT_EQ(printed.status, 0);
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(printed.err,
                  "kelvane-cli: the system lists no serial ports; connect the device, or name "
                  "its port with --port\n");
    }
}

}  // namespace
