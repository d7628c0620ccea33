// The history read back: each line the history's writer makes is a record
// again, lines that are none are counted and left out, and the questions of
// `kelvane-cli history` pick the records they name.
#include "cli/commands/history_command.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/history/history.h"
#include "cli/history/history_file.h"
#include "cli/history/history_record.h"
#include "tests/support/lines.h"

namespace {

// 2026-12-16T09:41:07Z and the minutes after it.
constexpr std::time_t kMorning = 1'797'414'067;

std::string Line(std::time_t finished, const std::string& port, const std::string& serial,
                 const std::string& result, const std::string& step = "",
                 const std::string& sha256 = "1a4e5f6a7b8c9d0e") {
    HistoryEntry entry;
    entry.finished = std::chrono::system_clock::from_time_t(finished);
    entry.host = "bench";
    entry.port = port.empty() ? std::nullopt : std::optional(port);
    entry.usbSerial = serial;
    entry.versionBefore = "1.02";
    entry.versionAfter = result == "verified" ? std::optional<std::string>("1.03") : std::nullopt;
    entry.image = "/srv/fw/fw-1.03.bin";
    entry.imageSha256 = sha256;
    entry.imageVersion = "1.03";
    entry.result = result;
    entry.failedStep = step.empty() ? std::nullopt : std::optional(step);
    entry.durationSeconds = 4.8;
    return HistoryJson(entry).dump();
}

// A bench's day: two units, one of them failing first, a cut-short line and
// another program's line among them.
const std::vector<std::string> kBenchDay{
    Line(kMorning, "ttyUSB0", "A50285BI", "verified"),
    Line(kMorning + 60, "ttyUSB1", "A50285BJ", "failed", "block-refused"),
    R"({"time":"2026-12-16T09:4)",
    Line(kMorning + 120, "ttyUSB1", "A50285BJ", "verified"),
    "not json at all",
    Line(kMorning + 180, "ttyUSB2", "", "failed", "no-greeting", "ffee0011"),
    Line(kMorning + 240, "ttyUSB0", "A50285BI", "failed", "block-refused"),
    Line(kMorning + 300, "", "", "failed", "no-ports"),
};

