/*
 * Checks how the record of a download is written as JSON and appended to a history file, one line
 * per record. An entry is filled by hand or by HistoryEntryNow, HistoryJson gives its exact text,
 * and AppendHistory puts it at the end of the file, returning an empty string on success and a
 * reason otherwise. The append tests then read the file back and parse its lines, so they judge
 * what reached the disk and not just the return value.
 */
#include "cli/history/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/lines.h"
#include "tests/support/record_id.h"
#include "tests/unit/firmware/image_files.h"

namespace {

// The dumped text is compared as a whole, so the order of the keys counts as much as their values.
// The location and the version after are left unset here, and both must appear as null instead of
// being dropped.
TEST(History, OneLineWithEveryFieldAndNullForWhatIsUnknown) {
    HistoryEntry entry;
    entry.id = "0123456789abcdef0123456789abcdef";
    entry.finished = std::chrono::system_clock::from_time_t(1'797'500'000);
    entry.host = "bench-3";
    entry.port = "ttyUSB0";
    entry.usbSerial = "A50285BI";
    entry.versionBefore = "1.02";
    entry.image = "/srv/fw/fw-1.03.bin";
    entry.imageSha256 = std::string(64, 'a');
    entry.imageVersion = "1.03";
    entry.result = "failed";
    entry.failedStep = "block-refused";
    entry.failedMessage = "the device refused block 3 five times";
    entry.failedBlock = 3;
    entry.retries = 2;
    // More decimals than are kept: the line rounds to milliseconds, so 7.12345 becomes 7.123.
    entry.durationSeconds = 7.12345;
    EXPECT_EQ(HistoryJson(entry).dump(),
              R"({"id":"0123456789abcdef0123456789abcdef","time":"2026-12-17T09:33:20Z",)"
              R"("host":"bench-3","port":"ttyUSB0",)"
              R"("usb_serial":"A50285BI","location":null,"version_before":"1.02",)"
              R"("version_after":null,"image":"/srv/fw/fw-1.03.bin","image_sha256":")" +
                  std::string(64, 'a') +
                  R"(","image_version":"1.03","result":"failed","failed_step":"block-refused",)"
                  R"("failed_message":"the device refused block 3 five times","failed_block":3,)"
                  R"("retries":2,"duration_s":7.123})");
}

// Units that finish at the same moment append at once: every line must stay
// whole, which one write in append mode a line guarantees.
TEST(History, LinesAppendedAtOnceNeverInterleave) {
    ImageFolder folder;
    const std::string path = folder.Path("data/kelvane/history.jsonl");  // folders made on the way
    constexpr int kWriters = 8;
    constexpr int kLinesEach = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The loop changes w, so each thread takes its own copy. The path can go by reference
        // because every thread is joined before it goes out of scope.
        writers.emplace_back([w, &path] {
            HistoryEntry entry;
            entry.host = "writer-" + std::to_string(w);
            // Each writer repeats a letter of its own, so a piece of another writer's line would
            // show: writer 3 writes only d.
            entry.image =
                std::string(3000, static_cast<char>('a' + w));  // lines longer than a page
            entry.result = "verified";
            for (int i = 0; i < kLinesEach; ++i) {
                entry.retries = static_cast<std::uint32_t>(i);
                EXPECT_EQ(AppendHistory(path, entry), "");
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::map<std::string, int> linesOf;
    for (const std::string& line : Lines(FileText(path))) {
        // With false as the last argument a broken line gives a discarded value instead of an
        // exception, and the is_object check below reports it.
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(entry.is_object()) << line.substr(0, 80);
        const std::string host = entry["host"];
        // Works back from the host to its letter: writer-3 ends in 3, and 'a' + 3 is d. This reads
        // a single digit, so it holds for at most ten writers.
        EXPECT_EQ(entry["image"], std::string(3000, static_cast<char>('a' + (host.back() - '0'))));
        ++linesOf[host];
    }
    // Whole lines alone would not reveal a lost one, so all 8 writers must be present, each with
    // its 40 lines.
    ASSERT_EQ(linesOf.size(), std::size_t{kWriters});
    for (const auto& [host, lines] : linesOf) {
        EXPECT_EQ(lines, kLinesEach) << host;
    }
}

// A record cut short by a full disk or a crash costs that record only: the
// next one starts on a line of its own and reads whole.
TEST(History, ARecordAfterALineCutShortStartsOnALineOfItsOwn) {
    ImageFolder folder;
    // Ends inside a key and without a line break, so a plain append would glue the next record to
    // it and spoil both.
    const std::string cut = R"({"time":"2026-12-01T10:00:00Z","host":"bench-3","res)";
    const std::string path = folder.Write("history.jsonl", Bytes(cut.begin(), cut.end()));
    HistoryEntry entry;
    entry.result = "verified";
    ASSERT_EQ(AppendHistory(path, entry), "");
    ASSERT_EQ(AppendHistory(path, entry), "");
    const std::vector<std::string> lines = Lines(FileText(path));
    ASSERT_EQ(lines.size(), 3u) << FileText(path);
    EXPECT_EQ(lines[0], cut);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const nlohmann::json record = nlohmann::json::parse(lines[i], nullptr, false);
        ASSERT_TRUE(record.is_object()) << lines[i];
        EXPECT_EQ(record["result"], "verified");
    }
}

// Each download's lines share an id of its own: 32 hex digits from the
// system's random source, never the same twice.
TEST(History, EveryDownloadGetsAnIdOfItsOwn) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const HistoryEntry entry = HistoryEntryNow("fw.bin");
        EXPECT_TRUE(IsRecordId(entry.id)) << entry.id;
        ids.insert(entry.id);
    }
    // The set drops duplicates, so it reaches 1000 only if no id came twice.
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(History, AFileThatCannotBeWrittenSaysWhy) {
    ImageFolder folder;
    // A plain file stands where the path needs a folder. That fails for any user, whereas a folder
    // without write permission would not stop root.
    const std::string blocker = folder.Write("plain-file", {1});
    HistoryEntry entry;
    entry.result = "verified";
    EXPECT_NE(AppendHistory(blocker + "/history.jsonl", entry), "");
}

}  // namespace
