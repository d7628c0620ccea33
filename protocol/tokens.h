/*
 * Holds the constants both ends share: the jobs write and compare these tokens, and the simulated
 * device in sim/device_model.cpp expects and answers with the same ones, so a change here moves
 * both sides together and no mismatch shows up between them.
 */
#pragma once
// The device's byte protocol: its tokens, line speeds and answer waits.

#include <array>
#include <cstdint>

#include "link/discovery_bytes.h"

inline constexpr std::uint8_t ACK = 0x06;
inline constexpr std::uint8_t NAK = 0x15;

using Token = std::array<std::uint8_t, 3>;
inline constexpr Token kTokenSyn{'S', 'Y', 'N'};
inline constexpr Token kTokenVfw{'V', 'F', 'W'};
inline constexpr Token kTokenDat{'D', 'A', 'T'};
inline constexpr Token kTokenUfw{'U', 'F', 'W'};
inline constexpr Token kUpdateAnswer{'N', 'U', 0x80};
inline constexpr Token kTokenRdy{'R', 'D', 'Y'};
inline constexpr Token kTokenEnd{'E', 'N', 'D'};

inline constexpr std::uint32_t kDiscoveryBaud = 4800;
inline constexpr std::uint32_t kLinkBaud = 115200;
inline constexpr std::uint32_t kAnswerWaitMs = 100;
inline constexpr std::uint32_t kBlockAckWaitMs = 1000;
