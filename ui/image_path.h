#pragma once
// The endings a typed image path must have before the dialog looks at the
// file: five ways of writing ".bin", tried in this order. A path shorter than
// four characters is compared as a whole, and so is refused.

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 5> kAcceptedExtensions{".bin", ".Bin", ".BIN", ".BIn",
                                                                     ".BiN"};

constexpr bool HasAcceptedExtension(std::string_view path) {
    const std::string_view ending = path.size() < 4 ? path : path.substr(path.size() - 4);
    for (const std::string_view accepted : kAcceptedExtensions) {
        if (ending == accepted) {
            return true;
        }
    }
    return false;
}
