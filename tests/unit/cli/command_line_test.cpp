// kelvane-cli's command line read without running anything: its usage errors
// quote the words given, which may hold control characters.

#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct UsageWordsCase {
    const char* name;
    std::vector<const char*> words;
    std::string problem;
};

TEST(CommandLine, UsageErrorsQuoteTheWordsGivenPrintably) {
    const std::vector<UsageWordsCase> cases{
        {"an unknown command",
         {"\x1b[2J"},
         "unknown command '?[2J'; kelvane-cli --help lists them"},
        {"an unknown option",
         {"ports", "--\x1b]0;x\x07"},
         "unknown option '--?]0;x?'; kelvane-cli --help lists them"},
        {"a value its check refuses",
         {"station", "--sha256",
          "\xc2\x9b"
          "31m",
          "fw.bin"},
         "--sha256 takes the 64 hex digits of a SHA-256, not '?31m'"},
    };
    for (const UsageWordsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv{"kelvane-cli"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        CommandLine commandLine;
        std::string text;
        EXPECT_EQ(commandLine.Parse(static_cast<int>(argv.size()), argv.data(), text),
                  CommandLine::Outcome::usageError);
        EXPECT_EQ(text, c.problem);
    }
}

}  // namespace
