/*
 * Picks ports by USB serial and location, and words the error when none fits. Both public
 * functions ask the describer for each port's identity, so neither knows where identities come
 * from. The comparison uses the raw strings, while text bound for the message passes through
 * PrintableText first.
 */
#include "cli/port_filter.h"

#include "cli/printable_text.h"

namespace {

// A criterion that is not set accepts any port, and those that are set must both hold. The
// comparison is exact, so a difference in case or a part of a serial does not match.
bool Matches(const PortIdentity& identity, const PortFilter& filter) {
    return (!filter.serial || identity.serial == *filter.serial) &&
           (!filter.location || identity.location == *filter.location);
}

std::string Quoted(const std::string& text) {
    return "'" + PrintableText(text) + "'";
}

// "has the USB serial 'X'", "is at the USB location '1-1.4'", or both.
std::string WhatIsSought(const PortFilter& filter) {
    std::string sought;
    if (filter.serial) {
        sought = "has the USB serial " + Quoted(*filter.serial);
    }
    if (filter.location) {
        // The leading space joins this to the serial phrase: "has the USB serial 'X' at the USB
        // location '1-1.4'". Alone it needs the verb, "is at".
        sought += sought.empty() ? "is at" : " at";
        sought += " the USB location " + Quoted(*filter.location);
    }
    return sought;
}

// "ttyUSB0 has A50285BI", "ttyUSB0 is at 1-1.4", "ttyUSB0 has A50285BI at 1-1.4".
std::string WhatItCarries(const PortIdentity& identity, const PortFilter& filter) {
    std::string carried = PrintableText(identity.name);
    // Mentions just the properties the filter asks about, so the user can compare them directly
    // with what was sought.
    if (filter.serial) {
        carried +=
            identity.serial.empty() ? " has no serial" : " has " + PrintableText(identity.serial);
    }
    if (filter.location) {
        carried += filter.serial ? " at " : " is at ";
        carried += PrintableText(identity.location);
    }
    return carried;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        joined += (joined.empty() ? "" : ", ") + part;
    }
    return joined;
}

}  // namespace

std::vector<std::string> FilterPorts(const std::vector<std::string>& ports,
                                     const PortDescriber& describe, const PortFilter& filter) {
    std::vector<std::string> kept;
    for (const std::string& name : ports) {
        // Describes each port once and keeps the caller's order and spelling.
        if (Matches(describe(name), filter)) {
            kept.push_back(name);
        }
    }
    return kept;
}

// Expects a filter with at least one criterion, since the sentence is built around what was
// sought.
std::string NoMatchingPortMessage(const std::vector<std::string>& ports,
                                  const PortDescriber& describe, const PortFilter& filter) {
    std::vector<std::string> adapters;
    std::vector<std::string> others;
    for (const std::string& name : ports) {
        const PortIdentity identity = describe(name);
        if (identity.usb) {
            adapters.push_back(WhatItCarries(identity, filter));
        } else {
            others.push_back(PrintableText(name));
        }
    }
    std::string instead;
    // One USB adapter is enough to leave the other ports out of the text, as they have nothing to
    // compare with the filter.
    if (!adapters.empty()) {
        instead = Joined(adapters);
    } else if (!others.empty()) {
        instead = "no USB adapter among " + Joined(others);
    } else {
        instead = "the system lists no serial ports";
    }
    return "no port " + WhatIsSought(filter) + " (" + instead +
           "); run 'kelvane-cli ports' to see them";
}
