#pragma once
// SHA-256 of an image, so that a bench can tell which file it flashed and
// refuse another one. Written here because no header-only library in Debian
// serves the static Windows builds as well.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
  public:
    Sha256();
    void Add(const void* data, std::size_t size);
    // The digest of everything added; the object is spent afterwards.
    std::array<std::uint8_t, 32> Finish();

  private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_blockUsed = 0;
    std::uint64_t m_bytes = 0;
};

// The digest as 64 lowercase hex digits.
std::string Sha256Hex(const void* data, std::size_t size);
std::string ToHex(const std::array<std::uint8_t, 32>& digest);
// Hex digits as a user may type them, in the case the digests are written in.
std::string LowercaseHex(std::string digits);
