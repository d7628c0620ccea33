#pragma once
// What names a history line in a shared record, so that storing the same file
// twice, or the same download from two copies of it, stores it once: the
// download's id and whether the line is its start or its end. A line written
// before downloads had ids is named by its content instead.

#include <string>

#include "cli/history/history_record.h"

struct HistoryStoreKey {
    std::string id;    // the line's id, or "sha256:" and the line's digest
    std::string part;  // "start" or "end"
};

HistoryStoreKey StoreKeyOf(const HistoryRecord& record);
