/*
 * Feeds hand-written history lines to ReadStationVerdicts and checks the tally it returns, along
 * with the short account Shortfall makes of it. The records are built as text and read back from a
 * string stream, so no test needs a file.
 */
#include "bench/station_verdicts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

constexpr std::uint32_t kImageBlocks = 256;

// The result gets its quotes here, but step and block go in as raw JSON: a caller passes null, a
// number, or a string that brings its own quotes.
std::string Line(const std::string& result, const std::string& step, const std::string& block) {
    return R"({"id":"1","result":")" + result + R"(","failed_step":)" + step +
           R"(,"failed_block":)" + block + "}\n";
}

StationVerdicts Read(const std::string& text) {
    std::istringstream history(text);
    return ReadStationVerdicts(history, kImageBlocks);
}

TEST(StationVerdictsTest, CountsEachUnitsEndByResultAndStep) {
    // Seven lines, but the two "started" ones are no ends, so ended is 5: one verified, three
    // failed, one unverified.
    const StationVerdicts verdicts =
        Read(Line("started", "null", "null") + Line("verified", "null", "null") +
             Line("started", "null", "null") + Line("failed", R"("no-greeting")", "null") +
             Line("failed", R"("no-greeting")", "null") + Line("failed", R"("no-ack")", "100") +
             Line("unverified", R"("noisy-line")", "null"));
    EXPECT_EQ(verdicts.ended, 5);
    EXPECT_EQ(verdicts.verified, 1);
    EXPECT_EQ(verdicts.results, (std::map<std::string, int>{{"failed", 3}, {"unverified", 1}}));
    EXPECT_EQ(verdicts.failedSteps,
              (std::map<std::string, int>{{"no-ack", 1}, {"no-greeting", 2}, {"noisy-line", 1}}));
    EXPECT_EQ(Shortfall(verdicts),
              "failed 3, unverified 1 (no-ack 1, no-greeting 2, noisy-line 1)");
}

TEST(StationVerdictsTest, BlocksSentStopBeforeTheBlockAUnitStoppedAt) {
    struct Case {
        const char* what;
        std::string line;
        double blocks;
    };
    // Blocks count from 1, so a unit that stopped at block 100 has sent 99, and one stopped at
    // block 1 has sent none.
    const Case cases[] = {
        {"verified: the whole image", Line("verified", "null", "null"), kImageBlocks},
        {"unconfirmed: the whole image", Line("unconfirmed", "null", "null"), kImageBlocks},
        {"failed at block 100", Line("failed", R"("no-ack")", "100"), 99},
        {"interrupted at block 1", Line("interrupted", R"("stopped")", "1"), 0},
        {"failed before the blocks", Line("failed", R"("no-greeting")", "null"), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.line).blocksSent, c.blocks) << c.what;
    }
}

TEST(StationVerdictsTest, PassesOverLinesThatAreNoUnitsEnd) {
    // A record cut off inside a string, an array, an object without a result and an empty line
    // must neither be counted nor stop the reading before the verified line.
    const StationVerdicts verdicts =
        Read("{\"id\":\"1\",\"result\":\"verif\n" + std::string("[1,2]\n") + "{\"id\":\"2\"}\n" +
             "\n" + Line("verified", "null", "null"));
    EXPECT_EQ(verdicts.ended, 1);
    EXPECT_EQ(verdicts.verified, 1);
    EXPECT_EQ(Shortfall(verdicts), "");
}

}  // namespace
