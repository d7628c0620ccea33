// Picking ports by serial number and USB location, and the one line that says
// what the ports carry when none matches.

#include "cli/ports/port_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/cli/known_ports.h"

namespace {

// Two FT232R units in a hub's sockets 3 and 4, a dual-port FT2232H (one USB
// device, two ports), a CDC-ACM modem with no serial number, a board UART and
// a pseudo-terminal.
PortDescriber TwinUnitBench() {
    // pts/3 is left out on purpose: KnownPorts then gives it nothing but its name, as for a port
    // the system can say nothing about. ttyUSB2 and ttyUSB3 share both serial and location, so
    // neither criterion can tell them apart.
    return KnownPorts({
        {"ttyUSB0",
         UsbAdapter("ttyUSB0", 0x0403, 0x6001, "FTDI", "FT232R", "A50285BI", "1-1.4", "ftdi_sio")},
        {"ttyUSB1",
         UsbAdapter("ttyUSB1", 0x0403, 0x6001, "FTDI", "FT232R", "A7001234", "1-1.3", "ftdi_sio")},
        {"ttyUSB2",
         UsbAdapter("ttyUSB2", 0x0403, 0x6010, "FTDI", "FT2232H", "FT5Q", "1-3", "ftdi_sio")},
        {"ttyUSB3",
         UsbAdapter("ttyUSB3", 0x0403, 0x6010, "FTDI", "FT2232H", "FT5Q", "1-3", "ftdi_sio")},
        {"ttyACM0", UsbAdapter("ttyACM0", 0x2341, 0x0043, "", "", "", "1-2", "cdc_acm")},
        {"ttyS0", BoardUart("ttyS0", "serial8250")},
    });
}

// The expected lists below follow this order. It differs from that of the describer's rows only in
// leading with ttyACM0 and ttyS0, and in adding pts/3.
const std::vector<std::string> kTwinUnitPorts = {"ttyACM0", "ttyS0",   "ttyUSB0", "ttyUSB1",
                                                 "ttyUSB2", "ttyUSB3", "pts/3"};

// An unset criterion lets every port through, while a set one must equal the port's value exactly.
PortFilter Filter(std::optional<std::string> serial, std::optional<std::string> location) {
    PortFilter filter;
    filter.serial = std::move(serial);
    filter.location = std::move(location);
    return filter;
}

// Both criteria must hold for the same port. In BothButOfTwoUnits the serial belongs to ttyUSB0
// and the location to ttyUSB1, so nothing is kept. 1-1 finds nothing either, although 1-1.3 and
// 1-1.4 begin with it. A port given twice is kept twice, and an empty list stays empty.
TEST(PortFilter, KeepsThePortsThatMatchEveryCriterionInTheirOrder) {
    const struct {
        const char* name;
        PortFilter filter;
        std::vector<std::string> ports;
        std::vector<std::string> kept;
    } cases[] = {
        {"NoCriterionKeepsAll", Filter(std::nullopt, std::nullopt), kTwinUnitPorts, kTwinUnitPorts},
        {"Serial", Filter("A7001234", std::nullopt), kTwinUnitPorts, {"ttyUSB1"}},
        {"SerialIsExact", Filter("A50285B", std::nullopt), kTwinUnitPorts, {}},
        {"SerialCaseCounts", Filter("a50285bi", std::nullopt), kTwinUnitPorts, {}},
        {"SerialOfADualPortAdapter",
         Filter("FT5Q", std::nullopt),
         kTwinUnitPorts,
         {"ttyUSB2", "ttyUSB3"}},
        {"Location", Filter(std::nullopt, "1-1.4"), kTwinUnitPorts, {"ttyUSB0"}},
        {"LocationIsNotAPrefix", Filter(std::nullopt, "1-1"), kTwinUnitPorts, {}},
        {"BothOfOneUnit", Filter("A50285BI", "1-1.4"), kTwinUnitPorts, {"ttyUSB0"}},
        {"BothButOfTwoUnits", Filter("A50285BI", "1-1.3"), kTwinUnitPorts, {}},
        {"OnlyAmongTheGivenPorts",
         Filter("A50285BI", std::nullopt),
         {"ttyUSB1", "ttyUSB0", "ttyUSB0"},
         {"ttyUSB0", "ttyUSB0"}},
        {"NoPorts", Filter("A50285BI", std::nullopt), {}, {}},
    };
    // The rows share one test, so the name is added to tell which of them failed; EXPECT lets the
    // rest still run.
    for (const auto& c : cases) {
        EXPECT_EQ(FilterPorts(c.ports, TwinUnitBench(), c.filter), c.kept) << c.name;
    }
}

// The part in brackets depends on the ports given. If some are USB adapters, only those are
// listed, with just the values that were asked about: ttyS0 is skipped in the Serial row, and
// ttyACM0 is said to have no serial. If none is, the ports are named without values, and an empty
// list has a wording of its own.
TEST(PortFilter, WhenNoneMatchesSaysWhatThePortsCarry) {
    // The value asked for is echoed to the terminal, so a control character in it must not pass
    // through: in the last row the escape byte becomes ? and the printable [2J after it stays.
    const struct {
        const char* name;
        PortFilter filter;
        std::vector<std::string> ports;
        const char* message;
    } cases[] = {
        {"Serial",
         Filter("X", std::nullopt),
         {"ttyS0", "ttyUSB0", "ttyACM0"},
         "no port has the USB serial 'X' (ttyUSB0 has A50285BI, ttyACM0 has no serial); run "
         "'kelvane-cli ports' to see them"},
        {"Location",
         Filter(std::nullopt, "1-1.2"),
         {"ttyUSB0", "ttyUSB1"},
         "no port is at the USB location '1-1.2' (ttyUSB0 is at 1-1.4, ttyUSB1 is at 1-1.3); run "
         "'kelvane-cli ports' to see them"},
        {"Both",
         Filter("A50285BI", "1-1.3"),
         {"ttyUSB0", "ttyUSB1"},
         "no port has the USB serial 'A50285BI' at the USB location '1-1.3' (ttyUSB0 has "
         "A50285BI at 1-1.4, ttyUSB1 has A7001234 at 1-1.3); run 'kelvane-cli ports' to see "
         "them"},
        {"NoAdapters",
         Filter("X", std::nullopt),
         {"ttyS0", "pts/3"},
         "no port has the USB serial 'X' (no USB adapter among ttyS0, pts/3); run 'kelvane-cli "
         "ports' to see them"},
        {"NoPorts",
         Filter(std::nullopt, "1-4"),
         {},
         "no port is at the USB location '1-4' (the system lists no serial ports); run "
         "'kelvane-cli ports' to see them"},
        {"ControlCharactersInTheValue",
         Filter("\x1b[2J", std::nullopt),
         {"ttyUSB0"},
         "no port has the USB serial '?[2J' (ttyUSB0 has A50285BI); run 'kelvane-cli ports' to "
         "see them"},
    };
    for (const auto& c : cases) {
        // The whole message is compared, so a change to its wording, or to the command it points
        // to, has to be made here as well.
        EXPECT_EQ(NoMatchingPortMessage(c.ports, TwinUnitBench(), c.filter), c.message) << c.name;
    }
}

}  // namespace
