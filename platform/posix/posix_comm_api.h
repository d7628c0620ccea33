#pragma once
// The serial calls on Linux: termios on a non-blocking descriptor, the Win32
// time-out rules carried out with poll, ports listed from sysfs. A handle is
// the port's file descriptor.

#include <map>
#include <mutex>
#include <string>

#include "platform/comm_api.h"
#include "platform/posix/walk_port_holders.h"

class PosixCommApi final : public CommApi {
  public:
    // Looks through /proc for the programs that hold a port.
    PosixCommApi();
    // Looks for them with `look` instead (a test counts the looks).
    explicit PosixCommApi(WalkPortHolders::LookThroughProcesses look);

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
    std::vector<std::string> ListPorts() override;
    bool TriesRememberedPortFirst(const char* name) override;

    std::string LastErrorText() override;
    OpenFailure LastOpenFailure() override;
    void BeginPortWalk() override;
    void EndPortWalk() override;

  private:
    using OpenPorts = std::map<int, CommTimeouts>;  // open descriptors and their time-outs

    // The entry of a handle this backend opened, or end(); the caller holds m_mutex.
    OpenPorts::iterator Find(CommHandle h);
    // The descriptor of a handle this backend opened, or -1 (last error EBADF).
    int Descriptor(CommHandle h);
    bool Timeouts(CommHandle h, CommTimeouts& timeouts);

    // TakePort with the holders looked up in m_holders.
    int TakePort(int fd);
    void FailOpen(const std::string& path, int error);

    std::mutex m_mutex;
    OpenPorts m_open;
    WalkPortHolders m_holders;
};
