#include "cli/commands/history_sync_command.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "cli/history/history_database.h"
#include "cli/history/history_lines.h"
#include "cli/history/history_sync_mark.h"
#include "platform/path_text.h"
#include "platform/printable_text.h"

namespace {

// Records a transaction, as an import sends them; the mark moves after each.
constexpr std::size_t kRecordsASyncBatch = 1000;

struct SyncCounts {
    std::size_t sent = 0;
    std::size_t stored = 0;
    std::size_t skipped = 0;  // lines that are not records
};

std::string SyncLine(const SyncCounts& counts) {
    std::string line = "history sync: " + std::to_string(counts.stored) + " new record" +
                       (counts.stored == 1 ? "" : "s") + " stored (" +
                       std::to_string(counts.sent - counts.stored) + " already there)";
    if (counts.skipped > 0) {
        line += "; " + std::to_string(counts.skipped) +
                (counts.skipped == 1 ? " line that is not a record was left out"
                                     : " lines that are not records were left out");
    }
    return line;
}

// Whether the file's last byte ends a line: a last line without its end may
// be one still being written, and stays after the mark.
bool EndsWithLineEnd(std::ifstream& in, std::uint64_t size) {
    if (size == 0) {
        return true;
    }
    in.seekg(static_cast<std::streamoff>(size - 1));
    char last = 0;
    const bool read = static_cast<bool>(in.get(last));
    in.clear();
    return read && last == '\n';
}

}  // namespace

int RunHistorySyncCommand(const std::string& file, const std::string& databaseUrl,
                          std::ostream& out, std::ostream& err) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(PathOfText(file), error);
    const bool present = std::filesystem::exists(status);
    // A folder or a FIFO is refused before it is opened, so nothing can stall on it.
    if (present && !std::filesystem::is_regular_file(status)) {
        err << "kelvane-cli: cannot sync '" << PrintableText(file)
            << "': it is not a regular file; name the history file ('kelvane-cli history --path' "
               "shows it) with --history\n";
        return 1;
    }
    std::ifstream in;
    std::uint64_t size = 0;
    if (present) {
        in.open(PathOfText(file), std::ios::binary);
        size = std::filesystem::file_size(PathOfText(file), error);
        if (!in || error) {
            err << "kelvane-cli: cannot read '" << PrintableText(file)
                << "': " << std::generic_category().message(errno)
                << "; check that you may read it\n";
            return 1;
        }
    }
    std::string problem;
    const std::unique_ptr<HistoryDatabase> database =
        HistoryDatabase::Open(databaseUrl, HistoryDatabaseUse::store, problem);
    if (!database) {
        err << "kelvane-cli: " << problem << '\n';
        return 1;
    }
    SyncCounts counts;
    if (!present) {
        out << SyncLine(counts) << '\n';
        return 0;
    }
    // A mark of another database, of a file that was replaced by a shorter
    // one, or that does not read starts from the file's beginning: what is
    // stored already is kept once.
    const std::string markPath = SyncMarkPath(file);
    const std::string where = database->Where();
    const std::optional<HistorySyncMark> mark = ReadSyncMark(markPath);
    const std::uint64_t start =
        mark && mark->database == where && mark->offset <= size ? mark->offset : 0;
    const bool lastLineEnded = EndsWithLineEnd(in, size);
    in.seekg(static_cast<std::streamoff>(start));

    std::uint64_t marked = start;
    // The records stay stored when the mark cannot be kept: the next sync
    // sends them again, and the user hears why.
    std::string markProblem;
    std::vector<HistoryRecord> batch;
    const auto storeBatch = [&](std::uint64_t upTo) {
        if (!batch.empty()) {
            const std::optional<std::size_t> stored = database->Store(batch, problem);
            if (!stored) {
                return false;
            }
            counts.stored += *stored;
            batch.clear();
        }
        if (upTo != marked && markProblem.empty()) {
            markProblem = WriteSyncMark(markPath, {where, upTo});
            marked = upTo;
        }
        return true;
    };
    HistoryLines lines(in, size - start);
    std::uint64_t markable = start;
    std::string line;
    for (HistoryLines::Kind kind; (kind = lines.Next(line)) != HistoryLines::Kind::end;) {
        const std::uint64_t lineEnd = start + lines.Offset();
        if (lineEnd < size || lastLineEnded) {
            markable = lineEnd;
        }
        if (kind == HistoryLines::Kind::line && line.empty()) {
            continue;
        }
        std::optional<HistoryRecord> record =
            kind == HistoryLines::Kind::line ? ParseHistoryLine(line) : std::nullopt;
        if (!record) {
            ++counts.skipped;
            continue;
        }
        ++counts.sent;
        batch.push_back(std::move(*record));
        if (batch.size() == kRecordsASyncBatch && !storeBatch(markable)) {
            err << "kelvane-cli: " << problem << '\n';
            return 1;
        }
    }
    if (!storeBatch(markable)) {
        err << "kelvane-cli: " << problem << '\n';
        return 1;
    }
    out << SyncLine(counts) << '\n';
    if (!markProblem.empty()) {
        err << "kelvane-cli: warning: the records are stored, but how far the file is stored "
               "could not be kept in "
            << PrintableText(markPath) << " (" << PrintableText(markProblem)
            << "): the next sync sends them again\n";
    }
    return 0;
}
