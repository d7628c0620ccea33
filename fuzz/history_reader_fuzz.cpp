// Feeds any file to `kelvane-cli history` as the history it reads back: a
// history is written by every program that may write the file, so whatever
// it holds must not crash the reader, reach the terminal as control
// characters, or give a spreadsheet a formula to run. And whatever it holds,
// what the reader shows must add up: every `--json` line is one JSON object,
// the summary's counts are those of the rows shown (its "records" the record
// lines, its "results" their result words), the table and the CSV show as
// many rows as the JSON, and no download shows as merely started.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/history_command.h"
#include "cli/history/history.h"
#include "fuzz/fuzz_checks.h"
#include "platform/printable_text.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = ScratchFilePath("kv-history-fuzz", ".jsonl");
    return path;
}

// The cells of one CSV row, unquoted.
std::vector<std::string> CsvCells(const std::string& row) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
            cells.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    Require(!quoted, "every quoted CSV cell is closed on its row");
    return cells;
}

// A cell a spreadsheet would take for a formula: one that starts like one
// and is not simply a number.
bool IsFormula(const std::string& cell) {
    if (cell.empty() || std::string_view("=+-@").find(cell[0]) == std::string_view::npos) {
        return false;
    }
    char* end = nullptr;
    std::strtod(cell.c_str(), &end);
    return end != cell.c_str() + cell.size();
}

// The CSV's rows below its header.
std::size_t CheckCsv(const std::string& out) {
    const std::vector<std::string> rows = SplitText(out, '\n');
    Require(!rows.empty(), "the CSV has its header", out);
    const std::size_t columns = CsvCells(rows.front()).size();
    for (const std::string& row : rows) {
        const std::vector<std::string> cells = CsvCells(row);
        Require(cells.size() == columns, "every CSV row has the header's cells");
        Require(std::none_of(cells.begin(), cells.end(), IsFormula),
                "no CSV cell starts a formula");
    }
    return rows.size() - 1;
}

// The characters of a line, counting a UTF-8 sequence once.
std::size_t Characters(const std::string& line) {
    return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The table's rows, between its header and its summary line; fitted to
// `columns` when it is not 0.
std::size_t CheckTable(const std::string& out, const std::string& span, int columns) {
    Require(IsTerminalText(out, true), "the table is printable");
    const std::vector<std::string> lines = SplitText(out, '\n');
    Require(lines.size() >= 2 && lines.front().rfind("TIME", 0) == 0 &&
                lines.back().rfind(span + ": ", 0) == 0,
            "the table is its header, its rows and its summary", out);
    for (std::size_t row = 0; columns > 0 && row + 1 < lines.size(); ++row) {
        Require(Characters(lines[row]) <= static_cast<std::size_t>(columns),
                "a fitted table's rows fit the terminal", lines[row]);
    }
    const std::size_t rows = lines.size() - 2;
    Require((lines.back().find(": no records") == span.size()) == (rows == 0),
            "the table's summary says \"no records\" exactly when it shows none", out);
    return rows;
}

// The record lines of the JSON, each one object, and the summary after them
// counting them and their result words, as the terminal shows the words.
std::vector<nlohmann::json> CheckJson(const std::string& out) {
    Require(IsTerminalText(out), "a JSON line holds no control character");
    std::vector<nlohmann::json> records;
    for (const std::string& line : SplitText(out, '\n')) {
        records.push_back(nlohmann::json::parse(line, nullptr, false));
        Require(records.back().is_object(), "every JSON line is one object", line);
    }
    Require(!records.empty() && records.back().value("event", nlohmann::json()) == "summary",
            "the JSON ends with its summary", out);
    const nlohmann::json summary = records.back();
    records.pop_back();

    std::map<std::string, std::size_t> results;
    for (const nlohmann::json& record : records) {
        const auto result = record.find("result");
        Require(result != record.end() && result->is_string() && *result != kStartedResult,
                "every record shown has its result, and none is a bare start", record.dump());
        ++results[PrintableText(result->get<std::string>())];
    }
    Require(summary["records"] == records.size(), "the summary counts the records shown", out);
    Require(summary["results"] == nlohmann::json(results),
            "the summary counts the result words shown", out);
    return records;
}

std::string TextField(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream scratch(ScratchPath(), std::ios::binary | std::ios::trunc);
        scratch.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        Require(scratch.good(), "the scratch file can be written");
    }

    // Every record, then each unit's last with a question about the first
    // record shown: its unit, image and result. The JSON's records are the
    // rows every format must show.
    nlohmann::json first;
    for (const bool narrowed : {false, true}) {
        HistoryOptions options;
        options.path = ScratchPath();
        options.span = "all records";
        options.latest = narrowed;
        // The second reading's table is fitted to a terminal of 80 columns.
        options.columns = narrowed ? 80 : 0;
        if (narrowed && !first.is_null()) {
            options.query.serial = TextField(first, "usb_serial");
            options.query.imageSha256 = TextField(first, "image_sha256").substr(0, 8);
            options.query.results = {TextField(first, "result")};
        }
        std::size_t rows = 0;
        for (const auto format : {HistoryOptions::Format::json, HistoryOptions::Format::table,
                                  HistoryOptions::Format::csv}) {
            options.format = format;
            std::ostringstream out;
            std::ostringstream err;
            Require(RunHistoryCommand(options, out, err) == 0, "a readable history is read");
            Require(IsTerminalText(err.str(), true), "standard error is printable");
            switch (format) {
                case HistoryOptions::Format::json: {
                    const std::vector<nlohmann::json> records = CheckJson(out.str());
                    rows = records.size();
                    if (!narrowed && !records.empty()) {
                        first = records.front();
                    }
                    break;
                }
                case HistoryOptions::Format::table:
                    Require(CheckTable(out.str(), options.span, options.columns) == rows,
                            "the table shows the JSON's records", out.str());
                    break;
                case HistoryOptions::Format::csv:
                    Require(CheckCsv(out.str()) == rows, "the CSV shows the JSON's records",
                            out.str());
                    break;
            }
        }
    }
    return 0;
}
