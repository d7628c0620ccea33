/*
 * Turns a --port argument into the short name discovery walks, or into a refusal that quotes the
 * argument as typed; the caller's string changes only once all three checks have passed.
 */
#include "link/port_argument.h"

#include <optional>

#include "link/serial_link.h"
#include "platform/device_port_name.h"

std::string ShortenPortArgument(std::string& name) {
    const std::string given = name;
    const std::optional<std::string> port = DevicePortName(given);
    if (!port) {
        return "--port '" + given + "' is " + kOutsideDevicePorts +
               ", not a port: name a port as the system lists it (ttyUSB0, /dev/ttyUSB0, pts/3, "
               "COM5; 'kelvane-cli ports' lists them)";
    }
    if (port->empty()) {
        return "--port '" + given + "' names no port";
    }
    // Measured on the resolved name: /dev/ttyUSB0 has 12 characters, but its short form ttyUSB0
    // has 7 and fits the limit of 9.
    if (!CSerialLink::FitsPortSlot(*port)) {
        return "--port '" + given + "' is too long: the updater walks port names of at most " +
               std::to_string(CSerialLink::kPortNameSize - 1) +
               " characters (ttyUSB0, pts/3, COM5)";
    }
    name = *port;
    return "";
}
