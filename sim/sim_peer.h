#pragma once
// What sits at the far end of a simulated or emulated serial line: the device
// model, line noise, or a scripted stand-in in a test. Time is in microseconds
// on the line's own clock (virtual in the simulated backend, real in the
// pseudo-terminal emulator); it never goes backwards.

#include <cstdint>
#include <optional>

using SimMicros = std::uint64_t;
inline constexpr SimMicros kMs = 1000;

struct LineByte {
    std::uint8_t value = 0;
    std::uint32_t baud = 0;  // speed the byte was sent at; a receiver at another speed sees garbage
};

class SimPeer {
  public:
    virtual ~SimPeer() = default;
    // The host set its end of the line to this speed.
    virtual void OnHostLineSpeed(std::uint32_t baud, SimMicros now) = 0;
    // A byte the host sent at `byte.baud` reached the peer at `now`.
    virtual void OnHostByte(LineByte byte, SimMicros now) = 0;
    // When the peer puts its next byte on the line: at or after `now`, or never.
    virtual std::optional<SimMicros> NextByteTime(SimMicros now) = 0;
    // Takes the byte due at NextByteTime(now), which the caller made sure is <= now.
    virtual LineByte TakeByte(SimMicros now) = 0;
};

// Microseconds one 8N1 character (10 bits) takes on the line at this speed.
inline SimMicros CharacterMicros(std::uint32_t baud) {
    return baud == 0 ? 0 : (10'000'000ULL + baud - 1) / baud;
}
