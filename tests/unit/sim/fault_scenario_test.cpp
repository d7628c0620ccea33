/*
 * Checks how a fault's text becomes a Fault and how a plan of faults decides which answer to
 * spoil. The first tests run tables of texts through ParseFault, comparing the fields of what is
 * accepted and the message for what is refused. The later ones build a FaultPlan from parsed texts
 * and call Strike once for each answer, as it would be sent. The plan remembers earlier calls, so
 * the order of the Strike calls in a test is part of what it checks.
 */
#include "sim/fault_scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ValidCase {
    const char* text;
    Answer answer;
    FaultKind kind;
    // Stays 0 for a kind that has no time; a split given without a gap gets 60, as in "rdy-split".
    std::uint32_t ms;
    // 0 when the text has no times option; the plan then sets no limit on the strikes.
    std::uint32_t times;
    std::optional<std::uint32_t> block;
    // Empty when the text names no byte, as in "count-echo-stray", which is still valid.
    std::optional<std::uint8_t> wrongByte;
};

TEST(FaultScenario, ParsesAnswerFaultArgumentAndOptions) {
    const ValidCase cases[] = {
        {"syn-late:250", Answer::Syn, FaultKind::Late, 250, 0, {}, {}},
        {"rdy-split", Answer::Rdy, FaultKind::Split, 60, 0, {}, {}},
        {"version-split:75,times=1", Answer::Version, FaultKind::Split, 75, 1, {}, {}},
        {"update-answer-wrong:0x3F,times=2",
         Answer::UpdateAnswer,
         FaultKind::Wrong,
         0,
         2,
         {},
         0x3F},
        {"end-ack-wrong:21", Answer::EndAck, FaultKind::Wrong, 0, 0, {}, 21},
        {"rdy-stray:0x78", Answer::Rdy, FaultKind::Stray, 0, 0, {}, 0x78},
        {"count-echo-stray", Answer::CountEcho, FaultKind::Stray, 0, 0, {}, {}},
        // block=K counts from 1, as the host's messages do; the plan from 0.
        {"block-ack-nak,block=3,times=4", Answer::BlockAck, FaultKind::Nak, 0, 4, 2, {}},
        {"count-echo-missing", Answer::CountEcho, FaultKind::Missing, 0, 0, {}, {}},
        {"index-ack-dead,block=1", Answer::IndexAck, FaultKind::Dead, 0, 0, 0, {}},
        {"silent", Answer::Beacon, FaultKind::Dead, 0, 0, {}, {}},
        {"no-wake,times=2", Answer::Wake, FaultKind::Missing, 0, 2, {}, {}},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<Fault> fault = ParseFault(c.text, &error);
        // Must stop the test here, as the checks below dereference the result.
        ASSERT_TRUE(fault) << error;
        EXPECT_EQ(fault->answer, c.answer);
        EXPECT_EQ(fault->kind, c.kind);
        EXPECT_EQ(fault->ms, c.ms);
        EXPECT_EQ(fault->times, c.times);
        EXPECT_EQ(fault->block, c.block);
        EXPECT_EQ(fault->wrongByte, c.wrongByte);
    }
}

struct InvalidCase {
    const char* text;
    const char* hint;  // part of the message
};

TEST(FaultScenario, RefusesBadTextsSayingWhatIsExpected) {
    const InvalidCase cases[] = {
        {"", "unknown fault ''"},
        {"syn-slow", "unknown fault 'syn-slow'"},
        {"ack-late:5", "unknown answer 'ack'"},
        {"syn-late", "needs its delay in ms, as in syn-late:250"},
        {"syn-late:soon", "needs its delay in ms"},
        {"syn-split:x", "takes a gap in ms"},
        {"syn-wrong:256", "byte from 0 to 255"},
        {"rdy-stray:x", "byte from 0 to 255"},
        {"beacon-stray", "the beacon cannot be stray"},
        {"syn-missing:5", "takes no ':' argument"},
        {"silent:1", "takes no ':' argument"},
        {"index-ack-split", "single byte"},
        {"echo-ack-partial", "single byte"},
        {"syn-nak,block=2", "applies only to index-ack and block-ack"},
        {"block-ack-nak,block=0", "blocks are counted from 1, as kelvane-cli counts them"},
        {"syn-nak,times=0", "would never strike"},
        {"syn-nak,times=", "needs a whole number"},
        {"syn-nak,count=2", "unknown option 'count=2'"},
        {"end-ack-nak,from=0", "counted from 1"},
        {"silent,times=2", "does not apply"},
    };
    for (const InvalidCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseFault(c.text, &error));
        // Looks for a part of the message only, so the words around the hint may change without
        // touching the table.
        EXPECT_NE(error.find(c.hint), std::string::npos) << error;
    }
}

// Returns a value, so it cannot use ASSERT_TRUE, which needs a void function. A text that fails to
// parse is recorded as a failure, and the test goes on with a default Fault instead of reading an
// empty optional.
Fault Parsed(const char* text) {
    std::string error;
    const std::optional<Fault> fault = ParseFault(text, &error);
    EXPECT_TRUE(fault) << error;
    return fault.value_or(Fault{});
}

// Two faults match Syn, and the earlier one wins while it has strikes left: times=2 covers calls
// one and two. Calls three and four fall to "syn-missing", which has no times and so does not run
// out. Rdy matches none of the three and gives null.
TEST(FaultPlan, FirstListedFaultStrikesUntilItsTimesAreUsedUp) {
    FaultPlan plan({Parsed("syn-partial,times=2"), Parsed("syn-missing"), Parsed("dat-nak")});
    EXPECT_EQ(plan.Strike(Answer::Syn)->kind, FaultKind::Partial);
    EXPECT_EQ(plan.Strike(Answer::Syn)->kind, FaultKind::Partial);
    EXPECT_EQ(plan.Strike(Answer::Syn)->kind, FaultKind::Missing);
    EXPECT_EQ(plan.Strike(Answer::Syn)->kind, FaultKind::Missing);
    EXPECT_EQ(plan.Strike(Answer::Rdy), nullptr);
}

// end-ack-nak,from=2,times=1: not the version query's "END", but the download's after it.
TEST(FaultPlan, FromOptionLeavesTheEarlierAnswersAlone) {
    const Fault fault = Parsed("end-ack-nak,from=2,times=1");
    // Kept as written, counted from 1, unlike block, which the parser lowers by one.
    EXPECT_EQ(fault.from, 2u);
    FaultPlan plan({fault});
    // Returns null but still counts as the first "end" answer; without this call the next one
    // would not be the second and would not be struck.
    EXPECT_EQ(plan.Strike(Answer::EndAck), nullptr);
    EXPECT_NE(plan.Strike(Answer::EndAck), nullptr);
    // The third answer is past from=2, but the single strike is spent.
    EXPECT_EQ(plan.Strike(Answer::EndAck), nullptr);
}

// block=3 is index 2 in the plan. Index 1 misses, and so does index 2 of another answer. Neither
// miss uses up times=1, so the first BlockAck at index 2 is struck and its repeat is not.
TEST(FaultPlan, BlockOptionStrikesOnlyThatBlock) {
    FaultPlan plan({Parsed("block-ack-nak,block=3,times=1")});
    EXPECT_EQ(plan.Strike(Answer::BlockAck, 1), nullptr);
    EXPECT_EQ(plan.Strike(Answer::IndexAck, 2), nullptr);
    EXPECT_NE(plan.Strike(Answer::BlockAck, 2), nullptr);
    EXPECT_EQ(plan.Strike(Answer::BlockAck, 2), nullptr);
}

}  // namespace
