#include "cli/probe_command.h"

#include <cstdint>

#include "link/serial_link.h"
#include "protocol/link_up.h"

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
        case LinkUpResult::NoBeacon:
            err << "kelvane-cli: no device beacon on any of " << link.ListedPortCount()
                << " ports; check that the device is connected and powered, and waiting for "
                   "an update\n";
            break;
        case LinkUpResult::NoGreeting:
            err << "kelvane-cli: the device on " << link.m_szDevicePort
                << " did not answer the greeting; power the device off and on, then try again\n";
            break;
    }
    return 1;
}
