#pragma once
// A noisy serial line in front of a peer: bytes lost and bits flipped at set
// rates, in either direction, drawn from a seed so that a failure can be
// replayed exactly. Whoever makes the seed prints it.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "sim/sim_peer.h"

struct LineNoise {
    double drop = 0.0;  // chance that a byte is lost
    double flip = 0.0;  // chance that one of a byte's bits is flipped
};

struct NoiseSpec {
    LineNoise toDevice;
    LineNoise toHost;
};

// "drop=0.01,flip-to-host=0.002": comma-separated KEY=RATE with rates from 0
// to 1. drop and flip set both directions; the -to-host and -to-device forms
// set one. nullopt with a message in *error on a bad text.
std::optional<NoiseSpec> ParseNoiseSpec(std::string_view text, std::string* error);

// A lost byte still leaves the device when it is due. To say when the next
// byte arrives, the line takes lost ones from the device at their own time,
// possibly ahead of the caller's; a host byte that reaches the device before
// that time is then handled at it. A loss rate of 1 cuts the line.
class NoisyLine : public SimPeer {
  public:
    NoisyLine(SimPeer& device, NoiseSpec noise, std::uint64_t seed);

    void OnHostLineSpeed(std::uint32_t baud, SimMicros now) override;
    void OnHostByte(LineByte byte, SimMicros now) override;
    std::optional<SimMicros> NextByteTime(SimMicros now) override;
    LineByte TakeByte(SimMicros now) override;

  private:
    struct Fate {
        bool lost = false;
        std::optional<std::uint8_t> flipMask;
    };
    // What the line does to the next byte in one direction. Every byte draws
    // the same amount from its direction's stream, whatever happens to it.
    static Fate Draw(std::mt19937_64& stream, const LineNoise& noise);

    SimPeer& m_device;
    NoiseSpec m_noise;
    std::mt19937_64 m_toDevice;
    std::mt19937_64 m_toHost;
    std::optional<Fate> m_nextToHost;  // drawn once the device's next byte is in sight
};
