/*
 * Writes made-up download histories of two lengths and times kelvane-cli's history command over
 * each. For each length the file is written first, then read by two child runs, one for the full
 * table and one with --latest, and removed after both. Wall time is taken here around the child,
 * while peak memory comes from its wait4 figures. The first failure ends the whole measurement.
 */
#include "bench/history_figures.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_process.h"

namespace {

constexpr long kLongHistory = 1'000'000;
constexpr long kQuickHistory = 100'000;
// A multiple of 8 and of 20, so a unit keeps its port and the failures fall on the same ten units:
// records 7 and 207 are both serial A5000007 on ttyUSB7, and both fail.
constexpr int kUnits = 200;

// A bench's history: kUnits units taking turns, one download in twenty
// failing, each download a start line and an end line with the same id.
void WriteHistory(const std::string& path, long records) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    char line[512];
    for (long i = 0; i < records; ++i) {
        // Records lie 30 seconds apart, and months are counted as 28 days so that each date
        // exists. Record 100000 is 3000000 seconds in, which is 34 days and 62400 seconds:
        // 2026-02-07T17:20:00Z.
        const long seconds = i * 30;
        const bool failed = i % 20 == 7;
        // The start line has neither an outcome nor a new version yet. Record 7 gives "started"
        // and then "failed" with "block-refused"; record 8 gives "started" and then "verified"
        // with version 1.03.
        for (const bool start : {true, false}) {
            std::snprintf(
                line, sizeof line,
                R"({"id":"%032lx","time":"2026-%02ld-%02ldT%02ld:%02ld:%02ldZ","host":"bench",)"
                R"("port":"ttyUSB%ld","usb_serial":"A5%06ld","location":"1-1.%ld",)"
                R"("version_before":"1.02","version_after":%s,"image":"/srv/fw/fw-1.03.bin",)"
                R"("image_sha256":)"
                R"("1a4e5f6a7b8c9d0e1a4e5f6a7b8c9d0e1a4e5f6a7b8c9d0e1a4e5f6a7b8c9d0e",)"
                R"("image_version":"1.03","result":"%s","failed_step":%s,"retries":0,)"
                R"("duration_s":%s})"
                "\n",
                i, 1 + seconds / 86400 / 28 % 12, 1 + seconds / 86400 % 28, seconds / 3600 % 24,
                seconds / 60 % 60, seconds % 60, i % 8, i % kUnits, i % 8,
                failed || start ? "null" : R"("1.03")",
                start    ? "started"
                : failed ? "failed"
                         : "verified",
                failed && !start ? R"("block-refused")" : "null", start ? "0.0" : "4.8");
            file << line;
        }
    }
}

bool Measure(const DownloadBench& bench, const std::string& history, long records, const char* name,
             const std::vector<std::string>& extra) {
    std::vector<std::string> argv{bench.cli, "history", "--history", history};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The steady clock is not moved by changes to the system time. The span takes in starting the
    // child and reaping it as well as its work.
    const auto start = std::chrono::steady_clock::now();
    const std::optional<ChildUsage> usage = RunToEnd(argv, "/dev/null");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!usage || usage->exitStatus != 0) {
        std::fprintf(stderr, "kv-bench: kelvane-cli history %s failed\n", name);
        return false;
    }
    std::printf("history_%s_%ld_seconds: %.2f s (%.2f us a record)\n", name, records, seconds,
                seconds / static_cast<double>(records) * 1e6);
    std::printf("history_%s_%ld_peak_rss: %ld KiB\n", name, records, usage->peakRssKiB);
    std::fflush(stdout);
    return true;
}

}  // namespace

bool HistoryFigures(const DownloadBench& bench) {
    std::printf(
        "# history: kelvane-cli history over a history of %d units (wall time, peak memory by "
        "wait4), its table to /dev/null, and with --latest; a tenth of the length, then the "
        "whole, so that the growth shows; a record is a download's start and end lines\n",
        kUnits);
    std::fflush(stdout);
    const long longest = bench.quick ? kQuickHistory : kLongHistory;
    // Gives 100000 and 1000000 records, or 10000 and 100000 in a quick run.
    for (const long records : {longest / 10, longest}) {
        const std::string path = bench.workDir + "/history-" + std::to_string(records) + ".jsonl";
        // The stream is closed when this returns, so the child finds the file written out.
        WriteHistory(path, records);
        if (!Measure(bench, path, records, "table", {}) ||
            !Measure(bench, path, records, "latest", {"--latest"})) {
            return false;
        }
        std::remove(path.c_str());
    }
    return true;
}
