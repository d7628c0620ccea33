#pragma once
// The serial calls of Windows, passed straight through. windows.h stays in the
// .cpp so that its macros (CreateFile and the like) never reach the callers.

#include "platform/comm_api.h"

class Win32CommApi final : public CommApi {
  public:
    std::string PortPath(const char* name) override;
    CommHandle OpenPort(const std::string& path) override;
    bool GetCommState(CommHandle h, CommState& state) override;
    bool SetCommState(CommHandle h, const CommState& state) override;
    bool SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) override;
    bool SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool PurgeComm(CommHandle h, std::uint32_t flags) override;
    bool RequestLowLatency(CommHandle h) override;
    bool ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                  std::uint32_t* received) override;
    bool WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override;
    bool CloseHandle(CommHandle h) override;
    std::uint32_t GetTickCount() override;
    void Sleep(std::uint32_t ms) override;
    // The values of HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM.
    std::vector<std::string> ListPorts() override;
    // Only a name beginning with 'C' (a COM port) is tried before the others.
    bool TriesRememberedPortFirst(const char* name) override;
    std::string LastErrorText() override;
    OpenFailure LastOpenFailure() override;
};
