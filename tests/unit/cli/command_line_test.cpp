// kelvane-cli's command line read without running anything: its usage errors
// quote the words given, which may hold control characters.

#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/lines.h"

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

std::string HelpOf(std::vector<const char*> words) {
    std::vector<const char*> argv{"kelvane-cli"};
    argv.insert(argv.end(), words.begin(), words.end());
    CommandLine commandLine;
    std::string text;
    EXPECT_EQ(commandLine.Parse(static_cast<int>(argv.size()), argv.data(), text),
              CommandLine::Outcome::help);
    return text;
}

// The whole help and each command's own.
std::vector<std::string> EveryHelp() {
    const std::string all = HelpOf({"--help"});
    // The commands are the lines under "Subcommands:" that start in the first column.
    std::vector<std::string> commands;
    bool listing = false;
    for (const std::string& line : Lines(all)) {
        listing = listing || line == "Subcommands:";
        if (listing && !line.empty() && line != "Subcommands:" && line[0] != ' ') {
            commands.push_back(line);
        }
    }
    EXPECT_GE(commands.size(), 8u) << all;
    std::vector<std::string> helps{all};
    for (const std::string& command : commands) {
        helps.push_back(HelpOf({command.c_str(), "--help"}));
    }
    return helps;
}

// An option's value is named as a person reads it ("--since DATE"), never as
// the parser joins a type and its check's name ("--since DATE:DATE").
TEST(CommandLine, NoOptionInAnyHelpShowsAJoinedTypeName) {
    const std::regex joined("[A-Z][A-Z0-9_]*:[A-Z]");
    for (const std::string& help : EveryHelp()) {
        for (const std::string& line : Lines(help)) {
            if (line.find("  -") != std::string::npos) {
                EXPECT_FALSE(std::regex_search(line, joined)) << line;
            }
        }
    }
}

// An 80-column terminal shows every help line whole, the terminal's last
// column left free as the tables leave it. Only a word longer than a line
// (the history's default path, which is the user's own) may be longer.
TEST(CommandLine, EveryHelpFitsAnEightyColumnTerminal) {
    for (const std::string& help : EveryHelp()) {
        for (const std::string& line : Lines(help)) {
            const std::size_t text = line.find_first_not_of(' ');
            const bool oneWord =
                text != std::string::npos && line.find(' ', text) == std::string::npos;
            EXPECT_TRUE(line.size() <= 79u || oneWord) << line;
        }
    }
}

}  // namespace
