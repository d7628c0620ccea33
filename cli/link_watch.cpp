#include "cli/link_watch.h"

#include "protocol/tokens.h"

std::string LinkWatch::PortPath(const char* name) {
    std::string path = m_inner.PortPath(name);
    m_names[path] = name;
    return path;
}

CommHandle LinkWatch::OpenPort(const std::string& path) {
    const CommHandle h = m_inner.OpenPort(path);
    if (h != kInvalidCommHandle) {
        const auto name = m_names.find(path);
        const std::string port = name != m_names.end() ? name->second : path;
        m_handles[h] = port;
        if (m_fullSpeed[port]) {
            m_devicePort = port;
            m_received.clear();
        }
    }
    return h;
}

bool LinkWatch::SetCommState(CommHandle h, const CommState& state) {
    const bool ok = m_inner.SetCommState(h, state);
    const auto port = m_handles.find(h);
    if (ok && port != m_handles.end()) {
        m_fullSpeed[port->second] = state.BaudRate == kLinkBaud;
    }
    return ok;
}

bool LinkWatch::ReadFile(CommHandle h, void* buffer, std::uint32_t count, std::uint32_t* received) {
    const bool ok = m_inner.ReadFile(h, buffer, count, received);
    const auto port = m_handles.find(h);
    if (port != m_handles.end() && m_devicePort == port->second && m_fullSpeed[port->second]) {
        m_received.append(static_cast<const char*>(buffer), *received);
        const std::string greeting(kTokenSyn.begin(), kTokenSyn.end());
        m_greeted = m_greeted || m_received.find(greeting) != std::string::npos;
    }
    return ok;
}

bool LinkWatch::CloseHandle(CommHandle h) {
    m_handles.erase(h);
    return m_inner.CloseHandle(h);
}

std::vector<std::string> LinkWatch::ListPorts() {
    std::vector<std::string> ports = m_inner.ListPorts();
    m_portsListed = m_portsListed || !ports.empty();
    return ports;
}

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
