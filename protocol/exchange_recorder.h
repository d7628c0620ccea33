#pragma once
// A serial backend that passes every call on and reads off the line how each
// exchange with the device went (ExchangeRecord): every walk for the beacon
// begins a record, which then follows what the host writes on the device's
// port at full speed and what the device answers. The jobs fail silently by
// design; this lets a front end say which step failed and why, without
// changing a byte they send.
//
// The host's messages are told apart by where the exchange stands, since
// their bytes alone are ambiguous: a block index may look like a command.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/forwarding_comm_api.h"
#include "platform/port_names.h"
#include "protocol/exchange_record.h"

class ExchangeRecorder final : public ForwardingCommApi {
  public:
    explicit ExchangeRecorder(CommApi& inner) : ForwardingCommApi(inner) {}

    // Every exchange so far, oldest first; from any thread.
    std::vector<ExchangeRecord> Records() const;
    std::size_t RecordCount() const;

    std::string PortPath(const char* name) override;
    CommHandle OpenPort(const std::string& path) override;
    bool SetCommState(CommHandle h, const CommState& state) override;
    bool ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                  std::uint32_t* received) override;
    bool WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override;
    bool CloseHandle(CommHandle h) override;
    std::vector<std::string> ListPorts() override;

  private:
    ExchangeRecord& Current();
    PortListen& Listen(const std::string& port);
    // Whether h is the device's port at full speed in the current record.
    bool OnDeviceLine(CommHandle h) const;
    void HostWrote(const std::uint8_t* bytes, std::uint32_t count);
    void HostByte(std::uint8_t value);
    // The host's message is complete: the device's answer to it is awaited.
    void Await(ExchangeStage stage);
    void DeviceSent(const std::uint8_t* bytes, std::uint32_t count);

    mutable std::mutex m_mutex;
    PortNames m_ports;
    std::map<std::string, std::uint32_t> m_speeds;   // port -> line speed it was set to
    std::map<CommHandle, std::uint32_t> m_openedAt;  // handle -> tick of its open
    std::vector<ExchangeRecord> m_records;
    std::vector<std::uint8_t> m_pending;  // bytes of a host message under way
    bool m_blockResent = false;           // the current block's index or data went out again
};
