/*
 * Decides by name length alone whether discovery can take a port, and lists those it cannot. The
 * limit comes from CSerialLink, so the diagnostics and the link share one rule.
 */
#include "cli/ports/port_skip.h"

#include "link/serial_link.h"

std::optional<std::string> PortSkipReason(std::string_view name) {
    if (CSerialLink::FitsPortSlot(name)) {
        return std::nullopt;
    }
    return "name longer than " + std::to_string(CSerialLink::kPortNameSize - 1) + " characters";
}

std::string SkippedPorts(CommApi& api) {
    std::string list;
    for (const std::string& name : api.ListPorts()) {
        if (const std::optional<std::string> reason = PortSkipReason(name)) {
            // A single entry reads "name (name longer than N characters)".
            list += (list.empty() ? "" : ", ") + name + " (" + *reason + ")";
        }
    }
    return list;
}
