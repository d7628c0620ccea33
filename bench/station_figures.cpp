/*
 * Measures how a station's time and CPU grow with its number of units. For each size it times a
 * lone download, starts the paced emulators, runs the station to its end, stops the emulators to
 * collect their usage, and times a second lone download. The quicker lone time is the base for the
 * ratio, and the history file tells how many units verified and how many blocks were sent, which
 * the CPU figures are divided by. A step that fails ends the whole measurement with a message,
 * leaving the rows already printed.
 */
#include "bench/station_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "bench/child_process.h"
#include "bench/station_verdicts.h"

namespace {

// What one station of N units came to, and the quicker of two lone downloads
// into one unit, just before it and just after it.
struct StationRound {
    int units = 0;
    int run = 0;
    // The divisor of the printed ratio. It is above 0 in a finished round, because MeasureStation
    // gives up when either lone download reports 0.
    double aloneSeconds = 0;
    double stationSeconds = 0;
    ChildUsage host;       // the station with its unit processes
    ChildUsage emulators;  // every emulator's, summed
    StationVerdicts verdicts;
};

double CpuSeconds(const ChildUsage& usage) {
    return usage.userSeconds + usage.systemSeconds;
}

// Adds just the fields that the emulators' columns use; the exit status in sum stays as it was.
void Add(ChildUsage& sum, const ChildUsage& usage) {
    sum.userSeconds += usage.userSeconds;
    sum.systemSeconds += usage.systemSeconds;
    sum.contextSwitches += usage.contextSwitches;
}

// The first three fields are the averages over 1, 5 and 15 minutes. If the file cannot be read the
// result is blank.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The time runs from before the process is started until RunToEnd returns. usage is written only
// when the program was run to its end, so on an empty result it keeps what the caller put there.
std::optional<double> TimeToEnd(const std::vector<std::string>& argv, const std::string& output,
                                ChildUsage& usage) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<ChildUsage> ended = RunToEnd(argv, output);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!ended) {
        return std::nullopt;
    }
    usage = *ended;
    return took.count();
}

// The wall time of one download into one unit of its own emulator; 0 when it failed.
double AloneSeconds(const DownloadBench& bench, const std::string& image, const std::string& tag) {
    EmulatorChild emulator(bench.emulator, {"--pace"});
    if (emulator.Port().empty()) {
        std::fprintf(stderr, "kv-bench: %s did not start\n", bench.emulator.c_str());
        return 0;
    }
    const std::string output = bench.workDir + "/alone-" + tag + ".json";
    ChildUsage usage;
    const std::optional<double> seconds =
        TimeToEnd({bench.cli, "--port", emulator.Port(), "download", "--json", "--history",
                   bench.workDir + "/alone-" + tag + ".jsonl", image},
                  output, usage);
    // Stricter than for a station: any non-zero exit status fails, since this time is the base
    // that the station is compared with.
    if (!seconds || usage.exitStatus != 0) {
        std::fprintf(stderr, "kv-bench: the download of one unit failed; see %s\n", output.c_str());
        return 0;
    }
    return *seconds;
}

// The order of steps matters: the lone downloads run while no station emulators are alive, so
// these do not compete with them for the CPU.
std::optional<StationRound> MeasureStation(const DownloadBench& bench, const std::string& image,
                                           std::uint32_t blocks, int units, int run,
                                           bool oneEmulator) {
    StationRound round;
    round.units = units;
    round.run = run;
    const std::string tag = std::to_string(units) + "-" + std::to_string(run);
    round.aloneSeconds = AloneSeconds(bench, image, tag + "-before");
    if (round.aloneSeconds == 0) {
        return std::nullopt;
    }
    // Owns the emulators through pointers, so the objects stay in place while the vector grows.
    // Returning early destroys the ones already started.
    std::vector<std::unique_ptr<EmulatorChild>> emulators;
    std::vector<std::string> argv{bench.cli};
    // Starts one emulator and appends its ports to the station's command line, so argv grows
    // together with the list of emulators. False when it reported no port.
    const auto start = [&](std::vector<std::string> args, int ports) {
        emulators.push_back(std::make_unique<EmulatorChild>(bench.emulator, std::move(args),
                                                            static_cast<std::size_t>(ports)));
        for (const std::string& port : emulators.back()->Ports()) {
            argv.insert(argv.end(), {"--port", port});
        }
        if (emulators.back()->Port().empty()) {
            std::fprintf(stderr, "kv-bench: %s did not start, for a station of %d units\n",
                         bench.emulator.c_str(), units);
            return false;
        }
        return true;
    };
    // A station of one unit takes the other branch even with oneEmulator, and so gets the same
    // plain --pace emulator as the lone downloads.
    if (oneEmulator && units > 1) {
        if (!start({"--pace", "--units", std::to_string(units)}, units)) {
            return std::nullopt;
        }
    } else {
        for (int i = 0; i < units; ++i) {
            if (!start({"--pace"}, 1)) {
                return std::nullopt;
            }
        }
    }
    const std::string history = bench.workDir + "/station-" + tag + ".jsonl";
    const std::string output = bench.workDir + "/station-" + tag + ".txt";
    argv.insert(argv.end(), {"station", "--history", history, image});
    const std::optional<double> seconds = TimeToEnd(argv, output, round.host);
    // 1: a unit did not end verified, which is a figure here, not a fault of the bench.
    if (!seconds || (round.host.exitStatus != 0 && round.host.exitStatus != 1)) {
        std::fprintf(stderr, "kv-bench: the station of %d units ended with %d; see %s\n", units,
                     round.host.exitStatus, output.c_str());
        return std::nullopt;
    }
    round.stationSeconds = *seconds;
    // Stopped only after the station has ended. An emulator whose usage cannot be had adds nothing
    // to the sum.
    for (const std::unique_ptr<EmulatorChild>& emulator : emulators) {
        if (const std::optional<ChildUsage> usage = emulator->Stop()) {
            Add(round.emulators, *usage);
        }
    }
    const double after = AloneSeconds(bench, image, tag + "-after");
    if (after == 0) {
        return std::nullopt;
    }
    // The quicker time is the one less disturbed by other load: 5.2 s before and 5.0 s after gives
    // 5.0 as the base.
    round.aloneSeconds = std::min(round.aloneSeconds, after);
    std::ifstream historyFile(history);
    round.verdicts = ReadStationVerdicts(historyFile, blocks);
    if (round.verdicts.ended != units) {
        std::fprintf(stderr, "kv-bench: %s has %d units' ends, not %d\n", history.c_str(),
                     round.verdicts.ended, units);
        return std::nullopt;
    }
    return round;
}

