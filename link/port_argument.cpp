#include "link/port_argument.h"

#include <string_view>

#include "link/serial_link.h"

std::string ShortenPortArgument(std::string& name) {
    constexpr std::string_view kDev = "/dev/";
    const std::string given = name;
    if (name.compare(0, kDev.size(), kDev) == 0) {
        name.erase(0, kDev.size());
    }
    if (name.empty()) {
        return "--port '" + given + "' names no port";
    }
    if (name[0] == '/') {
        return "--port '" + given +
               "' is a file outside /dev, not a port: name a port as the system lists it "
               "(ttyUSB0, /dev/ttyUSB0, pts/3, COM5; 'kelvane-cli ports' lists them)";
    }
    if (!CSerialLink::FitsPortSlot(name)) {
        return "--port '" + given + "' is too long: the updater walks port names of at most " +
               std::to_string(CSerialLink::kPortNameSize - 1) +
               " characters (ttyUSB0, pts/3, COM5)";
    }
    return "";
}
