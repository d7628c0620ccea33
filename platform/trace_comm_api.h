#pragma once
// A serial backend that passes every call to the backend it wraps and writes a
// trace of the line: each open and close, and every byte written and read, with
// the milliseconds since the trace began, the port and the line speed. The time
// comes from the wrapped backend's tick counter (virtual time under the
// simulated backend) and is taken when the call returns.

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forwarding_comm_api.h"
#include "platform/port_names.h"

class TraceCommApi final : public ForwardingCommApi {
  public:
    TraceCommApi(CommApi& inner, std::ostream& trace);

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
    // The reason of the last failed call, taken as it failed: writing the trace
    // may itself change the system's last error.
    std::string LastErrorText() override;

  private:
    // A failed call is traced with the system's reason, kept for LastErrorText.
    bool Traced(bool ok, CommHandle h, std::string_view call);
    void Line(const std::string& port, std::string_view event);
    void BytesLine(CommHandle h, std::string_view arrow, const void* bytes, std::uint32_t count);
    std::string PortOf(CommHandle h) const;
    void NoteSpeed(CommHandle h, const CommState& state);

    std::ostream& m_trace;
    std::uint32_t m_start;
    std::mutex m_mutex;  // the job's thread and the UI may share the api
    PortNames m_ports;
    std::map<std::string, std::uint32_t> m_speeds;  // port -> line speed (kept across handles)
    std::string m_lastError;
};
