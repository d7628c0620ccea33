#pragma once
// What the system knows of a serial port beyond its name: for a USB adapter its
// IDs, strings and place on the bus; for a built-in UART its driver. Users pick
// a port by what is plugged into it, and a bench names its sockets by location.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct PortIdentity {
    // The short name discovery uses: ttyUSB0, COM5, pts/3.
    std::string name;
    // The system's own words for it, when it has any ("USB Serial Port (COM5)").
    std::string description;
    // ftdi_sio, cdc_acm, serial8250; on Windows the driver service (FTDISER, usbser).
    std::string driver;
    bool usb = false;
    std::uint16_t vendorId = 0;   // usb only
    std::uint16_t productId = 0;  // usb only
    std::string manufacturer;
    std::string product;
    // The USB serial number; empty when the adapter has none.
    std::string serial;
    // The USB bus and port path, the same for any unit in the same socket ("1-1.4").
    std::string location;
    // The adapter's latency timer, for drivers that have one (FTDI), and where
    // it is kept: the sysfs file, or the registry value on Windows.
    std::optional<int> latencyTimerMs;
    std::string latencyTimerSetting;
};

// The identity with the text the system or the adapter gave made printable
// (every field but `name`, which opens the port): the readers return it so.
PortIdentity WithPrintableText(PortIdentity identity);

// What this system knows of the port with this short name; only `name` is
// filled in for a port it knows nothing about (a pseudo-terminal, a vanished port).
using PortDescriber = std::function<PortIdentity(const std::string& name)>;

// The describer of the platform this program was built for (sysfs, SetupAPI).
PortIdentity DescribeNativePort(const std::string& name);
