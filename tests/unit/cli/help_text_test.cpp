// The help's long lines broken between words, each continuation under the
// text it continues.

#include "cli/help_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WrapCase {
    const char* name;
    std::string help;
    // Compared whole, so the indent of each continuation and the presence or absence of a final
    // newline count too.
    std::string wrapped;
};

TEST(WrapHelp, BreaksLongLinesUnderTheirDescriptionOrFirstWord) {
    // Laid out for 30 columns. The --json description starts after 14 characters, under half of
    // that, so its continuations are indented by 14; the --history one starts after 20, so its
    // continuation falls back to the name's indent of 2.
    const std::vector<WrapCase> cases{
        {"a short line stays", "  --json  print JSON\n", "  --json  print JSON\n"},
        {"an option's description continues in its column",
         "  --json      one JSON object a port and a result\n",
         "  --json      one JSON object\n"
         "              a port and a\n"
         "              result\n"},
        {"prose continues under its first word", "  the serial ports that discovery walks\n",
         "  the serial ports that\n"
         "  discovery walks\n"},
        {"a description column past half the width continues under the name",
         "  --history FILE    the file to read\n",
         "  --history FILE    the file\n"
         "  to read\n"},
        {"a word longer than the line stays whole", "  /a/very/long/path/of/a/history/file.jsonl\n",
         "  /a/very/long/path/of/a/history/file.jsonl\n"},
        {"a last line without a newline keeps none", "Exit status: 0 success, 1 failure",
         "Exit status: 0 success, 1\nfailure"},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Another width here would move the breaks: "one JSON object" ends at 29 columns, and " a"
        // would make it 31.
        EXPECT_EQ(WrapHelp(c.help, 30), c.wrapped);
    }
}

}  // namespace
