// kv-bench: what the serial link costs on this machine, over pseudo-terminals
// with the real Linux backend (the bench plays the device on the master side),
// and what a whole download costs with kelvane-cli against qv7730-sim.
// Prints "name: value unit" lines; "#" lines say what a group of figures measures.

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/download_figures.h"
#include "bench/history_figures.h"
#include "bench/page_figures.h"
#include "bench/station_figures.h"
#include "bench/wake_floor.h"
#include "link/discovery_bytes.h"
#include "link/serial_link.h"
#include "platform/port_list_override.h"
#include "platform/posix/posix_comm_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// Odd, so the median is a run that really happened: Percentile at 0.5 computes 0.5 * 6 + 0.5 =
// 3.5, cut to index 3, the fourth of the seven sorted times.
constexpr int kDiscoveryRuns = 7;
constexpr int kLatencySamples = 200;

// A pseudo-terminal whose slave is the port under test: "pts/N", as discovery names it.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;

    // Descriptors opened before a failure stay in the object and are closed by the destructor, so
    // a caller just returns when this gives false.
    bool Open() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            std::perror("kv-bench: openpty");
            return false;
        }
        char path[64] = {};
        if (ttyname_r(slave, path, sizeof path) != 0) {
            std::perror("kv-bench: ttyname_r");
            return false;
        }
        // Drops the leading "/dev/", so "/dev/pts/5" becomes "pts/5".
        name = path + std::strlen("/dev/");
        return true;
    }
    // The object owns both descriptors and closes them once, so it must not be copied. Holding the
    // slave here for the whole measurement also means the terminal still has an open slave while
    // the link has its own end closed between runs. After a failed openpty both are still -1 and
    // close merely fails.
    ~Pty() {
        close(slave);
        close(master);
    }
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Picks the nearest rank without interpolating, from a copy, so the caller's order stays. For 200
// samples, p = 0.5 gives 0.5 * 199 + 0.5 = index 100, and p = 0.99 gives 197.51, cut to index 197,
// the 198th smallest. The values must not be empty: size() - 1 would wrap around to a huge number.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

void Print(const char* name, double value, const char* unit) {
    std::printf("%s: %.3f %s\n", name, value, unit);
}

// FindDevice over one port on which nothing answers: two opens and a 100 ms
// wait made of 60 ms reads.
bool SilentPortDiscovery(CommApi& posix) {
    Pty pty;
    if (!pty.Open()) {
        return false;
    }
    // The port list is replaced by this one name, which keeps the machine's real ports out of the
    // search and its time.
    PortListOverride api(posix, {pty.name});
    CSerialLink link(api);
    std::vector<double> runs;
    for (int i = 0; i < kDiscoveryRuns; ++i) {
        const auto start = Clock::now();
        const int result = link.FindDevice(BEACON, 4800);
        // The time is taken before Close, so closing the port is not part of the figure.
        runs.push_back(Ms(Clock::now() - start));
        link.Close();
        // Finding nothing is the expected result here. Any other result means the run did not
        // measure silence, so no figures are printed.
        if (result != SL_UNAVAILABLE) {
            std::fprintf(stderr, "kv-bench: discovery on a silent %s gave %d, not %d\n",
                         pty.name.c_str(), result, SL_UNAVAILABLE);
            return false;
        }
    }
    Print("discovery_silent_port_median", Percentile(runs, 0.5), "ms");
    Print("discovery_silent_port_min", *std::min_element(runs.begin(), runs.end()), "ms");
    Print("discovery_silent_port_max", *std::max_element(runs.begin(), runs.end()), "ms");
    return true;
}

