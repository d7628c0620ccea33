#pragma once
// The download history shared in a PostgreSQL database: one row a history
// line, so that the stations of a line keep one record. A build without the
// client library (the Windows builds) has no database: Open says so, and how
// its file reaches one.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/history/history_record.h"

// The tables, and the schema version this program writes: a later version
// finds it in the version table and migrates from it.
inline constexpr const char* kHistoryTable = "kelvane_history";
inline constexpr const char* kHistorySchemaTable = "kelvane_history_schema";
inline constexpr int kHistorySchemaVersion = 1;

class HistoryDatabase {
  public:
    // Connects to the database `url` names (a postgresql:// URI, "key=value"
    // words or a database's name, as libpq takes them) and makes its tables
    // and indexes on first use. Null, with `problem` set to one line that says
    // what to do, when it cannot; no line names the password.
    static std::unique_ptr<HistoryDatabase> Open(const std::string& url, std::string& problem);

    virtual ~HistoryDatabase() = default;

    // Stores the records that are not stored yet, in one transaction: all of
    // them or, with `problem` set, none. How many were new.
    virtual std::optional<std::size_t> Store(const std::vector<HistoryRecord>& records,
                                             std::string& problem) = 0;
};
