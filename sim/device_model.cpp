/*
 * Plays the device's end of the serial line in simulated time. The calls that carry line events
 * first bring the clock forward, which may end an exchange whose host fell silent. Host bytes then
 * drive a state machine through HearWake and Hear; its answers pass the fault plan in Reply and
 * wait in a queue with their due times. NextByteTime and TakeByte serve that queue before any
 * beacon. m_rx holds the host message under way, and a change of state through Go empties it.
 */
#include "sim/device_model.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "firmware/image_layout.h"
#include "firmware/version.h"

namespace {

constexpr int kWakeBytes = 3;
// A receiver set to another speed than the sender's reads a framing error,
// which a serial driver hands on as 0.
constexpr std::uint8_t kMisheard = 0x00;

// XOR over the first count bytes: 0x12 and 0x34 give 0x26. One flipped bit shows up, two swapped
// bytes do not.
std::uint8_t Checksum(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum ^= bytes[i];
    }
    return sum;
}

}  // namespace

DeviceModel::DeviceModel(DeviceOptions options)
    : m_options(std::move(options)), m_faults(m_options.faults), m_version(m_options.version) {
    // PlanBeacon divides by the period, so it must not be zero.
    m_options.beaconPeriod = std::max<SimMicros>(m_options.beaconPeriod, 1);
    if (m_faults.Has(Answer::Beacon, FaultKind::Dead)) {
        m_state = State::Dead;
    }
}

void DeviceModel::OnHostLineSpeed(std::uint32_t baud, SimMicros now) {
    Advance(now);
    // A host back at the discovery speed has given up the exchange and listens
    // for the beacon again: start over now rather than after the idle time-out.
    if (baud == kDiscoveryBaud && Busy()) {
        ReturnToWaiting(m_clock);
    }
    // Beats that passed while the host listened at another speed are lost, not made up for: the
    // next beacon is sought from now on.
    if (baud == kDiscoveryBaud && m_hostBaud != kDiscoveryBaud) {
        m_beaconFrom = std::max(m_beaconFrom, m_clock);
    }
    m_hostBaud = baud;
}

void DeviceModel::OnHostByte(LineByte byte, SimMicros now) {
    Advance(now);
    // Logged before the state is looked at, so with logWire set the log also shows what was
    // written to a dead device.
    Log(m_received, {m_clock, byte});
    if (m_state == State::Dead) {
        return;
    }
    if (m_state == State::Waiting) {
        // The wake bytes count at any speed: a host may already have moved its
        // line on to full speed by the time they are read.
        HearWake(byte.value, m_clock);
        return;
    }
    m_lastHostByte = m_clock;
    Hear(byte.baud == kLinkBaud ? byte.value : kMisheard, m_clock);
}

std::optional<SimMicros> DeviceModel::NextByteTime(SimMicros now) {
    Advance(now);
    if (!m_queue.empty()) {
        // An overdue byte is reported as due at the clock, never in the past.
        return std::max(m_queue.front().due, m_clock);
    }
    if (!Beaconing()) {
        return std::nullopt;
    }
    // A dry run, so that asking does not use up the faults of the beacons.
    FaultPlan dryRun = m_faults;
    const std::optional<Beacon> beacon = PlanBeacon(dryRun, BeaconFrom());
    if (!beacon) {
        return std::nullopt;
    }
    return std::max(beacon->due, m_clock);
}

LineByte DeviceModel::TakeByte(SimMicros now) {
    Advance(now);
    if (!m_queue.empty() && m_queue.front().due <= m_clock) {
        const Outgoing out = m_queue.front();
        m_queue.pop_front();
        Log(m_sent, {out.due, out.byte});
        return out.byte;
    }
    if (m_queue.empty() && Beaconing()) {
        // Planned on m_faults itself, not on a copy as in NextByteTime: taking the beacon is what
        // uses up its faults and moves the beat on.
        const std::optional<Beacon> beacon = PlanBeacon(m_faults, BeaconFrom());
        if (beacon && beacon->due <= m_clock) {
            m_beaconFrom = beacon->nextFrom;
            m_lineFreeAt = std::max(m_lineFreeAt, beacon->due);
            const LineByte byte{beacon->value, kDiscoveryBaud};
            Log(m_sent, {beacon->due, byte});
            return byte;
        }
    }
    throw std::logic_error("DeviceModel::TakeByte called while no byte is due");
}

