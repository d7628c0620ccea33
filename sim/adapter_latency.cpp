/*
 * Collects the line's bytes into batches that go out at one moment. NextByteTime opens a batch and
 * has Gather fill it; TakeByte only hands on what is held, so NextByteTime has to be asked first.
 */
#include "sim/adapter_latency.h"

#include <algorithm>
#include <stdexcept>

void AdapterLatency::OnHostLineSpeed(std::uint32_t baud, SimMicros now) {
    // What the line sent up to now is in the chip's buffer, and goes with it.
    m_held.clear();
    m_handedOn = 0;
    for (std::optional<SimMicros> sent = m_line.NextByteTime(now); sent && *sent <= now;
         sent = m_line.NextByteTime(now)) {
        m_line.TakeByte(*sent);
    }
    m_line.OnHostLineSpeed(baud, now);
}

void AdapterLatency::OnHostByte(LineByte byte, SimMicros now) {
    m_line.OnHostByte(byte, now);
}

std::optional<SimMicros> AdapterLatency::NextByteTime(SimMicros now) {
    if (m_held.empty()) {
        m_handedOn = 0;
        const std::optional<SimMicros> first = m_line.NextByteTime(now);
        if (!first) {
            return std::nullopt;
        }
        m_deadline = *first + m_timer;
        Hold(*first);
    }
    Gather();
    return std::max(BatchOut(), now);
}

LineByte AdapterLatency::TakeByte(SimMicros now) {
    if (m_held.empty() || BatchOut() > now) {
        throw std::logic_error("AdapterLatency::TakeByte called while no byte is due");
    }
    const LineByte byte = m_held.front();
    m_held.pop_front();
    ++m_handedOn;
    return byte;
}

void AdapterLatency::Gather() {
    // Bytes already handed on still count, so a batch being drained cannot grow past one packet.
    while (m_handedOn + m_held.size() < kPacketPayload) {
        const std::optional<SimMicros> next = m_line.NextByteTime(m_lastAt);
        if (!next || *next > m_deadline) {
            return;
        }
        Hold(*next);
    }
}

void AdapterLatency::Hold(SimMicros at) {
    m_held.push_back(m_line.TakeByte(at));
    m_lastAt = at;
}

SimMicros AdapterLatency::BatchOut() const {
    // With a timer of 16000 and a first byte at 1000, a short batch goes out at 17000, a full one
    // when its 62nd byte comes.
    return m_handedOn + m_held.size() == kPacketPayload ? m_lastAt : m_deadline;
}
