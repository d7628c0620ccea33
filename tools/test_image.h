#pragma once
// Test images for trying the updater without a real firmware file: whole
// blocks whose last six bytes are the trailer, so that a download sends all
// of it and the emulator takes the version from the last block it receives.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint32_t kDefaultTestImageBlocks = 64;

// blocks blocks of 256 bytes ending in version and "ACFW". The payload is the
// same for the same arguments, so a made image has a digest to compare, and
// differs from block to block, so a block sent twice or out of order shows in
// the device's CRC.
std::vector<std::uint8_t> MakeTestImage(std::uint16_t version, std::uint32_t blocks);

// Writes the image to path, creating the file or replacing a regular file's
// content. False with the reason in *error (naming the path); a file left
// half written is removed.
bool WriteTestImage(const std::string& path, const std::vector<std::uint8_t>& image,
                    std::string* error);
