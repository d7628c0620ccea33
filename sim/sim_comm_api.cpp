/*
 * Simulates serial ports on a virtual clock, m_now, which stands still until a read, a write,
 * Sleep or Advance moves it. A handle leads to a port name and the name to the port, whose line
 * settings outlive the handle. A peer's bytes enter a port's input queue through Pump alone, and
 * calls that change how bytes are received run it first, so that bytes already due are handled
 * under the old conditions. A port must be added before a helper configures it by name.
 */
#include "sim/sim_comm_api.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {
constexpr const char* kWindowsPrefix = "\\\\.\\";
constexpr const char* kPosixPrefix = "/dev/";
// An adapter's latency timer once the host asked for low latency.
constexpr SimMicros kLowLatencyTimer = 1 * kMs;
// What a receiver set to another speed makes of a character: a framing error read as 0.
constexpr std::uint8_t kGarbledByte = 0x00;
// A port's settings as the driver reports them before anyone set them; the
// marker in the rest of the record shows whether it survives a set.
CommState FactoryState() {
    CommState state;
    state.BaudRate = 9600;
    state.ByteSize = 7;
    state.Parity = 2;
    state.StopBits = 2;
    state.native.fill(0x5A);
    return state;
}
}  // namespace

SimCommApi::SimCommApi(bool posixNaming) : m_posixNaming(posixNaming) {}

void SimCommApi::AddPort(const std::string& name, SimPeer* peer) {
    Port& port = m_ports[name];
    port.peer = peer;
    port.exists = true;
    port.state = FactoryState();
    m_listed.push_back(name);
}

void SimCommApi::ListMissingPort(const std::string& name) {
    m_ports[name].exists = false;
    m_listed.push_back(name);
}

// The helpers that look a name up with at() throw std::out_of_range for a port that was not added,
// so a misspelt name in a test does not pass unnoticed.
void SimCommApi::FailOpen(const std::string& name, int n) {
    m_ports.at(name).failingOpens.insert(n);
}

void SimCommApi::HoldPort(const std::string& name) {
    m_ports.at(name).held = true;
}

void SimCommApi::RefuseOpen(const std::string& name, OpenFailure failure, std::string text) {
    Port& port = m_ports.at(name);
    port.refusal = std::move(failure);
    port.refusalText = std::move(text);
}

void SimCommApi::HangUp(const std::string& name) {
    m_ports.at(name).hungUp = true;
}

void SimCommApi::PutBehindAdapter(const std::string& name, std::uint32_t timerMs) {
    Port& port = m_ports.at(name);
    if (port.peer == nullptr) {
        throw std::logic_error("an adapter needs a peer behind it");
    }
    port.adapter = std::make_unique<AdapterLatency>(*port.peer, SimMicros{timerMs} * kMs);
    // The adapter is itself a peer, so once it takes the peer's place, Pump, reads and writes go
    // through it with no case of their own.
    port.peer = port.adapter.get();
}

void SimCommApi::RefuseLowLatency(const std::string& name) {
    m_ports.at(name).refusesLowLatency = true;
}

std::uint32_t SimCommApi::AdapterTimerMs(const std::string& name) const {
    const Port& port = m_ports.at(name);
    return port.adapter ? static_cast<std::uint32_t>(port.adapter->Timer() / kMs) : 0;
}

// Changes only what ListPorts returns; which ports can be opened still depends on m_ports.
void SimCommApi::SetListedPorts(std::vector<std::string> names) {
    m_listed = std::move(names);
}

// Moves the clock without pumping: bytes that fall due meanwhile are collected by the next call
// that pumps the port.
void SimCommApi::Advance(SimMicros micros) {
    m_now += micros;
}

void SimCommApi::SetTickCount(std::uint32_t tick) {
    // Unsigned subtraction may wrap, and GetTickCount's cast to 32 bits undoes it: with the clock
    // at 5 ms and tick 0 the base is 0xFFFFFFFB, and adding 5 reads 0 again.
    m_tickBase = tick - static_cast<std::uint32_t>(m_now / kMs);
}

std::vector<SimCall> SimCommApi::CallsTo(const std::string& op) const {
    std::vector<SimCall> found;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(found),
                 [&](const SimCall& call) { return call.op == op; });
    return found;
}

const CommState& SimCommApi::PortState(const std::string& name) const {
    return m_ports.at(name).state;
}

// The entry starts with ok false, so a call that returns early stays recorded as failed. The time
// is that of the call's start, before a read or write moves the clock. The reference holds only
// until the next record, since m_calls may reallocate.
SimCall& SimCommApi::Record(const std::string& op, const std::string& port, CommHandle h) {
    SimCall call;
    call.op = op;
    call.port = port;
    call.handle = h;
    call.at = m_now;
    m_calls.push_back(std::move(call));
    return m_calls.back();
}

// An unknown or closed handle is still recorded, with an empty port name.
SimCall& SimCommApi::RecordOn(const std::string& op, CommHandle h) {
    const auto it = m_handles.find(h);
    return Record(op, it == m_handles.end() ? std::string() : it->second.port, h);
}

