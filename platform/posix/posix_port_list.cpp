/*
 * Turns sysfs entries into sorted lists of port names. ListSerialPorts drops the active consoles
 * first, then ttys without a device, and only then probes what the 8250 driver owns, so a console
 * is never opened. ListSerialConsoles starts from the same console set and keeps the names that
 * ListSerialPorts dropped despite their device. Both sort with NaturalLess.
 */
#include "platform/posix/posix_port_list.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/posix/sysfs_device.h"

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) {
    // isdigit is undefined for a negative char, hence the cast.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Name order that compares runs of digits by their value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const std::size_t iEnd = a.find_first_not_of("0123456789", i);
            const std::size_t jEnd = b.find_first_not_of("0123456789", j);
            std::string x = a.substr(i, iEnd - i);
            std::string y = b.substr(j, jEnd - j);
            // Leading zeros go, but one digit stays: "007" becomes "7" and "000" becomes "0".
            x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
            // Without leading zeros the longer run is the larger number, so ttyS9 sorts before
            // ttyS10, and no conversion can overflow on a long run.
            if (x.size() != y.size()) {
                return x.size() < y.size();
            }
            if (x != y) {
                return x < y;
            }
            i = iEnd == std::string::npos ? a.size() : iEnd;
            j = jEnd == std::string::npos ? b.size() : jEnd;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // One name has run out, or both have: the one with less left comes first, so "ttyS" precedes
    // "ttyS1".
    if ((a.size() - i) != (b.size() - j)) {
        return a.size() - i < b.size() - j;
    }
    return a < b;  // equal by value ("ttyS01", "ttyS1"): keep a fixed order
}

// The ttys the kernel writes its console to ("tty0 ttyS0").
std::set<std::string> ActiveConsoles(const fs::path& sysfsRoot) {
    std::ifstream in(sysfsRoot / "class" / "tty" / "console" / "active");
    std::set<std::string> names;
    std::string name;
    while (in >> name) {
        names.insert(name);
    }
    return names;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const fs::path& sysfsRoot, const UartProbe& probe) {
    // Walking a console port would reconfigure the kernel's console; on many
    // boards it is the only UART.
    const std::set<std::string> consoles = ActiveConsoles(sysfsRoot);
    std::vector<std::string> ports;
    // With an error code, a missing class/tty yields an empty list instead of an exception.
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(sysfsRoot / "class" / "tty", error)) {
        const std::string name = entry.path().filename().string();
        if (consoles.count(name) != 0) {
            continue;
        }
        // Virtual terminals, consoles and ptys have no device behind them.
        std::error_code noDevice;
        // The resolved path matters: HardwareDriver climbs by parent directories, which must be
        // those of the device tree, not of class/tty.
        const fs::path device = fs::canonical(entry.path() / "device", noDevice);
        if (noDevice) {
            continue;
        }
        if (HardwareDriver(device) == "serial8250" && !probe(name)) {
            continue;
        }
        ports.push_back(name);
    }
    std::sort(ports.begin(), ports.end(), NaturalLess);
    return ports;
}

std::vector<std::string> ListSerialConsoles(const fs::path& sysfsRoot) {
    std::vector<std::string> consoles;
    for (const std::string& name : ActiveConsoles(sysfsRoot)) {
        std::error_code noDevice;
        // Of "tty0 ttyS0" only ttyS0 stays, as a virtual terminal has no device entry.
        if (fs::exists(sysfsRoot / "class" / "tty" / name / "device", noDevice)) {
            consoles.push_back(name);
        }
    }
    std::sort(consoles.begin(), consoles.end(), NaturalLess);
    return consoles;
}

bool ProbeUart(const std::string& name) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = open(("/dev/" + name).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    serial_struct info{};
    const bool known = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return known;
}
