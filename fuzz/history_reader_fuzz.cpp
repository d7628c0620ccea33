// Feeds any file to `kelvane-cli history` as the history it reads back: a
// history is written by every program that may write the file, so whatever
// it holds must not crash the reader, reach the terminal as control
// characters, or give a spreadsheet a formula to run.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/history_command.h"
#include "cli/history/history_record.h"
#include "fuzz/fuzz_checks.h"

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

void CheckCsv(const std::string& out) {
    const std::vector<std::string> rows = SplitText(out, '\n');
    for (const std::string& row : rows) {
        const std::vector<std::string> cells = CsvCells(row);
        Require(cells.size() == 12, "every CSV row has the header's twelve cells");
        Require(std::none_of(cells.begin(), cells.end(), IsFormula),
                "no CSV cell starts a formula");
    }
}

void CheckJson(const std::string& out) {
    Require(IsTerminalText(out), "a JSON line holds no control character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<HistoryRecord> records;
    for (const std::string& line : SplitText(text, '\n')) {
        if (std::optional<HistoryRecord> record = ParseHistoryLine(line)) {
            Require(!record->result.empty(), "a record has a result");
            Require(record->line == line, "a record keeps its line as stored");
            records.push_back(*record);
        }
    }
    {
        std::ofstream scratch(ScratchPath(), std::ios::binary | std::ios::trunc);
        scratch << text;
        Require(scratch.good(), "the scratch file can be written");
    }

    // Every format, with every record and each unit's last, and with a
    // question about the first record's unit and image.
    for (const auto format : {HistoryOptions::Format::table, HistoryOptions::Format::csv,
                              HistoryOptions::Format::json}) {
        for (const bool narrowed : {false, true}) {
            HistoryOptions options;
            options.path = ScratchPath();
            options.span = "all records";
            options.format = format;
            options.latest = narrowed;
            if (narrowed && !records.empty()) {
                options.query.serial = records.front().usbSerial;
                options.query.imageSha256 = records.front().imageSha256.substr(0, 8);
                options.query.results = {records.front().result};
            }
            std::ostringstream out;
            std::ostringstream err;
            Require(RunHistoryCommand(options, out, err) == 0, "a readable history is read");
            Require(IsTerminalText(err.str(), true), "standard error is printable");
            switch (format) {
                case HistoryOptions::Format::table:
                    Require(IsTerminalText(out.str(), true), "the table is printable");
                    break;
                case HistoryOptions::Format::csv:
                    CheckCsv(out.str());
                    break;
                case HistoryOptions::Format::json:
                    CheckJson(out.str());
                    break;
            }
        }
    }
    return 0;
}
