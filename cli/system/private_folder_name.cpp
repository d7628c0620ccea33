/*
 * Builds and parses the folder names that tie a private folder to the process that made it. The
 * builder closes the fixed start, purpose, process ID and start time with a dash each; the parser
 * takes them off the front in the same order and refuses the name if a part does not fit. The two
 * must change together, since the cleanup deletes folders on the parser's answer.
 */
#include "cli/system/private_folder_name.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr std::string_view kPrivateFolderStart = "kelvane-";

// The next field of `rest`, up to the next '-', taken off it.
std::string_view TakeNameField(std::string_view& rest) {
    const std::size_t end = rest.find('-');
    // Without a dash the field comes back empty and `rest` stays whole; the parser refuses an
    // empty purpose or number.
    if (end == std::string_view::npos) {
        return {};
    }
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return field;
}

std::optional<std::uint64_t> NameNumber(std::string_view digits, std::uint64_t largest) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit, so "12x" gives 12 and only the end check refuses
    // it.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > largest) {
        return std::nullopt;
    }
    return value;
}

bool AllOfLetters(std::string_view text, const char* letters) {
    return text.find_first_not_of(letters) == std::string_view::npos;
}

}  // namespace

std::string PrivateFolderPrefix(const std::string& purpose, const PrivateFolderOwner& owner) {
    return std::string(kPrivateFolderStart) + purpose + "-" + std::to_string(owner.pid) + "-" +
           std::to_string(owner.start) + "-";
}

std::optional<PrivateFolderOwner> PrivateFolderOwnerOf(const std::string& name) {
    std::string_view rest = name;
    if (rest.substr(0, kPrivateFolderStart.size()) != kPrivateFolderStart) {
        return std::nullopt;
    }
    rest.remove_prefix(kPrivateFolderStart.size());
    const std::string_view purpose = TakeNameField(rest);
    const std::string_view pid = TakeNameField(rest);
    const std::string_view start = TakeNameField(rest);
    // After three fields `rest` is the suffix: "kelvane-run-41-900-aB3xY9" leaves "aB3xY9".
    if (purpose.empty() || !AllOfLetters(purpose, "abcdefghijklmnopqrstuvwxyz") ||
        rest.size() != kPrivateFolderSuffixSize ||
        !AllOfLetters(rest, kPrivateFolderSuffixLetters)) {
        return std::nullopt;
    }
    // A process ID is positive and fits both systems' types.
    const auto pidValue = NameNumber(pid, std::numeric_limits<std::int32_t>::max());
    const auto startValue = NameNumber(start, std::numeric_limits<std::uint64_t>::max());
    // A start of 0 passes: the POSIX code writes it when /proc cannot tell.
    if (!pidValue || *pidValue == 0 || !startValue) {
        return std::nullopt;
    }
    return PrivateFolderOwner{*pidValue, *startValue};
}