// From the device writing a one-byte answer to WaitByte returning it. The
// answer comes a few milliseconds into the wait, so the link is blocked in a
// read when it arrives, as it is when the device answers a command.
bool AnswerLatency(CommApi& posix) {
    Pty pty;
    if (!pty.Open()) {
        return false;
    }
    CSerialLink link(posix);
    if (link.Open(pty.name.c_str(), 115200) != SL_OK || link.m_hComm == kInvalidCommHandle) {
        std::fprintf(stderr, "kv-bench: cannot open %s: %s\n", pty.name.c_str(),
                     posix.LastErrorText().c_str());
        return false;
    }
    // A fixed seed repeats the same delays from one bench run to the next with the same standard
    // library, while the delays still vary within a run from 2 to 8 ms.
    std::mt19937 random(7730);
    std::uniform_int_distribution<int> delayMicros(2000, 8000);
    std::vector<double> samples;
    for (int i = 0; i < kLatencySamples; ++i) {
        const auto delay = std::chrono::microseconds(delayMicros(random));
        // The device thread writes sentAt and sent, and this thread reads them after join, which
        // orders the accesses; that is why neither needs to be atomic.
        Clock::time_point sentAt;
        bool sent = false;
        std::thread device([&] {
            std::this_thread::sleep_for(delay);
            const std::uint8_t answer = 0x06;
            // Read just before the write, so the latency includes the write call itself but not
            // the thread's start or its sleep.
            sentAt = Clock::now();
            sent = write(pty.master, &answer, 1) == 1;
        });
        std::uint8_t got = 0;
        const bool answered = link.WaitByte(1000, &got);
        // Taken before join, or the end of the device thread would be counted as latency.
        const auto returnedAt = Clock::now();
        // Joined whether or not an answer came: destroying a thread that is still joinable ends
        // the program, and the thread refers to locals of this loop pass.
        device.join();
        if (!sent || !answered) {
            std::fprintf(stderr, "kv-bench: answer %d of %d did not come through %s\n", i + 1,
                         kLatencySamples, pty.name.c_str());
            return false;
        }
        samples.push_back(Ms(returnedAt - sentAt));
    }
    link.Close();
    Print("wait_byte_latency_median", Percentile(samples, 0.5), "ms");
    Print("wait_byte_latency_p99", Percentile(samples, 0.99), "ms");
    return true;
}

constexpr const char* kUsage =
    "usage: kv-bench [--quick] [--cli PATH] [--emulator PATH] [--units N,N...]\n"
    "                [--blocks N] [--runs N] [--one-emulator] [--help] [--version]\n"
    "                [link] [ratio] [cpu] [memory] [station] [history] [page]\n"
    "  link     discovery of a silent port and WaitByte's latency, over a pty\n"
    "  ratio    downloads of 64 KiB and 1 MiB against the paced emulator, plain and\n"
    "           behind a USB adapter's 16 ms and 1 ms latency timer, against the line\n"
    "  cpu      kelvane-cli's CPU time per block, against the unpaced emulator and\n"
    "           the paced one, and a download's CPU time besides its blocks; and the\n"
    "           floor: the same system calls a paced block makes, with nothing else\n"
    "  memory   kelvane-cli's peak memory, downloading 64 KiB and 16 MiB\n"
    "  station  kelvane-cli station into 1, 8, 16, 32 and 64 paced emulators: each\n"
    "           unit's verdict, the time against one unit's download, the host's CPU\n"
    "           and context switches a block, and the emulators' CPU apart\n"
    "  history  kelvane-cli history over 100,000 and 1,000,000 records: time, memory\n"
    "  page     station --serve of 8 paced units with no client, ten pages open and\n"
    "           hostile clients: the downloads' time against none, the server's CPU\n"
    "  (none named: all of them)\n"
    "  --quick  1 MiB paced and 16 MiB downloads left out, one run per CPU figure,\n"
    "           stations of 1, 8 and 16 units, histories of 10,000 and 100,000, one\n"
    "           round of pages\n"
    "  --units N,N...  the station's sizes, in this order (default 1,8,16,32,64)\n"
    "  --blocks N      the station's image in blocks of 256 bytes (default 256)\n"
    "  --runs N        rounds over every station size (default 1)\n"
    "  --one-emulator  a station's units all from one qv7730-sim --units N, not one\n"
    "                  emulator process a unit\n"
    "  --cli, --emulator  the programs to measure (default: those built beside it)\n";

