#pragma once
// A serial backend that passes every call on and notes how far the jobs got
// with the device: whether any port was listed, on which port the device was
// reopened at full speed (it answered its beacon there), and whether it echoed
// the greeting. The dialog's jobs fail silently; this lets kelvane-cli say
// which step failed without changing them.

#include <map>
#include <optional>
#include <string>

#include "cli/probe_report.h"
#include "platform/comm_api.h"

class LinkWatch final : public CommApi {
  public:
    explicit LinkWatch(CommApi& inner) : m_inner(inner) {}

    bool PortsListed() const { return m_portsListed; }
    // The port of the device's last link-up, once it answered its beacon.
    const std::optional<std::string>& DevicePort() const { return m_devicePort; }
    bool Greeted() const { return m_greeted; }

    std::string PortPath(const char* name) override;
    CommHandle OpenPort(const std::string& path) override;
    bool GetCommState(CommHandle h, CommState& state) override {
        return m_inner.GetCommState(h, state);
    }
    bool SetCommState(CommHandle h, const CommState& state) override;
    bool SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) override {
        return m_inner.SetCommTimeouts(h, timeouts);
    }
    bool SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
        return m_inner.SetupComm(h, inQueue, outQueue);
    }
    bool PurgeComm(CommHandle h, std::uint32_t flags) override {
        return m_inner.PurgeComm(h, flags);
    }
    bool ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                  std::uint32_t* received) override;
    bool WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override {
        return m_inner.WriteFile(h, buffer, count, written);
    }
    bool CloseHandle(CommHandle h) override;
    std::uint32_t GetTickCount() override { return m_inner.GetTickCount(); }
    void Sleep(std::uint32_t ms) override { m_inner.Sleep(ms); }
    std::vector<std::string> ListPorts() override;
    bool TriesRememberedPortFirst(const char* name) override {
        return m_inner.TriesRememberedPortFirst(name);
    }
    std::string LastErrorText() override { return m_inner.LastErrorText(); }

  private:
    CommApi& m_inner;
    std::map<std::string, std::string> m_names;   // path -> short name
    std::map<CommHandle, std::string> m_handles;  // open handle -> its port
    std::map<std::string, bool> m_fullSpeed;      // port -> set to full speed last
    std::string m_received;                       // read at full speed since the last open
    bool m_portsListed = false;
    std::optional<std::string> m_devicePort;
    bool m_greeted = false;
};

// The step at which talking to the device stopped, as the watch saw it, with
// what the user can do; noVersion once the device had echoed the greeting.
void ExplainLinkFailure(const LinkWatch& watch, ProbeReport& report);
