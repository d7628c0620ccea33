#pragma once
// Picking ports by what is plugged into them: a bench names a unit by its
// adapter's serial number, or a socket by its USB location, instead of by a
// port name that changes with the order of plugging.

#include <optional>
#include <string>
#include <vector>

#include "platform/port_identity.h"

struct PortFilter {
    std::optional<std::string> serial;    // the USB serial number, exactly
    std::optional<std::string> location;  // the USB bus and port path ("1-1.4"), exactly

    bool Any() const { return serial.has_value() || location.has_value(); }
};

// The ports whose identity matches every criterion given, in their order.
std::vector<std::string> FilterPorts(const std::vector<std::string>& ports,
                                     const PortDescriber& describe, const PortFilter& filter);

// Why no port matches, with what the ports carry instead, for one error line:
// "no port has the USB serial 'X' (ttyUSB0 has A50285BI); run 'kelvane-cli ports' to see
// them".
std::string NoMatchingPortMessage(const std::vector<std::string>& ports,
                                  const PortDescriber& describe, const PortFilter& filter);
