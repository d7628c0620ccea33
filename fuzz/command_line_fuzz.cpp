// Feeds any words to kelvane-cli's command line, as a user or a script could
// type them, and reads them as the program does, without running the command
// chosen. Whatever the words, the reading must end, and a usage error must be
// one printable line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "fuzz/fuzz_checks.h"

namespace {

constexpr std::size_t kMostWords = 24;

// The input's words, each ended by a NUL as the system passes them.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words{"kelvane-cli"};
    while (!text.empty() && words.size() <= kMostWords) {
        const std::size_t end = text.find('\0');
        words.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return words;
}

bool IsPrintableLine(const std::string& text) {
    return IsPrintableText(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words =
        Words(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    argv.push_back(nullptr);

    CommandLine commandLine;
    std::string text;
    switch (commandLine.Parse(static_cast<int>(words.size()), argv.data(), text)) {
        case CommandLine::Outcome::usageError:
            Require(!text.empty(), "a usage error says what is wrong");
            Require(IsPrintableLine(text), "a usage error is one printable line");
            break;
        case CommandLine::Outcome::run:
            if (commandLine.Traces()) {
                Require(IsPrintableLine(commandLine.TraceProblem()),
                        "a trace's problem is one printable line");
            }
            break;
        case CommandLine::Outcome::help:
        case CommandLine::Outcome::version:
            break;
    }
    return 0;
}
