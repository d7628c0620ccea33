#pragma once
// A short fingerprint of the image a device holds (CRC-32, as zlib computes
// it), so that the emulator can say what it received and a test can compare
// it with the image file without reading the emulator's memory.

#include <cstddef>
#include <cstdint>
#include <vector>

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count);

inline std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes) {
    return Crc32(bytes.data(), bytes.size());
}
