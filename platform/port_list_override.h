#pragma once
// A serial backend that lists the given ports instead of the system's and
// passes every other call to the backend it wraps: for a device on a port the
// system does not list (a pseudo-terminal, a port named on the command line).

#include <string>
#include <vector>

#include "platform/comm_api.h"

class PortListOverride final : public CommApi {
  public:
    PortListOverride(CommApi& inner, std::vector<std::string> ports);

    std::string PortPath(const char* name) override;
    CommHandle OpenPort(const std::string& path) override;
    bool GetCommState(CommHandle h, CommState& state) override;
    bool SetCommState(CommHandle h, const CommState& state) override;
    bool SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) override;
    bool SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool PurgeComm(CommHandle h, std::uint32_t flags) override;
    bool ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                  std::uint32_t* received) override;
    bool WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override;
    bool CloseHandle(CommHandle h) override;
    std::uint32_t GetTickCount() override;
    void Sleep(std::uint32_t ms) override;
    std::vector<std::string> ListPorts() override;
    bool TriesRememberedPortFirst(const char* name) override;
    std::string LastErrorText() override;

  private:
    CommApi& m_inner;
    std::vector<std::string> m_ports;
};
