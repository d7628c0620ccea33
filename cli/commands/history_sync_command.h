#pragma once
// `kelvane-cli history sync`: the records of this computer's history file
// that the shared database does not have yet, stored there, each once. A mark
// next to the file says how far it is known stored, so that a sync run after
// every download (or from cron) sends only the lines written since the last.

#include <ostream>
#include <string>

// Prints "history sync: 12 new records stored (3 already there)". Exit 0; 1,
// with one line on `err` saying what to do, when the file cannot be read or
// the database cannot take the records (the mark then stays where the stored
// records end).
int RunHistorySyncCommand(const std::string& file, const std::string& databaseUrl,
                          std::ostream& out, std::ostream& err);
