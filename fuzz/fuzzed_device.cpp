/*
 * Plays the device's side of a simulated line, switching at each host read between the model's
 * bytes, silence and bytes taken from the fuzz input. The host's bytes and speed changes go to the
 * model in each mode, so its state follows the conversation even while its answers are withheld.
 * OnHostRead sets the mode that NextByteTime and TakeByte follow; in planned mode TakeByte needs a
 * queue that is not empty.
 */
#include "fuzz/fuzzed_device.h"

#include <algorithm>

#include "protocol/tokens.h"

namespace {

constexpr SimMicros kDelayUnit = 4 * kMs;
constexpr int kMaxBytes = 8;

}  // namespace

void FuzzedDevice::OnHostRead(SimMicros now) {
    // Done while the old mode still stands: after a switch to the model, bytes held back until now
    // would reach the host late.
    DropModelBytes(now);
    if (m_input.Empty()) {
        m_mode = Mode::model;
        return;
    }
    const std::uint8_t instruction = m_input.Byte();
    switch (instruction & 3) {
        case 1:
            m_mode = Mode::silent;
            return;
        case 2: {
            m_mode = Mode::planned;
            const int count = m_input.Byte() % kMaxBytes + 1;
            // Operands 9 and 2 give 9 % 8 + 1 = 2 bytes, the first due 8 ms and one character time
            // after now.
            SimMicros at = now + m_input.Byte() * kDelayUnit;
            const bool otherSpeed = (instruction & 0x80) != 0;
            const std::uint32_t host = m_hostBaud == 0 ? kLinkBaud : m_hostBaud;
            const std::uint32_t baud =
                otherSpeed ? (host == kLinkBaud ? kDiscoveryBaud : kLinkBaud) : host;
            m_planned.clear();
            for (int i = 0; i < count; ++i) {
                at += CharacterMicros(baud);
                m_planned.push_back({at, LineByte{m_input.Byte(), baud}});
            }
            return;
        }
        default:
            m_mode = Mode::model;
            return;
    }
}

void FuzzedDevice::OnHostLineSpeed(std::uint32_t baud, SimMicros now) {
    m_hostBaud = baud;
    m_model.OnHostLineSpeed(baud, now);
}

void FuzzedDevice::OnHostByte(LineByte byte, SimMicros now) {
    m_model.OnHostByte(byte, now);
}

void FuzzedDevice::DropModelBytes(SimMicros now) {
    if (m_mode == Mode::model) {
        return;
    }
    for (auto next = m_model.NextByteTime(now); next && *next <= now;
         next = m_model.NextByteTime(now)) {
        m_model.TakeByte(now);
    }
}

std::optional<SimMicros> FuzzedDevice::NextModelTime(SimMicros now) {
    return m_mode == Mode::model ? m_model.NextByteTime(now) : std::nullopt;
}

std::optional<SimMicros> FuzzedDevice::NextByteTime(SimMicros now) {
    DropModelBytes(now);
    if (m_mode == Mode::planned) {
        // A time already past is given as now, so no planned byte is announced for the past.
        return m_planned.empty() ? std::nullopt
                                 : std::optional<SimMicros>(std::max(m_planned.front().at, now));
    }
    return NextModelTime(now);
}

LineByte FuzzedDevice::TakeByte(SimMicros now) {
    if (m_mode == Mode::planned) {
        const LineByte byte = m_planned.front().byte;
        m_planned.pop_front();
        return byte;
    }
    return m_model.TakeByte(now);
}
