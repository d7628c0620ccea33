#pragma once
// `kelvane-cli history import FILE`: every record of a history file into the
// shared history database, each once however often the file is imported.

#include <ostream>
#include <string>

// Prints "history import: 812 records, 640 new, 172 already stored". Exit 0;
// 1, with one line on `err` saying what to do, when the file cannot be read or
// the database cannot take the records (those of earlier batches stay stored).
int RunHistoryImportCommand(const std::string& file, const std::string& databaseUrl,
                            std::ostream& out, std::ostream& err);
