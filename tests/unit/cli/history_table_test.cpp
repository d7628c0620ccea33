// The table of the shared database's records: the HOST column fits beside the
// rest on an 80-column terminal, and whole rows keep every host as it is.

#include "cli/history/history_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A failure at a block, so the step, the block and both versions are all filled in. The time, read
// as Unix seconds, is noon UTC on 2026-12-16.
HistoryRecord Record() {
    HistoryRecord record;
    record.time = 1'797'422'400;
    record.host = "bench-12";
    record.port = "ttyUSB0";
    record.usbSerial = "A50285BI";
    record.versionBefore = "1.02";
    record.versionAfter = "1.03";
    record.image = "/srv/firmware/qv7730-1.03.bin";
    record.result = "failed";
    record.failedStep = "block-refused";
    record.failedBlock = 12;
    return record;
}

TEST(HistoryTable, TheHostFitsBesideTheUnitAndItsVersions) {
    HistoryRecord longHost = Record();
    // 34 characters against the 8 of bench-12, to press on the width of an 80-column row.
    longHost.host = "line-3-station-7.bench.example.com";
    for (const bool latest : {false, true}) {
        // 0 stands for no width limit, so it is the one case where the long host must come back
        // whole; at 80 and 132 the row has to stay within the width.
        for (const int columns : {0, 80, 132}) {
            SCOPED_TRACE(std::to_string(columns) + (latest ? " columns, latest" : " columns"));
            const HistoryTable table(columns, latest, true);
            const std::string header = table.Header();
            const std::string row = table.Row(Record(), "1.03");
            EXPECT_NE(header.find("HOST"), std::string::npos) << header;
            for (const std::string& shown : {std::string("bench-12"), std::string("A50285BI"),
                                             std::string("1.02 -> 1.03"), std::string("failed")}) {
                EXPECT_NE(row.find(shown), std::string::npos) << row;
            }
            const std::string cut = table.Row(longHost, "1.03");
            if (columns > 0) {
                // size() counts bytes, which equals terminal columns as long as the row is plain
                // ASCII.
                EXPECT_LE(row.size(), static_cast<std::size_t>(columns)) << row;
                EXPECT_LE(cut.size(), static_cast<std::size_t>(columns)) << cut;
            } else {
                EXPECT_NE(cut.find(longHost.host), std::string::npos) << cut;
            }
        }
    }
}

TEST(HistoryTable, AFilesTableHasNoHostColumn) {
    // The third argument is left to its default. The record still carries a host, so its absence
    // from the row is the table's doing and not that of an empty field.
    const HistoryTable table(0, false);
    EXPECT_EQ(table.Header().find("HOST"), std::string::npos);
    EXPECT_EQ(table.Row(Record(), "").find("bench-12"), std::string::npos);
}

}  // namespace
