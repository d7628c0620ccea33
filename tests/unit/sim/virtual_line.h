#pragma once
// The host's end of a line to a peer, on a virtual clock: the host's bytes
// reach the peer one character time apart at the host's speed, and the peer's
// bytes are taken as they fall due, as a serial backend would.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/device_model.h"
#include "sim/sim_peer.h"

inline std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

class VirtualLine {
  public:
    explicit VirtualLine(SimPeer& peer) : m_peer(peer) {}

    SimMicros Now() const { return m_now; }

    void SetSpeed(std::uint32_t baud) {
        Pump(m_now);
        m_baud = baud;
        m_peer.OnHostLineSpeed(baud, m_now);
    }

    void Send(const std::vector<std::uint8_t>& bytes) {
        for (const std::uint8_t value : bytes) {
            m_now += CharacterMicros(m_baud);
            Pump(m_now);
            m_peer.OnHostByte(LineByte{value, m_baud}, m_now);
        }
    }

    // Everything the peer sent since the last call, up to `ms` from now; the clock moves on.
    std::vector<WireByte> Listen(SimMicros ms) {
        m_now += ms * kMs;
        Pump(m_now);
        std::vector<WireByte> heard;
        heard.swap(m_heard);
        return heard;
    }

    // Drops what the peer sent so far and the host has not listened to, as a
    // reopened and purged port would.
    void Purge() { Listen(0); }

    std::vector<std::uint8_t> Hear(SimMicros ms) {
        std::vector<std::uint8_t> values;
        for (const WireByte& byte : Listen(ms)) {
            values.push_back(byte.byte.value);
        }
        return values;
    }

  private:
    void Pump(SimMicros until) {
        while (true) {
            const auto next = m_peer.NextByteTime(m_pumpedUntil);
            if (!next || *next > until) {
                break;
            }
            m_pumpedUntil = std::max(m_pumpedUntil, *next);
            m_heard.push_back({m_pumpedUntil, m_peer.TakeByte(m_pumpedUntil)});
        }
        m_pumpedUntil = until;
        m_peer.NextByteTime(until);  // lets the peer see the time go by, as a read would
    }

    SimPeer& m_peer;
    SimMicros m_now = 0;
    SimMicros m_pumpedUntil = 0;
    std::uint32_t m_baud = 9600;
    std::vector<WireByte> m_heard;
};
