// kv-bench: what the serial link costs on this machine, over pseudo-terminals
// with the real Linux backend. The bench plays the device on the master side.
// Prints "name: value unit" lines.

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/discovery_bytes.h"
#include "link/serial_link.h"
#include "platform/port_list_override.h"
#include "platform/posix/posix_comm_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDiscoveryRuns = 7;
constexpr int kLatencySamples = 200;

// A pseudo-terminal whose slave is the port under test: "pts/N", as discovery names it.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;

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
        name = path + std::strlen("/dev/");
        return true;
    }
    ~Pty() {
        close(slave);
        close(master);
    }
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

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
    PortListOverride api(posix, {pty.name});
    CSerialLink link(api);
    std::vector<double> runs;
    for (int i = 0; i < kDiscoveryRuns; ++i) {
        const auto start = Clock::now();
        const int result = link.FindDevice(BEACON, 4800);
        runs.push_back(Ms(Clock::now() - start));
        link.Close();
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
    std::mt19937 random(7730);
    std::uniform_int_distribution<int> delayMicros(2000, 8000);
    std::vector<double> samples;
    for (int i = 0; i < kLatencySamples; ++i) {
        const auto delay = std::chrono::microseconds(delayMicros(random));
        Clock::time_point sentAt;
        bool sent = false;
        std::thread device([&] {
            std::this_thread::sleep_for(delay);
            const std::uint8_t answer = 0x06;
            sentAt = Clock::now();
            sent = write(pty.master, &answer, 1) == 1;
        });
        std::uint8_t got = 0;
        const bool answered = link.WaitByte(1000, &got);
        const auto returnedAt = Clock::now();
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

}  // namespace

int main() {
    PosixCommApi posix;
    const bool ok = SilentPortDiscovery(posix) && AnswerLatency(posix);
    return ok ? 0 : 1;
}
