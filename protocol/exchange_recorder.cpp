/*
 * Wraps another CommApi, forwards calls to it and rebuilds from the traffic how each exchange
 * went. ListPorts starts a new record, and a wake byte at the discovery speed marks the device's
 * port. Once that port is reopened at kLinkBaud, HostWrote moves the record's stage and DeviceSent
 * notes the answers. Stages follow what the host writes, so the device's consent shows only in the
 * host's next message. m_mutex guards the records and port tables; the private helpers expect it
 * to be held, but it is not held while Inner() opens, reads or writes.
 */
#include "protocol/exchange_recorder.h"

#include <algorithm>

#include "firmware/image_layout.h"
#include "protocol/tokens.h"

namespace {

// Has to match kMaxSendings of the download job, which turns to the device's verdict after that
// many headers.
constexpr int kMaxCountHeaders = 5;

bool IsToken(const std::vector<std::uint8_t>& bytes, const Token& token) {
    return std::equal(token.begin(), token.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Hands out a copy, so the caller can go through it while a running exchange changes the last
// record.
std::vector<ExchangeRecord> ExchangeRecorder::Records() const {
    const std::lock_guard lock(m_mutex);
    return m_records;
}

std::size_t ExchangeRecorder::RecordCount() const {
    const std::lock_guard lock(m_mutex);
    return m_records.size();
}

std::string ExchangeRecorder::PortPath(const char* name) {
    std::string path = Inner().PortPath(name);
    const std::lock_guard lock(m_mutex);
    m_ports.Named(path, name);
    return path;
}

std::vector<std::string> ExchangeRecorder::ListPorts() {
    std::vector<std::string> ports = Inner().ListPorts();
    const std::lock_guard lock(m_mutex);
    // Every link-up begins with a walk, and every walk with the list.
    m_records.emplace_back().portsListed = !ports.empty();
    // Bytes of a message cut short in the previous exchange must not count towards the next one.
    m_pending.clear();
    return ports;
}

CommHandle ExchangeRecorder::OpenPort(const std::string& path) {
    const CommHandle h = Inner().OpenPort(path);
    OpenFailure failure;
    std::string reason;
    if (h == kInvalidCommHandle) {
        // Fetched right after the failed open, since later system calls could replace the last
        // error.
        failure = Inner().LastOpenFailure();
        reason = Inner().LastErrorText();
    }
    const std::lock_guard lock(m_mutex);
    ExchangeRecord& record = Current();
    const std::string port = m_ports.NameOf(path);
    // False while no device port is known, because an empty optional equals no string.
    const bool devicePort = record.devicePort == port;
    if (h == kInvalidCommHandle) {
        if (devicePort) {
            record.reopenFailure = PortListen{port, failure, reason, 0, true};
        } else if (PortListen& listen = Listen(port); listen.failure.fault == OpenFault::none) {
            // Reached only while no failure is noted, so the first of several in a row stays; a
            // successful open clears it below.
            listen.failure = failure;
            listen.reason = reason;
        }
        return h;
    }
    m_ports.Opened(h, port);
    m_openedAt[h] = Inner().GetTickCount();
    if (!devicePort) {
        Listen(port).failure = OpenFailure{};
    } else if (record.stage == ExchangeStage::walking && m_speeds[port] == kLinkBaud) {
        // The speed was set through an earlier handle: m_speeds goes by port name and outlives the
        // close. This is the one place where a record leaves the walking stage.
        Await(ExchangeStage::reopened);
    }
    return h;
}

bool ExchangeRecorder::SetCommState(CommHandle h, const CommState& state) {
    const bool ok = Inner().SetCommState(h, state);
    const std::lock_guard lock(m_mutex);
    if (const std::string* port = m_ports.PortOf(h); ok && port != nullptr) {
        m_speeds[*port] = state.BaudRate;  // the speed stays with the port, as on a real one
    }
    return ok;
}

bool ExchangeRecorder::ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                                std::uint32_t* received) {
    const bool ok = Inner().ReadFile(h, buffer, count, received);
    const std::lock_guard lock(m_mutex);
    if (OnDeviceLine(h)) {
        if (!ok) {
            Current().portLost = true;
        } else if (*received > 0) {
            DeviceSent(static_cast<const std::uint8_t*>(buffer), *received);
        }
    }
    return ok;
}

bool ExchangeRecorder::WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                                 std::uint32_t* written) {
    const bool ok = Inner().WriteFile(h, buffer, count, written);
    const std::lock_guard lock(m_mutex);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const std::string* port = m_ports.PortOf(h);
    if (port == nullptr) {
        return ok;
    }
    ExchangeRecord& record = Current();
    if (OnDeviceLine(h)) {
        record.portLost = record.portLost || !ok;
        // Passed on even after a failed write, and by count rather than *written: the stage shows
        // what the host tried to send.
        HostWrote(bytes, count);
    } else if (!record.devicePort && m_speeds[*port] == kDiscoveryBaud &&
               std::find(bytes, bytes + count, WAKE) != bytes + count) {
        // The host wakes the device where it heard the beacon.
        record.devicePort = *port;
        Listen(*port).beacon = true;
    }
    return ok;
}

bool ExchangeRecorder::CloseHandle(CommHandle h) {
    {
        // The bookkeeping comes before the real close, because the system may give a closed
        // handle's value to the next open, whose entries would then be erased here.
        const std::lock_guard lock(m_mutex);
        const std::string* port = m_ports.PortOf(h);
        const auto opened = m_openedAt.find(h);
        if (port != nullptr && opened != m_openedAt.end()) {
            ExchangeRecord& record = Current();
            if (record.stage == ExchangeStage::walking && m_speeds[*port] == kDiscoveryBaud) {
                // Unsigned difference: right across the wrap of the tick counter.
                Listen(*port).listenedMs += Inner().GetTickCount() - opened->second;
            }
            m_openedAt.erase(opened);
        }
        m_ports.Closed(h);
    }
    return Inner().CloseHandle(h);
}

ExchangeRecord& ExchangeRecorder::Current() {
    if (m_records.empty()) {
        m_records.emplace_back();
    }
    return m_records.back();
}

// Finds the port's entry or adds one, so a port tried twice has a single entry. The reference is
// good only until walk grows again.
PortListen& ExchangeRecorder::Listen(const std::string& port) {
    std::vector<PortListen>& walk = Current().walk;
    const auto found =
        std::find_if(walk.begin(), walk.end(), [&](const PortListen& l) { return l.port == port; });
    if (found != walk.end()) {
        return *found;
    }
    PortListen& listen = walk.emplace_back();
    listen.port = port;
    return listen;
}

// Keeps the traffic of the walk out of the stages: the device's port counts only after its
// reopening, and only while its last set speed is kLinkBaud.
bool ExchangeRecorder::OnDeviceLine(CommHandle h) const {
    if (m_records.empty()) {
        return false;
    }
    const ExchangeRecord& record = m_records.back();
    const std::string* port = m_ports.PortOf(h);
    if (port == nullptr || record.devicePort != *port || record.stage == ExchangeStage::walking) {
        return false;
    }
    const auto speed = m_speeds.find(*port);
    return speed != m_speeds.end() && speed->second == kLinkBaud;
}

// Enters a stage that begins with a completed host message; the answer and the collected bytes
// belong to the stage before and are dropped.
void ExchangeRecorder::Await(ExchangeStage stage) {
    ExchangeRecord& record = Current();
    record.stage = stage;
    record.answer.reset();
    m_pending.clear();
}

void ExchangeRecorder::HostWrote(const std::uint8_t* bytes, std::uint32_t count) {
    ExchangeRecord& record = Current();
    // A write of exactly this size is taken as block data. Other writes go byte by byte, so it
    // does not matter how the host splits a token or header.
    if (count == kImageBlockSize) {
        // The stage is block only after data and checksum went out, so data at this point is a
        // resend. After an index the count starts at 1 again.
        if (record.stage == ExchangeStage::block) {
            ++record.sendings;
            m_blockResent = true;
        } else {
            record.sendings = 1;
        }
        Await(ExchangeStage::blockData);
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        HostByte(bytes[i]);
    }
}

void ExchangeRecorder::HostByte(std::uint8_t value) {
    ExchangeRecord& record = Current();
    using Stage = ExchangeStage;
    // Stores the byte as a side effect, so it may run only once per host byte.
    const auto complete = [&](std::size_t size) {
        m_pending.push_back(value);
        return m_pending.size() == size;
    };
    const auto countHeader = [&] {
        // The count follows two lead bytes, low byte first: 00 00 2C 01 gives 44 + 256 * 1 = 300.
        record.blockCount = m_pending[2] + 256u * m_pending[3];
        ++record.countHeaders;
        Await(Stage::countHeader);
    };
    switch (record.stage) {
        case Stage::walking:
        case Stage::versionRefused:
        case Stage::updateRefused:
        case Stage::ending:
            break;
        case Stage::reopened:
            if (complete(kTokenSyn.size())) {
                Await(Stage::greeting);
            }
            break;
        case Stage::greeting:
            // The host goes on: it took the echo.
            record.stage = Stage::linked;
            // This byte already belongs to the command, so it must be collected too. The answer
            // stays until the whole token is out, because Await has not run yet.
            [[fallthrough]];
        case Stage::linked:
            if (complete(kTokenVfw.size())) {
                if (IsToken(m_pending, kTokenVfw)) {
                    Await(Stage::versionRequested);
                } else if (IsToken(m_pending, kTokenUfw)) {
                    record.download = true;
                    Await(Stage::updateRequested);
                }
                // A token that is neither command is dropped whole, and collecting starts afresh
                // with the next byte.
                m_pending.clear();
            }
            break;
        case Stage::versionRequested:
            Await(value == ACK ? Stage::versionAwaited : Stage::versionRefused);
            break;
        case Stage::versionAwaited:
            if (complete(2)) {
                Await(Stage::versionEchoed);
            }
            break;
        case Stage::versionEchoed:
            if (complete(kTokenEnd.size())) {
                Await(Stage::ending);
            }
            break;
        case Stage::updateRequested:
            Await(value == ACK ? Stage::readyAwaited : Stage::updateRefused);
            break;
        case Stage::readyAwaited:
        case Stage::countRefused:
            if (complete(4)) {
                countHeader();
            }
            break;
        case Stage::countHeader:
            // ACK and NAK count only as the first byte of a message. In a repeated header the same
            // value can be part of the count: 6 blocks send 00 00 06 00.
            if (m_pending.empty() && value == ACK) {
                record.countAgreed = true;
                Await(Stage::countVerdict);
            } else if (m_pending.empty() && value == NAK) {
                ++record.countWrongEchoes;
                // Headers without an echo count as well, like the attempts of the job's loop:
                // after three silences and two wrong echoes the verdict is next.
                Await(record.countHeaders >= kMaxCountHeaders ? Stage::countVerdict
                                                              : Stage::countRefused);
            } else if (complete(4)) {
                // The header again, without a NAK: the last one had no echo.
                countHeader();
            }
            break;
        case Stage::countVerdict:
            // That the host goes on shows that it accepted the device's byte. With no blocks END
            // follows at once; otherwise these two bytes are index 0.
            if (record.blockCount == 0 ? complete(kTokenEnd.size()) : complete(2)) {
                const bool end = record.blockCount == 0;
                record.block = 0;
                record.sendings = 1;
                m_blockResent = false;
                Await(end ? Stage::ending : Stage::blockIndex);
            }
            break;
        case Stage::blockIndex:
            if (complete(2)) {
                // A second index without data in between means that the first was refused. The
                // flag marks the block once, however many repeats follow.
                ++record.sendings;
                m_blockResent = true;
                Await(Stage::blockIndex);
            }
            break;
        case Stage::blockData:
            Await(Stage::block);  // the checksum
            break;
        case Stage::block: {
            // Something other than the block again: the device took it.
            const bool last = record.block + 1 == record.blockCount;
            // Block numbers start at 0, so of 3 blocks number 2 is the last and END follows it;
            // after the others comes the next index.
            if (last ? complete(kTokenEnd.size()) : complete(2)) {
                ++record.blocksAcknowledged;
                record.blocksResent += m_blockResent ? 1 : 0;
                m_blockResent = false;
                if (!last) {
                    ++record.block;
                    record.sendings = 1;
                }
                Await(last ? Stage::ending : Stage::blockIndex);
            }
            break;
        }
    }
}

void ExchangeRecorder::DeviceSent(const std::uint8_t* bytes, std::uint32_t count) {
    ExchangeRecord& record = Current();
    if (record.stage == ExchangeStage::updateRequested) {
        // The answer may come in several reads: with one byte of three stored, room is 2. The
        // inner min keeps the unsigned subtraction from wrapping.
        const std::size_t room =
            kUpdateAnswer.size() - std::min(record.updateAnswer.size(), kUpdateAnswer.size());
        record.updateAnswer.insert(record.updateAnswer.end(), bytes,
                                   bytes + std::min<std::size_t>(room, count));
    }
    // Must stay behind the collecting above, which needs the later bytes too.
    if (record.answer) {
        return;
    }
    // Needs count above 0, which ReadFile checks before it calls.
    record.answer = bytes[0];
    // Await clears the answer at every resend, so each refused sending is counted once, whatever
    // bytes trail behind the first.
    if ((record.stage == ExchangeStage::blockIndex || record.stage == ExchangeStage::block) &&
        bytes[0] != ACK) {
        ++record.refusals;
    }
}
