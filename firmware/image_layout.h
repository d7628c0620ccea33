#pragma once
// A firmware image is its payload followed by a 6-byte trailer: the version, low
// byte first, and the magic "ACFW". A download sends it in 256-byte blocks from
// offset 0; the bytes after the last whole block are never sent.

#include <array>
#include <cstdint>

inline constexpr std::uint32_t kImageBlockSize = 256;
inline constexpr std::uint32_t kImageTrailerSize = 6;
inline constexpr std::array<std::uint8_t, 4> kImageMagic{'A', 'C', 'F', 'W'};
// The download protocol counts blocks, and numbers them, in 16 bits.
inline constexpr std::uint32_t kMaxDownloadBlockCount = 0xFFFF;

constexpr std::uint32_t ImageBlockCount(std::uint32_t length) {
    return length >> 8;
}

enum class TrailerSent { all, part, none };

// How much of the trailer a download of an image of this length sends.
constexpr TrailerSent TrailerSentByDownload(std::uint32_t length) {
    const std::uint32_t sent = ImageBlockCount(length) * kImageBlockSize;
    if (length < kImageTrailerSize || sent <= length - kImageTrailerSize) {
        return TrailerSent::none;
    }
    return sent == length ? TrailerSent::all : TrailerSent::part;
}

// How many payload bytes (those before the trailer) a download never sends.
constexpr std::uint32_t UnsentPayloadBytes(std::uint32_t length) {
    const std::uint32_t sent = ImageBlockCount(length) * kImageBlockSize;
    const std::uint32_t payload = length < kImageTrailerSize ? 0 : length - kImageTrailerSize;
    return payload > sent ? payload - sent : 0;
}
