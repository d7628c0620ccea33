#pragma once
// A USB serial adapter between the line and the host: its chip holds the
// bytes it receives until its latency timer runs out, counted from the first
// byte it holds, or until a USB packet's worth (62 bytes) is waiting, and then
// hands them all to the host at once. Bytes to the device pass straight on.
// A change of the host's line speed empties the chip's buffer: the host sets
// the speed as it opens the port, and the driver resets the chip on an open.
//
// To know when its bytes go out the adapter takes the line's bytes at their
// own times, possibly ahead of the caller's; time on the device never goes back.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "sim/sim_peer.h"

class AdapterLatency : public SimPeer {
  public:
    static constexpr std::size_t kPacketPayload = 62;

    AdapterLatency(SimPeer& line, SimMicros timer) : m_line(line), m_timer(timer) {}

    // Applies from the next batch on; the one being held keeps its time.
    void SetTimer(SimMicros timer) { m_timer = timer; }
    SimMicros Timer() const { return m_timer; }

    void OnHostLineSpeed(std::uint32_t baud, SimMicros now) override;
    void OnHostByte(LineByte byte, SimMicros now) override;
    std::optional<SimMicros> NextByteTime(SimMicros now) override;
    LineByte TakeByte(SimMicros now) override;

  private:
    // Takes into the batch what the line sends before the batch goes out.
    void Gather();
    void Hold(SimMicros at);
    SimMicros BatchOut() const;

    SimPeer& m_line;
    SimMicros m_timer;
    // The batch: bytes held, and how many of it were handed on already.
    std::deque<LineByte> m_held;
    std::size_t m_handedOn = 0;
    SimMicros m_deadline = 0;  // the timer's end, from the batch's first byte
    SimMicros m_lastAt = 0;    // when the batch's last byte came
};
