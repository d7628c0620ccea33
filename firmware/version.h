#pragma once
// Firmware version numbers, as an image trailer and the device's version answer
// carry them, and their dotted text ("1.02" for 102).

#include <cstdint>
#include <string>

inline constexpr std::uint16_t kMinVersion = 1;
inline constexpr std::uint16_t kMaxVersion = 9999;

// Shown wherever there is no valid version to show.
inline constexpr const char* kNoVersionText = "-.--";

// Two bytes, low byte first, as they stand in a file and on the wire.
constexpr std::uint16_t VersionFromBytes(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | (high << 8));
}

constexpr bool IsValidVersion(std::uint16_t version) {
    return version >= kMinVersion && version <= kMaxVersion;
}

// The digits of version with a dot before the last two, padded with zeros to at
// least "0.0x". Callers test IsValidVersion first; an invalid version gives
// kNoVersionText.
std::string VersionText(std::uint16_t version);
