#pragma once
// `kelvane-cli history`: the download history read back, one row a record
// (newest last) or the last record of each unit, with a summary of results.

#include <optional>
#include <ostream>
#include <string>

#include "cli/history/history_query.h"

struct HistoryOptions {
    std::string path;
    // The shared history database to read instead of the file, by its URL.
    std::optional<std::string> database;
    HistoryQuery query;
    // How the summary names the span asked about: "today", "since 2026-12-01", ...
    std::string span;
    bool latest = false;  // one row a unit: its last record, with the version it runs
    enum class Format { table, json, csv };
    Format format = Format::table;
    // The table's width: a terminal's columns, or 0 for whole rows.
    int columns = 0;
};

// Exit 0, also for a history with no matching record or none at all; 1 when
// the file or the database cannot be read.
int RunHistoryCommand(const HistoryOptions& options, std::ostream& out, std::ostream& err);

// `history --path`: where the history is kept, as a line, or with `json` as
// {"path"} (null when this user has no data folder). Exit 0.
int RunHistoryPathCommand(const std::string& path, bool json, std::ostream& out);