// `text` after `lead`, broken at spaces so that no line passes 80 columns;
// the lines after the first indented as far as `lead`.
void PrintWrapped(const std::string& lead, const std::string& text) {
    constexpr std::size_t kColumns = 80;
    std::string line = lead;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        const std::string word = text.substr(at, end - at);
        // The first test puts at least one word on every line, so a word too long for the space
        // left is printed whole instead of looping on empty lines. With 74 columns filled, a word
        // of 5 still fits (74 + 1 + 5 = 80) and one of 6 starts a new line.
        if (line.size() > lead.size() && line.size() + 1 + word.size() > kColumns) {
            std::printf("%s\n", line.c_str());
            line = std::string(lead.size(), ' ');
        }
        line += (line.size() > lead.size() ? " " : "") + word;
        // Steps over the space; after the last word this lies past the end of text, which ends the
        // loop.
        at = end + 1;
    }
    std::printf("%s\n", line.c_str());
}

void PrintRow(const StationRound& round) {
    const StationVerdicts& verdicts = round.verdicts;
    // When no block was sent, 1 stands in as the divisor, so the row shows totals instead of a
    // division by zero.
    const double blocks = verdicts.blocksSent > 0 ? verdicts.blocksSent : 1;
    const double hostCpu = CpuSeconds(round.host);
    const double emulatorCpu = CpuSeconds(round.emulators);
    char verified[24];
    std::snprintf(verified, sizeof verified, "%d of %d", verdicts.verified, round.units);
    // For example, 0.5 s of CPU over 2048 blocks prints as 244 us a block, and over a wall time of
    // 5 s as 0.10 cores.
    std::printf("%5d %3d %9s %6.3f %7.2f | %8.0f %5.2f %7.1f | %8.0f %5.2f\n", round.units,
                round.run, verified, round.stationSeconds / round.aloneSeconds,
                round.stationSeconds, hostCpu / blocks * 1e6, hostCpu / round.stationSeconds,
                static_cast<double>(round.host.contextSwitches) / blocks,
                emulatorCpu / blocks * 1e6, emulatorCpu / round.stationSeconds);
    if (verdicts.verified != round.units) {
        PrintWrapped("          not verified: ", Shortfall(verdicts));
    }
    std::fflush(stdout);
}

}  // namespace

bool StationFigures(const DownloadBench& bench, const StationScale& scale) {
    const std::string image = MakeImage(bench, scale.blocks);
    std::printf(
        "# station: kelvane-cli station of %u blocks into N units, verifying; the\n"
        "# units %s.\n"
        "# ratio: its wall time (wall s) over the quicker of two kelvane-cli downloads\n"
        "# into one unit, just before it and just after it. host: the station and its\n"
        "# unit processes (wait4): their CPU a block sent (user+system), that CPU in\n"
        "# cores over the wall time, their context switches a block sent. emulators:\n"
        "# theirs alike, apart from the host.\n",
        scale.blocks,
        scale.oneEmulator ? "all of one qv7730-sim --pace --units N"
                          : "each its own qv7730-sim --pace");
    std::printf("# load average at the start: %s\n", LoadAverage().c_str());
    // The widths follow PrintRow: its first five columns and the bar with its space take 37
    // characters, and the host's three columns take 23 up to the next bar. Change them together.
    std::printf("%37s%-23s|%s\n", "| ", "         host", "   emulators");
    std::printf("%5s %3s %9s %6s %7s | %8s %5s %7s | %8s %5s\n", "units", "run", "verified",
                "ratio", "wall s", "us/block", "cores", "csw/blk", "us/block", "cores");
    std::fflush(stdout);
    // Each run goes through all the sizes before the next begins, so a slow change in the
    // machine's load is spread over the sizes rather than falling on one.
    for (int run = 1; run <= scale.runs; ++run) {
        for (const int units : scale.units) {
            const std::optional<StationRound> round =
                MeasureStation(bench, image, scale.blocks, units, run, scale.oneEmulator);
            if (!round) {
                return false;
            }
            PrintRow(*round);
        }
    }
    std::printf("# load average at the end: %s\n", LoadAverage().c_str());
    std::fflush(stdout);
    return true;
}
