#include "station/station_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/reports/fit_columns.h"
#include "cli/reports/transfer_rate.h"
#include "cli/system/child_process.h"
#include "cli/system/interrupt.h"
#include "station/station.h"
#include "station/station_counts.h"
#include "station/views/json_view.h"
#include "station/views/terminal_view.h"
#include "tests/support/lines.h"
#include "tests/support/printable_oracle.h"

namespace {

// The lines `kelvane-cli download --json` prints, as the station reads them.
const std::string kVersions = R"j({"event":"device_version","version":"1.02"}
{"event":"image_version","version":"1.03"})j";
const std::string kLinking =
    R"j({"event":"progress","phase":"finding the device","position":5,"range":48,"blocks_sent":0,"blocks":8})j";
const std::string kSending =
    R"j({"event":"progress","phase":"sending 8 blocks","position":40,"range":48,"blocks_sent":0,"blocks":8})j";
const std::string kHalf =
    R"j({"event":"progress","phase":"50% (4 of 8 blocks)","position":43,"range":48,"blocks_sent":4,"blocks":8})j";
const std::string kFailedBar =
    R"j({"event":"progress","phase":"failed","position":0,"range":48,"blocks_sent":4,"blocks":8})j";
const std::string kAttemptFailed =
    R"j({"event":"attempt_failed","attempt":1,"attempts":2,"failed_step":"update-refused","message":"the device refused the update"})j";
const std::string kSuccess = R"j({"event":"message","text":"Success Download!"})j";
const std::string kNewVersion = R"j({"event":"device_version","version":"1.03"})j";
const std::string kVerified =
    R"j({"event":"result","ok":true,"port":"pts/3","version":"1.03","failed_step":null,"block":null,"blocks":8,"refusals":0,"message":"","version_before":"1.02","image_version":"1.03","verified":true,"result":"verified","attempts":2,"blocks_resent":0,"warning":null})j";
// --no-verify: a clean download, not checked.
const std::string kUnchecked =
    R"j({"event":"result","ok":true,"port":"pts/3","version":"1.03","failed_step":null,"block":null,"blocks":8,"refusals":0,"message":null,"version_before":"1.02","image_version":"1.03","verified":null,"result":"unverified","attempts":1,"blocks_resent":0,"warning":null})j";
const std::string kUnconfirmed =
    R"j({"event":"result","ok":false,"port":"pts/3","version":"1.03","failed_step":null,"block":null,"blocks":8,"refusals":0,"message":"the device reports 1.03, but it ran 1.03 before the download","version_before":"1.02","image_version":"1.03","verified":false,"result":"unconfirmed","attempts":1,"blocks_resent":0,"warning":null})j";
const std::string kRefused =
    R"j({"event":"result","ok":false,"port":"pts/3","version":null,"failed_step":"block-refused","block":4,"blocks":8,"refusals":5,"message":"the device on pts/3 refused block 4 of 8 5 times","version_before":"1.02","image_version":"1.03","verified":null,"attempts":1,"blocks_resent":0,"warning":null})j";
const std::string kNoisy =
    R"j({"event":"result","ok":false,"port":"pts/3","version":"1.03","failed_step":"noisy-line","block":null,"blocks":8,"refusals":2,"message":"the line corrupted 2 of 8 blocks","version_before":"1.02","image_version":"1.03","verified":false,"attempts":1,"blocks_resent":2,"warning":null})j";
const std::string kInterrupted =
    R"j({"event":"result","ok":false,"port":"pts/3","version":null,"failed_step":"interrupted","block":null,"blocks":8,"refusals":0,"message":"interrupted; the download was stopped","version_before":"1.02","image_version":"1.03","verified":null,"attempts":1,"blocks_resent":0,"warning":null})j";

StationUnit Replayed(const std::vector<std::string>& lines) {
    StationUnit unit;
    unit.port = "pts/3";
    double now = 0;
    for (const std::string& text : lines) {
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            unit.Apply(nlohmann::json::parse(text.substr(start, end - start), nullptr, false), now);
            now += 1;
            start = end + 1;
        }
    }
    return unit;
}