SimCommApi::Port* SimCommApi::PortOf(CommHandle h) {
    const auto it = m_handles.find(h);
    return it == m_handles.end() ? nullptr : &m_ports.at(it->second.port);
}

// Bytes are judged at the speed the port has when they are pumped, not when they are read. So
// whoever changes the speed, the open flag or the adapter's timer has to pump up to now
// beforehand.
void SimCommApi::Pump(Port& port, SimMicros until) {
    if (port.peer == nullptr) {
        port.pumpedUntil = until;
        return;
    }
    while (true) {
        const auto next = port.peer->NextByteTime(port.pumpedUntil);
        if (!next || *next > until) {
            break;
        }
        port.pumpedUntil = std::max(port.pumpedUntil, *next);
        const LineByte sent = port.peer->TakeByte(port.pumpedUntil);
        // With the port closed the byte is still taken from the peer, then dropped; left with the
        // peer, it would turn up after a later open.
        if (port.open) {
            const bool sameSpeed = sent.baud == port.state.BaudRate;
            port.input.push_back({port.pumpedUntil, sameSpeed ? sent.value : kGarbledByte});
        }
    }
    port.pumpedUntil = until;
}

std::string SimCommApi::PortPath(const char* name) {
    return std::string(m_posixNaming ? kPosixPrefix : kWindowsPrefix) + name;
}

CommHandle SimCommApi::OpenPort(const std::string& path) {
    const std::string prefix = m_posixNaming ? kPosixPrefix : kWindowsPrefix;
    const std::string name =
        path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
    SimCall& call = Record("OpenPort", name, kInvalidCommHandle);
    call.bytes.assign(path.begin(), path.end());
    const auto it = m_ports.find(name);
    if (it == m_ports.end() || !it->second.exists) {
        m_lastError = "The system cannot find the file specified";
        m_lastOpenFailure = OpenFailure{OpenFault::notFound, {}, {}};
        return kInvalidCommHandle;
    }
    Port& port = it->second;
    // Counts refused attempts too, so the n given to FailOpen includes opens that failed for
    // another reason. An unknown or missing port returns before this and counts nothing.
    const int attempt = ++port.opens;
    if (port.refusal) {
        m_lastError = port.refusalText;
        m_lastOpenFailure = *port.refusal;
        return kInvalidCommHandle;
    }
    if (port.held || port.open || port.failingOpens.count(attempt) != 0) {
        m_lastError = "Access is denied";
        m_lastOpenFailure = OpenFailure{OpenFault::inUse, {}, {}};
        return kInvalidCommHandle;
    }
    m_lastOpenFailure = OpenFailure{};
    Pump(port, m_now);  // what the peer sent while nobody listened is gone
    port.open = true;
    const CommHandle h = m_nextHandle++;
    // Time-outs belong to the handle and start afresh with each open, unlike the line settings in
    // the port.
    m_handles[h] = Handle{name, CommTimeouts{}};
    call.handle = h;
    call.ok = true;
    return h;
}

bool SimCommApi::GetCommState(CommHandle h, CommState& state) {
    Port* port = PortOf(h);
    SimCall& call = RecordOn("GetCommState", h);
    if (port == nullptr) {
        return false;
    }
    state = port->state;
    call.ok = true;
    return true;
}

bool SimCommApi::SetCommState(CommHandle h, const CommState& state) {
    Port* port = PortOf(h);
    SimCall& call = RecordOn("SetCommState", h);
    call.arg = state.BaudRate;
    if (port == nullptr) {
        return false;
    }
    // Bytes sent before the change must still be compared with the old speed; pumped later, they
    // would be garbled or accepted wrongly.
    Pump(*port, m_now);
    port->state = state;
    if (port->peer != nullptr) {
        port->peer->OnHostLineSpeed(state.BaudRate, m_now);
    }
    call.ok = true;
    return true;
}

bool SimCommApi::SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) {
    Port* port = PortOf(h);
    SimCall& call = RecordOn("SetCommTimeouts", h);
    if (port == nullptr) {
        return false;
    }
    m_handles[h].timeouts = timeouts;
    call.ok = true;
    return true;
}

bool SimCommApi::SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    Port* port = PortOf(h);
    SimCall& call = RecordOn("SetupComm", h);
    call.arg = inQueue;
    call.ok = port != nullptr && inQueue > 0 && outQueue > 0;
    return call.ok;
}

bool SimCommApi::PurgeComm(CommHandle h, std::uint32_t flags) {
    Port* port = PortOf(h);
    SimCall& call = RecordOn("PurgeComm", h);
    call.arg = flags;
    if (port == nullptr) {
        return false;
    }
    // Brings in what has arrived by now so that it is cleared as well; otherwise the next read
    // would return bytes older than the purge.
    Pump(*port, m_now);
    if ((flags & kPurgeRxClear) != 0) {
        port->input.clear();
    }
    call.ok = true;
    return true;
}

