#pragma once
// How far a history file is known stored in a shared database: a small file
// next to it ("history.jsonl.synced") naming the database as HOST:PORT/DBNAME
// (never with a password) and the byte offset up to which every line of the
// file is stored there, so that a sync sends only the lines after it.

#include <cstdint>
#include <optional>
#include <string>

struct HistorySyncMark {
    std::string database;  // "db.example.com:5432/kelvane"
    std::uint64_t offset = 0;
};

// The mark of the history file at `historyPath`: the path + ".synced".
std::string SyncMarkPath(const std::string& historyPath);

// The mark, or nullopt when there is none or it does not read as one.
std::optional<HistorySyncMark> ReadSyncMark(const std::string& markPath);

// Replaces the mark as a whole (a new file renamed over it), so that a crash
// leaves the old mark or the new one. Empty on success, else the reason.
std::string WriteSyncMark(const std::string& markPath, const HistorySyncMark& mark);
