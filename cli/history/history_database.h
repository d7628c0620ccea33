#pragma once
// The download history shared in a PostgreSQL database: one row a history
// line, so that the stations of a line keep one record. A build without the
// client library (the Windows builds) has no database: Open says so, and how
// its file reaches one.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/history/history_query.h"
#include "cli/history/history_record.h"

// The tables, and the schema version this program writes: a later version
// finds it in the version table and migrates from it.
inline constexpr const char* kHistoryTable = "kelvane_history";
inline constexpr const char* kHistorySchemaTable = "kelvane_history_schema";
inline constexpr int kHistorySchemaVersion = 1;

// What a program opens the database for: storing makes the tables on first
// use; reading finds them there or says that nothing was imported yet.
enum class HistoryDatabaseUse { store, read };

class HistoryDatabase {
  public:
    // Connects to the database `url` names (a postgresql:// URI, "key=value"
    // words or a database's name, as libpq takes them). Null, with `problem`
    // set to one line that says what to do, when it cannot; no line names the
    // password.
    static std::unique_ptr<HistoryDatabase> Open(const std::string& url, HistoryDatabaseUse use,
                                                 std::string& problem);

    virtual ~HistoryDatabase() = default;

    // Where the database is, as HOST:PORT/DBNAME: never the password.
    virtual std::string Where() const = 0;

    // Stores the records that are not stored yet, in one transaction: all of
    // them or, with `problem` set, none. How many were new.
    virtual std::optional<std::size_t> Store(const std::vector<HistoryRecord>& records,
                                             std::string& problem) = 0;

    // Hands `each` the downloads `query` may match, oldest first, one record
    // a download: its end, else its start (result "started"). The server
    // leaves out what the query's time span, results and unit rule out; the
    // caller still matches each record. With `latest`, only what one row a
    // unit needs: each unit's last matching record, and its last record that
    // tells a version before the span's end. Rows arrive one at a time, so
    // memory stays the same however many there are. False, with `problem`
    // set, when the server fails.
    virtual bool Read(const HistoryQuery& query, bool latest,
                      const std::function<void(HistoryRecord)>& each, std::string& problem) = 0;
};