bool SimCommApi::RequestLowLatency(CommHandle h) {
    Port* port = PortOf(h);
    SimCall& call = RecordOn("RequestLowLatency", h);
    if (port == nullptr) {
        return false;
    }
    if (port->refusesLowLatency) {
        m_lastError = "Inappropriate ioctl for device";
        return false;
    }
    // A port without an adapter accepts the request and has nothing to change.
    if (port->adapter) {
        Pump(*port, m_now);
        port->adapter->SetTimer(kLowLatencyTimer);
    }
    call.ok = true;
    return true;
}

bool SimCommApi::ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                          std::uint32_t* received) {
    *received = 0;
    Port* port = PortOf(h);
    SimCall& record = RecordOn("ReadFile", h);
    record.arg = count;
    if (port == nullptr || port->hungUp) {
        return false;
    }
    const CommTimeouts& t = m_handles[h].timeouts;
    const bool totalRule = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
    if (!totalRule && t.ReadIntervalTimeout == 0) {
        throw std::logic_error("simulated read without time-outs would block for ever");
    }
    const SimMicros start = m_now;
    // With a multiplier of 2, a constant of 50 and a count of 10 the read ends at most 70 ms after
    // its start. All bits set means no total limit.
    const SimMicros totalEnd = totalRule
                                   ? start + (SimMicros{t.ReadTotalTimeoutMultiplier} * count +
                                              t.ReadTotalTimeoutConstant) *
                                                 kMs
                                   : ~SimMicros{0};
    auto* out = static_cast<std::uint8_t*>(buffer);
    SimMicros lastByte = start;
    Pump(*port, m_now);
    while (*received < count) {
        if (!port->input.empty()) {
            const Arrival byte = port->input.front();
            port->input.pop_front();
            out[(*received)++] = byte.value;
            // A byte queued before the read counts as arriving at its start, so the interval is
            // not measured from a time before the call.
            lastByte = std::max(byte.at, start);
            continue;
        }
        SimMicros end = totalEnd;
        // The interval applies only after this read's first byte; until then the total limit alone
        // can end the wait.
        if (*received > 0 && t.ReadIntervalTimeout != 0) {
            end = std::min(end, lastByte + SimMicros{t.ReadIntervalTimeout} * kMs);
        }
        const auto next =
            port->peer ? port->peer->NextByteTime(port->pumpedUntil) : std::optional<SimMicros>{};
        // Jumps straight to the next byte instead of stepping the clock. One due exactly at the
        // deadline still counts.
        if (next && *next <= end) {
            m_now = std::max(m_now, *next);
            Pump(*port, m_now);
            continue;
        }
        if (end == ~SimMicros{0}) {
            throw std::logic_error("simulated read would block for ever");
        }
        // A time-out is no failure: the clock lands on the deadline and the read returns true with
        // the bytes it has, perhaps none.
        m_now = std::max(m_now, end);
        Pump(*port, m_now);
        break;
    }
    record.bytes.assign(out, out + *received);
    record.ok = true;
    return true;
}

bool SimCommApi::WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                           std::uint32_t* written) {
    *written = 0;
    Port* port = PortOf(h);
    SimCall& call = RecordOn("WriteFile", h);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    call.bytes.assign(bytes, bytes + count);
    call.arg = count;
    if (port == nullptr) {
        return false;
    }
    call.ok = true;
    const std::uint32_t baud = port->state.BaudRate;
    // Rounded up to whole microseconds: at 115200 baud a character takes 87, so 100 bytes move the
    // clock by 8700.
    const SimMicros perByte = CharacterMicros(baud);
    // The write returns once the bytes are on the line; each reaches the peer
    // when its last bit has gone out.
    for (std::uint32_t i = 0; i < count; ++i) {
        m_now += perByte;
        // Collects what the peer had due up to this moment before it sees the new byte, so its
        // earlier output is not mixed up with its reaction.
        Pump(*port, m_now);
        if (port->peer != nullptr) {
            port->peer->OnHostByte(LineByte{bytes[i], baud}, m_now);
        }
        ++*written;
    }
    return true;
}

bool SimCommApi::CloseHandle(CommHandle h) {
    Port* port = PortOf(h);
    // Recorded before the handle is erased, as the port's name is found through it.
    SimCall& call = RecordOn("CloseHandle", h);
    if (port == nullptr) {
        return false;
    }
    Pump(*port, m_now);
    port->open = false;
    port->input.clear();
    m_handles.erase(h);
    call.ok = true;
    return true;
}

std::uint32_t SimCommApi::GetTickCount() {
    return static_cast<std::uint32_t>(m_tickBase + m_now / kMs);
}

void SimCommApi::Sleep(std::uint32_t ms) {
    Record("Sleep", "", kInvalidCommHandle).arg = ms;
    m_now += SimMicros{ms} * kMs;
}

std::vector<std::string> SimCommApi::ListPorts() {
    Record("ListPorts", "", kInvalidCommHandle).ok = true;
    return m_listed;
}

bool SimCommApi::TriesRememberedPortFirst(const char* name) {
    // An empty name gives false under both namings, since its first character is the terminator.
    return m_posixNaming ? name[0] != '\0' : name[0] == 'C';
}
