/*
 * Stands between a host and a SimPeer as a SimPeer itself, losing bytes and flipping bits at set
 * rates. A host byte meets its fate on arrival in OnHostByte. A device byte's fate is drawn in
 * NextByteTime, which skips lost bytes, and waits in m_nextToHost until TakeByte applies it.
 */
#include "sim/noisy_line.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "sim/parse_error.h"

namespace {

// Its own stream for each direction, so that the noise one way does not shift
// with the traffic the other way.
constexpr std::uint64_t kToHostStream = 0x9E3779B97F4A7C15ULL;

// A draw in [0, 1) from the top 53 bits: the same on every platform, which
// std::uniform_real_distribution does not promise.
double Uniform(std::mt19937_64& stream) {
    // The largest result is 1 - 2^-53, so with the "<" in Draw a rate of 1 always strikes and a
    // rate of 0 never does.
    return static_cast<double>(stream() >> 11) * 0x1.0p-53;
}

// The range test also refuses "nan", which compares false with everything.
bool ParseRate(std::string_view text, double* rate) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *rate);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size() && *rate >= 0.0 &&
           *rate <= 1.0;
}

bool ParseSetting(std::string_view setting, NoiseSpec* spec, std::string* error) {
    const std::size_t eq = setting.find('=');
    const std::string_view key = setting.substr(0, eq);
    double rate = 0.0;
    if (eq == std::string_view::npos || !ParseRate(setting.substr(eq + 1), &rate)) {
        return ParseFailure(error, "noise setting '" + std::string(setting) +
                                       "' needs a rate from 0 to 1, as in drop=0.01");
    }
    struct Key {
        std::string_view name;
        double* toDevice;
        double* toHost;
    };
    // A null pointer marks a direction the key leaves alone.
    const Key keys[] = {
        {"drop", &spec->toDevice.drop, &spec->toHost.drop},
        {"flip", &spec->toDevice.flip, &spec->toHost.flip},
        {"drop-to-device", &spec->toDevice.drop, nullptr},
        {"flip-to-device", &spec->toDevice.flip, nullptr},
        {"drop-to-host", nullptr, &spec->toHost.drop},
        {"flip-to-host", nullptr, &spec->toHost.flip},
    };
    const auto found =
        std::find_if(std::begin(keys), std::end(keys), [&](const Key& k) { return k.name == key; });
    if (found == std::end(keys)) {
        return ParseFailure(error,
                            "unknown noise setting '" + std::string(key) +
                                "': the settings are drop, flip, drop-to-device, flip-to-device, "
                                "drop-to-host and flip-to-host");
    }
    // Later settings overwrite earlier ones: "drop=0.01,drop-to-host=0" loses bytes only on the
    // way to the device, while the reverse order loses them both ways.
    for (double* target : {found->toDevice, found->toHost}) {
        if (target != nullptr) {
            *target = rate;
        }
    }
    return true;
}

}  // namespace

std::optional<NoiseSpec> ParseNoiseSpec(std::string_view text, std::string* error) {
    if (text.empty()) {
        ParseFailure(error, "the noise setting is empty: give KEY=RATE, as in drop=0.01");
        return std::nullopt;
    }
    NoiseSpec spec;
    // A trailing comma leaves an empty setting, which ParseSetting refuses.
    while (true) {
        const std::size_t comma = text.find(',');
        if (!ParseSetting(text.substr(0, comma), &spec, error)) {
            return std::nullopt;
        }
        if (comma == std::string_view::npos) {
            return spec;
        }
        text.remove_prefix(comma + 1);
    }
}

// Keeps a reference, so the device must outlive the line.
NoisyLine::NoisyLine(SimPeer& device, NoiseSpec noise, std::uint64_t seed)
    : m_device(device), m_noise(noise), m_toDevice(seed), m_toHost(seed ^ kToHostStream) {}

NoisyLine::Fate NoisyLine::Draw(std::mt19937_64& stream, const LineNoise& noise) {
    // All three draws come before any decision, so changing a rate does not shift the numbers
    // later bytes get.
    const double lostDraw = Uniform(stream);
    const double flipDraw = Uniform(stream);
    // The top three bits give 0 to 7; a 5 makes the mask 0x20.
    const unsigned bit = static_cast<unsigned>(stream() >> 61);
    Fate fate;
    fate.lost = lostDraw < noise.drop;
    if (flipDraw < noise.flip) {
        fate.flipMask = static_cast<std::uint8_t>(1u << bit);
    }
    return fate;
}

void NoisyLine::OnHostLineSpeed(std::uint32_t baud, SimMicros now) {
    m_device.OnHostLineSpeed(baud, now);
}

void NoisyLine::OnHostByte(LineByte byte, SimMicros now) {
    const Fate fate = Draw(m_toDevice, m_noise.toDevice);
    // The device is not called at all, so to it a lost byte is silence.
    if (fate.lost) {
        return;
    }
    if (fate.flipMask) {
        byte.value ^= *fate.flipMask;
    }
    m_device.OnHostByte(byte, now);
}

std::optional<SimMicros> NoisyLine::NextByteTime(SimMicros now) {
    if (m_noise.toHost.drop >= 1.0) {
        return std::nullopt;  // a cut line: the device's endless beacons would never end the search
    }
    while (true) {
        const std::optional<SimMicros> next = m_device.NextByteTime(now);
        if (!next) {
            return std::nullopt;
        }
        // Kept across calls, so asking again for the same byte neither redraws its fate nor
        // advances the stream.
        if (!m_nextToHost) {
            m_nextToHost = Draw(m_toHost, m_noise.toHost);
        }
        if (!m_nextToHost->lost) {
            return next;
        }
        // Takes the lost byte at its due time, never earlier than now, and searches on from there.
        // With bytes due at 100 and 187 and the first lost, the answer is 187.
        now = std::max(now, *next);
        m_device.TakeByte(now);
        m_nextToHost.reset();
    }
}

LineByte NoisyLine::TakeByte(SimMicros now) {
    // Covers a caller that did not ask NextByteTime first. Only the flip is applied below, since a
    // byte has to be returned.
    if (!m_nextToHost) {
        m_nextToHost = Draw(m_toHost, m_noise.toHost);
    }
    const Fate fate = *m_nextToHost;
    m_nextToHost.reset();
    LineByte byte = m_device.TakeByte(now);
    if (fate.flipMask) {
        byte.value ^= *fate.flipMask;
    }
    return byte;
}
