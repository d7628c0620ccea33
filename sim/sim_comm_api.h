#pragma once
// A serial backend on a virtual clock, for tests: named ports that exist or
// not, that can refuse an open, and that carry a peer (the device model, a
// scripted stand-in, noise) or nothing. Reads advance the clock exactly as
// the time-out rules say, so a test of many silent ports runs in microseconds
// and asserts its timing. Every platform call is recorded.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/comm_api.h"
#include "sim/adapter_latency.h"
#include "sim/sim_peer.h"

struct SimCall {
    std::string op;  // the CommApi member's name
    std::string port;
    CommHandle handle = kInvalidCommHandle;
    std::vector<std::uint8_t> bytes;  // written, or read
    std::uint32_t arg = 0;            // count, flags or ms, as the call has it
    bool ok = false;
    SimMicros at = 0;
};

class SimCommApi : public CommApi {
  public:
    // Ports whose names look like Windows ones ("\\.\COM3" paths, only COM-like
    // remembered ports tried first), unless posixNaming is set.
    explicit SimCommApi(bool posixNaming = false);

    // A port that exists; `peer` (not owned, may be null) sits at its far end.
    // Ports are listed by the system in the order they are added.
    void AddPort(const std::string& name, SimPeer* peer = nullptr);
    // A name the system lists although no such port can be opened.
    void ListMissingPort(const std::string& name);
    // The n-th open of this port (counted from 1) fails, as if another program held it.
    void FailOpen(const std::string& name, int n);
    // Every open fails: another program holds the port.
    void HoldPort(const std::string& name);
    // Every open fails for this reason, with the system's text.
    void RefuseOpen(const std::string& name, OpenFailure failure, std::string text);
    // Reads on this port fail at once from now on, as on a hung-up line or an
    // adapter pulled out while the port was open.
    void HangUp(const std::string& name);
    // The port is on a USB adapter whose latency timer holds what its peer
    // sends for `timerMs` (see AdapterLatency); a low-latency request lowers
    // the timer to 1 ms.
    void PutBehindAdapter(const std::string& name, std::uint32_t timerMs);
    // The port's driver refuses a low-latency request, as a pty does.
    void RefuseLowLatency(const std::string& name);
    // The adapter's latency timer of this port now, in ms (0: no adapter).
    std::uint32_t AdapterTimerMs(const std::string& name) const;
    // Replaces the system's list of port names (order as given).
    void SetListedPorts(std::vector<std::string> names);

    SimMicros Now() const { return m_now; }
    void Advance(SimMicros micros);
    // The tick counter reads `tick` now (lets a test start a wait just before the wrap).
    void SetTickCount(std::uint32_t tick);

    const std::vector<SimCall>& Calls() const { return m_calls; }
    std::vector<SimCall> CallsTo(const std::string& op) const;
    void ClearCalls() { m_calls.clear(); }
    // Line settings the port holds now (they outlive handles, as on a real port).
    const CommState& PortState(const std::string& name) const;
    int OpenHandles() const { return static_cast<int>(m_handles.size()); }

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
    std::string LastErrorText() override { return m_lastError; }
    OpenFailure LastOpenFailure() override { return m_lastOpenFailure; }

  private:
    struct Arrival {
        SimMicros at;
        std::uint8_t value;
    };
    struct Port {
        SimPeer* peer = nullptr;
        std::unique_ptr<AdapterLatency> adapter;  // in front of the peer, when set
        bool refusesLowLatency = false;
        bool exists = true;
        bool held = false;
        std::optional<OpenFailure> refusal;  // why every open fails, with refusalText
        std::string refusalText;
        bool hungUp = false;
        int opens = 0;
        std::set<int> failingOpens;
        CommState state;
        bool open = false;
        SimMicros pumpedUntil = 0;
        std::deque<Arrival> input;
    };
    struct Handle {
        std::string port;
        CommTimeouts timeouts;
    };

    Port* PortOf(CommHandle h);
    // Moves the peer's bytes sent up to `until` into the port's input queue, or
    // drops them while no handle has the port open.
    void Pump(Port& port, SimMicros until);
    SimCall& Record(const std::string& op, const std::string& port, CommHandle h);
    // Records a call on handle h, naming the port it is open on.
    SimCall& RecordOn(const std::string& op, CommHandle h);

    bool m_posixNaming;
    SimMicros m_now = 0;
    std::uint64_t m_tickBase = 0;
    std::map<std::string, Port> m_ports;
    std::vector<std::string> m_listed;
    std::map<CommHandle, Handle> m_handles;
    CommHandle m_nextHandle = 0x100;
    std::vector<SimCall> m_calls;
    std::string m_lastError;
    OpenFailure m_lastOpenFailure;
};
