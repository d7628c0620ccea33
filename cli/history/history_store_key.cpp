#include "cli/history/history_store_key.h"

#include "cli/history/history.h"
#include "firmware/sha256.h"

HistoryStoreKey StoreKeyOf(const HistoryRecord& record) {
    HistoryStoreKey key;
    // The line is held without its line end, so a copy of the file with
    // Windows line ends names its lines alike.
    key.id = record.id.empty() ? "sha256:" + Sha256Hex(record.line.data(), record.line.size())
                               : record.id;
    key.part = record.result == kStartedResult ? "start" : "end";
    return key;
}
