#pragma once
// A serial backend that passes every call on and notes how far the jobs got
// with the device: whether any port was listed, on which port the device was
// reopened at full speed (it answered its beacon there), and whether it echoed
// the greeting. The dialog's jobs fail silently; this lets kelvane-cli say
// which step failed without changing them.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/probe_report.h"
#include "platform/forwarding_comm_api.h"
#include "platform/port_names.h"

class LinkWatch final : public ForwardingCommApi {
  public:
    explicit LinkWatch(CommApi& inner) : ForwardingCommApi(inner) {}

    bool PortsListed() const { return m_portsListed; }
    // The port of the device's last link-up, once it answered its beacon.
    const std::optional<std::string>& DevicePort() const { return m_devicePort; }
    bool Greeted() const { return m_greeted; }

    std::string PortPath(const char* name) override;
    CommHandle OpenPort(const std::string& path) override;
    bool SetCommState(CommHandle h, const CommState& state) override;
    bool ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                  std::uint32_t* received) override;
    bool CloseHandle(CommHandle h) override;
    std::vector<std::string> ListPorts() override;

  private:
    PortNames m_ports;
    std::map<std::string, bool> m_fullSpeed;  // port -> set to full speed last
    std::string m_received;                   // read at full speed since the last open
    bool m_portsListed = false;
    std::optional<std::string> m_devicePort;
    bool m_greeted = false;
};

// The step at which talking to the device stopped, as the watch saw it, with
// what the user can do; noVersion once the device had echoed the greeting.
void ExplainLinkFailure(const LinkWatch& watch, ProbeReport& report);