void DeviceModel::Log(std::vector<WireByte>& log, WireByte byte) const {
    if (m_options.logWire) {
        log.push_back(byte);
    }
}

void DeviceModel::Advance(SimMicros now) {
    // A decorator may have taken a byte ahead of the host's next event; the
    // device's clock never goes back.
    m_clock = std::max(m_clock, now);
    // The exchange ends at the deadline, not at the clock, however late the next event comes. If
    // the last activity was at 1000 and the time-out is 500000, an event at 900000 still lets the
    // beacon restart from 501000.
    if (Busy() && m_clock >= IdleDeadline()) {
        ++m_silentHostEnds;
        ReturnToWaiting(IdleDeadline());
    }
}

SimMicros DeviceModel::IdleDeadline() const {
    // The host's silence counts from the end of the device's own last answer.
    return std::max(m_lastHostByte, m_lineFreeAt) + m_options.idleTimeout;
}

bool DeviceModel::Beaconing() const {
    // Only a host that listens at 4800 baud hears the beacon; at another speed
    // the device keeps quiet, so no stray beacon garbles a greeting.
    return m_hostBaud == kDiscoveryBaud && m_state != State::Dead;
}

// During an exchange the next beacon is foretold for the idle deadline or later, since Advance
// will have ended the exchange by then. Another host byte moves that deadline, so a time given out
// earlier may no longer hold.
SimMicros DeviceModel::BeaconFrom() const {
    const SimMicros from = std::max(m_beaconFrom, m_lineFreeAt);
    return Busy() ? std::max(from, IdleDeadline()) : from;
}

std::optional<DeviceModel::Beacon> DeviceModel::PlanBeacon(FaultPlan& plan, SimMicros from) const {
    const SimMicros period = m_options.beaconPeriod;
    // Rounds up to a multiple of the period: with a period of 100, 250 gives 300, and 300 stays
    // 300.
    SimMicros slot = (from + period - 1) / period * period;  // the device's own beat
    while (true) {
        const Fault* fault = plan.Strike(Answer::Beacon);
        SimMicros start = slot;
        std::uint8_t value = BEACON;
        if (fault != nullptr) {
            switch (fault->kind) {
                case FaultKind::Missing:
                    // Zero times means no beacon at all, rather than a search from slot to slot;
                    // any other count drops this slot and asks the plan again for the next.
                    if (fault->times == 0) {
                        return std::nullopt;
                    }
                    slot += period;
                    continue;
                case FaultKind::Dead:
                    return std::nullopt;
                case FaultKind::Wrong:
                    value = fault->wrongByte.value_or(static_cast<std::uint8_t>(~BEACON));
                    break;
                case FaultKind::Nak:
                    value = NAK;
                    break;
                case FaultKind::Late:
                    start += fault->ms * kMs;
                    break;
                case FaultKind::Partial:
                case FaultKind::Split:
                case FaultKind::Stray:
                    break;  // a single byte has no parts; the parser refuses a stray beacon
            }
        }
        const SimMicros character = m_options.pacedAnswers ? CharacterMicros(kDiscoveryBaud) : 0;
        // A byte is due when its character ends, hence the added character time. The next beat
        // counts from the actual start: with a period of 100, a beacon due to start at 300 but 30
        // late gives 430, so the one after it falls on 500 and the beat at 400 is skipped.
        return Beacon{start + character, value, start + period};
    }
}