class HistoryFile {
  public:
    explicit HistoryFile(const std::vector<std::string>& lines)
        : m_path(testing::TempDir() + "kelvane-history-" + std::to_string(getpid()) + ".jsonl") {
        std::ofstream file(m_path, std::ios::binary);
        for (const std::string& line : lines) {
            file << line << '\n';
        }
    }
    ~HistoryFile() { std::remove(m_path.c_str()); }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

struct Shown {
    int status;
    std::string out;
    std::string err;
};

Shown Ask(const HistoryOptions& asked) {
    const HistoryFile file(kBenchDay);
    HistoryOptions options = asked;
    options.path = file.Path();
    options.span = "all records";
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunHistoryCommand(options, out, err);
    return {status, out.str(), err.str()};
}

TEST(HistoryRecord, WhatTheWriterWritesReadsBackAndOtherLinesDoNot) {
    const std::optional<HistoryRecord> record =
        ParseHistoryLine(Line(kMorning, "ttyUSB1", "A50285BJ", "failed", "block-refused"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->time, kMorning);
    EXPECT_EQ(record->port, "ttyUSB1");
    EXPECT_EQ(record->Unit(), "A50285BJ");
    EXPECT_EQ(record->result, "failed");
    EXPECT_EQ(record->failedStep, "block-refused");
    EXPECT_EQ(record->versionAfter, "");
    for (const std::string line :
         {R"({"time":"2026-12-16T09:4)", "not json", "[1,2]", R"({"result":"verified"})",
          R"({"time":"2026-12-16 09:41:07","result":"verified"})",
          R"({"time":"2026-12-16T09:41:07Z"})"}) {
        EXPECT_FALSE(ParseHistoryLine(line).has_value()) << line;
    }
}

TEST(HistoryRecord, TimestampsAreReadAsUtc) {
    EXPECT_EQ(ParseUtcTimestamp("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseUtcTimestamp("2026-12-16T09:41:07Z"), kMorning);
    EXPECT_EQ(ParseUtcTimestamp("2024-02-29T12:00:00Z"), 1'709'208'000);
    for (const char* bad : {"2026-12-16T09:41:07", "2026-13-16T09:41:07Z", "2026-12-16T09:41:07Zx",
                            "26-12-16T09:41:07Z"}) {
        EXPECT_FALSE(ParseUtcTimestamp(bad).has_value()) << bad;
    }
}

TEST(HistoryCommand, EveryRecordNewestLastWithTheSummaryAndTheLinesLeftOut) {
    const Shown shown = Ask({});
    EXPECT_EQ(shown.status, 0);
    const std::vector<std::string> lines = Lines(shown.out);
    ASSERT_EQ(lines.size(), 8u) << shown.out;  // a header, 6 records, the summary
    EXPECT_EQ(lines[0].rfind("TIME ", 0), 0u);
    EXPECT_NE(lines[1].find("ttyUSB0    A50285BI          1.02 -> 1.03  fw-1.03.bin 1a4e5f6a"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(lines.back(),
              "all records: 2 verified, 4 failed (2 block-refused, 1 no-greeting, 1 no-ports); 2 "
              "lines that are not records were left out");
}

TEST(HistoryCommand, QuestionsPickTheirRecords) {
    struct Case {
        const char* what;
        HistoryQuery query;
        bool latest;
        std::size_t rows;
        std::string summary;
    };
    HistoryQuery failed;
    failed.results = {"failed"};
    HistoryQuery unit;
    unit.serial = "A50285BJ";
    HistoryQuery port;
    port.port = "/dev/ttyUSB2";
    HistoryQuery image;
    image.imageSha256 = "FFEE";
    HistoryQuery span;
    span.since = kMorning + 60;
    span.until = kMorning + 180;
    const Case cases[] = {
        {"by result", failed, false, 4, "all records: 4 failed"},
        {"by unit", unit, false, 2, "all records: 1 verified, 1 failed (1 block-refused)"},
        {"by port, named either way", port, false, 1, "all records: 1 failed (1 no-greeting)"},
        {"by the digest's start, in any case", image, false, 1, "all records: 1 failed"},
        {"by time", span, false, 2, "all records: 1 verified, 1 failed"},
        // Each unit's last: A50285BI failed at last, A50285BJ verified, ttyUSB2
        // (no serial) failed; the record of no port is of no unit.
        {"each unit's last", HistoryQuery{}, true, 3, "all records: 1 verified, 2 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryOptions options;
        options.query = c.query;
        options.latest = c.latest;
        const std::vector<std::string> lines = Lines(Ask(options).out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.size() - 2, c.rows);
        EXPECT_EQ(lines.back().rfind(c.summary, 0), 0u) << lines.back();
    }
}

TEST(HistoryCommand, JsonIsEachRecordAsStoredThenASummary) {
    HistoryOptions options;
    options.format = HistoryOptions::Format::json;
    options.query.results = {"verified"};
    const std::vector<std::string> lines = Lines(Ask(options).out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kBenchDay[0]);
    EXPECT_EQ(lines[1], kBenchDay[3]);
    const nlohmann::json summary = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["records"], 2);
    EXPECT_EQ(summary["results"]["verified"], 2);
    EXPECT_EQ(summary["skipped_lines"], 2);
}

// A spreadsheet gets a header and one row a record; the summary goes to
// standard error. A field is quoted where it must be, and never starts a formula.
TEST(HistoryCommand, CsvIsForASpreadsheet) {
    HistoryEntry entry;
    entry.finished = std::chrono::system_clock::from_time_t(kMorning);
    entry.port = "ttyUSB0";
    entry.usbSerial = "=HYPERLINK(\"x\")";
    entry.image = "/srv/fw/a,b.bin";
    entry.result = "verified";
    const HistoryFile file({HistoryJson(entry).dump()});
    HistoryOptions options;
    options.path = file.Path();
    options.span = "all records";
    options.format = HistoryOptions::Format::csv;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunHistoryCommand(options, out, err), 0);
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "time,port,usb_serial,location,version_before,version_after,image,image_sha256,"
              "result,failed_step,retries,duration_s");
    EXPECT_NE(
        lines[1].find(",ttyUSB0,\"'=HYPERLINK(\"\"x\"\")\",,,,\"/srv/fw/a,b.bin\",,verified,"),
        std::string::npos)
        << lines[1];
    EXPECT_EQ(err.str(), "all records: 1 verified\n");
}

TEST(HistoryCommand, AnotherWritersControlCharactersReachNoTerminal) {
    const HistoryFile file({Line(kMorning, "pts/3", "E\x1b[2J", "verified")});
    HistoryOptions options;
    options.path = file.Path();
    options.span = "all records";
    std::ostringstream out;
    std::ostringstream err;
    RunHistoryCommand(options, out, err);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
    EXPECT_NE(out.str().find("E?[2J"), std::string::npos) << out.str();
}

// Another writer's line can be JSON that the history's writer never makes:
// a carriage return between its values, C1 controls (U+009B is ESC [ to a
// terminal) inside its strings, a time before year 0. Neither the JSON lines,
// nor the summary, nor a spreadsheet's cells may carry them as they are.
struct ForeignLineCase {
    const char* name;
    HistoryOptions::Format format;
    std::string line;
    std::string shown;  // what the output holds instead
};

TEST(HistoryCommand, ForeignLinesReachNoTerminalAndNoFormula) {
    const std::vector<ForeignLineCase> cases{
        {"a carriage return between values", HistoryOptions::Format::json,
         "{\"time\":\"2026-12-16T09:41:07Z\",\r\"result\":\"verified\"}",
         R"({"time":"2026-12-16T09:41:07Z","result":"verified"})"},
        {"a C1 control in a string", HistoryOptions::Format::json,
         "{\"time\":\"2026-12-16T09:41:07Z\",\"result\":\"failed\",\"failed_step\":\"\xc2\x9b"
         "2J\"}",
         R"("failed_step":"\u009b2J")"},
        {"a C1 control in the summary", HistoryOptions::Format::json,
         "{\"time\":\"2026-12-16T09:41:07Z\",\"result\":\"failed\",\"failed_step\":\"\xc2\x9b"
         "2J\"}",
         R"("top_failed_steps":[{"failed_step":"?2J","count":1}])"},
        // Shown guarded ('-999-...) where the system can turn it into local
        // time, as an empty cell where it cannot (Windows): never as "-999".
        {"a time before year 0", HistoryOptions::Format::csv,
         R"({"time":"-999-01-01T00:00:00Z","result":"verified"})", ",verified,"},
    };
    for (const ForeignLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryFile file({c.line});
        HistoryOptions options;
        options.path = file.Path();
        options.span = "all records";
        options.format = c.format;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunHistoryCommand(options, out, err), 0);
        EXPECT_NE(out.str().find(c.shown), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find('\r'), std::string::npos);
        EXPECT_EQ(out.str().find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(out.str().find("\n-"), std::string::npos);
    }
}

TEST(HistoryDates, DaysAreTheComputersOwn) {
    const std::time_t now = std::time(nullptr);
    const std::optional<std::time_t> today = LocalDayStart("today", now);
    const std::optional<std::time_t> yesterday = LocalDayStart("yesterday", now);
    ASSERT_TRUE(today && yesterday);
    EXPECT_LE(*today, now);
    EXPECT_GT(NextLocalDayStart(*today), now);
    EXPECT_EQ(NextLocalDayStart(*yesterday), *today);
    const std::optional<std::time_t> day = LocalDayStart("2026-12-16", now);
    ASSERT_TRUE(day.has_value());
    EXPECT_EQ(LocalTime(*day).tm_mday, 16);
    EXPECT_EQ(LocalTime(*day).tm_hour, 0);
    for (const char* bad : {"2026-13-01", "16.12.2026", "2026-12-16x", "tomorrow", ""}) {
        EXPECT_FALSE(LocalDayStart(bad, now).has_value()) << bad;
    }
}

}  // namespace
