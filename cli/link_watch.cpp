/*
 * Forwards serial calls to the inner backend and draws conclusions from their results. A port's
 * path is tied to its name, an opened handle to that name, and the speed set on the handle is
 * remembered by name, so it outlasts the handle. When a link has failed, ExplainLinkFailure turns
 * these notes into a failed step and a message.
 */
#include "cli/link_watch.h"

#include "protocol/tokens.h"

std::string LinkWatch::PortPath(const char* name) {
    std::string path = Inner().PortPath(name);
    // OpenPort is given only the path, so the name has to be noted here first.
    m_ports.Named(path, name);
    return path;
}

CommHandle LinkWatch::OpenPort(const std::string& path) {
    const CommHandle h = Inner().OpenPort(path);
    if (h != kInvalidCommHandle) {
        const std::string port = m_ports.NameOf(path);
        m_ports.Opened(h, port);
        // The flag is from an earlier successful SetCommState on this port, so it is the reopening
        // that counts as the link-up. A port not seen before gets false from the map. Bytes of the
        // previous connection are dropped, so that a greeting is not pieced together from two.
        if (m_fullSpeed[port]) {
            m_devicePort = port;
            m_received.clear();
        }
    }
    return h;
}

bool LinkWatch::SetCommState(CommHandle h, const CommState& state) {
    const bool ok = Inner().SetCommState(h, state);
    const std::string* port = m_ports.PortOf(h);
    // A refused change leaves the flag as it was.
    if (ok && port != nullptr) {
        m_fullSpeed[*port] = state.BaudRate == kLinkBaud;
    }
    return ok;
}

bool LinkWatch::ReadFile(CommHandle h, void* buffer, std::uint32_t count, std::uint32_t* received) {
    const bool ok = Inner().ReadFile(h, buffer, count, received);
    const std::string* port = m_ports.PortOf(h);
    if (port != nullptr && m_devicePort == *port && m_fullSpeed[*port]) {
        // Collected across reads, because the greeting may arrive split between two of them.
        m_received.append(static_cast<const char*>(buffer), *received);
        const std::string greeting(kTokenSyn.begin(), kTokenSyn.end());
        m_greeted = m_greeted || m_received.find(greeting) != std::string::npos;
    }
    return ok;
}

bool LinkWatch::CloseHandle(CommHandle h) {
    m_ports.Closed(h);
    return Inner().CloseHandle(h);
}

std::vector<std::string> LinkWatch::ListPorts() {
    std::vector<std::string> ports = Inner().ListPorts();
    // Once a port has been listed, a later empty list does not undo it.
    m_portsListed = m_portsListed || !ports.empty();
    return ports;
}

// Tests the steps in the order a link passes through them and reports the first one not reached.
// The order also protects the last two branches, which dereference DevicePort and may do so only
// because the branch before them has dealt with its absence.
void ExplainLinkFailure(const LinkWatch& watch, ProbeReport& report) {
    if (!watch.PortsListed()) {
        report.failedStep = FailedStep::noPorts;
        report.message = "no serial ports; connect the device, or name its port with --port";
    } else if (!watch.DevicePort()) {
        report.failedStep = FailedStep::noBeacon;
        report.message =
            "no device beacon on any port; check that the device is connected and powered, "
            "and run 'kelvane-cli probe' to see the ports that were walked";
    } else if (!watch.Greeted()) {
        report.failedStep = FailedStep::noGreeting;
        report.message = "the device on " + *watch.DevicePort() +
                         " did not answer the greeting; power the device off and on, then try "
                         "again";
    } else {
        report.failedStep = FailedStep::noVersion;
        report.message = "the device on " + *watch.DevicePort() +
                         " gave no valid firmware version; try again, and run 'kelvane-cli "
                         "probe' to check the link";
    }
}