void DeviceModel::HearWake(std::uint8_t value, SimMicros now) {
    if (value != WAKE) {
        m_wakes = 0;
        return;
    }
    // The age is measured from the previous wake byte, not from the first, so slow but steady wake
    // bytes still add up.
    if (m_wakes > 0 && now - m_lastWake > m_options.idleTimeout) {
        m_wakes = 0;  // a stale wake byte from an earlier attempt
    }
    m_lastWake = now;
    if (++m_wakes < kWakeBytes) {
        return;
    }
    m_wakes = 0;
    // Any fault on the wake makes the device miss it: it stays waiting, and with the count back at
    // zero the host has to send all the wake bytes again.
    if (m_faults.Strike(Answer::Wake) != nullptr) {
        return;
    }
    // OnHostByte returns before noting the time of a byte heard while waiting, so the idle time of
    // the new exchange is started here.
    m_lastHostByte = now;
    Go(State::AwaitSyn);
}

// Feeds one byte to the current state. After "SYN" the command picks the path: "VFW" leads through
// "DAT", the version and its echo, "UFW" through "RDY", the count header and the blocks; both
// finish with "END". Most states call Go before Reply, so the next state is set even when a fault
// spoils the answer.
void DeviceModel::Hear(std::uint8_t value, SimMicros now) {
    switch (m_state) {
        case State::AwaitSyn:
            if (Expect(kTokenSyn, value, now)) {
                Go(State::AwaitCommand);
                Reply(Answer::Syn, {kTokenSyn.begin(), kTokenSyn.end()});
            }
            break;
        case State::AwaitCommand: {
            // The first byte alone picks the command: 'U' means "UFW", and anything else is held
            // against "VFW", where Expect turns it down if it does not fit. Later bytes go by the
            // stored first one, so the choice cannot change midway.
            const std::uint8_t first = m_rx.empty() ? value : m_rx.front();
            const Token& command = first == kTokenUfw[0] ? kTokenUfw : kTokenVfw;
            if (!Expect(command, value, now)) {
                break;
            }
            if (command == kTokenVfw) {
                Go(State::AwaitDatAck);
                Reply(Answer::Dat, {kTokenDat.begin(), kTokenDat.end()});
            } else {
                Go(State::AwaitUpdateAck);
                Reply(Answer::UpdateAnswer, {kUpdateAnswer.begin(), kUpdateAnswer.end()});
            }
            break;
        }
        case State::AwaitDatAck:
            if (value != ACK) {
                ReturnToWaiting(now);
                break;
            }
            Go(State::AwaitVersionEcho);
            Reply(Answer::Version, {static_cast<std::uint8_t>(m_version & 0xFF),
                                    static_cast<std::uint8_t>(m_version >> 8)});
            break;
        case State::AwaitVersionEcho: {
            m_rx.push_back(value);
            if (m_rx.size() < 2) {
                break;
            }
            // Worked out before the state changes, because Go empties m_rx.
            const bool echoed = VersionFromBytes(m_rx[0], m_rx[1]) == m_version;
            if (echoed) {
                Go(State::AwaitEnd);
            } else {
                ReturnToWaiting(now);
            }
            Reply(Answer::EchoAck, {echoed ? ACK : NAK});
            break;
        }
        case State::AwaitUpdateAck:
            if (value != ACK) {
                ReturnToWaiting(now);
                break;
            }
            Go(State::AwaitCountHeader);
            Reply(Answer::Rdy, {kTokenRdy.begin(), kTokenRdy.end()});
            break;
        case State::AwaitCountHeader:
            m_rx.push_back(value);
            if (m_rx.size() == 4) {
                // Copied before Go empties m_rx: the echo sends these four bytes back, and
                // HearCountVerdict reads the block count from them once the host accepts.
                m_countHeader = m_rx;
                Go(State::AwaitCountVerdict);
                Reply(Answer::CountEcho, m_countHeader);
            }
            break;
        case State::AwaitCountVerdict:
            HearCountVerdict(value, now);
            break;
        case State::AwaitIndex:
            HearBlockIndex(value);
            break;
        case State::AwaitBlock:
            HearBlock(value);
            break;
        case State::AwaitEnd:
            if (Expect(kTokenEnd, value, now)) {
                FinishExchange(now);
            }
            break;
        case State::Waiting:
        case State::Dead:
            break;
    }
}

