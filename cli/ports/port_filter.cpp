/*
 * Chooses the ports that carry a given USB serial, location or both, and explains an empty result
 * in one line. FilterPorts is the choice itself; NoMatchingPortMessage is meant for when it keeps
 * nothing, and describes the same ports again to say what they carry. The helpers above them each
 * word one part of that sentence.
 */
#include "cli/ports/port_filter.h"

#include "platform/printable_text.h"

namespace {

// Each unset criterion counts as met, so a filter with neither set keeps every port. With both
// set, a port with the right serial in another socket is refused.
bool Matches(const PortIdentity& identity, const PortFilter& filter) {
    return (!filter.serial || identity.serial == *filter.serial) &&
           (!filter.location || identity.location == *filter.location);
}

// Built by appending: MinGW's GCC 12 warns falsely (-Wrestrict) of "..." + std::string.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    quoted.append(PrintableText(text)).append("'");
    return quoted;
}

// "has the USB serial 'X'", "is at the USB location '1-1.4'", or both.
std::string WhatIsSought(const PortFilter& filter) {
    std::string sought;
    if (filter.serial) {
        sought.append("has the USB serial ").append(Quoted(*filter.serial));
    }
    if (filter.location) {
        // Whether the serial phrase came first decides the wording: "is at the USB location"
        // alone, or "has the USB serial 'X' at the USB location" together.
        sought += sought.empty() ? "is at" : " at";
        sought.append(" the USB location ").append(Quoted(*filter.location));
    }
    return sought;
}

// "ttyUSB0 has A50285BI", "ttyUSB0 is at 1-1.4", "ttyUSB0 has A50285BI at 1-1.4".
std::string WhatItCarries(const PortIdentity& identity, const PortFilter& filter) {
    std::string carried = PrintableText(identity.name);
    if (filter.serial) {
        // An adapter without a serial is told as such, because "has" followed by nothing would
        // leave the user guessing.
        if (identity.serial.empty()) {
            carried.append(" has no serial");
        } else {
            carried.append(" has ").append(identity.serial);
        }
    }
    if (filter.location) {
        // After the serial part the verb is already there, so a plain " at " is enough.
        carried += filter.serial ? " at " : " is at ";
        carried += identity.location;
    }
    return carried;
}

std::string CommaSeparated(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        // The separator goes in front of every part but the first, so the list has no trailing
        // comma.
        joined.append(joined.empty() ? "" : ", ").append(part);
    }
    return joined;
}

}  // namespace

std::vector<std::string> FilterPorts(const std::vector<std::string>& ports,
                                     const PortDescriber& describe, const PortFilter& filter) {
    std::vector<std::string> kept;
    for (const std::string& name : ports) {
        // The identity is read for this test and dropped; the result holds the names as they were
        // given.
        if (Matches(describe(name), filter)) {
            kept.push_back(name);
        }
    }
    return kept;
}

std::string NoMatchingPortMessage(const std::vector<std::string>& ports,
                                  const PortDescriber& describe, const PortFilter& filter) {
    std::vector<std::string> adapters;
    std::vector<std::string> others;
    for (const std::string& name : ports) {
        // Describes the port anew, so a port replugged since the filtering shows what it carries
        // now.
        const PortIdentity identity = describe(name);
        if (identity.usb) {
            adapters.push_back(WhatItCarries(identity, filter));
        } else {
            others.push_back(PrintableText(name));
        }
    }
    std::string instead;
    // Three cases in order of use to the reader: what the USB adapters carry, else the names of
    // the non-USB ports, else that there are no ports at all.
    if (!adapters.empty()) {
        instead = CommaSeparated(adapters);
    } else if (!others.empty()) {
        instead.append("no USB adapter among ").append(CommaSeparated(others));
    } else {
        instead = "the system lists no serial ports";
    }
    // For one adapter this gives "no port has the USB serial 'X' (ttyUSB0 has A50285BI); run ...".
    // The filter must have a criterion set for the first half to say anything.
    std::string message = "no port ";
    message.append(WhatIsSought(filter)).append(" (").append(instead);
    return message.append("); run 'kelvane-cli ports' to see them");
}
