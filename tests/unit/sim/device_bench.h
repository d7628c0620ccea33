#pragma once
// A device model on a virtual line, with the host's side of the exchanges
// spelled out step by step as the updater performs them.

#include <string_view>
#include <vector>

#include "firmware/image_layout.h"
#include "protocol/tokens.h"
#include "sim/device_model.h"
#include "tests/unit/sim/virtual_line.h"

inline const std::vector<std::uint8_t> kWakeBytes{WAKE, WAKE, WAKE};
// The device's one-byte answers, as the bench hears them.
inline const std::vector<std::uint8_t> kAck{ACK};
inline const std::vector<std::uint8_t> kNak{NAK};

struct DeviceBench {
    explicit DeviceBench(DeviceOptions options = {}) : device(std::move(options)) {}

    // The host's bytes, then what the device answers within `ms`.
    std::vector<std::uint8_t> Ask(const std::vector<std::uint8_t>& bytes, SimMicros ms = 100) {
        line.Send(bytes);
        return line.Hear(ms);
    }
    std::vector<std::uint8_t> Ask(std::string_view text, SimMicros ms = 100) {
        return Ask(Bytes(text), ms);
    }

    // Discovery's part: listen at 4800 baud, answer the beacon with the wake
    // bytes, reopen at full speed. Returns what was heard at 4800.
    std::vector<std::uint8_t> Wake() {
        line.SetSpeed(kDiscoveryBaud);
        std::vector<std::uint8_t> heard = line.Hear(30);
        line.Send(kWakeBytes);
        line.SetSpeed(kLinkBaud);
        line.Purge();
        return heard;
    }

    std::vector<std::uint8_t> WakeAndGreet() {
        Wake();
        return Ask("SYN");
    }

    DeviceModel device;
    VirtualLine line{device};
};

// Block i of an image with its checksum, as the host sends it.
inline std::vector<std::uint8_t> BlockWithChecksum(const std::vector<std::uint8_t>& image,
                                                   std::size_t i) {
    std::vector<std::uint8_t> block(image.begin() + i * kImageBlockSize,
                                    image.begin() + (i + 1) * kImageBlockSize);
    std::uint8_t sum = 0;
    for (const std::uint8_t value : block) {
        sum ^= value;
    }
    block.push_back(sum);
    return block;
}

inline std::vector<std::uint8_t> CountHeader(std::size_t blocks) {
    return {0, 0, static_cast<std::uint8_t>(blocks & 0xFF),
            static_cast<std::uint8_t>((blocks >> 8) & 0xFF)};
}

inline std::vector<std::uint8_t> BlockIndex(std::size_t i) {
    return {static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>((i >> 8) & 0xFF)};
}
