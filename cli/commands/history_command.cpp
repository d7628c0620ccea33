#include "cli/commands/history_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "cli/history/history.h"
#include "cli/history/history_database.h"
#include "cli/history/history_file.h"
#include "cli/history/history_lines.h"
#include "cli/history/history_table.h"
#include "cli/reports/exchange_report.h"
#include "cli/reports/json_text.h"
#include "platform/path_text.h"
#include "platform/printable_text.h"

namespace {

constexpr std::size_t kStepsInSummary = 3;

// A field as a spreadsheet reads it: quoted when it holds a comma, a quote
// or a line end, and never taken for a formula.
std::string CsvField(const std::string& text) {
    std::string field = PrintableText(text);
    if (!field.empty() &&
        (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@')) {
        field.insert(0, "'");
    }
    if (field.find_first_of(",\"") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

// The last column only with --latest: the version the unit last reported.
void CsvHeader(std::ostream& out, bool latest) {
    out << "time,host,port,usb_serial,location,version_before,version_after,image,image_sha256,"
           "image_version,result,failed_step,failed_block,failed_message,retries,duration_s"
        << (latest ? ",last_known_version" : "") << '\n';
}

void CsvRow(std::ostream& out, const HistoryRecord& record,
            const std::optional<std::string>& runs) {
    // A time before year 0 starts with '-'.
    out << CsvField(LocalIsoTimestamp(record.time)) << ',' << CsvField(record.host) << ','
        << CsvField(record.port) << ',' << CsvField(record.usbSerial) << ','
        << CsvField(record.location) << ',' << CsvField(record.versionBefore) << ','
        << CsvField(record.versionAfter) << ',' << CsvField(record.image) << ','
        << CsvField(record.imageSha256) << ',' << CsvField(record.imageVersion) << ','
        << CsvField(record.result) << ',' << CsvField(record.failedStep) << ','
        << (record.failedBlock ? std::to_string(*record.failedBlock) : "") << ','
        << CsvField(record.failedMessage) << ',' << record.retries << ',' << record.durationSeconds;
    if (runs) {
        out << ',' << CsvField(*runs);
    }
    out << '\n';
}

// A record's line as stored, when it is printable. JSON also allows raw
// control characters between its values (a carriage return) and the C1
// controls inside its strings; another writer's line that holds any is
// written again with every such character escaped.
std::string PrintableJsonLine(const std::string& line) {
    if (PrintableText(line) == line) {
        return line;
    }
    return nlohmann::ordered_json::parse(line).dump(-1, ' ', true);
}

// A record's line with the version its unit last reported, for --latest.
std::string WithLastKnownVersion(const std::string& line, const std::string& version) {
    nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
    record["last_known_version"] = TextOrNull(version);
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Counts by result and by failed step, over the records shown.
class Summary {
  public:
    void Add(const HistoryRecord& record) {
        ++m_records;
        ++m_results[record.result];
        if (!record.failedStep.empty()) {
            ++m_steps[record.failedStep];
        }
    }
    void Skip() { ++m_skipped; }

    // "today: 47 verified, 3 failed (2 block-refused, 1 no-greeting)".
    std::string Line(const std::string& span) const {
        std::string line = span + ": ";
        if (m_records == 0) {
            line += "no records";
        }
        std::string counts;
        for (const auto& [result, count] : OrderedResults()) {
            counts +=
                (counts.empty() ? "" : ", ") + std::to_string(count) + " " + PrintableText(result);
        }
        line += counts;
        std::string steps;
        for (const auto& [step, count] : TopSteps()) {
            steps +=
                (steps.empty() ? "" : ", ") + std::to_string(count) + " " + PrintableText(step);
        }
        if (!steps.empty()) {
            line += " (" + steps + ")";
        }
        if (m_skipped > 0) {
            line += "; " + std::to_string(m_skipped) +
                    (m_skipped == 1 ? " line that is not a record was left out"
                                    : " lines that are not records were left out");
        }
        return line;
    }

    nlohmann::ordered_json Json(const std::string& span) const {
        nlohmann::ordered_json json;
        json["event"] = "summary";
        json["span"] = span;
        json["records"] = m_records;
        nlohmann::ordered_json results = nlohmann::ordered_json::object();
        for (const auto& [result, count] : OrderedResults()) {
            // Results that differ only in control characters count as one.
            nlohmann::ordered_json& counted = results[PrintableText(result)];
            counted = counted.is_null() ? count : counted.get<std::size_t>() + count;
        }
        json["results"] = results;
        nlohmann::ordered_json steps = nlohmann::ordered_json::array();
        for (const auto& [step, count] : TopSteps()) {
            steps.push_back({{"failed_step", PrintableText(step)}, {"count", count}});
        }
        json["top_failed_steps"] = steps;
        json["skipped_lines"] = m_skipped;
        return json;
    }

  private:
    using Counts = std::vector<std::pair<std::string, std::size_t>>;

    // The known results in their order, then any other a record carries.
    Counts OrderedResults() const {
        Counts ordered;
        for (const std::string& result : kHistoryResults) {
            if (const auto found = m_results.find(result); found != m_results.end()) {
                ordered.emplace_back(result, found->second);
            }
        }
        for (const auto& [result, count] : m_results) {
            if (std::find(kHistoryResults.begin(), kHistoryResults.end(), result) ==
                kHistoryResults.end()) {
                ordered.emplace_back(result, count);
            }
        }
        return ordered;
    }

    Counts TopSteps() const {
        Counts steps(m_steps.begin(), m_steps.end());
        std::stable_sort(steps.begin(), steps.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (steps.size() > kStepsInSummary) {
            steps.resize(kStepsInSummary);
        }
        return steps;
    }

    std::size_t m_records = 0;
    std::size_t m_skipped = 0;
    std::map<std::string, std::size_t> m_results;
    std::map<std::string, std::size_t> m_steps;
};

// The ids of the downloads whose start line no end line follows, and how far
// the file was read to find them: the listing reads no further, so that a
// download ending meanwhile is not shown both unfinished and finished.
struct UnfinishedStarts {
    std::set<std::string> ids;
    std::uint64_t bytes = 0;
};

UnfinishedStarts FindUnfinishedStarts(std::istream& file) {
    UnfinishedStarts found;
    HistoryLines lines(file);
    std::string line;
    for (HistoryLines::Kind kind; (kind = lines.Next(line)) != HistoryLines::Kind::end;) {
        if (kind != HistoryLines::Kind::line || line.empty()) {
            continue;
        }
        const std::optional<HistoryLineKey> key = ParseHistoryLineKey(line);
        if (!key || key->id.empty()) {
            continue;
        }
        if (key->result == kStartedResult) {
            found.ids.insert(key->id);
        } else {
            found.ids.erase(key->id);
        }
    }
    found.bytes = lines.Offset();
    return found;
}

class HistoryListing {
  public:
    HistoryListing(const HistoryOptions& options, std::ostream& out,
                   std::set<std::string> unfinished)
        : m_options(options),
          m_out(out),
          m_unfinished(std::move(unfinished)),
          m_table(options.columns, options.latest, options.database.has_value()) {}

    void Begin() {
        if (m_options.format == HistoryOptions::Format::table) {
            m_out << m_table.Header() << '\n';
        } else if (m_options.format == HistoryOptions::Format::csv) {
            CsvHeader(m_out, m_options.latest);
        }
    }

    void Line(const std::string& line) {
        if (line.empty()) {
            return;
        }
        std::optional<HistoryRecord> record = ParseHistoryLine(line);
        if (!record) {
            m_summary.Skip();
            return;
        }
        // A download is one record: its end, or its start when it has none.
        if (record->result == kStartedResult && !record->id.empty() &&
            m_unfinished.count(record->id) == 0) {
            return;
        }
        Download(std::move(*record));
    }

    // A download's one record: its end, or its start when no end came.
    void Download(HistoryRecord record) {
        if (record.result == kStartedResult) {
            MarkNoEndRecorded(record);
        }
        if (m_options.latest) {
            NoteVersionTold(record);
        }
        if (!m_options.query.Matches(record)) {
            return;
        }
        if (!m_options.latest) {
            Show(record);
        } else if (!record.Unit().empty()) {
            // One record a unit is kept, whatever the history's length.
            m_latest[record.Unit()] = std::move(record);
        }
    }

    // A line too long to be a record.
    void SkipLine() { m_summary.Skip(); }

    void End(std::ostream& summaryOut) {
        if (m_options.latest) {
            std::vector<const HistoryRecord*> units;
            for (const auto& [unit, record] : m_latest) {
                units.push_back(&record);
            }
            std::stable_sort(units.begin(), units.end(),
                             [](const auto* a, const auto* b) { return a->time < b->time; });
            for (const HistoryRecord* record : units) {
                Show(*record);
            }
        }
        if (m_options.format == HistoryOptions::Format::json) {
            WriteJsonLine(m_summary.Json(m_options.span), m_out);
        } else {
            summaryOut << m_summary.Line(m_options.span) << '\n';
        }
    }

  private:
    // What a unit runs is what it last reported, by the records up to the
    // span's end whatever else is asked: a download that failed before the
    // device said its version, or one of another result, tells no less.
    void NoteVersionTold(const HistoryRecord& record) {
        const std::optional<std::time_t>& until = m_options.query.until;
        if (!record.Unit().empty() && !record.VersionTold().empty() &&
            (!until || record.time < *until)) {
            m_versionsTold[record.Unit()] = record.VersionTold();
        }
    }

    void Show(const HistoryRecord& record) {
        m_summary.Add(record);
        std::optional<std::string> runs;
        if (m_options.latest) {
            const auto told = m_versionsTold.find(record.Unit());
            runs = told == m_versionsTold.end() ? "" : told->second;
        }
        switch (m_options.format) {
            case HistoryOptions::Format::table:
                m_out << m_table.Row(record, runs.value_or("")) << '\n';
                break;
            case HistoryOptions::Format::csv:
                CsvRow(m_out, record, runs);
                break;
            case HistoryOptions::Format::json:
                m_out << PrintableJsonLine(runs ? WithLastKnownVersion(record.line, *runs)
                                                : record.line)
                      << '\n';
                break;
        }
    }

    const HistoryOptions& m_options;
    std::ostream& m_out;
    std::set<std::string> m_unfinished;
    HistoryTable m_table;
    Summary m_summary;
    std::map<std::string, HistoryRecord> m_latest;
    std::map<std::string, std::string> m_versionsTold;  // with --latest: by unit
};

// The same listing from the shared database: each station's downloads, the
// host in every row.
int RunHistoryDatabaseCommand(const HistoryOptions& options, std::ostream& out, std::ostream& err) {
    std::string problem;
    const std::unique_ptr<HistoryDatabase> database =
        HistoryDatabase::Open(*options.database, HistoryDatabaseUse::read, problem);
    if (!database) {
        err << "kelvane-cli: " << problem << '\n';
        return 1;
    }
    HistoryListing listing(options, out, {});
    listing.Begin();
    if (!database->Read(
            options.query, options.latest,
            [&listing](HistoryRecord record) { listing.Download(std::move(record)); }, problem)) {
        out.flush();
        err << "kelvane-cli: " << problem << '\n';
        return 1;
    }
    listing.End(options.format == HistoryOptions::Format::csv ? err : out);
    return 0;
}

}  // namespace

int RunHistoryCommand(const HistoryOptions& options, std::ostream& out, std::ostream& err) {
    if (options.database) {
        return RunHistoryDatabaseCommand(options, out, err);
    }
    // A folder or a FIFO is refused before it is opened, so nothing can stall on it.
    std::error_code error;
    const std::filesystem::path path = PathOfText(options.path);
    const bool exists = std::filesystem::exists(path, error);
    if (exists && !std::filesystem::is_regular_file(path, error)) {
        err << "kelvane-cli: cannot read the history '" << PrintableText(options.path)
            << "': it is not a regular file; name the history file with --history\n";
        return 1;
    }
    std::ifstream file;
    if (exists) {
        file.open(options.path, std::ios::binary);
        if (!file) {
            err << "kelvane-cli: cannot read the history '" << PrintableText(options.path)
                << "': " << std::generic_category().message(errno)
                << "; check that you may read it, or name another file with --history\n";
            return 1;
        }
    } else {
        err << "kelvane-cli: no history at '" << PrintableText(options.path)
            << "' yet: 'download' and 'station' write it as they end\n";
    }
    UnfinishedStarts unfinished;
    if (exists) {
        unfinished = FindUnfinishedStarts(file);
        file.clear();
        file.seekg(0);
    }
    HistoryListing listing(options, out, std::move(unfinished.ids));
    listing.Begin();
    HistoryLines lines(file, unfinished.bytes);
    std::string line;
    for (HistoryLines::Kind kind; (kind = lines.Next(line)) != HistoryLines::Kind::end;) {
        if (kind == HistoryLines::Kind::tooLong) {
            listing.SkipLine();
        } else {
            listing.Line(line);
        }
    }
    // A spreadsheet reads standard output: the summary goes beside it.
    listing.End(options.format == HistoryOptions::Format::csv ? err : out);
    return 0;
}

int RunHistoryPathCommand(const std::string& path, bool json, std::ostream& out) {
    if (json) {
        nlohmann::ordered_json object;
        object["path"] = TextOrNull(path);
        WriteJsonLine(object, out);
    } else {
        out << path << '\n';
    }
    return 0;
}
