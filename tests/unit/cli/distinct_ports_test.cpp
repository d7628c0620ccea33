// Ports named more than once, by one name or by several that lead to one port,
// are taken once, in the order first named, with one note a port.

#include "cli/ports/distinct_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Here "by-id/a" is a link to ttyUSB0.
bool Same(const std::string& first, const std::string& second) {
    const auto port = [](const std::string& name) {
        return name == "by-id/a" ? std::string("ttyUSB0") : name;
    };
    return port(first) == port(second);
}

TEST(DistinctPorts, EachPortOnceUnderItsFirstNameWithANoteForEachNamedAgain) {
    struct Case {
        std::vector<std::string> named;
        std::vector<std::string> ports;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases{
        {{}, {}, {}},
        {{"pts/8", "ttyUSB0"}, {"pts/8", "ttyUSB0"}, {}},
        {{"pts/8", "pts/8"}, {"pts/8"}, {"pts/8 is named twice; it is walked once"}},
        {{"pts/8", "ttyUSB0", "pts/8", "pts/8"},
         {"pts/8", "ttyUSB0"},
         {"pts/8 is named 3 times; it is walked once"}},
        {{"by-id/a", "pts/8", "ttyUSB0"},
         {"by-id/a", "pts/8"},
         {"by-id/a and ttyUSB0 name one port; it is walked once"}},
        {{"ttyUSB0", "by-id/a", "pts/3", "ttyUSB0", "pts/3"},
         {"ttyUSB0", "pts/3"},
         {"ttyUSB0 and by-id/a name one port; it is walked once",
          "pts/3 is named twice; it is walked once"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.named));
        const DistinctPorts distinct = TakeEachPortOnce(c.named, Same);
        EXPECT_EQ(distinct.ports, c.ports);
        EXPECT_EQ(distinct.notes, c.notes);
    }
}

}  // namespace
