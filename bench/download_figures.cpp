#include "bench/download_figures.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include "bench/block_phase.h"
#include "bench/child_process.h"

namespace {

constexpr std::uint32_t kBlockSize = 256;
// One block on the wire at 115200 baud 8N1: the index (2), its ACK (1), the
// block and its checksum (257) and their ACK (1), 86.8 us a character.
constexpr double kWireMsPerBlock = 261 * 10 * 1000.0 / 115200;
constexpr std::uint32_t kBlocks64KiB = 64 * 1024 / kBlockSize;
constexpr std::uint32_t kBlocks1MiB = 1024 * 1024 / kBlockSize;
// The largest image a download takes: one block short of 16 MiB.
constexpr std::uint32_t kBlocks16MiB = 65535;
constexpr int kCpuRuns = 3;
constexpr int kPacedCpuRuns = 5;
// The smaller of the two paced downloads whose difference is a paced block's cost.
constexpr std::uint32_t kBlocksPacedSmall = 16;

// One download of `blocks` into a fresh emulator started with `emulatorArgs`.
std::optional<ChildUsage> Download(const DownloadBench& bench, std::uint32_t blocks,
                                   const std::vector<std::string>& emulatorArgs,
                                   const std::string& tracePath = {}) {
    const std::string image = MakeImage(bench, blocks);
    EmulatorChild emulator(bench.emulator, emulatorArgs);
    if (emulator.Port().empty()) {
        std::fprintf(stderr, "kv-bench: %s did not start\n", bench.emulator.c_str());
        return std::nullopt;
    }
    std::vector<std::string> argv{bench.cli, "--port", emulator.Port()};
    if (!tracePath.empty()) {
        argv.insert(argv.end(), {"--trace", tracePath});
    }
    // Measurements are nobody's history.
    argv.insert(argv.end(), {"download", "--json", "--no-verify", "--history", "", image});
    const std::string output = bench.workDir + "/download.json";
    const std::optional<ChildUsage> usage = RunToEnd(argv, output);
    if (!usage || usage->exitStatus != 0) {
        std::fprintf(stderr, "kv-bench: the download of %u blocks failed; see %s\n", blocks,
                     output.c_str());
        return std::nullopt;
    }
    return usage;
}

bool Ratio(const DownloadBench& bench, const char* size, std::uint32_t blocks, const char* variant,
           const std::vector<std::string>& emulatorArgs) {
    const std::string tracePath = bench.workDir + "/trace.txt";
    if (!Download(bench, blocks, emulatorArgs, tracePath)) {
        return false;
    }
    std::ifstream trace(tracePath);
    const std::optional<BlockPhase> phase = ReadBlockPhase(trace);
    if (!phase || phase->blocksWritten != blocks) {
        std::fprintf(stderr, "kv-bench: %s holds no clean download of %u blocks\n",
                     tracePath.c_str(), blocks);
        return false;
    }
    const double ms = phase->endAckMs - phase->firstIndexMs;
    std::printf("download_ratio_%s_%s: %.3f (%.0f ms for %u blocks, %.2f ms a block)\n", size,
                variant, ms / (blocks * kWireMsPerBlock), ms, blocks, ms / blocks);
    std::fflush(stdout);
    return true;
}

// The least CPU time of a few downloads of `blocks`: the others lost time to
// whatever else the machine was doing.
std::optional<ChildUsage> LeastCpu(const DownloadBench& bench, std::uint32_t blocks, int runs,
                                   const std::vector<std::string>& emulatorArgs) {
    std::optional<ChildUsage> least;
    for (int i = 0; i < runs; ++i) {
        const std::optional<ChildUsage> usage = Download(bench, blocks, emulatorArgs);
        if (!usage) {
            return std::nullopt;
        }
        if (!least ||
            usage->userSeconds + usage->systemSeconds < least->userSeconds + least->systemSeconds) {
            least = usage;
        }
    }
    return least;
}

}  // namespace

// Written a block at a time: the bench's own peak memory is a floor of the
// children's (see PeakMemory).
std::string MakeImage(const DownloadBench& bench, std::uint32_t blocks) {
    const std::string path = bench.workDir + "/image-" + std::to_string(blocks) + ".bin";
    if (std::ifstream(path).good()) {
        return path;
    }
    std::ofstream image(path, std::ios::binary);
    char block[kBlockSize];
    std::size_t offset = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        for (char& byte : block) {
            byte = static_cast<char>(offset++ * 7 + 1);
        }
        if (i + 1 == blocks) {
            const char trailer[] = {0x67, 0x00, 'A', 'C', 'F', 'W'};
            std::copy(std::begin(trailer), std::end(trailer), std::end(block) - 6);
        }
        image.write(block, sizeof block);
    }
    return path;
}

