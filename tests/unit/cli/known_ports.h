#pragma once
// A describer that knows a fixed set of ports, for the commands' tests: what a
// bench's system would say of its adapters and UARTs.

#include <cstdint>
#include <map>
#include <string>

#include "platform/port_identity.h"

inline PortIdentity UsbAdapter(const std::string& name, std::uint16_t vendorId,
                               std::uint16_t productId, const std::string& manufacturer,
                               const std::string& product, const std::string& serial,
                               const std::string& location, const std::string& driver) {
    PortIdentity identity;
    identity.name = name;
    identity.usb = true;
    identity.vendorId = vendorId;
    identity.productId = productId;
    identity.manufacturer = manufacturer;
    identity.product = product;
    identity.serial = serial;
    identity.location = location;
    identity.driver = driver;
    return identity;
}

inline PortIdentity BoardUart(const std::string& name, const std::string& driver) {
    PortIdentity identity;
    identity.name = name;
    identity.driver = driver;
    return identity;
}

// Describes the ports it was given; any other name gets only its name.
inline PortDescriber KnownPorts(const std::map<std::string, PortIdentity>& known) {
    return [known](const std::string& name) {
        const auto found = known.find(name);
        if (found != known.end()) {
            return found->second;
        }
        PortIdentity unknown;
        unknown.name = name;
        return unknown;
    };
}
