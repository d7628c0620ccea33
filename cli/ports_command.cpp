/*
 * Lists the system's ports on out and marks the ones discovery skips, asking PortSkipReason for
 * each. Hints go to err, so a script can read out as plain data.
 */
#include "cli/ports_command.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/port_skip.h"

int RunPortsCommand(CommApi& api, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> ports = api.ListPorts();
    if (ports.empty()) {
        // No return is needed here: the loop below has nothing to print, and an empty list still
        // ends with status 0.
        err << "kelvane-cli: the system lists no serial ports; connect the device, or name its "
               "port with --port\n";
    }
    for (const std::string& name : ports) {
        out << name;
        if (const std::optional<std::string> reason = PortSkipReason(name)) {
            out << "  (skipped: " << *reason << ')';
        }
        out << '\n';
    }
    return 0;
}