struct EndCase {
    const char* name;
    std::vector<std::string> lines;
    int status;
    bool stopping;
    UnitState state;
    std::string result;
    std::optional<std::string> failedStep;
    std::uint32_t retries;
    std::optional<std::string> versionAfter;
};

TEST(StationUnit, EndsAsTheDownloadsResultAndExitSay) {
    const std::vector<EndCase> cases{
        {"verified after a retry",
         {kVersions, kLinking, kAttemptFailed, kLinking, kSending, kHalf, kSuccess, kNewVersion,
          kVerified},
         0,
         false,
         UnitState::verified,
         "verified",
         std::nullopt,
         1,
         "1.03"},
        // Not checked: not verified either, and no failure.
        {"not checked",
         {kVersions, kLinking, kSending, kHalf, kSuccess, kNewVersion, kUnchecked},
         0,
         false,
         UnitState::unverified,
         "unverified",
         std::nullopt,
         0,
         "1.03"},
        {"unconfirmed",
         {kVersions, kLinking, kSending, kHalf, kSuccess, kNewVersion, kUnconfirmed},
         4,
         false,
         UnitState::unconfirmed,
         "unconfirmed",
         std::nullopt,
         0,
         "1.03"},
        // Counted verified only after an ok, verified result and exit 0.
        {"a verified result whose process then said unconfirmed",
         {kVersions, kSending, kSuccess, kNewVersion, kVerified},
         4,
         false,
         UnitState::failed,
         "failed",
         std::nullopt,
         1,
         "1.03"},
        {"a result that is not ok, though verified, and exit 0",
         {kVersions, kSending, kSuccess, kNewVersion,
          R"j({"event":"result","ok":false,"failed_step":null,"verified":true,"result":"verified","message":"m"})j"},
         0,
         false,
         UnitState::failed,
         "failed",
         std::nullopt,
         0,
         std::nullopt},
        {"refused blocks",
         {kVersions, kLinking, kSending, kHalf, kFailedBar, kRefused},
         1,
         false,
         UnitState::failed,
         "failed",
         "block-refused",
         0,
         std::nullopt},
        // The device refused blocks: its image cannot be trusted, whatever it reports.
        {"refusals on the way",
         {kVersions, kLinking, kSending, kHalf, kSuccess, kNewVersion, kNoisy},
         3,
         false,
         UnitState::unverified,
         "unverified",
         "noisy-line",
         0,
         "1.03"},
        {"interrupted by Ctrl-C",
         {kVersions, kLinking, kSending, kInterrupted},
         130,
         true,
         UnitState::interrupted,
         "interrupted",
         "interrupted",
         0,
         std::nullopt},
        {"crashed before its result",
         {kVersions, kLinking, kSending, kHalf},
         128 + 11,
         false,
         UnitState::failed,
         "failed",
         std::nullopt,
         0,
         std::nullopt},
        // Killed after the grace period, as both systems report it.
        {"killed while the station stopped it",
         {kVersions, kLinking, kSending, kHalf},
         ChildProcess::kKilledStatus,
         true,
         UnitState::interrupted,
         "interrupted",
         "interrupted",
         0,
         std::nullopt},
        // Windows ends a program that Ctrl-C reached before its own handler was
        // in with STATUS_CONTROL_C_EXIT, before the station saw its stop.
        {"ended by Ctrl-C before its handler was in",
         {kVersions, kLinking},
         InterruptClosesDialog::kControlCExitStatus,
         false,
         UnitState::interrupted,
         "interrupted",
         "interrupted",
         0,
         std::nullopt},
        // A stop that came after the result changes the exit status, not the result.
        {"stopped after its result",
         {kVersions, kSending, kSuccess, kNewVersion, kVerified},
         130,
         true,
         UnitState::verified,
         "verified",
         std::nullopt,
         1,
         "1.03"},
        {"a success whose process then failed",
         {kVersions, kSending, kSuccess, kNewVersion, kVerified},
         1,
         false,
         UnitState::failed,
         "failed",
         std::nullopt,
         1,
         "1.03"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        StationUnit unit = Replayed(c.lines);
        unit.Ended(c.status, c.stopping, 100);
        EXPECT_EQ(unit.state, c.state);
        EXPECT_EQ(unit.Result(), c.result);
        EXPECT_EQ(unit.failedStep, c.failedStep);
        EXPECT_EQ(unit.retries, c.retries);
        EXPECT_EQ(unit.versionBefore, std::optional<std::string>("1.02"));
        EXPECT_EQ(unit.versionAfter, c.versionAfter);
        if (c.state == UnitState::failed || c.state == UnitState::unconfirmed) {
            EXPECT_FALSE(unit.message.empty());
        }
    }
}

// The history keeps where a unit's download stopped, as its result says.
TEST(StationUnit, KeepsTheBlockItsDownloadStoppedAt) {
    EXPECT_EQ(Replayed({kVersions, kSending, kHalf, kFailedBar, kRefused}).block, 4u);
    EXPECT_EQ(Replayed({kVersions, kSending, kHalf, kSuccess, kNewVersion, kVerified}).block,
              std::nullopt);
}

TEST(StationUnit, FollowsTheBarWhileItRuns) {
    StationUnit unit = Replayed({kVersions});
    EXPECT_EQ(unit.state, UnitState::linking);
    unit = Replayed({kVersions, kLinking, kSending, kHalf});
    EXPECT_EQ(unit.state, UnitState::sending);
    EXPECT_EQ(unit.percent, 50);
    // Four blocks of 256 bytes in the second after the blocks began.
    EXPECT_DOUBLE_EQ(unit.bytesPerSecond, 1024);
    EXPECT_EQ(UnitLine(unit, true), "pts/3       -             sending    50%    1.0 kB/s");

    // A failed attempt counts as a retry and says its step until the next one.
    unit = Replayed({kVersions, kLinking, kSending, kFailedBar, kAttemptFailed});
    EXPECT_EQ(unit.state, UnitState::linking);
    EXPECT_EQ(unit.retries, 1u);
    EXPECT_EQ(UnitLine(unit, true),
              "pts/3       -             linking      retries 1  update-refused");

    unit = Replayed({kVersions, kSending, kHalf, kSuccess});
    EXPECT_EQ(unit.state, UnitState::verifying);
}

TEST(StationUnit, LinesThatAreNotItsEventsChangeNothing) {
    StationUnit unit = Replayed({kVersions, "not json", "[1,2]", R"({"event":"surprise"})"});
    EXPECT_EQ(unit.state, UnitState::linking);
    EXPECT_EQ(unit.imageVersion, std::optional<std::string>("1.03"));
    // After its end, a late line does not bring a unit back.
    unit.Ended(1, false, 5);
    unit.Apply(nlohmann::json::parse(kSending), 6);
    EXPECT_EQ(unit.state, UnitState::failed);
}

// A line of another shape than the download's, or with control characters
// in its texts, must neither stop the station (json's value() throws on a
// value of another type), nor convert a number no count can be, nor reach
// the terminal as commands.
struct OddLineCase {
    const char* name;
    std::string line;
    UnitState state;
    int percent;
    std::optional<std::string> failedStep;
    std::string message;
};

TEST(StationUnit, OddLinesNeitherStopTheStationNorReachItsTerminal) {
    const std::vector<OddLineCase> cases{
        {"an event that is no text", R"({"event":1})", UnitState::linking, 0, std::nullopt, ""},
        {"a result whose ok is no flag",
         R"({"event":"result","ok":"yes","verified":1,"message":7,"failed_step":"x"})",
         UnitState::linking, 0, "x", ""},
        {"a phase that is no text", R"({"event":"progress","phase":[1]})", UnitState::linking, 0,
         std::nullopt, ""},
        {"blocks beyond any count",
         R"({"event":"progress","phase":"sending 8 blocks","blocks_sent":1e10,"blocks":8})",
         UnitState::sending, 0, std::nullopt, ""},
        {"a negative count",
         R"({"event":"progress","phase":"sending 8 blocks","blocks_sent":-4,"blocks":8})",
         UnitState::sending, 0, std::nullopt, ""},
        {"more blocks sent than it has",
         R"({"event":"progress","phase":"sending 8 blocks","blocks_sent":12,"blocks":8})",
         UnitState::sending, 100, std::nullopt, ""},
        {"control characters in its texts",
         R"({"event":"attempt_failed","attempt":1,"failed_step":"x\u001b[2J","message":"m\u009b1m"})",
         UnitState::linking, 0, "x?[2J", "m?1m"},
    };
    for (const OddLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        StationUnit unit = Replayed({kVersions});
        const nlohmann::json event = unit.TakeLine(c.line, 2);
        EXPECT_FALSE(event.is_discarded());
        EXPECT_EQ(unit.state, c.state);
        EXPECT_EQ(unit.percent, c.percent);
        EXPECT_EQ(unit.failedStep, c.failedStep);
        EXPECT_EQ(unit.message, c.message);
        const std::string line = UnitLine(unit, true);
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        std::ostringstream out;
        std::ostringstream err;
        JsonView view(false, out);
        view.Changed({unit}, 0, event);
        EXPECT_TRUE(nlohmann::json::accept(Lines(out.str()).at(0))) << out.str();
    }
}

// A watch on a terminal draws its latest units and a count of all, however
// many units the day brings; the cursor goes back over exactly what it drew.
TEST(StationViews, AWatchOnATerminalKeepsToItsLatestUnits) {
    std::ostringstream out;
    std::ostringstream err;
    TerminalView view(true, true, out, err, {});
    std::vector<StationUnit> units;
    view.Begin({"fw.bin", "ab", 4, ""}, units);
    EXPECT_EQ(err.str(),
              "station: fw.bin (4 bytes, sha256 ab) into each unit that comes\n"
              "\r\x1b[2K0 units: 0 verified, 0 failed, 0 working\n");
    for (int i = 0; i < 12; ++i) {
        StationUnit unit;
        unit.port = "pts/" + std::to_string(i);
        unit.state = i == 3 ? UnitState::failed : UnitState::verified;
        units.push_back(unit);
    }
    units.back().state = UnitState::sending;
    err.str("");
    view.Changed(units, 10, nullptr);
    view.Changed(units, 11, nullptr);
    const std::string drawn = err.str();
    // Begin drew the count alone; each drawing since has 8 units and the count,
    // and the second goes back over those 9 lines.
    std::size_t lines = 0;
    for (std::size_t at = drawn.find("\r\x1b[2K"); at != std::string::npos;
         at = drawn.find("\r\x1b[2K", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 18u) << drawn;
    EXPECT_EQ(drawn.rfind("\x1b[1A", 0), 0u) << drawn;
    EXPECT_NE(drawn.find("\x1b[9A"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("pts/3 "), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("\r\x1b[2Kpts/4 "), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("\r\x1b[2K12 units: 10 verified, 1 failed, 1 working\n"),
              std::string::npos)
        << drawn;
}

// The speed a unit shows is what the station saw sent since it first saw
// blocks go, over half a second or more, and never more than the line carries.
TEST(StationUnit, ShowsOnlySpeedsTheLineCanCarry) {
    const auto sent = [](int blocks) {
        return R"j({"event":"progress","phase":"sending 512 blocks","blocks_sent":)j" +
               std::to_string(blocks) + R"j(,"blocks":512})j";
    };
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // a second apart
        double bytesPerSecond;
    };
    const Case cases[] = {
        // Seen first at block 40: the 40 before are not this second's.
        {"joined late", {kVersions, sent(40), sent(44)}, 4 * 256},
        // Lines that waited in a pipe and came at once.
        {"a burst", {kVersions, sent(0), sent(100)}, kLineRateCeiling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(Replayed(c.lines).bytesPerSecond, c.bytesPerSecond);
    }
    EXPECT_LT(kLineRateCeiling, 11520);
}

// A unit as the station leaves it once its download printed `lines` and ended
// with `status`; "waiting" for a unit that never started.
StationUnit EndedUnit(const std::string& port, const std::vector<std::string>& lines, int status,
                      bool stopping = false) {
    StationUnit unit = Replayed(lines);
    unit.port = port;
    if (!lines.empty()) {
        unit.Ended(status, stopping, 100);
    }
    return unit;
}

// The texts of a column of the table as printed, one a unit, read from under
// its heading to under the next one (or to the row's end).
std::vector<std::string> TableColumn(const std::vector<std::string>& table,
                                     const std::string& heading, const std::string& next = "") {
    const std::size_t from = table.at(0).find(heading);
    const std::size_t to = next.empty() ? std::string::npos : table.at(0).find(next);
    std::vector<std::string> texts;
    for (std::size_t row = 1; row + 1 < table.size(); ++row) {
        std::string text = from < table[row].size()
                               ? table[row].substr(from, to == std::string::npos ? to : to - from)
                               : "";
        text.erase(text.find_last_not_of(' ') + 1);
        texts.push_back(text);
    }
    return texts;
}

// The counts the summary line below the table gives: "2 of 7 verified, 2
// unverified (1 noisy-line), 1 not started" as {"verified": 2, "unverified": 2,
// "noisy-line": 1, "not started": 1}.
std::map<std::string, int> SummaryCounts(std::string line, std::size_t units) {
    std::replace(line.begin(), line.end(), '(', ',');
    line.erase(std::remove(line.begin(), line.end(), ')'), line.end());
    std::map<std::string, int> counts;
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, ',')) {
        std::istringstream words(part);
        int count = 0;
        std::string word;
        words >> count >> word;
        if (word == "of") {
            std::size_t all = 0;
            words >> all >> word;
            EXPECT_EQ(all, units) << line;
        }
        std::string rest;
        std::getline(words, rest);
        word += rest;
        word.erase(word.find_last_not_of(' ') + 1);
        counts[word] = count;
    }
    return counts;
}

// The table's results, the counts below it and the summary object tell one
// story. The oracle is the table as printed: each unit's download output and
// exit status make it, and the counts must agree with its words.
TEST(StationViews, TheCountsAgreeWithTheTable) {
    const std::vector<StationUnit> units{
        EndedUnit("pts/0", {kVersions, kSending, kSuccess, kNewVersion, kVerified}, 0),
        EndedUnit("pts/1", {kVersions, kSending, kSuccess, kNewVersion, kUnchecked}, 0),
        EndedUnit("pts/2", {kVersions, kSending, kSuccess, kNewVersion, kUnconfirmed}, 4),
        EndedUnit("pts/3", {kVersions, kSending, kSuccess, kNewVersion, kNoisy}, 3),
        EndedUnit("pts/4", {kVersions, kSending, kFailedBar, kRefused}, 1),
        EndedUnit("pts/5", {kVersions, kSending, kInterrupted}, 130, true),
        EndedUnit("pts/6", {}, 0),
    };
    std::ostringstream out;
    std::ostringstream err;
    TerminalView(false, false, out, err, {}).End(units, {"fw.bin", "ab", true, 0, ""});
    const std::vector<std::string> table = Lines(out.str());
    ASSERT_EQ(table.size(), units.size() + 2) << out.str();
    const std::vector<std::string> results = TableColumn(table, "RESULT", "BEFORE");
    EXPECT_EQ(results,
              (std::vector<std::string>{"verified", "unverified", "unconfirmed", "unverified",
                                        "failed", "interrupted", "not started"}))
        << out.str();
    const std::vector<std::string> reasons = TableColumn(table, "REASON");
    std::map<std::string, int> shown;
    for (std::size_t i = 0; i < results.size(); ++i) {
        ++shown[results[i]];
        // An unverified unit with a reason: the line corrupted what the host saw.
        if (results[i] == "unverified" && !reasons[i].empty()) {
            ++shown["noisy-line"];
        }
    }
    EXPECT_EQ(SummaryCounts(table.back(), units.size()), shown) << table.back();

    std::ostringstream json;
    JsonView(false, json).End(units, {"fw.bin", "ab", true, 0, ""});
    const nlohmann::json summary = nlohmann::json::parse(json.str());
    EXPECT_EQ(summary["ok"], false);
    std::map<std::string, int> counted;
    for (const auto& [result, count] : shown) {
        std::string key = result;
        std::replace(key.begin(), key.end(), ' ', '_');
        std::replace(key.begin(), key.end(), '-', '_');
        counted[result] = summary.value(key, -1);
    }
    EXPECT_EQ(counted, shown) << summary;
    ASSERT_EQ(summary["unit_results"].size(), units.size()) << summary;
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(summary["unit_results"][i]["result"], results[i]) << summary;
    }
}

// The station's exit status follows what its units ended with.
TEST(StationViews, TheExitStatusFollowsTheCounts) {
    const StationUnit verified =
        EndedUnit("pts/0", {kVersions, kSending, kSuccess, kNewVersion, kVerified}, 0);
    const StationUnit unchecked =
        EndedUnit("pts/1", {kVersions, kSending, kSuccess, kNewVersion, kUnchecked}, 0);
    const StationUnit unconfirmed =
        EndedUnit("pts/2", {kVersions, kSending, kSuccess, kNewVersion, kUnconfirmed}, 4);
    const StationUnit noisy =
        EndedUnit("pts/3", {kVersions, kSending, kSuccess, kNewVersion, kNoisy}, 3);
    const StationUnit failed = EndedUnit("pts/4", {kVersions, kSending, kFailedBar, kRefused}, 1);
    const StationUnit waiting = EndedUnit("pts/5", {}, 0);
    struct Case {
        const char* name;
        std::vector<StationUnit> units;
        int status;
    };
    const std::vector<Case> cases{
        {"none came", {}, 0},
        {"all verified", {verified, verified}, 0},
        {"not checked (--no-verify)", {unchecked, unchecked}, 0},
        {"verified and not checked", {verified, unchecked}, 0},
        {"unconfirmed", {verified, unconfirmed}, 4},
        {"unconfirmed and noisy", {unconfirmed, noisy}, 1},
        {"noisy", {verified, noisy}, 1},
        {"failed", {unconfirmed, failed}, 1},
        {"not started", {verified, waiting}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StationExitStatus(CountUnits(c.units)), c.status);
        std::ostringstream json;
        std::ostringstream err;
        JsonView(false, json).End(c.units, {"fw.bin", "ab", false, 0, ""});
        EXPECT_EQ(nlohmann::json::parse(json.str())["ok"], c.status == 0) << json.str();
    }
}

// A unit whose reason is in a script of two-column characters (the image's
// file name, say): "固件" is two characters of three bytes, four columns.
StationUnit UnitWithAWideReason() {
    StationUnit unit = EndedUnit("pts/7", {kVersions, kSending, kFailedBar, kRefused}, 1);
    unit.failedStep.reset();
    unit.message =
        "cannot open '/home/user/\xe5\x9b\xba\xe4\xbb\xb6/\xe5\x9b\xba\xe4\xbb\xb6"
        "-1.03.bin': there is no such file; check the path";
    return unit;
}

// On a terminal no line drawn in place is as wide as the terminal, and one
// cut short is cut between characters, in display columns.
TEST(StationViews, TheLiveViewCutsItsLinesByColumnsBetweenCharacters) {
    const std::vector<StationUnit> units{UnitWithAWideReason()};
    for (int columns = 30; columns <= 100; ++columns) {
        SCOPED_TRACE(columns);
        std::ostringstream out;
        std::ostringstream err;
        TerminalView view(true, false, out, err, {[columns] { return columns; }, 0});
        view.Changed(units, 0, nullptr);
        const std::vector<std::string> drawn = Lines(err.str());
        ASSERT_EQ(drawn.size(), 1u) << err.str();
        const std::string line = drawn[0].substr(std::string("\r\x1b[2K").size());
        EXPECT_TRUE(IsPrintableText(line)) << line;
        EXPECT_LT(DisplayColumns(line), static_cast<std::size_t>(columns)) << line;
        EXPECT_EQ(line.rfind("pts/7 ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 3), "...") << line;
    }
}

// The final table fits a terminal's width: a reason too long for it is cut
// short with "...", and said so below; with no width (a pipe, a file,
// --wide) every row is whole.
TEST(StationViews, TheTableFitsTheTerminalOrIsWhole) {
    const std::vector<StationUnit> units{
        EndedUnit("pts/0", {kVersions, kSending, kSuccess, kNewVersion, kVerified}, 0),
        UnitWithAWideReason()};
    for (const int columns : {0, 80}) {
        SCOPED_TRACE(columns);
        std::ostringstream out;
        std::ostringstream err;
        TerminalView(false, false, out, err, {{}, columns})
            .End(units, {"fw.bin", "ab", false, 0, ""});
        const std::vector<std::string> table = Lines(out.str());
        ASSERT_GE(table.size(), 4u) << out.str();
        EXPECT_EQ(table[3], "1 of 2 verified, 1 failed") << out.str();
        const std::string& row = table[2];
        EXPECT_TRUE(IsPrintableText(row)) << row;
        if (columns == 0) {
            EXPECT_EQ(row.substr(row.size() - units[1].message.size()), units[1].message) << row;
            EXPECT_EQ(table.size(), 4u) << out.str();
            continue;
        }
        for (const std::string& line : table) {
            EXPECT_LT(DisplayColumns(line), static_cast<std::size_t>(columns)) << line;
        }
        EXPECT_EQ(row.substr(row.size() - 3), "...") << row;
        EXPECT_NE(row.find("  cannot open '/home"), std::string::npos) << row;
        ASSERT_EQ(table.size(), 5u) << out.str();
        EXPECT_EQ(table[4], "(reasons cut short end in \"...\"; station --wide prints them whole)");
    }
}

// A downgrade is noted once, in a line of its own: above the units' lines on
// a terminal, between them otherwise; JSON passes the unit's event on.
TEST(StationViews, NotesAUnitsDowngradeInALineOfItsOwn) {
    const std::string downgrade =
        R"j({"event":"downgrade","version_before":"1.02","image_version":"1.01","message":"this downgrades the device from 1.02 to 1.01"})j";
    const std::string note = "station: note: pts/3: this downgrades the device from 1.02 to 1.01";
    for (const auto style : {StationStyle::terminal, StationStyle::lines, StationStyle::json}) {
        std::ostringstream out;
        std::ostringstream err;
        TerminalView terminal(style == StationStyle::terminal, false, out, err,
                              {[] { return 80; }, 0});
        JsonView json(false, out);
        StationEvents& view =
            style == StationStyle::json ? static_cast<StationEvents&>(json) : terminal;
        std::vector<StationUnit> units{Replayed({kVersions})};
        view.Begin({"fw.bin", "ab", 4, ""}, units);
        const nlohmann::json event = units[0].TakeLine(downgrade, 2);
        EXPECT_TRUE(units[0].downgrade);
        view.Changed(units, 0, event);
        const std::vector<std::string> lines = Lines(err.str());
        switch (style) {
            case StationStyle::terminal:
                // Up over the unit's line, clear, the note, the unit's line again.
                ASSERT_EQ(lines.size(), 4u) << err.str();
                EXPECT_EQ(lines[2], "\x1b[1A\r\x1b[J" + note) << err.str();
                EXPECT_EQ(lines[3].rfind("\r\x1b[2Kpts/3 ", 0), 0u) << err.str();
                break;
            case StationStyle::lines:
                // The note, then the unit's line as it now is.
                ASSERT_EQ(lines.size(), 3u) << err.str();
                EXPECT_EQ(lines[1], note);
                EXPECT_EQ(lines[2].rfind("station: pts/3 ", 0), 0u) << err.str();
                break;
            case StationStyle::json: {
                EXPECT_EQ(err.str(), "");
                const nlohmann::json passed = nlohmann::json::parse(Lines(out.str()).back());
                EXPECT_EQ(passed["event"], "downgrade");
                EXPECT_EQ(passed["unit_port"], "pts/3");
                EXPECT_EQ(passed["image_version"], "1.01");
                break;
            }
        }
    }
}

}  // namespace
