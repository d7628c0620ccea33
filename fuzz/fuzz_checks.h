#pragma once
// What the fuzz targets share: holding the code they feed to its promises,
// judging text for the terminal, and a scratch file for code that reads a file.

#include <unistd.h>

#include <cerrno>  // program_invocation_short_name
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/printable_oracle.h"

// A promise that does not hold ends the run as a crash would, so that
// libFuzzer keeps the input; the report names the target, the promise and
// what was seen.
inline void Require(bool holds, std::string_view promise, std::string_view detail = {}) {
    if (holds) {
        return;
    }
    std::fprintf(stderr, "%s: a promise was broken: %.*s\n", program_invocation_short_name,
                 static_cast<int>(promise.size()), promise.data());
    if (!detail.empty()) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

// As above, with the detail worked out only once the promise is broken: an
// account of the whole run costs more than the run's checks.
template <std::invocable Detail>
void Require(bool holds, std::string_view promise, Detail&& detail) {
    if (!holds) {
        Require(false, promise, std::string(detail()));
    }
}

// The parts of `text` between separators; a last part needs none after it.
inline std::vector<std::string> SplitText(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        parts.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return parts;
}

// Text for the terminal: every line printable, and tabs too where `tabs` says so.
inline bool IsTerminalText(const std::string& text, bool tabs = false) {
    return IsPrintableText(text, {.tabs = tabs, .newlines = true});
}

// A file of this process's own in the temporary folder, for code that reads
// the input from a file: `stem-PID.extension`.
inline std::string ScratchFilePath(const std::string& stem, const std::string& extension) {
    return (std::filesystem::temp_directory_path() /
            (stem + "-" + std::to_string(::getpid()) + extension))
        .string();
}
