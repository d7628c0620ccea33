// The history read back: each line the history's writer makes is a record
// again, lines that are none are counted and left out, and the questions of
// `kelvane-cli history` pick the records they name.
#include "cli/commands/history_command.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/history/history.h"
#include "cli/history/history_file.h"
#include "cli/history/history_lines.h"
#include "cli/history/history_record.h"
#include "tests/support/lines.h"
#include "tests/support/scoped_environment.h"

namespace {

// 2026-12-16T09:41:07Z and the minutes after it.
constexpr std::time_t kMorning = 1'797'414'067;

std::string Line(std::time_t finished, const std::string& port, const std::string& serial,
                 const std::string& result, const std::string& step = "",
                 const std::string& sha256 = "1a4e5f6a7b8c9d0e", const std::string& id = "") {
    HistoryEntry entry;
    entry.id = id;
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
    if (step == "block-refused") {
        entry.failedMessage = "the device refused block 12 five times";
        entry.failedBlock = 12;
    }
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

// The history command over a file of these lines.
Shown AskLines(const std::vector<std::string>& lines, HistoryOptions options) {
    const HistoryFile file(lines);
    options.path = file.Path();
    options.span = "all records";
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunHistoryCommand(options, out, err);
    return {status, out.str(), err.str()};
}

Shown Ask(const HistoryOptions& asked) {
    return AskLines(kBenchDay, asked);
}

TEST(HistoryRecord, WhatTheWriterWritesReadsBackAndOtherLinesDoNot) {
    const std::optional<HistoryRecord> record =
        ParseHistoryLine(Line(kMorning, "ttyUSB1", "A50285BJ", "failed", "block-refused"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->time, kMorning);
    EXPECT_EQ(record->host, "bench");
    EXPECT_EQ(record->imageVersion, "1.03");
    EXPECT_EQ(record->failedMessage, "the device refused block 12 five times");
    EXPECT_EQ(record->failedBlock, 12u);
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

// The first reading of a history only pairs starts with ends: it must take
// exactly the lines the second one takes as records, with the same id and result.
TEST(HistoryRecord, TheKeyReaderTakesTheLinesTheRecordReaderTakes) {
    const std::string lines[] = {
        Line(kMorning, "ttyUSB1", "A50285BJ", "started", "", "1a4e", std::string(32, 'e')),
        Line(kMorning, "ttyUSB1", "A50285BJ", "failed", "block-refused"),
        R"({"time":"2026-12-16T09:41:07Z","result":"verified","id":7})",
        R"({"time":"2026-12-16T09:41:07Z","result":"verified","id":"x","id":"y"})",
        R"({"time":"2026-12-16T09:41:07Z","result":"verified","result":"failed"})",
        R"({"time":"2026-12-16T09:41:07Z","result":"verified","result":null})",
        R"({"time":"2026-12-16T09:41:07Z","x":{"result":"verified","id":"z"},"result":"failed"})",
        R"({"time":"2026-12-16T09:41:07Z","x":[{"id":"z"}],"result":"failed","id":"w"})",
        R"({"time":"2026-12-16T09:41:07Z","result":{"id":"z"}})",
        R"([{"time":"2026-12-16T09:41:07Z","result":"verified"}])",
        R"({"time":"2026-12-16T09:41:07Z","result":"verified"} x)",
        R"({"time":"2026-12-16T09:41:07","result":"verified"})",
        "{\"time\":\"2026-12-16T09:41:07Z\",\"result\":\"verified\",\"id\":\"\xff\"}",
        R"("verified")",
        R"({"time":"2026-12-16T09:4)",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const std::optional<HistoryRecord> record = ParseHistoryLine(line);
        const std::optional<HistoryLineKey> key = ParseHistoryLineKey(line);
        ASSERT_EQ(key.has_value(), record.has_value());
        if (record) {
            EXPECT_EQ(key->id, record->id);
            EXPECT_EQ(key->result, record->result);
        }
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
              "time,host,port,usb_serial,location,version_before,version_after,image,"
              "image_sha256,image_version,result,failed_step,failed_block,failed_message,retries,"
              "duration_s");
    EXPECT_NE(
        lines[1].find(",ttyUSB0,\"'=HYPERLINK(\"\"x\"\")\",,,,\"/srv/fw/a,b.bin\",,,verified,"),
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

// A record's line as written before the history kept why a download failed
// (no failed_message, no failed_block, no image_version).
const std::string kOldFailure =
    R"({"time":"2026-12-16T09:41:07Z","host":"bench","port":"ttyUSB1","usb_serial":"A50285BJ",)"
    R"("location":null,"version_before":"1.02","version_after":null,"image":"/srv/fw/x.bin",)"
    R"("image_sha256":"1a4e","result":"failed","failed_step":"no-version","retries":0,)"
    R"("duration_s":1.5})";

// Why a download failed is kept: the message and the block, shown by every
// form, and a line written before they were kept still reads.
TEST(HistoryCommand, EveryFormShowsWhyADownloadFailed) {
    const std::vector<std::string> lines{
        Line(kMorning, "ttyUSB0", "A50285BI", "failed", "block-refused"), kOldFailure};
    HistoryOptions table;
    const std::vector<std::string> rows = Lines(AskLines(lines, table).out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[1].find(" block-refused, block 12: the device refused block 12 five times"),
              std::string::npos)
        << rows[1];
    EXPECT_EQ(rows[2].substr(rows[2].size() - 11), " no-version") << rows[2];

    HistoryOptions json;
    json.format = HistoryOptions::Format::json;
    const std::vector<std::string> objects = Lines(AskLines(lines, json).out);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(objects[0])["failed_message"],
              "the device refused block 12 five times");
    EXPECT_EQ(nlohmann::json::parse(objects[0])["failed_block"], 12);
    EXPECT_EQ(objects[1], kOldFailure);

    HistoryOptions csv;
    csv.format = HistoryOptions::Format::csv;
    const std::vector<std::string> cells = Lines(AskLines(lines, csv).out);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_NE(cells[1].find(",bench,ttyUSB0,A50285BI,"), std::string::npos) << cells[1];
    EXPECT_NE(cells[1].find(",1.03,failed,block-refused,12,the device refused block 12 five "
                            "times,0,4.8"),
              std::string::npos)
        << cells[1];
    EXPECT_NE(cells[2].find(",,failed,no-version,,,0,1.5"), std::string::npos) << cells[2];
}

// The CSV's time is local, with its offset from UTC, so that a spreadsheet
// elsewhere reads the same moment.
TEST(HistoryCommand, CsvTimesCarryTheirZone) {
    struct Zone {
        const char* tz;  // POSIX: the offset is west of UTC
        const char* time;
    };
    for (const Zone zone :
         {Zone{"UTC0", "2026-12-16T09:41:07+00:00"}, Zone{"CET-1", "2026-12-16T10:41:07+01:00"},
          Zone{"NST+3:30", "2026-12-16T06:11:07-03:30"}}) {
        SCOPED_TRACE(zone.tz);
        const ScopedEnvironment tz("TZ", zone.tz);
        HistoryOptions csv;
        csv.format = HistoryOptions::Format::csv;
        const std::vector<std::string> cells =
            Lines(AskLines({Line(kMorning, "ttyUSB0", "A50285BI", "verified")}, csv).out);
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells[1].substr(0, cells[1].find(',')), zone.time);
    }
}

// --latest is the firmware each unit has now: after a failed download, the
// version the unit last reported, beside what its last download did.
TEST(HistoryCommand, TheLatestRowSaysWhatTheUnitRuns) {
    const auto record = [](std::time_t time, const char* before, const char* after,
                           const char* result, const char* step) {
        nlohmann::json line =
            nlohmann::json::parse(Line(time, "ttyUSB0", "A50285BI", result, step));
        line["version_before"] = before != nullptr ? nlohmann::json(before) : nlohmann::json();
        line["version_after"] = after != nullptr ? nlohmann::json(after) : nlohmann::json();
        return line.dump();
    };
    const std::vector<std::string> lines{
        record(kMorning, "1.03", "1.04", "verified", ""),
        record(kMorning + 60, "1.04", nullptr, "failed", "block-refused"),
        record(kMorning + 120, nullptr, nullptr, "failed", "no-greeting"),
        Line(kMorning + 180, "ttyUSB2", "", "failed", "no-greeting"),
    };
    struct Case {
        HistoryOptions::Format format;
        std::size_t row;
        std::string has;
    };
    const Case cases[] = {
        {HistoryOptions::Format::table, 0,
         "TIME                 PORT       UNIT              RUNS"},
        {HistoryOptions::Format::table, 1, "A50285BI          1.04    - -> -  "},
        {HistoryOptions::Format::table, 2, "ttyUSB2    -                 1.02    1.02 -> -  "},
        {HistoryOptions::Format::json, 0, R"("failed_step":"no-greeting",)"},
        {HistoryOptions::Format::json, 0, R"(,"last_known_version":"1.04"})"},
        {HistoryOptions::Format::csv, 0, ",duration_s,last_known_version"},
        {HistoryOptions::Format::csv, 1, ",no-greeting,,,0,4.8,1.04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.has);
        HistoryOptions options;
        options.latest = true;
        options.format = c.format;
        const std::vector<std::string> rows = Lines(AskLines(lines, options).out);
        ASSERT_GT(rows.size(), c.row);
        EXPECT_NE(rows[c.row].find(c.has), std::string::npos) << rows[c.row];
    }
}

// The columns a terminal shows a row in, counting a UTF-8 sequence once.
std::size_t ShownColumns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// On a terminal each row fits its width, however narrow, and from 80 columns
// on still says when, which unit, the versions and the result; what is cut
// ends with "...". Whole rows (width 0) keep every cell as it is.
TEST(HistoryCommand, TheTableFitsTheTerminalsWidth) {
    nlohmann::json wide = nlohmann::json::parse(
        Line(kMorning + 60, "ttyUSB1", "A50285BJ", "failed", "block-refused"));
    wide["failed_message"] = "the device refused block 12 five times: " + std::string(80, 'x');
    wide["image"] = "/srv/fw/\xe5\x9b\xba\xe4\xbb\xb6-firmware-for-the-bench.bin";
    const std::vector<std::string> lines{Line(kMorning, "ttyUSB0", "A50285BI", "verified"),
                                         wide.dump()};
    for (const bool latest : {false, true}) {
        for (const int columns : {0, 40, 60, 80, 100, 132, 200}) {
            SCOPED_TRACE(std::to_string(columns) + (latest ? " columns, latest" : " columns"));
            HistoryOptions options;
            options.columns = columns;
            options.latest = latest;
            const std::vector<std::string> rows = Lines(AskLines(lines, options).out);
            ASSERT_EQ(rows.size(), 4u);
            for (std::size_t row = 0; row < 3; ++row) {
                if (columns > 0) {
                    EXPECT_LE(ShownColumns(rows[row]), static_cast<std::size_t>(columns))
                        << rows[row];
                }
            }
            if (columns == 0 || columns >= 80) {
                EXPECT_NE(rows[1].find("A50285BI"), std::string::npos) << rows[1];
                EXPECT_NE(rows[1].find("1.02 -> 1.03"), std::string::npos) << rows[1];
                EXPECT_NE(rows[1].find(" verified"), std::string::npos) << rows[1];
                EXPECT_NE(rows[2].find(" failed "), std::string::npos) << rows[2];
                EXPECT_EQ(rows[2].rfind("2026-12-1", 0), 0u) << rows[2];
            }
            const bool whole = columns == 0;
            EXPECT_EQ(rows[2].find(std::string(80, 'x')) != std::string::npos, whole) << rows[2];
            EXPECT_EQ(rows[2].size() >= 3 && rows[2].substr(rows[2].size() - 3) == "...", !whole)
                << rows[2];
        }
    }
}

// Lines as a download writes them: a start, then an end with the start's id.
std::string Start(std::time_t started, const std::string& port, const std::string& serial,
                  const std::string& id) {
    return Line(started, port, serial, "started", "", "1a4e5f6a7b8c9d0e", id);
}
std::string End(std::time_t finished, const std::string& port, const std::string& serial,
                const std::string& result, const std::string& step, const std::string& id) {
    return Line(finished, port, serial, result, step, "1a4e5f6a7b8c9d0e", id);
}

const std::string kIdA(32, 'a');
const std::string kIdB(32, 'b');
const std::string kIdC(32, 'c');
const std::string kIdD(32, 'd');

// Downloads that ended, one that never did (the computer went down under it),
// one whose start was never written, and a line from before lines had ids.
const std::vector<std::string> kStartsAndEnds{
    Start(kMorning, "ttyUSB0", "A50285BI", kIdA),
    R"({"time":"2026-12-16T09:41:37Z","host":"bench","port":"ttyUSB3","result":"verified"})",
    End(kMorning + 60, "ttyUSB0", "A50285BI", "verified", "", kIdA),
    Start(kMorning + 120, "ttyUSB1", "A50285BJ", kIdB),
    Start(kMorning + 180, "ttyUSB0", "A50285BI", kIdC),
    End(kMorning + 240, "ttyUSB0", "A50285BI", "failed", "block-refused", kIdC),
    End(kMorning + 300, "ttyUSB2", "", "verified", "", kIdD),
};

Shown AskStartsAndEnds(const HistoryOptions& asked) {
    const HistoryFile file(kStartsAndEnds);
    HistoryOptions options = asked;
    options.path = file.Path();
    options.span = "all records";
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunHistoryCommand(options, out, err);
    return {status, out.str(), err.str()};
}

// A download is one record: its end, or, when no end follows its start, the
// start shown as interrupted with the step "no-end-recorded", in every form.
TEST(HistoryCommand, ADownloadIsOneRecordAndAStartWithNoEndWasInterrupted) {
    const Shown table = AskStartsAndEnds({});
    EXPECT_EQ(table.status, 0);
    const std::vector<std::string> rows = Lines(table.out);
    ASSERT_EQ(rows.size(), 7u) << table.out;  // a header, 5 records, the summary
    EXPECT_NE(rows[1].find("ttyUSB3"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(" verified "), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("ttyUSB1    A50285BJ"), std::string::npos) << rows[3];
    EXPECT_NE(rows[3].find(" interrupted "), std::string::npos) << rows[3];
    EXPECT_NE(rows[3].find(" no-end-recorded"), std::string::npos) << rows[3];
    EXPECT_NE(rows[4].find(" failed "), std::string::npos) << rows[4];
    EXPECT_NE(rows[4].find(" block-refused"), std::string::npos) << rows[4];
    EXPECT_NE(rows[5].find("ttyUSB2"), std::string::npos) << rows[5];
    EXPECT_EQ(rows.back(),
              "all records: 3 verified, 1 failed, 1 interrupted (1 block-refused, 1 "
              "no-end-recorded)");

    HistoryOptions json;
    json.format = HistoryOptions::Format::json;
    const std::vector<std::string> lines = Lines(AskStartsAndEnds(json).out);
    ASSERT_EQ(lines.size(), 6u);
    const nlohmann::json unfinished = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(unfinished["id"], kIdB);
    EXPECT_EQ(unfinished["result"], "interrupted");
    EXPECT_EQ(unfinished["failed_step"], "no-end-recorded");
    EXPECT_EQ(lines[3], kStartsAndEnds[5]);
    const nlohmann::json summary = nlohmann::json::parse(lines.back());
    EXPECT_EQ(summary["records"], 5);
    EXPECT_EQ(summary["results"]["interrupted"], 1);
    EXPECT_EQ(summary["skipped_lines"], 0);

    HistoryOptions csv;
    csv.format = HistoryOptions::Format::csv;
    const std::vector<std::string> cells = Lines(AskStartsAndEnds(csv).out);
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_NE(cells[3].find(",interrupted,no-end-recorded,"), std::string::npos) << cells[3];
}

TEST(HistoryCommand, QuestionsSeeEachDownloadOnce) {
    HistoryOptions latest;
    latest.latest = true;
    // A50285BI's last download failed, A50285BJ's never ended; ttyUSB2 and
    // ttyUSB3 (no serial) verified.
    EXPECT_EQ(Lines(AskStartsAndEnds(latest).out).back(),
              "all records: 2 verified, 1 failed, 1 interrupted (1 block-refused, 1 "
              "no-end-recorded)");
    HistoryOptions interrupted;
    interrupted.query.results = {"interrupted"};
    const std::vector<std::string> rows = Lines(AskStartsAndEnds(interrupted).out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[1].find("A50285BJ"), std::string::npos) << rows[1];
    // The start of a download that ended is never shown on its own, whatever its time.
    HistoryOptions startsOnly;
    startsOnly.query.until = kMorning + 1;
    EXPECT_EQ(Lines(AskStartsAndEnds(startsOnly).out).back(), "all records: no records");
}

// A line is held up to 64 KiB: a record that long is read, one byte more is
// no record; it is left out and counted, and the records after it are read.
TEST(HistoryCommand, ALineTooLongToBeARecordIsLeftOutAndCounted) {
    const auto recordOfLength = [](std::size_t length, std::time_t time) {
        const std::string bare = Line(time, "ttyUSB0", "A50285BI", "verified");
        const std::string field = "\"image\":\"/srv/fw/fw-1.03.bin\"";
        std::string line = bare;
        line.replace(line.find(field), field.size(),
                     "\"image\":\"/srv/fw/" + std::string(length - bare.size() + 11, 'f') + "\"");
        EXPECT_EQ(line.size(), length);
        return line;
    };
    const HistoryFile file({recordOfLength(kMaxHistoryLineBytes, kMorning),
                            recordOfLength(kMaxHistoryLineBytes + 1, kMorning + 60),
                            std::string(3 * kMaxHistoryLineBytes, 'x'),
                            Line(kMorning + 120, "ttyUSB1", "A50285BJ", "failed", "no-greeting")});
    HistoryOptions options;
    options.path = file.Path();
    options.span = "all records";
    options.format = HistoryOptions::Format::json;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunHistoryCommand(options, out, err), 0);
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), kMaxHistoryLineBytes);
    EXPECT_EQ(nlohmann::json::parse(lines[1])["failed_step"], "no-greeting");
    EXPECT_EQ(nlohmann::json::parse(lines[2])["skipped_lines"], 2);
}

// A stream that is `size` bytes of 'x' and then `tail`, made as it is read:
// a huge file that never sits in memory.
class GeneratedText : public std::streambuf {
  public:
    GeneratedText(std::uint64_t size, std::string tail) : m_left(size), m_tail(std::move(tail)) {}

  protected:
    int_type underflow() override {
        if (m_left > 0) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_left, m_chunk.size()));
            m_left -= chunk;
            setg(m_chunk.data(), m_chunk.data(), m_chunk.data() + chunk);
            return traits_type::to_int_type('x');
        }
        if (!m_tailGiven) {
            m_tailGiven = true;
            setg(m_tail.data(), m_tail.data(), m_tail.data() + m_tail.size());
            return m_tail.empty() ? traits_type::eof() : traits_type::to_int_type(m_tail[0]);
        }
        return traits_type::eof();
    }

  private:
    std::uint64_t m_left;
    std::string m_tail;
    bool m_tailGiven = false;
    std::vector<char> m_chunk = std::vector<char>(1 << 16, 'x');
};