// Checks the byte against its place in the token; a mismatch ends the exchange at once. True comes
// only with the last byte, and the caller must then change state, which empties m_rx, or the next
// byte would index past the token's end.
bool DeviceModel::Expect(const Token& token, std::uint8_t value, SimMicros now) {
    m_rx.push_back(value);
    if (value != token[m_rx.size() - 1]) {
        ReturnToWaiting(now);
        return false;
    }
    return m_rx.size() == token.size();
}

void DeviceModel::HearCountVerdict(std::uint8_t value, SimMicros now) {
    if (value == ACK) {
        // Low byte first: 0x2C and 0x01 give 44 + 256 = 300 blocks.
        m_blockCount = m_countHeader[2] + 256u * m_countHeader[3];
        m_nextBlock = 0;
        m_incoming.clear();
        m_downloading = true;
        // With no blocks to come, waiting for an index would leave the host's "END" to be read as
        // one.
        Go(m_blockCount == 0 ? State::AwaitEnd : State::AwaitIndex);
        Reply(Answer::AfterCount, {ACK});
    } else if (value == NAK) {
        Go(State::AwaitCountHeader);
    } else if (value == 0x00) {
        // The host got no echo and sends the header again without a NAK;
        // every header starts with a zero byte.
        Go(State::AwaitCountHeader);
        m_rx.push_back(value);
    } else {
        ReturnToWaiting(now);
    }
}

void DeviceModel::HearBlockIndex(std::uint8_t value) {
    m_rx.push_back(value);
    if (m_rx.size() < 2) {
        return;
    }
    const std::uint32_t index = m_rx[0] + 256u * m_rx[1];
    m_rx.clear();
    // A wrong index is refused without leaving the state, so the host can send the right one next.
    if (index != (m_nextBlock & 0xFFFF)) {
        Reply(Answer::IndexAck, {NAK}, m_nextBlock);
        return;
    }
    // Reply returns false when a fault put another byte in place of the ACK. The device then keeps
    // waiting for the index, in step with a host that was refused.
    if (Reply(Answer::IndexAck, {ACK}, m_nextBlock)) {
        Go(State::AwaitBlock);
    }
}

void DeviceModel::HearBlock(std::uint8_t value) {
    m_rx.push_back(value);
    if (m_rx.size() < kImageBlockSize + 1) {
        return;
    }
    const bool intact = Checksum(m_rx, kImageBlockSize) == m_rx[kImageBlockSize];
    // Reply stands first so that a damaged block gets its NAK too. The block is kept only if it
    // was intact and no fault replaced the ACK; otherwise the state stays, and the same block is
    // awaited without a new index.
    if (!Reply(Answer::BlockAck, {intact ? ACK : NAK}, m_nextBlock) || !intact) {
        m_rx.clear();  // the host sends the same block again
        return;
    }
    m_incoming.insert(m_incoming.end(), m_rx.begin(), m_rx.begin() + kImageBlockSize);
    ++m_nextBlock;
    Go(m_nextBlock == m_blockCount ? State::AwaitEnd : State::AwaitIndex);
}

void DeviceModel::FinishExchange(SimMicros now) {
    ++m_completedExchanges;
    if (m_downloading) {
        // Has to come before ReturnToWaiting, which clears m_downloading. The ACK is queued last
        // and still goes out while the device waits, ahead of any beacon.
        KeepDownloadedImage();
    }
    ReturnToWaiting(now);
    Reply(Answer::EndAck, {ACK});
}

