/*
 * Streams a history file into the database in batches, so memory use does not grow with the file's
 * length. The path is checked and the file opened before the database is, so a wrong path fails
 * without a connection. Each line then goes through ParseHistoryLine into the batch, and a full
 * batch goes to Store. The first batch refused ends the run without the count line, while a line
 * that is no record is only counted.
 */
#include "cli/commands/history_import_command.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "cli/history/history_database.h"
#include "cli/history/history_lines.h"
#include "platform/path_text.h"
#include "platform/printable_text.h"

namespace {

// Records a transaction: few round trips, and little held in memory.
constexpr std::size_t kRecordsABatch = 1000;

// `stored` is the part of `records` that Store reported as new; it must not exceed `records`, or
// the unsigned subtraction in ImportLine would wrap.
struct ImportCounts {
    std::size_t records = 0;
    std::size_t stored = 0;
    std::size_t skipped = 0;  // lines that are not records
};

std::string ImportLine(const ImportCounts& counts) {
    std::string line = "history import: " + std::to_string(counts.records) + " records, " +
                       std::to_string(counts.stored) + " new, " +
                       std::to_string(counts.records - counts.stored) + " already stored";
    if (counts.skipped > 0) {
        line += "; " + std::to_string(counts.skipped) +
                (counts.skipped == 1 ? " line that is not a record was left out"
                                     : " lines that are not records were left out");
    }
    return line;
}

}  // namespace

int RunHistoryImportCommand(const std::string& file, const std::string& databaseUrl,
                            std::ostream& out, std::ostream& err) {
    // A folder or a FIFO is refused before it is opened, so nothing can stall on it.
    std::error_code error;
    // With the error code overload a missing file does not throw: it gives a status that is not a
    // regular file, and the message below tells the two cases apart.
    const std::filesystem::file_status status = std::filesystem::status(PathOfText(file), error);
    if (!std::filesystem::is_regular_file(status)) {
        err << "kelvane-cli: cannot import '" << PrintableText(file) << "': "
            << (std::filesystem::exists(status) ? "it is not a regular file"
                                                : "there is no such file")
            << "; name the history file ('kelvane-cli history --path' shows it) or a copy of it\n";
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        err << "kelvane-cli: cannot read '" << PrintableText(file)
            << "': " << std::generic_category().message(errno) << "; check that you may read it\n";
        return 1;
    }
    std::string problem;
    const std::unique_ptr<HistoryDatabase> database =
        HistoryDatabase::Open(databaseUrl, HistoryDatabaseUse::store, problem);
    if (!database) {
        err << "kelvane-cli: " << problem << '\n';
        return 1;
    }
    ImportCounts counts;
    std::vector<HistoryRecord> batch;
    // Store's count may be 0 when every record is there already, so success is has_value(), not
    // the number. The batch is emptied on failure too, so a caller must stop then, with the reason
    // in `problem`.
    const auto storeBatch = [&] {
        const std::optional<std::size_t> stored = database->Store(batch, problem);
        batch.clear();
        if (stored) {
            counts.stored += *stored;
        }
        return stored.has_value();
    };
    HistoryLines lines(in);
    std::string line;
    for (HistoryLines::Kind kind; (kind = lines.Next(line)) != HistoryLines::Kind::end;) {
        if (kind == HistoryLines::Kind::line && line.empty()) {
            continue;
        }
        // A line of another kind, such as one too long, is never parsed and counts as skipped;
        // blank lines were passed over uncounted.
        std::optional<HistoryRecord> record =
            kind == HistoryLines::Kind::line ? ParseHistoryLine(line) : std::nullopt;
        if (!record) {
            ++counts.skipped;
            continue;
        }
        ++counts.records;
        batch.push_back(std::move(*record));
        if (batch.size() == kRecordsABatch && !storeBatch()) {
            err << "kelvane-cli: " << problem << '\n';
            return 1;
        }
    }
    // Sends the remainder: of 2500 records the loop stores 1000 twice and this the last 500; after
    // exactly 2000 nothing is left to send.
    if (!batch.empty() && !storeBatch()) {
        err << "kelvane-cli: " << problem << '\n';
        return 1;
    }
    out << ImportLine(counts) << '\n';
    return 0;
}
