/*
 * Turns a version number into dotted text with two digits after the dot.
 */
#include "firmware/version.h"

std::string VersionText(std::uint16_t version) {
    if (!IsValidVersion(version)) {
        return kNoVersionText;
    }
    const std::string digits = std::to_string(version);
    // 7 gives "0.07", 42 gives "0.42" and 1234 gives "12.34".
    switch (digits.size()) {
        case 1:
            return "0.0" + digits;
        case 2:
            return "0." + digits;
        default:
            return digits.substr(0, digits.size() - 2) + "." + digits.substr(digits.size() - 2);
    }
}
