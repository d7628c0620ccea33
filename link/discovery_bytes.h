#pragma once
#include <cstdint>

inline constexpr std::uint8_t BEACON = 0xFD;  // device, at 4800 baud: waiting to be woken
inline constexpr std::uint8_t WAKE = 0xFE;    // host, three times, answering the beacon
