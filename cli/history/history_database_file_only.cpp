#include "cli/history/history_database.h"

std::unique_ptr<HistoryDatabase> HistoryDatabase::Open(const std::string&, HistoryDatabaseUse,
                                                       std::string& problem) {
    problem =
        "this build keeps its history in the file only: copy the file ('kelvane-cli history "
        "--path' names it) to a host whose kelvane-cli can 'history import' it";
    return nullptr;
}
