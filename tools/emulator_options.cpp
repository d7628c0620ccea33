#include "tools/emulator_options.h"

#include <charconv>
#include <string_view>

namespace {

// The largest latency timer a USB serial adapter can be set to.
constexpr std::uint32_t kMaxUsbLatencyMs = 255;
// An hour: longer than any bench waits for the next unit.
constexpr std::uint32_t kMaxSwapSeconds = 3600;

template <typename Number>
bool ParseDecimal(std::string_view text, Number* value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::optional<EmulatorOptions> ParseEmulatorOptions(int argc, const char* const* argv,
                                                    std::string* error) {
    EmulatorOptions options;
    std::vector<Fault> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // "--version V" sets the device's firmware version; alone at the end it
        // asks for the program's own, as with every other program.
        if (arg == "--version" && i + 1 == argc) {
            options.programVersion = true;
            continue;
        }
        const bool takesValue = arg == "--version" || arg == "--fault" || arg == "--noise" ||
                                arg == "--seed" || arg == "--log-received" ||
                                arg == "--usb-latency" || arg == "--swap-after";
        if (takesValue && i + 1 >= argc) {
            *error = std::string(arg) + " needs a value";
            return std::nullopt;
        }
        if (arg == "--help") {
            options.help = true;
        } else if (arg == "--pace") {
            options.pace = true;
        } else if (arg == "--usb-latency") {
            const std::string_view value = argv[++i];
            if (!ParseDecimal(value, &options.usbLatencyMs) ||
                options.usbLatencyMs > kMaxUsbLatencyMs) {
                *error = "--usb-latency takes milliseconds from 0 to " +
                         std::to_string(kMaxUsbLatencyMs) + ", not '" + std::string(value) + "'";
                return std::nullopt;
            }
        } else if (arg == "--swap-after") {
            const std::string_view value = argv[++i];
            std::uint32_t seconds = 0;
            if (!ParseDecimal(value, &seconds) || seconds < 1 || seconds > kMaxSwapSeconds) {
                *error = "--swap-after takes seconds from 1 to " + std::to_string(kMaxSwapSeconds) +
                         ", not '" + std::string(value) + "'";
                return std::nullopt;
            }
            options.swapAfterSeconds = seconds;
        } else if (arg == "--log-received") {
            options.receivedLogPath = argv[++i];
            if (options.receivedLogPath.empty()) {
                *error = "--log-received needs a file name";
                return std::nullopt;
            }
        } else if (arg == "--version") {
            const std::string_view value = argv[++i];
            if (!ParseDecimal(value, &options.device.version)) {
                *error = "--version takes a decimal number from 0 to 65535, not '" +
                         std::string(value) + "'";
                return std::nullopt;
            }
        } else if (arg == "--fault") {
            std::optional<Fault> fault = ParseFault(argv[++i], error);
            if (!fault) {
                return std::nullopt;
            }
            faults.push_back(*fault);
        } else if (arg == "--noise") {
            options.noise = ParseNoiseSpec(argv[++i], error);
            if (!options.noise) {
                return std::nullopt;
            }
        } else if (arg == "--seed") {
            const std::string_view value = argv[++i];
            std::uint64_t seed = 0;
            if (!ParseDecimal(value, &seed)) {
                *error = "--seed takes a decimal number, not '" + std::string(value) + "'";
                return std::nullopt;
            }
            options.seed = seed;
        } else {
            *error = "unknown argument '" + std::string(arg) + "'";
            return std::nullopt;
        }
    }
    if (options.seed && !options.noise) {
        *error = "--seed applies only with --noise";
        return std::nullopt;
    }
    options.device.faults = std::move(faults);
    options.device.pacedAnswers = options.pace;
    options.device.logWire = false;  // nobody reads it, and a long run would only grow it
    return options;
}

std::string UsageLine() {
    return "usage: qv7730-sim [--version V] [--fault SCENARIO]... [--noise SPEC [--seed N]] "
           "[--pace] [--usb-latency MS] [--swap-after S] [--log-received FILE] [--help] | "
           "--version";
}

std::string HelpText() {
    return UsageLine() +
           "\n\n"
           "Emulates a QV-7730 on a new pseudo-terminal. The first line it prints is the\n"
           "terminal's name under /dev (for example pts/3); open /dev/<name> as the device's\n"
           "serial port. It runs until SIGINT or SIGTERM.\n"
           "\n"
           "  --version V        firmware version the device reports, 0 to 65535 (default 102);\n"
           "                     a download of an image that ends in its trailer changes it\n"
           "  --fault SCENARIO   make an answer of the device go wrong (see below); repeatable\n"
           "  --noise SPEC       make the line noisy: KEY=RATE[,KEY=RATE]..., each rate a chance\n"
           "                     per byte from 0 to 1; keys drop and flip (both directions),\n"
           "                     drop-to-host, flip-to-host, drop-to-device, flip-to-device\n"
           "  --seed N           seed of the noise (default: a random one); the seed in use is\n"
           "                     printed on stderr, so a run can be replayed\n"
           "  --pace             send and take bytes at the line's real rate (11,520 bytes/s at\n"
           "                     115200 baud, 480 at 4800); without it the device's answers go\n"
           "                     out at once and the host's bytes are taken as they come\n"
           "  --usb-latency MS   hold the device's bytes as a USB serial adapter does, until MS\n"
           "                     ms (0 to 255) have passed since the first of them or 62 are\n"
           "                     waiting (FTDI chips default to 16 ms; a host that asks for low\n"
           "                     latency gets 1 ms); 0, the default, holds nothing\n"
           "  --swap-after S     after each download that reached \"END\" (and the host's\n"
           "                     version query that checks it, or a second without one) the\n"
           "                     unit is taken away: for S seconds (1 to 3600) nothing answers\n"
           "                     and nothing is sent; then a new unit with the first version\n"
           "                     (and the same faults) waits on the terminal. It prints\n"
           "                     \"unit away for S s\" and \"new unit, version 1.02\" as it goes\n"
           "  --log-received FILE\n"
           "                     write every byte the host sends to FILE as it arrives, one\n"
           "                     line a byte: microseconds since the start, the byte in hex,\n"
           "                     its line speed (\"1234567 fe 4800\"); flushed line by line\n"
           "  --help             show this text\n"
           "  --version          (as the last argument, without V) print the program's\n"
           "                     version and exit\n"
           "\n"
           "The device sends its beacon (0xFD) at 4800 baud every 20 ms while the terminal is\n"
           "set to 4800 baud, wakes on three 0xFE bytes, and then talks at 115200 baud. Host\n"
           "bytes at another speed are not understood. Device bytes meant for another speed\n"
           "than the terminal's are written as 0x00, as a receiver at the wrong speed reads a\n"
           "framing error. 200 ms of silence from the host, a NAK or an unexpected byte send\n"
           "the device back to beaconing.\n"
           "\n" +
           FaultGrammarHelp();
}
