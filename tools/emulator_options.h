#pragma once
// The command line of qv7730-sim.

#include <cstdint>
#include <optional>
#include <string>

#include "sim/device_model.h"
#include "sim/noisy_line.h"

// --make-image: a test image to write instead of emulating a device.
struct ImageToMake {
    std::string path;
    std::uint16_t version = 0;
    std::uint32_t blocks = 0;
};

struct EmulatorOptions {
    DeviceOptions device;
    std::optional<NoiseSpec> noise;
    std::optional<std::uint64_t> seed;
    bool pace = false;
    std::uint32_t usbLatencyMs = 0;  // 0: no USB adapter's latency timer on the line
    std::string receivedLogPath;     // empty: no log of the host's bytes
    // After a download that reached "END" (and its check) the unit is taken away
    // for this long, and a new one with the first version takes its place; none: it stays.
    std::optional<std::uint32_t> swapAfterSeconds;
    // Devices this process emulates, each on a pseudo-terminal of its own.
    std::uint32_t units = 1;
    std::optional<ImageToMake> makeImage;
    bool help = false;
    bool programVersion = false;  // --version without a value: print the program's version
};

// The options, or nullopt with a message in *error that names the bad argument.
std::optional<EmulatorOptions> ParseEmulatorOptions(int argc, const char* const* argv,
                                                    std::string* error);

std::string UsageText();
std::string HelpText();
