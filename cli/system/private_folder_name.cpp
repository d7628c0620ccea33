#include "cli/system/private_folder_name.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr std::string_view kStart = "kelvane-";

// The next field of `rest`, up to the next '-', taken off it.
std::string_view TakeField(std::string_view& rest) {
    const std::size_t end = rest.find('-');
    if (end == std::string_view::npos) {
        return {};
    }
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return field;
}

std::optional<std::uint64_t> Number(std::string_view digits, std::uint64_t largest) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > largest) {
        return std::nullopt;
    }
    return value;
}

bool AllOf(std::string_view text, const char* letters) {
    return text.find_first_not_of(letters) == std::string_view::npos;
}

}  // namespace

std::string PrivateFolderPrefix(const std::string& purpose, const PrivateFolderOwner& owner) {
    return std::string(kStart) + purpose + "-" + std::to_string(owner.pid) + "-" +
           std::to_string(owner.start) + "-";
}

std::optional<PrivateFolderOwner> PrivateFolderOwnerOf(const std::string& name) {
    std::string_view rest = name;
    if (rest.substr(0, kStart.size()) != kStart) {
        return std::nullopt;
    }
    rest.remove_prefix(kStart.size());
    const std::string_view purpose = TakeField(rest);
    const std::string_view pid = TakeField(rest);
    const std::string_view start = TakeField(rest);
    if (purpose.empty() || !AllOf(purpose, "abcdefghijklmnopqrstuvwxyz") ||
        rest.size() != kPrivateFolderSuffixSize || !AllOf(rest, kPrivateFolderSuffixLetters)) {
        return std::nullopt;
    }
    // A process ID is positive and fits both systems' types.
    const auto pidValue = Number(pid, std::numeric_limits<std::int32_t>::max());
    const auto startValue = Number(start, std::numeric_limits<std::uint64_t>::max());
    if (!pidValue || *pidValue == 0 || !startValue) {
        return std::nullopt;
    }
    return PrivateFolderOwner{*pidValue, *startValue};
}