bool DownloadRatios(const DownloadBench& bench) {
    std::printf(
        "# download_ratio: from the first block index written to the device's ACK of \"END\" "
        "read (kelvane-cli --trace), over blocks x %.2f ms, against qv7730-sim --pace\n",
        kWireMsPerBlock);
    struct Variant {
        const char* name;
        std::vector<std::string> args;
    };
    const Variant variants[] = {
        {"plain", {"--pace"}},
        {"usb16", {"--pace", "--usb-latency", "16"}},
        {"usb1", {"--pace", "--usb-latency", "1"}},
    };
    for (const Variant& variant : variants) {
        if (!Ratio(bench, "64k", kBlocks64KiB, variant.name, variant.args)) {
            return false;
        }
    }
    if (bench.quick) {
        return true;
    }
    for (const Variant& variant : variants) {
        if (!Ratio(bench, "1m", kBlocks1MiB, variant.name, variant.args)) {
            return false;
        }
    }
    return true;
}

// CPU time a block of the larger download costs beyond the smaller one, and
// what the smaller one costs besides its blocks (start, link-ups, records).
bool PrintCpuPerBlock(const DownloadBench& bench, const char* name, const char* what,
                      std::uint32_t smallBlocks, std::uint32_t largeBlocks,
                      const std::vector<std::string>& emulatorArgs, int runs) {
    const std::optional<ChildUsage> small = LeastCpu(bench, smallBlocks, runs, emulatorArgs);
    const std::optional<ChildUsage> large =
        small ? LeastCpu(bench, largeBlocks, runs, emulatorArgs) : small;
    if (!large) {
        return false;
    }
    const double blocks = largeBlocks - smallBlocks;
    const double user = (large->userSeconds - small->userSeconds) / blocks * 1e6;
    const double system = (large->systemSeconds - small->systemSeconds) / blocks * 1e6;
    const double fixedMs =
        (small->userSeconds + small->systemSeconds) * 1e3 - (user + system) * smallBlocks / 1e3;
    std::printf(
        "# %s: kelvane-cli's CPU time (wait4) of a download of %u blocks less one of %u, over "
        "the %.0f blocks between, %s; least of %d runs each. fixed: the rest of the smaller "
        "download's CPU time (start, link-ups, version queries, the record)\n",
        name, largeBlocks, smallBlocks, blocks, what, runs);
    std::printf("%s_user: %.1f us\n", name, user);
    std::printf("%s_system: %.1f us\n", name, system);
    std::printf("%s_total: %.1f us\n", name, user + system);
    std::printf("%s_fixed: %.1f ms\n", name, fixedMs);
    std::fflush(stdout);
    return true;
}

bool CpuPerBlock(const DownloadBench& bench) {
    // A paced download sleeps between answers, and this machine's wake-ups cost
    // more when it is busy: more runs, for a least that is the machine at rest.
    return PrintCpuPerBlock(bench, "cpu_per_block", "against qv7730-sim unpaced", kBlocks64KiB,
                            kBlocks1MiB, {}, bench.quick ? 1 : kCpuRuns) &&
           PrintCpuPerBlock(bench, "cpu_per_paced_block",
                            "against qv7730-sim --pace, at the line's real rate", kBlocksPacedSmall,
                            kBlocks64KiB, {"--pace"}, bench.quick ? 1 : kPacedCpuRuns);
}

bool PeakMemory(const DownloadBench& bench) {
    // A child started with posix_spawn runs on this process's memory until it
    // executes the program, and the kernel counts that memory's peak as the
    // child's: the bench's own peak is a floor of these figures.
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    std::printf(
        "# peak_rss: kelvane-cli's peak resident memory (wait4) during a download; the bench's "
        "own, a floor of these figures: %ld KiB\n",
        own.ru_maxrss);
    const std::optional<ChildUsage> small = Download(bench, kBlocks64KiB, {});
    if (!small) {
        return false;
    }
    std::printf("peak_rss_64k: %ld KiB\n", small->peakRssKiB);
    const std::uint32_t largeBlocks = bench.quick ? kBlocks1MiB : kBlocks16MiB;
    const std::optional<ChildUsage> large = Download(bench, largeBlocks, {});
    if (!large) {
        return false;
    }
    std::printf("peak_rss_%s: %ld KiB (%u blocks)\n", bench.quick ? "1m" : "16m", large->peakRssKiB,
                largeBlocks);
    std::fflush(stdout);
    return true;
}
