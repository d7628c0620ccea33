/*
 * Keeps a one-line JSON record of a database and an offset. Reading takes the first line alone and
 * turns whatever is malformed into nullopt, so a caller sees a damaged mark just as it sees an
 * absent one. Writing goes through a second file and a rename, and hands failures back as text.
 */
#include "cli/history/history_sync_mark.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/path_text.h"

std::string SyncMarkPath(const std::string& historyPath) {
    return historyPath + ".synced";
}

std::optional<HistorySyncMark> ReadSyncMark(const std::string& markPath) {
    std::ifstream in(PathOfText(markPath), std::ios::binary);
    std::string text;
    if (!in || !std::getline(in, text)) {
        return std::nullopt;
    }
    // With exceptions turned off, text that does not parse gives a discarded value, which the
    // object test below refuses too.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto database = json.find("database");
    const auto offset = json.find("offset");
    // A negative or fractional offset is not an unsigned number, so it makes the mark unreadable
    // instead of being converted.
    if (database == json.end() || !database->is_string() || offset == json.end() ||
        !offset->is_number_unsigned()) {
        return std::nullopt;
    }
    return HistorySyncMark{database->get<std::string>(), offset->get<std::uint64_t>()};
}

std::string WriteSyncMark(const std::string& markPath, const HistorySyncMark& mark) {
    const std::string written = markPath + ".new";
    {
        std::ofstream out(PathOfText(written), std::ios::binary | std::ios::trunc);
        out << nlohmann::json{{"database", mark.database}, {"offset", mark.offset}}.dump() << '\n';
        // Closed before the test, because buffered bytes may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            const std::string reason = std::generic_category().message(errno);
            std::error_code removed;
            std::filesystem::remove(PathOfText(written), removed);
            return "cannot write " + written + ": " + reason;
        }
    }
    std::error_code error;
    std::filesystem::rename(PathOfText(written), PathOfText(markPath), error);
    if (error) {
        std::error_code removed;
        std::filesystem::remove(PathOfText(written), removed);
        return error.message();
    }
    return "";
}
