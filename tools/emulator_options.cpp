/*
 * Turns the emulator's command line into an EmulatorOptions and supplies the usage and help texts.
 * Parsing has two stages: a loop over the arguments checks each value that can be judged alone,
 * then the rules between options are applied, so options may come in any order. The texts given to
 * --version and --blocks wait for the second stage, because --make-image decides what they mean.
 * The first problem found ends the parse with nullopt and a message for the user.
 */
#include "tools/emulator_options.h"

#include <charconv>
#include <string_view>

#include "firmware/image_layout.h"
#include "firmware/version.h"
#include "tools/test_image.h"

namespace {

// The largest latency timer a USB serial adapter can be set to.
constexpr std::uint32_t kMaxUsbLatencyMs = 255;
// An hour: longer than any bench waits for the next unit.
constexpr std::uint32_t kMaxSwapSeconds = 3600;
// More than a bench's hubs hold, well within the system's pseudo-terminals.
constexpr std::uint32_t kMaxUnits = 512;

// Accepts text only if the whole of it is one decimal number that fits Number. With the unsigned
// types used here, std::from_chars takes no sign and no leading space, so "+5", "-1" and " 5" are
// refused, as is "70000" for a 16-bit value. On failure *value may still have changed: "12x"
// stores 12 and returns false, so callers must not use it then.
template <typename Number>
bool ParseDecimal(std::string_view text, Number* value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// A version as a number (103) or as the updater shows it ("1.03": two digits
// after the dot).
bool ParseVersion(std::string_view text, std::uint16_t* version) {
    const std::size_t dot = text.find('.');
    // Without a dot the text is already in hundredths: "103" and "1.03" both give 103.
    if (dot == std::string_view::npos) {
        return ParseDecimal(text, version);
    }
    std::uint32_t whole = 0;
    std::uint32_t hundredths = 0;
    const std::string_view fraction = text.substr(dot + 1);
    // Both sides of the dot must be numbers and the fraction exactly two digits, so "1.3" and
    // ".03" are refused rather than guessed at. Testing whole against 655 first keeps the
    // multiplication from wrapping in 32 bits; the last test then settles the edge, where "655.35"
    // gives 65535 and passes and "655.36" does not.
    if (!ParseDecimal(text.substr(0, dot), &whole) || fraction.size() != 2 ||
        !ParseDecimal(fraction, &hundredths) || whole > 0xFFFF / 100 ||
        whole * 100 + hundredths > 0xFFFF) {
        return false;
    }
    *version = static_cast<std::uint16_t>(whole * 100 + hundredths);
    return true;
}

// What --make-image adds to the command line: the image's version and length.
// The emulator's own options have nothing to do with an image.
bool CheckImageToMake(ImageToMake& image, std::optional<std::string_view> version,
                      std::optional<std::string_view> blocks, std::string_view deviceOption,
                      std::string* error) {
    // An empty path is possible because the loop takes whatever argument follows --make-image,
    // even "".
    if (image.path.empty()) {
        *error = "--make-image needs a file name";
        return false;
    }
    // deviceOption holds the first option that belongs to emulation only, so the message can name
    // the one to remove.
    if (!deviceOption.empty()) {
        *error = "--make-image takes only --version and --blocks, not " + std::string(deviceOption);
        return false;
    }
    if (!version) {
        *error = "--make-image needs --version V, the image's version (such as 1.03)";
        return false;
    }
    // ParseVersion lets through any 16-bit value, so the narrower range of an image needs the
    // second test. The order matters: image.version holds the parsed number only once ParseVersion
    // has succeeded.
    if (!ParseVersion(*version, &image.version) || !IsValidVersion(image.version)) {
        *error = "the image's --version takes " + VersionText(kMinVersion) + " to " +
                 VersionText(kMaxVersion) + " (or " + std::to_string(kMinVersion) + " to " +
                 std::to_string(kMaxVersion) + "), not '" + std::string(*version) + "'";
        return false;
    }
    // The default is set first and stays when --blocks is absent; otherwise ParseDecimal
    // overwrites it, and a refused value goes no further because the caller drops the options.
    image.blocks = kDefaultTestImageBlocks;
    if (blocks && (!ParseDecimal(*blocks, &image.blocks) || image.blocks < 1 ||
                   image.blocks > kMaxDownloadBlockCount)) {
        *error = "--blocks takes a number of blocks from 1 to " +
                 std::to_string(kMaxDownloadBlockCount) + ", not '" + std::string(*blocks) + "'";
        return false;
    }
    return true;
}

}  // namespace

// Reads argv from index 1, since argv[0] is the program's name. error must point to a string, as
// it is written without a null check. The string views kept during the parse point into argv,
// while the paths are copied into the result.
std::optional<EmulatorOptions> ParseEmulatorOptions(int argc, const char* const* argv,
                                                    std::string* error) {
    EmulatorOptions options;
    std::vector<Fault> faults;
    // Kept as text because the same value can be right for a device and wrong for an image:
    // "--version 0" is a valid device version but not a valid image version, and --make-image may
    // come later on the line.
    std::optional<std::string_view> version;
    std::optional<std::string_view> blocks;
    std::string_view deviceOption;  // the first option of the emulator's own
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // "--version V" sets the device's firmware version; alone at the end it
        // asks for the program's own, as with every other program.
        if (arg == "--version" && i + 1 == argc) {
            // Has to be handled before the check for missing values below, which would otherwise
            // refuse a final --version. Whether it really stands for the program's version is
            // settled after the loop, since with --make-image it does not.
            options.programVersion = true;
            continue;
        }
        // Every option whose branch below reads argv[++i] must be listed here, because the check
        // that follows is what guarantees that this element exists. The next argument is taken as
        // the value whatever it looks like: "--fault --pace" passes "--pace" to ParseFault.
        const bool takesValue = arg == "--version" || arg == "--fault" || arg == "--noise" ||
                                arg == "--seed" || arg == "--log-received" ||
                                arg == "--usb-latency" || arg == "--swap-after" ||
                                arg == "--units" || arg == "--make-image" || arg == "--blocks";
        if (takesValue && i + 1 >= argc) {
            *error = std::string(arg) + " needs a value";
            return std::nullopt;
        }
        // Remembers only the first such option. An unknown argument lands here too, but the last
        // branch below ends the parse before the name can be used.
        if (deviceOption.empty() && arg != "--help" && arg != "--version" &&
            arg != "--make-image" && arg != "--blocks") {
            deviceOption = arg;
        }
        if (arg == "--make-image") {
            // Only the path is known at this point; version and blocks stay 0 until
            // CheckImageToMake fills them in. A repeated --make-image replaces the earlier one, as
            // a repeated --version or --blocks does, whereas each --fault adds to the list.
            options.makeImage = ImageToMake{argv[++i]};
        } else if (arg == "--blocks") {
            blocks = argv[++i];
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--pace") {
            options.pace = true;
        } else if (arg == "--usb-latency") {
            const std::string_view value = argv[++i];
            // The number goes straight into options, which is harmless on failure because the
            // options are then not returned. 0 is accepted and means no latency timer.
            if (!ParseDecimal(value, &options.usbLatencyMs) ||
                options.usbLatencyMs > kMaxUsbLatencyMs) {
                *error = "--usb-latency takes milliseconds from 0 to " +
                         std::to_string(kMaxUsbLatencyMs) + ", not '" + std::string(value) + "'";
                return std::nullopt;
            }
        } else if (arg == "--units") {
            const std::string_view value = argv[++i];
            // The lower bound is needed because 0 parses as a number; without --units the default
            // of 1 stands.
            if (!ParseDecimal(value, &options.units) || options.units < 1 ||
                options.units > kMaxUnits) {
                *error = "--units takes a number of devices from 1 to " +
                         std::to_string(kMaxUnits) + ", not '" + std::string(value) + "'";
                return std::nullopt;
            }
        } else if (arg == "--swap-after") {
            const std::string_view value = argv[++i];
            // Parsed into a local first, so that the optional is set only by a value in range; an
            // unset optional means that the unit is never taken away.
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
            version = argv[++i];
        } else if (arg == "--fault") {
            // ParseFault receives error itself, so a refused scenario is reported in its words and
            // nothing is added here.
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
            // Any 64-bit value is a seed, 0 included, which is why the option is an optional and
            // not a number with a reserved value.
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
    if (options.makeImage) {
        // Here a final --version is a mistake, not a question: "--make-image FILE --version" lacks
        // the image's version.
        if (options.programVersion) {
            *error = "--version needs a value";
            return std::nullopt;
        }
        if (!CheckImageToMake(*options.makeImage, version, blocks, deviceOption, error)) {
            return std::nullopt;
        }
        // Returns before the device settings below are applied; no emulation option was given, so
        // they keep their defaults.
        return options;
    }
    // Can be tested only after the loop, as --make-image may follow --blocks on the line.
    if (blocks) {
        *error = "--blocks applies only with --make-image";
        return std::nullopt;
    }
    // The device takes the full 16-bit range, including versions an image may not have, such as 0
    // or 10000. Without --version the default in DeviceOptions stays.
    if (version && !ParseVersion(*version, &options.device.version)) {
        *error =
            "--version takes a number from 0 to 65535, or the version as the updater shows "
            "it (1.02 for 102), not '" +
            std::string(*version) + "'";
        return std::nullopt;
    }
    // Left until after the loop so that --seed may stand before --noise.
    if (options.seed && !options.noise) {
        *error = "--seed applies only with --noise";
        return std::nullopt;
    }
    // One seed or one log for many lines would tell none of them apart.
    if (options.units > 1 && (options.noise || !options.receivedLogPath.empty())) {
        *error = std::string("--units takes no ") + (options.noise ? "--noise" : "--log-received") +
                 ": run an emulator of its own for that device";
        return std::nullopt;
    }
    // The faults are handed over only now, when no check can fail any more; the local list must
    // not be used after the move.
    options.device.faults = std::move(faults);
    // The pace setting ends up in two places, options.pace and the device's own options, and the
    // two must agree.
    options.device.pacedAnswers = options.pace;
    options.device.logWire = false;  // nobody reads it, and a long run would only grow it
    return options;
}

// Ends without a line break, so a caller adds its own, as HelpText does with the blank line after
// it.
std::string UsageText() {
    return "usage: qv7730-sim [--version V] [--fault SCENARIO]... [--noise SPEC [--seed N]]\n"
           "                  [--pace] [--usb-latency MS] [--swap-after S]\n"
           "                  [--log-received FILE] [--units N]\n"
           "       qv7730-sim --make-image FILE --version V [--blocks N]\n"
           "       qv7730-sim --help | --version";
}

std::string HelpText() {
    // The limits and defaults in this text are typed in by hand: 255 ms, 3600 s and 512 devices
    // repeat the constants at the top and must be changed with them, while the error messages
    // build their numbers from the constants. The scenarios promised by "see below" come from
    // FaultGrammarHelp at the end.
    return UsageText() +
           "\n\n"
           "Emulates a QV-7730 on a new pseudo-terminal. The first line it prints is the\n"
           "terminal's name under /dev (for example pts/3); open /dev/<name> as the\n"
           "device's serial port. It runs until SIGINT or SIGTERM.\n"
           "\n"
           "  --version V        firmware version the device reports, 0 to 65535 or as the\n"
           "                     updater shows it (default 102, that is 1.02); a download\n"
           "                     of an image that ends in its trailer changes it\n"
           "  --fault SCENARIO   make an answer of the device go wrong (see below);\n"
           "                     repeatable\n"
           "  --noise SPEC       make the line noisy: KEY=RATE[,KEY=RATE]..., each rate a\n"
           "                     chance per byte from 0 to 1; keys drop and flip (both\n"
           "                     directions), drop-to-host, flip-to-host, drop-to-device,\n"
           "                     flip-to-device\n"
           "  --seed N           seed of the noise (default: a random one); the seed in use\n"
           "                     is printed on stderr, so a run can be replayed\n"
           "  --pace             send and take bytes at the line's real rate (11,520\n"
           "                     bytes/s at 115200 baud, 480 at 4800); without it the\n"
           "                     device's answers go out at once and the host's bytes are\n"
           "                     taken as they come\n"
           "  --usb-latency MS   hold the device's bytes as a USB serial adapter does,\n"
           "                     until MS ms (0 to 255) have passed since the first of them\n"
           "                     or 62 are waiting (FTDI chips default to 16 ms; a host\n"
           "                     that asks for low latency gets 1 ms); 0, the default,\n"
           "                     holds nothing\n"
           "  --swap-after S     after each download that reached \"END\" (and the host's\n"
           "                     version query that checks it, or a second without one) the\n"
           "                     unit is taken away: for S seconds (1 to 3600) nothing\n"
           "                     answers and nothing is sent; then a new unit with the\n"
           "                     first version (and the same faults) waits on the terminal.\n"
           "                     It prints \"unit away for S s\" and \"new unit, version 1.02\"\n"
           "                     as it goes\n"
           "  --log-received FILE\n"
           "                     write every byte the host sends to FILE as it arrives, one\n"
           "                     line a byte: microseconds since the start, the byte in\n"
           "                     hex, its line speed (\"1234567 fe 4800\"); flushed line by\n"
           "                     line\n"
           "  --units N          emulate N devices (1 to 512), each on a pseudo-terminal of\n"
           "                     its own, as exact and as paced as one; the first N lines\n"
           "                     name the terminals, one a line, and each later line starts\n"
           "                     with its terminal's name (\"pts/3: holds 64 blocks, ...\").\n"
           "                     Not with --noise or --log-received\n"
           "  --make-image FILE --version V [--blocks N]\n"
           "                     write a test image to FILE instead, to download into the\n"
           "                     emulator: N blocks of 256 bytes (1 to 65535, default 64)\n"
           "                     ending in the trailer with version V (0.01 to 99.99, or 1\n"
           "                     to 9999); the same arguments make the same bytes\n"
           "  --help             show this text\n"
           "  --version          (as the last argument, without V) print the program's\n"
           "                     version and exit\n"
           "\n"
           "The device sends its beacon (0xFD) at 4800 baud every 20 ms while the terminal\n"
           "is set to 4800 baud, wakes on three 0xFE bytes, and then talks at 115200 baud.\n"
           "Host bytes at another speed are not understood. Device bytes meant for another\n"
           "speed than the terminal's are written as 0x00, as a receiver at the wrong speed\n"
           "reads a framing error. 200 ms of silence from the host, a NAK or an unexpected\n"
           "byte send the device back to beaconing.\n"
           "\n" +
           FaultGrammarHelp();
}