TEST(HistoryLines, AHugeLineIsPassedOverAndTheNextOneRead) {
    constexpr std::uint64_t kHuge = 200'000'000;
    GeneratedText text(kHuge, "\r\n{\"a\":1}\r\nlast");
    std::istream in(&text);
    HistoryLines lines(in);
    std::string line;
    EXPECT_EQ(lines.Next(line), HistoryLines::Kind::tooLong);
    EXPECT_EQ(lines.Next(line), HistoryLines::Kind::line);
    EXPECT_EQ(line, "{\"a\":1}");
    EXPECT_EQ(lines.Next(line), HistoryLines::Kind::line);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(lines.Next(line), HistoryLines::Kind::end);
    EXPECT_EQ(lines.Offset(), kHuge + 15);
}

// A second reading stops where the first did, so that lines added meanwhile
// (a download that ended while the history was read) are not half seen.
TEST(HistoryLines, AReadingStopsAtItsLimit) {
    struct Case {
        std::uint64_t limit;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0, {}},
        {4, {"one"}},
        {6, {"one", "tw"}},
        {8, {"one", "two"}},
        {100, {"one", "two", "three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::istringstream in("one\ntwo\nthree\n");
        HistoryLines lines(in, c.limit);
        std::vector<std::string> read;
        std::string line;
        while (lines.Next(line) == HistoryLines::Kind::line) {
            read.push_back(line);
        }
        EXPECT_EQ(read, c.lines);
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
