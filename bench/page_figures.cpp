/*
 * Measures how much a served station's downloads slow down when clients connect to its web page.
 * For each round the station is run three times against a fresh paced emulator: alone, with ten
 * threads acting as browsers, and with idle and stalled connections. Helper threads share atomics
 * with the thread that runs the station: one samples the server thread's CPU time from /proc, the
 * others add up the bytes they read, and a stop flag ends them once the station has exited.
 * Download times are then read from the history file, and the run without clients is the divisor
 * for the other two in its round.
 */
#include "bench/page_figures.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/station_verdicts.h"

namespace {

using Clock = std::chrono::steady_clock;

// The numeric value goes into the names of a run's files, so two kinds of client must not share
// one.
enum class Clients { none, tenPages, hostile };

const char* ClientsName(Clients clients) {
    switch (clients) {
        case Clients::none:
            return "none";
        case Clients::tenPages:
            return "ten pages";
        case Clients::hostile:
            return "hostile";
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new one is not handled.
    return "";
}

constexpr int kPages = 10;
constexpr int kIdleConnections = 100;

// A port nobody listens on now, for the station to bind.
int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port in address is still 0, so the kernel picks a free one and getsockname reads it
    // back. If either call fails the function returns 0.
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    // Closed without ever listening, which frees the number for the station to bind.
    close(probe);
    return port;
}

// A connection to the station's server, tried until it listens or `until`;
// -1 when it never did. `receiveBuffer` > 0 makes the socket's buffer that small.
int Connect(int port, Clock::time_point until, int receiveBuffer = 0) {
    while (Clock::now() < until) {
        // A new socket for every try, because the state of a socket after a failed connect is not
        // specified.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            // Set before connect, since the receive window is negotiated from the buffer size
            // while the connection is being made.
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// With close set, the server is asked to end the connection after its reply, which is how Drain
// learns that a file is complete. The live stream is requested without it.
bool SendRequest(int fd, const std::string& path, int port, bool close) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                (close ? "Connection: close\r\n" : "") + "\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into a failed send; otherwise SIGPIPE
    // would end the whole bench. A partial send counts as failure too.
    return send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(request.size());
}

// Reads until the server closes or `stop`; the bytes read.
std::size_t Drain(int fd, const std::atomic<bool>& stop) {
    std::size_t bytes = 0;
    char buffer[4096];
    while (!stop) {
        pollfd ready{fd, POLLIN, 0};
        // The 50 ms limit bounds how long a quiet connection can delay noticing stop.
        if (poll(&ready, 1, 50) <= 0) {
            continue;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // 0 is the server's close and a negative value an error; both end the reading, and the
        // bytes counted so far are returned.
        if (got <= 0) {
            break;
        }
        bytes += static_cast<std::size_t>(got);
    }
    return bytes;
}

// One page as a browser holds it: the page and its files once, then the
// live stream, read as it comes until the station ends.
void OpenPage(int port, const std::atomic<bool>& stop, std::atomic<std::size_t>& bytes) {
    // One deadline shared by all four connections, not ten seconds for each.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    for (const char* path : {"/", "/station.css", "/station.js"}) {
        const int fd = Connect(port, until);
        if (fd >= 0 && SendRequest(fd, path, port, true)) {
            // Counts raw bytes from the socket, HTTP headers included. The counter is shared by
            // all the page threads, hence atomic.
            bytes += Drain(fd, stop);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    const int stream = Connect(port, until);
    if (stream >= 0 && SendRequest(stream, "/events", port, false)) {
        bytes += Drain(stream, stop);
    }
    if (stream >= 0) {
        close(stream);
    }
}

// The CPU time of the station's server thread ("kv-web"), in seconds; 0 when
// it has none (yet).
double ServerThreadSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // Fails once the process is gone, and the caller reads the resulting 0 as no new sample.
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) {
        return 0;
    }
    double seconds = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string task = tasks + "/" + entry->d_name;
        std::string name;
        std::ifstream(task + "/comm") >> name;
        if (name != "kv-web") {
            continue;
        }
        double nanoseconds = 0;
        // The first number in schedstat is the thread's time on a CPU in nanoseconds, so 1500000
        // becomes 0.0015 s. If the thread ends before the read, the value stays 0.
        std::ifstream(task + "/schedstat") >> nanoseconds;
        seconds = nanoseconds / 1e9;
    }
    closedir(folder);
    return seconds;
}

struct PageRound {
    Clients clients = Clients::none;
    int round = 0;
    double wallSeconds = 0;
    double serverSeconds = 0;
    std::size_t pageBytes = 0;
    StationVerdicts verdicts;
    // downloadSeconds is the sum over the units, so 8 ended units with 40 s in all give a mean of
    // 5 s. With no unit ended it gives 0 instead of dividing by zero.
    double MeanDownload() const {
        return verdicts.ended > 0 ? verdicts.downloadSeconds / verdicts.ended : 0;
    }
};

// Runs one station to its end with one kind of client and collects its figures. Empty when the
// emulator lacks units, the station fails or its history is incomplete; the message is printed
// here, so callers just stop.
std::optional<PageRound> MeasureRound(const DownloadBench& bench, const std::string& image,
                                      const PageScale& scale, Clients clients, int round) {
    PageRound result;
    result.clients = clients;
    result.round = round;
    EmulatorChild emulator(bench.emulator, {"--pace", "--units", std::to_string(scale.units)},
                           static_cast<std::size_t>(scale.units));
    if (emulator.Ports().size() != static_cast<std::size_t>(scale.units)) {
        std::fprintf(stderr, "kv-bench: %s did not start %d units\n", bench.emulator.c_str(),
                     scale.units);
        return std::nullopt;
    }
    const int port = FreePort();
    // Gives each run files of its own: ten pages in round 2 makes "1-2", so its history is
    // page-1-2.jsonl and no run reads another's results.
    const std::string tag = std::to_string(static_cast<int>(clients)) + "-" + std::to_string(round);
    const std::string history = bench.workDir + "/page-" + tag + ".jsonl";
    const std::string output = bench.workDir + "/page-" + tag + ".txt";
    std::vector<std::string> argv{bench.cli};
    for (const std::string& unit : emulator.Ports()) {
        argv.insert(argv.end(), {"--port", unit});
    }
    argv.insert(argv.end(), {"station", "--history", history, "--serve",
                             "127.0.0.1:" + std::to_string(port), image});

    std::atomic<bool> stop{false};
    // Stays -1 until the station has been started, and the sampling thread skips its work until
    // then.
    std::atomic<pid_t> station{-1};
    std::atomic<std::size_t> bytes{0};
    std::vector<std::thread> threads;
    std::vector<int> held;
    std::atomic<double> serverSeconds{0};
    // A thread's entry in /proc vanishes when the thread ends, so its CPU time cannot be read
    // after the station has exited. This thread samples it every 20 ms and keeps the last value
    // above 0; what the server uses after the last sample is not counted.
    threads.emplace_back([&] {
        while (!stop) {
            if (const pid_t pid = station; pid > 0) {
                if (const double seconds = ServerThreadSeconds(pid); seconds > 0) {
                    serverSeconds = seconds;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    if (clients == Clients::tenPages) {
        for (int i = 0; i < kPages; ++i) {
            // Started before the station is, which works because Connect keeps trying until the
            // server listens. The references captured stay valid, as these threads are joined
            // before the function returns.
            threads.emplace_back([&] { OpenPage(port, stop, bytes); });
        }
    }
    const auto start = Clock::now();
    ChildUsage usage;
    const std::optional<ChildUsage> ended = RunToEnd(argv, output, [&](pid_t pid) {
        station = pid;
        if (clients != Clients::hostile) {
            return;
        }
        const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < kIdleConnections; ++i) {
            // A failed connection is stored as -1 and skipped when the sockets are closed. No
            // request is sent on these.
            held.push_back(Connect(port, until));
        }
        // A stream whose reader never reads: the server's writes fill its buffer.
        const int stalled = Connect(port, until, 1024);
        SendRequest(stalled, "/events", port, false);
        // Kept open until the station has ended, so the stalled stream burdens the server for as
        // long as it runs.
        held.push_back(stalled);
    });
    // Taken before the helper threads are stopped, so waiting for them does not lengthen the
    // station's time.
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Must come before the joins: the sampling thread loops until it sees this.
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const int fd : held) {
        if (fd >= 0) {
            close(fd);
        }
    }
    // An exit status of 1 is let through, as units that did not verify are shown in the table.
    if (!ended || (ended->exitStatus != 0 && ended->exitStatus != 1)) {
        std::fprintf(stderr, "kv-bench: the served station ended with %d; see %s\n",
                     ended ? ended->exitStatus : -1, output.c_str());
        return std::nullopt;
    }
    result.serverSeconds = serverSeconds;
    result.pageBytes = bytes;
    std::ifstream historyFile(history);
    result.verdicts = ReadStationVerdicts(historyFile, scale.blocks);
    // A mean over fewer units would not be comparable with the other runs of the round, so a
    // missing end discards the whole run.
    if (result.verdicts.ended != scale.units) {
        std::fprintf(stderr, "kv-bench: %s has %d units' ends, not %d\n", history.c_str(),
                     result.verdicts.ended, scale.units);
        return std::nullopt;
    }
    return result;
}

// For an even count this takes the upper of the two middle values: four values give index 2, the
// third smallest. An empty list gives 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

bool PageFigures(const DownloadBench& bench, const PageScale& scale) {
    const std::string image = MakeImage(bench, scale.blocks);
    std::printf(
        "# page: kelvane-cli station --serve of %u blocks into %d units of one\n"
        "# qv7730-sim --pace, with no client, ten pages open (the page, its files\n"
        "# and its live stream each), and hostile clients (%d idle connections and\n"
        "# a stream never read), in turn in each round. download s: a unit's\n"
        "# download, the mean from the history; ratio: over the round's with no\n"
        "# client. server ms: the CPU time of the station's server thread.\n",
        scale.blocks, scale.units, kIdleConnections);
    std::printf("%-9s %5s %9s %7s %10s %6s %9s %8s\n", "clients", "round", "verified", "wall s",
                "download s", "ratio", "server ms", "pages kB");
    std::fflush(stdout);
    std::vector<double> pageRatios;
    std::vector<double> hostileRatios;
    std::vector<double> serverMs;
    for (int round = 1; round <= scale.rounds; ++round) {
        double alone = 0;
        // The run without clients has to come first, because the other two are divided by its mean
        // download. alone is reset in each round, so a ratio compares runs made close together in
        // time.
        for (const Clients clients : {Clients::none, Clients::tenPages, Clients::hostile}) {
            const std::optional<PageRound> measured =
                MeasureRound(bench, image, scale, clients, round);
            if (!measured) {
                return false;
            }
            if (clients == Clients::none) {
                alone = measured->MeanDownload();
            }
            // With 5.0 s alone and 5.1 s under ten pages this is 1.020; the run without clients
            // gets 1 against itself.
            const double ratio = alone > 0 ? measured->MeanDownload() / alone : 0;
            if (clients == Clients::tenPages) {
                pageRatios.push_back(ratio);
                serverMs.push_back(measured->serverSeconds * 1e3);
            } else if (clients == Clients::hostile) {
                hostileRatios.push_back(ratio);
            }
            char verified[24];
            std::snprintf(verified, sizeof verified, "%d of %d", measured->verdicts.verified,
                          scale.units);
            std::printf("%-9s %5d %9s %7.2f %10.3f %6.3f %9.1f %8.1f\n", ClientsName(clients),
                        round, verified, measured->wallSeconds, measured->MeanDownload(), ratio,
                        measured->serverSeconds * 1e3,
                        static_cast<double>(measured->pageBytes) / 1e3);
            // Flushed after each row, so progress shows even when the output goes to a pipe or a
            // file.
            std::fflush(stdout);
        }
    }
    // The medians are taken over rounds, so with a single round they are simply that round's
    // values.
    std::printf("page_ten_pages_download_ratio_median: %.3f\n", Median(pageRatios));
    std::printf("page_hostile_download_ratio_median: %.3f\n", Median(hostileRatios));
    std::printf("page_server_cpu_ten_pages_median: %.1f ms for %d units of %u blocks\n",
                Median(serverMs), scale.units, scale.blocks);
    std::fflush(stdout);
    return true;
}
