#include "cli/ports_command.h"

#include <optional>
#include <string>

#include "cli/port_skip.h"

int RunPortsCommand(CommApi& api, std::ostream& out) {
    for (const std::string& name : api.ListPorts()) {
        out << name;
        if (const std::optional<std::string> reason = PortSkipReason(name)) {
            out << "  (skipped: " << *reason << ')';
        }
        out << '\n';
    }
    return 0;
}