void DeviceModel::KeepDownloadedImage() {
    ++m_completedDownloads;
    m_image = std::move(m_incoming);
    m_incoming.clear();
    const std::size_t size = m_image.size();
    // The size is tested first, since stepping back from the end of a shorter image would leave
    // the buffer. An image without the magic is kept too, but the reported version stays as it
    // was.
    if (size >= kImageTrailerSize &&
        std::equal(kImageMagic.begin(), kImageMagic.end(), m_image.end() - kImageMagic.size())) {
        m_version = VersionFromBytes(m_image[size - kImageTrailerSize],
                                     m_image[size - kImageTrailerSize + 1]);
    }
}

// Nothing leaves Dead through here, so a fault that kills the device inside Reply holds even where
// the caller changes state afterwards, as HearBlock does.
void DeviceModel::Go(State state) {
    if (m_state == State::Dead) {
        return;
    }
    m_state = state;
    m_rx.clear();
}

// Leaves the queue alone, so answers already under way still reach the host.
void DeviceModel::ReturnToWaiting(SimMicros at) {
    Go(State::Waiting);
    m_wakes = 0;
    m_downloading = false;
    m_beaconFrom = std::max(m_beaconFrom, at);
}

// Queues the answer as the striking fault alters it, and tells whether the device may go on as if
// it had been given. Only Wrong and Nak can return false, when the first byte sent differs from
// the right one. A missing answer counts as given: the device moves on though the host heard
// nothing. The block handlers rely on the result; the other callers ignore it.
bool DeviceModel::Reply(Answer answer, std::vector<std::uint8_t> bytes,
                        std::optional<std::uint32_t> block) {
    const Fault* fault = m_faults.Strike(answer, block);
    const SimMicros start = m_clock + m_options.answerDelay;
    if (fault == nullptr) {
        Queue(bytes, kLinkBaud, start);
        return true;
    }
    switch (fault->kind) {
        case FaultKind::Missing:
            return true;
        case FaultKind::Dead:
            m_state = State::Dead;
            m_queue.clear();
            return true;
        case FaultKind::Wrong: {
            const std::uint8_t right = bytes[0];
            // Without a set byte the complement is sent, which always differs from the right one:
            // 0x06 becomes 0xF9.
            bytes[0] = fault->wrongByte.value_or(static_cast<std::uint8_t>(~right));
            Queue(bytes, kLinkBaud, start);
            return bytes[0] == right;
        }
        case FaultKind::Nak:
            Queue({NAK}, kLinkBaud, start);
            return bytes[0] == NAK;
        case FaultKind::Partial:
            bytes.resize(1);
            Queue(bytes, kLinkBaud, start);
            return true;
        case FaultKind::Split: {
            const std::uint8_t last = bytes.back();
            bytes.pop_back();
            Queue(bytes, kLinkBaud, start);
            // In an answer of several bytes the gap counts from the end of the first part, because
            // the call before has just moved m_lineFreeAt there.
            Queue({last}, kLinkBaud, m_lineFreeAt + fault->ms * kMs);
            return true;
        }
        case FaultKind::Late:
            Queue(bytes, kLinkBaud, start + fault->ms * kMs);
            return true;
        case FaultKind::Stray:
            Queue({fault->wrongByte.value_or(0x00)}, kLinkBaud, start);
            Queue(bytes, kLinkBaud, start);
            return true;
    }
    return true;
}

void DeviceModel::Queue(const std::vector<std::uint8_t>& bytes, std::uint32_t baud,
                        SimMicros start) {
    const SimMicros character = m_options.pacedAnswers ? CharacterMicros(baud) : 0;
    for (const std::uint8_t value : bytes) {
        // Bytes follow one another and never overlap an earlier answer. With a start of 1000 and a
        // character time of 87, three bytes on a free line are due at 1087, 1174 and 1261; if the
        // line is busy until 1500, the first is due at 1587. Without pacing they all fall due
        // together.
        const SimMicros due = std::max(start, m_lineFreeAt) + character;
        m_queue.push_back({due, LineByte{value, baud}});
        m_lineFreeAt = due;
    }
}