// A folder of its own for the images and traces, removed at the end unless
// something failed: then its files say what.
struct WorkDir {
    // Stays empty when the folder could not be made. main checks that before it starts any
    // measurement, and the destructor then removes nothing.
    std::string path;
    bool keep = false;
    WorkDir() {
        // mkdtemp writes the folder's real name over the six X characters, so it needs a writable
        // string of our own rather than a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~WorkDir() {
        if (!path.empty() && !keep) {
            // With an error code remove_all reports a failed deletion there instead of throwing
            // out of a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

// "1,8,16": whole numbers from 1 to `most`, nothing else.
std::optional<std::vector<int>> ParseCounts(std::string_view text, int most) {
    std::vector<int> counts;
    while (true) {
        // Without a comma this is npos, and substr then takes the whole rest as the last item.
        // "1,8,16" yields 1 and 8 by their commas, then 16, and returns.
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // The end check refuses "8x", where from_chars stops at the x, and the error check refuses
        // numbers too big for an int. A trailing comma, as in "1,8,", leaves an empty item and is
        // refused too.
        if (item.empty() || error != std::errc{} || end != item.data() + item.size() || value < 1 ||
            value > most) {
            return std::nullopt;
        }
        counts.push_back(value);
        if (comma == std::string_view::npos) {
            return counts;
        }
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

// Parses the arguments, then runs the wanted groups in a fixed order, whatever order they were
// named in. Returns 0 when all of them succeeded, 1 when one failed or the work folder could not
// be made, and 2 for bad arguments.
int main(int argc, char** argv) {
    DownloadBench bench{KV_BENCH_CLI, KV_BENCH_EMULATOR, {}, false};
    const std::set<std::string_view> groups{"link",    "ratio",   "cpu", "memory",
                                            "station", "history", "page"};
    // Holds views into argv, which lasts as long as main does. Naming a group twice still runs it
    // once.
    std::set<std::string_view> chosen;
    StationScale scale;
    // Lets --quick and --units come in either order: the short list of sizes is put in after the
    // loop, and only when the user gave none.
    bool unitsChosen = false;
    // Beyond these a station would not fit one machine's pseudo-terminals and
    // processes, or an image one download.
    constexpr int kMostUnits = 512;
    constexpr int kMostBlocks = 65535;
    constexpr int kMostRuns = 100;
    // An option that needs a value but stands last fails its i + 1 < argc test and falls through
    // to the unknown-argument message.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::printf("%s", kUsage);
            return 0;
        }
        if (arg == "--version") {
            std::printf("kv-bench %s\n", KELVANE_VERSION);
            return 0;
        }
        if (arg == "--quick") {
            bench.quick = true;
        } else if (arg == "--one-emulator") {
            scale.oneEmulator = true;
        } else if ((arg == "--cli" || arg == "--emulator") && i + 1 < argc) {
            (arg == "--cli" ? bench.cli : bench.emulator) = argv[++i];
        } else if ((arg == "--units" || arg == "--blocks" || arg == "--runs") && i + 1 < argc) {
            const int most = arg == "--units"    ? kMostUnits
                             : arg == "--blocks" ? kMostBlocks
                                                 : kMostRuns;
            const std::optional<std::vector<int>> counts = ParseCounts(argv[++i], most);
            // ParseCounts accepts a list for any of the three options, so the single count for
            // --blocks and --runs is enforced here.
            if (!counts || (arg != "--units" && counts->size() != 1)) {
                // The index has already moved on to the value, so argv[i - 1] is the option's name
                // and argv[i] is what was given for it.
                std::fprintf(stderr, "kv-bench: %s takes %s from 1 to %d, not '%s'\n%s",
                             argv[i - 1], arg == "--units" ? "counts" : "a count", most, argv[i],
                             kUsage);
                return 2;
            }
            if (arg == "--units") {
                scale.units = *counts;
                unitsChosen = true;
            } else if (arg == "--blocks") {
                scale.blocks = static_cast<std::uint32_t>(counts->front());
            } else {
                scale.runs = counts->front();
            }
        } else if (groups.count(arg) != 0) {
            chosen.insert(arg);
        } else {
            std::fprintf(stderr, "kv-bench: unknown argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (bench.quick && !unitsChosen) {
        scale.units = {1, 8, 16};
    }
    const auto wanted = [&](std::string_view group) {
        return chosen.empty() || chosen.count(group) != 0;
    };
    // Made after the arguments are parsed, so --help, --version and a usage error leave no folder
    // behind.
    WorkDir work;
    if (work.path.empty()) {
        std::perror("kv-bench: mkdtemp");
        return 1;
    }
    bench.workDir = work.path;
    PosixCommApi posix;
    // From here each group runs only while ok still holds: the first failure skips the groups
    // after it, and the figures printed so far stand.
    bool ok = !wanted("link") || (SilentPortDiscovery(posix) && AnswerLatency(posix));
    ok = ok && (!wanted("ratio") || DownloadRatios(bench));
    ok = ok && (!wanted("cpu") || (CpuPerBlock(bench) && WakeFloor()));
    ok = ok && (!wanted("memory") || PeakMemory(bench));
    ok = ok && (!wanted("station") || StationFigures(bench, scale));
    ok = ok && (!wanted("history") || HistoryFigures(bench));
    PageScale pages;
    // The full run keeps the default number of rounds from PageScale.
    pages.rounds = bench.quick ? 1 : pages.rounds;
    ok = ok && (!wanted("page") || PageFigures(bench, pages));
    // Must be set before main returns, since the destructor of work then decides whether the
    // images and traces are removed.
    work.keep = !ok;
    return ok ? 0 : 1;
}
