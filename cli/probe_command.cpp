#include "cli/probe_command.h"

#include <cstdint>
#include <string>

#include "link/serial_link.h"
#include "protocol/link_up.h"

namespace {

// The walked ports that cannot even be opened, each with the system's reason:
// besides a missing device the usual cause of a missing beacon (another program
// holds the port, or this user may not open it).
std::string PortsThatDoNotOpen(CommApi& api) {
    std::string list;
    for (const std::string& name : api.ListPorts()) {
        if (!CSerialLink::FitsPortSlot(name)) {
            continue;  // discovery does not walk it either
        }
        const CommHandle h = api.OpenPort(api.PortPath(name.c_str()));
        if (h == kInvalidCommHandle) {
            list += (list.empty() ? "" : ", ") + name + " (" + api.LastErrorText() + ")";
        } else {
            api.CloseHandle(h);
        }
    }
    return list;
}

}  // namespace

int RunPortsCommand(CommApi& api, std::ostream& out) {
    for (const std::string& name : api.ListPorts()) {
        out << name << '\n';
    }
    return 0;
}

int RunProbeCommand(CommApi& api, std::ostream& out, std::ostream& err) {
    CSerialLink link(api);
    std::uint8_t answer[3] = {};
    const LinkUpResult result = LinkUp(link, answer);
    link.Close();
    switch (result) {
        case LinkUpResult::Linked:
            out << link.m_szDevicePort << '\n';
            return 0;
        case LinkUpResult::NoPorts:
            err << "kelvane-cli: no serial ports; connect the device, or name its port with "
                   "--port\n";
            break;
        case LinkUpResult::NoBeacon: {
            err << "kelvane-cli: no device beacon on any of " << link.ListedPortCount()
                << " ports; ";
            const std::string unopened = PortsThatDoNotOpen(api);
            if (!unopened.empty()) {
                err << "cannot open " << unopened
                    << "; check the port names, that no other program holds a port and that you "
                       "may open it, and ";
            } else {
                err << "check ";
            }
            err << "that the device is connected and powered, and waiting for an update\n";
            break;
        }
        case LinkUpResult::NoGreeting:
            err << "kelvane-cli: the device on " << link.m_szDevicePort
                << " did not answer the greeting; power the device off and on, then try again\n";
            break;
    }
    return 1;
}
