#pragma once
// A download's speed as the views show it: payload bytes a second.

#include <algorithm>
#include <cstdint>

#include "firmware/image_layout.h"
#include "protocol/tokens.h"

// The least span a speed is measured over: over less, a few lines read at once
// (a pipe's buffer, a busy machine) would show speeds the line cannot carry.
inline constexpr double kRateSpanSeconds = 0.5;

// The most the line carries: 10 bits a byte, and for each block of payload its
// 2-byte index and its checksum besides.
inline constexpr double kLineRateCeiling =
    kLinkBaud / 10.0 * kImageBlockSize / (kImageBlockSize + 3.0);

// `blocks` sent in `seconds`: their payload a second, no more than the line
// carries; 0 until the span is long enough.
inline double ShownRate(std::uint32_t blocks, double seconds) {
    if (seconds < kRateSpanSeconds || blocks == 0) {
        return 0;
    }
    return std::min(blocks * double(kImageBlockSize) / seconds, kLineRateCeiling);
}
