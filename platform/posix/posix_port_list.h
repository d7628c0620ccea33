#pragma once
// The machine's serial ports from sysfs: every tty backed by a device
// (USB serial, ACM modems, UARTs), skipping virtual terminals, the kernel's
// active consoles and the legacy 8250 ports that the kernel registers whether
// or not a UART is there.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Whether a UART answers at this port (by its short name under /dev).
using UartProbe = std::function<bool(const std::string& name)>;

// Short names (ttyUSB0, ttyS1) of the ttys under <sysfsRoot>/class/tty, in
// natural order: ttyACM0 < ttyS1 < ttyS10 < ttyUSB0. Ports of the serial8250
// driver are listed only when `probe` finds a UART; the active consoles
// (<sysfsRoot>/class/tty/console/active) are left out unprobed.
std::vector<std::string> ListSerialPorts(const std::filesystem::path& sysfsRoot,
                                         const UartProbe& probe);

// The serial ports the kernel writes its console to (ttyS0, ttyAMA0), which
// ListSerialPorts leaves out: the active consoles that have a device behind them.
std::vector<std::string> ListSerialConsoles(const std::filesystem::path& sysfsRoot);

// Asks the 8250 driver, through TIOCGSERIAL on /dev/<name>, whether it knows the
// type of UART at the port. A port that cannot be opened counts as absent.
bool ProbeUart(const std::string& name);
