// qv7730-sim: the device model on a pseudo-terminal, in real time, so that the
// updater can be tried against it through real termios calls.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "firmware/image_layout.h"
#include "firmware/version.h"
#include "sim/adapter_latency.h"
#include "sim/device_model.h"
#include "sim/image_digest.h"
#include "sim/noisy_line.h"
#include "tools/emulator_options.h"
#include "tools/pty_line.h"
#include "tools/received_log.h"
#include "tools/test_image.h"

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int) {
    g_stopRequested = 1;
}

// What a receiver at another speed than the sender's makes of a byte: a
// framing error, which the serial driver hands on as 0.
constexpr std::uint8_t kGarbled = 0x00;
// A change of line speed raises no event on the master, so the loop looks at
// the speed at least this often; bytes that are due wake it on time anyway.
constexpr SimMicros kSpeedCheckMicros = 5'000;
// How long a unit stays after its download for a host that does not read its version.
constexpr SimMicros kSwapGraceMicros = 1'000'000;
// A host that has been silent this long may have gone away without clearing
// its mark on the line; the check reads /proc, so it is not made more often.
constexpr SimMicros kAbandonCheckMicros = 1'000'000;
// The loop running later than this was the machine's doing (another process
// had the core): the kernel's timer slack and a turn of the loop are far below it.
constexpr SimMicros kLateMicros = 2'000;

// After each download that reached "END", one line on standard output says
// what the device now holds, so that a test can compare it with the image the
// host meant to send: "holds 64 blocks, version 1.03, crc32 1a2b3c4d".
void ReportHeldImage(const std::string& label, const DeviceModel& model) {
    const std::vector<std::uint8_t>& image = model.ReceivedImage();
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32(image)));
    std::cout << label << "holds " << image.size() / kImageBlockSize << " blocks, version "
              << VersionText(model.ReportedVersion()) << ", crc32 " << crc << std::endl;
}

// What a unit swap does to the device: the model starts over as it was made.
using NewUnit = std::function<void()>;

class Emulator {
  public:
    // `label` starts every line it prints after the first lines: empty for
    // the only device of a process, "pts/3: " for one of many.
    Emulator(PtyLine& line, SimPeer& device, const DeviceModel& model, bool pace,
             std::optional<std::uint32_t> swapAfterSeconds, NewUnit newUnit, std::string label)
        : m_line(line),
          m_device(device),
          m_model(model),
          m_pace(pace),
          m_swapAfterSeconds(swapAfterSeconds),
          m_newUnit(std::move(newUnit)),
          m_label(std::move(label)),
          m_start(std::chrono::steady_clock::now()) {}

    // Runs until a stop signal (0) or until the terminal fails (1).
    int Run(const sigset_t& waitMask) {
        Start();
        while (g_stopRequested == 0) {
            if (!Turn()) {
                return 1;
            }
            Wait(waitMask);
        }
        PrintSummary();
        return 0;
    }

    void Start() {
        m_runBy = RealNow() + kLateMicros;
        m_speed = m_line.LineSpeed();
        m_device.OnHostLineSpeed(m_speed, Now());
    }

    // What the host wrote taken in, what is due written out; false when the
    // terminal failed.
    bool Turn() {
        const SimMicros now = Now();
        CheckSpeed(now);
        if (m_awayUntil) {
            return StayAway(now);
        }
        if (!(m_pace ? TakeInputPaced(now) : TakeInput())) {
            std::cerr << "qv7730-sim: reading /dev/" << m_line.Name()
                      << " failed: " << std::strerror(errno) << "\n";
            return false;
        }
        WriteDue(Now());
        ReleaseAbandonedMark();
        if (m_model.CompletedDownloads() != m_reportedDownloads) {
            m_reportedDownloads = m_model.CompletedDownloads();
            ReportHeldImage(m_label, m_model);
            if (m_swapAfterSeconds) {
                m_swapFrom = SwapFrom{Now(), m_model.CompletedExchanges()};
            }
        }
        if (m_swapFrom && SwapDue(Now())) {
            m_swapFrom.reset();
            m_awayUntil = Now() + SimMicros{*m_swapAfterSeconds} * 1'000'000;
            std::cout << m_label << "unit away for " << *m_swapAfterSeconds << " s" << std::endl;
        }
        return true;
    }

    // How long it may sleep before its next turn unless the host writes,
    // from now; it expects to run again by then.
    SimMicros PlanWait() {
        const SimMicros now = Now();
        SimMicros wake = now + kSpeedCheckMicros;
        if (m_awayUntil) {
            wake = std::min(wake, std::max(now, *m_awayUntil));
        } else if (const std::optional<SimMicros> due = m_device.NextByteTime(now)) {
            wake = std::min(wake, *due);
        }
        if (!m_inFlight.empty()) {
            wake = std::min(wake, m_inFlight.back().arrives);
        }
        const SimMicros wait = wake > now ? wake - now : 0;
        m_runBy = RealNow() + wait + kLateMicros;
        return wait;
    }

    // Takes a late wake as a hold-up of the machine's.
    void Woken() { Now(); }

    // The other devices' turns in this process, just before its own, are the
    // emulator's work, not a hold-up of this device.
    void AfterOthersTurns() { m_runBy = std::max(m_runBy, RealNow() + kLateMicros); }

    int MasterFd() const { return m_line.MasterFd(); }

    // One line on standard error at the end: how the device fared and how
    // late the emulator was, so that a failed exchange on a busy machine tells
    // which side missed its window.
    void PrintSummary() const {
        char longest[32];
        std::snprintf(longest, sizeof longest, "%.1f",
                      static_cast<double>(m_longestHoldUp) / 1000.0);
        std::cerr << "qv7730-sim: " << m_label << m_earlierExchanges + m_model.CompletedExchanges()
                  << " exchanges completed, " << m_earlierSilentHostEnds + m_model.SilentHostEnds()
                  << " ended by the host's silence; held up " << m_holdUps << " times (more than "
                  << kLateMicros / 1000 << " ms late), the longest " << longest << " ms"
                  << std::endl;
    }

  private:
    struct InFlight {
        std::uint8_t value;
        std::uint32_t baud;
        SimMicros arrives;  // when its last bit is in, at the line's rate
    };

    SimMicros RealNow() const {
        return static_cast<SimMicros>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - m_start)
                                          .count());
    }

    // The device's clock: the real one, less the time the emulator itself was
    // held up. A busy machine that keeps the emulator from running must not
    // look to the device like a host gone silent (which ends the exchange)
    // while the host's bytes wait unread in the terminal; the answer is late by
    // the hold-up instead, as the summary says. The loop expects to run again
    // by its planned wake, and then to need less than kLateMicros for its turn:
    // time beyond that, whether spent asleep or in the middle of a turn, is
    // a hold-up.
    SimMicros Now() {
        const SimMicros real = RealNow();
        if (real > m_runBy) {
            const SimMicros heldUp = real - m_runBy;
            m_heldUp += heldUp;
            ++m_holdUps;
            m_longestHoldUp = std::max(m_longestHoldUp, heldUp);
            m_runBy = real + kLateMicros;
        }
        return real - m_heldUp;
    }

    void ReleaseAbandonedMark() {
        const SimMicros now = Now();
        if (now - m_lastHeard < kAbandonCheckMicros ||
            now - m_lastAbandonCheck < kAbandonCheckMicros) {
            return;
        }
        m_lastAbandonCheck = now;
        if (m_line.ReleaseAbandonedMark()) {
            std::cerr << "qv7730-sim: the host that had /dev/" << m_line.Name()
                      << " went away without releasing it; released for the next one" << std::endl;
        }
        // The look through /proc is the emulator's own work, not a hold-up.
        m_runBy = std::max(m_runBy, RealNow() + kLateMicros);
    }

    void CheckSpeed(SimMicros now) {
        const std::uint32_t speed = m_line.LineSpeed();
        if (speed != m_speed) {
            m_speed = speed;
            m_device.OnHostLineSpeed(speed, now);
        }
    }

    // Everything the host has written, each byte at the speed in force once it
    // is read (which may already be the host's next speed).
    bool TakeInput() {
        std::uint8_t buffer[4096];
        while (true) {
            const long n = m_line.Read(buffer, sizeof buffer);
            if (n <= 0) {
                return n == 0;
            }
            const SimMicros now = Now();
            m_lastHeard = now;
            CheckSpeed(now);
            for (long i = 0; i < n; ++i) {
                m_device.OnHostByte(LineByte{buffer[i], m_speed}, now);
            }
        }
    }

    // What the host wrote goes on the line back to back at the line's rate,
    // each byte at the speed in force when it is read, and reaches the device
    // once its last bit is in; what the host writes meanwhile queues behind
    // it, as in a UART's FIFO. The loop wakes for the last byte in flight, not
    // for each: the host waits for an answer after each of its messages, so
    // the bytes before the last are handed on by then (or at an earlier wake).
    bool TakeInputPaced(SimMicros now) {
        std::uint8_t buffer[4096];
        while (true) {
            const long n = m_line.Read(buffer, sizeof buffer);
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                break;
            }
            m_lastHeard = now;
            CheckSpeed(now);
            for (long i = 0; i < n; ++i) {
                m_lastArrival = std::max(now, m_lastArrival) + CharacterMicros(m_speed);
                m_inFlight.push_back(InFlight{buffer[i], m_speed, m_lastArrival});
            }
        }
        while (!m_inFlight.empty() && m_inFlight.front().arrives <= now) {
            m_device.OnHostByte(LineByte{m_inFlight.front().value, m_inFlight.front().baud}, now);
            m_inFlight.pop_front();
        }
        return true;
    }

    // The unit goes once the host has read its version after the download (as
    // a check does), or after a second without one, and never mid-exchange:
    // not before the answer to the query's "END" is on the line either.
    bool SwapDue(SimMicros now) const {
        if (m_model.CurrentState() != DeviceModel::State::Waiting || m_model.AnswerPending()) {
            return false;
        }
        return m_model.CompletedExchanges() > m_swapFrom->exchanges ||
               now - m_swapFrom->at >= kSwapGraceMicros;
    }

    // While the unit is away the line is dead: what the host writes is lost.
    // Then a new unit takes its place and starts over.
    bool StayAway(SimMicros now) {
        std::uint8_t buffer[4096];
        long n = 0;
        while ((n = m_line.Read(buffer, sizeof buffer)) > 0) {
        }
        if (n < 0) {
            std::cerr << "qv7730-sim: reading /dev/" << m_line.Name()
                      << " failed: " << std::strerror(errno) << "\n";
            return false;
        }
        if (now < *m_awayUntil) {
            return true;
        }
        m_awayUntil.reset();
        m_inFlight.clear();
        m_earlierExchanges += m_model.CompletedExchanges();
        m_earlierSilentHostEnds += m_model.SilentHostEnds();
        m_newUnit();
        m_reportedDownloads = m_model.CompletedDownloads();
        m_device.OnHostLineSpeed(m_speed, now);
        std::cout << m_label << "new unit, version " << VersionText(m_model.ReportedVersion())
                  << std::endl;
        return true;
    }

    void WriteDue(SimMicros now) {
        while (true) {
            CheckSpeed(now);
            const std::optional<SimMicros> due = m_device.NextByteTime(now);
            if (!due || *due > now) {
                return;
            }
            const LineByte byte = m_device.TakeByte(now);
            // A byte the host's full queue cannot take is lost, as on a line nobody reads.
            m_line.Write(byte.baud == m_speed ? byte.value : kGarbled);
        }
    }

    void Wait(const sigset_t& waitMask) {
        const SimMicros wait = PlanWait();
        const timespec timeout{static_cast<time_t>(wait / 1'000'000),
                               static_cast<long>(wait % 1'000'000) * 1000};
        pollfd fd{m_line.MasterFd(), POLLIN, 0};
        ppoll(&fd, 1, &timeout, &waitMask);
    }

    PtyLine& m_line;
    SimPeer& m_device;
    const DeviceModel& m_model;
    std::uint32_t m_reportedDownloads = 0;
    bool m_pace;
    std::optional<std::uint32_t> m_swapAfterSeconds;
    NewUnit m_newUnit;
    std::string m_label;
    struct SwapFrom {
        SimMicros at;             // when the download reached "END"
        std::uint32_t exchanges;  // the device's exchanges by then
    };
    std::optional<SwapFrom> m_swapFrom;    // a download is done; the unit goes soon
    std::optional<SimMicros> m_awayUntil;  // the unit is away until then
    std::chrono::steady_clock::time_point m_start;
    SimMicros m_lastHeard = 0;         // when the host last wrote
    SimMicros m_lastAbandonCheck = 0;  // when a host's abandoned mark was last looked for
    SimMicros m_runBy = 0;             // real time by which the loop expects to run again
    SimMicros m_heldUp = 0;  // real time the emulator was held up, left off the device's clock
    std::uint32_t m_holdUps = 0;
    SimMicros m_longestHoldUp = 0;
    // What the units before a swap did, for the summary.
    std::uint32_t m_earlierExchanges = 0;
    std::uint32_t m_earlierSilentHostEnds = 0;
    std::uint32_t m_speed = 0;
    std::deque<InFlight> m_inFlight;
    SimMicros m_lastArrival = 0;  // when the last byte taken from the host is in
};

// One device of many in one process: its line, its model, and the adapter
// between them when it has one.
struct Unit {
    PtyLine line;
    DeviceModel device;
    std::optional<AdapterLatency> adapter;
    std::unique_ptr<Emulator> emulator;
};

// Every device in one loop: each takes its turn when its host wrote or its
// own wait is over, as it would in a process of its own, and the process
// sleeps until the first of them is due. Ends as Emulator::Run does, with
// every device's summary.
int RunUnits(std::vector<std::unique_ptr<Unit>>& units, const sigset_t& waitMask) {
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> fds;
    std::vector<Clock::time_point> due;
    std::vector<bool> turn(units.size());
    for (const std::unique_ptr<Unit>& unit : units) {
        unit->emulator->Start();
        fds.push_back(pollfd{unit->emulator->MasterFd(), POLLIN, 0});
        due.push_back(Clock::now());
    }
    int status = 0;
    while (g_stopRequested == 0 && status == 0) {
        const Clock::time_point woke = Clock::now();
        for (std::size_t i = 0; i < units.size(); ++i) {
            turn[i] = fds[i].revents != 0 || due[i] <= woke;
            if (turn[i]) {
                units[i]->emulator->Woken();
            }
        }
        for (std::size_t i = 0; i < units.size() && status == 0; ++i) {
            if (!turn[i]) {
                continue;
            }
            Emulator& emulator = *units[i]->emulator;
            emulator.AfterOthersTurns();
            if (!emulator.Turn()) {
                status = 1;
                break;
            }
            due[i] = Clock::now() + std::chrono::microseconds(emulator.PlanWait());
        }
        const Clock::duration wait = std::max(
            Clock::duration::zero(), *std::min_element(due.begin(), due.end()) - Clock::now());
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(micros / 1'000'000),
                               static_cast<long>(micros % 1'000'000) * 1000};
        for (pollfd& fd : fds) {
            fd.revents = 0;
        }
        if (status == 0) {
            ppoll(fds.data(), fds.size(), &timeout, &waitMask);
        }
    }
    for (const std::unique_ptr<Unit>& unit : units) {
        unit->emulator->PrintSummary();
    }
    return status;
}

// --units N: N devices, each on a line of its own, with the same options.
int EmulateUnits(const EmulatorOptions& options, const sigset_t& waitMask) {
    std::vector<std::unique_ptr<Unit>> units;
    for (std::uint32_t i = 0; i < options.units; ++i) {
        std::string error;
        std::optional<PtyLine> line = PtyLine::Open(&error);
        if (!line) {
            std::cerr << "qv7730-sim: device " << i + 1 << " of " << options.units << ": " << error
                      << "\n";
            return 1;
        }
        units.push_back(std::unique_ptr<Unit>(
            new Unit{std::move(*line), DeviceModel(options.device), std::nullopt, nullptr}));
    }
    for (const std::unique_ptr<Unit>& unit : units) {
        Unit& u = *unit;
        SimPeer* peer = &u.device;
        if (options.usbLatencyMs != 0) {
            u.adapter.emplace(*peer, SimMicros{options.usbLatencyMs} * 1000);
            peer = &*u.adapter;
        }
        const NewUnit newUnit = [&u, &options] { u.device = DeviceModel(options.device); };
        u.emulator =
            std::make_unique<Emulator>(u.line, *peer, u.device, options.pace,
                                       options.swapAfterSeconds, newUnit, u.line.Name() + ": ");
    }
    prctl(PR_SET_TIMERSLACK, 1UL);
    // The first lines, flushed: callers wait for them.
    for (const std::unique_ptr<Unit>& unit : units) {
        std::cout << unit->line.Name() << "\n";
    }
    std::cout << std::flush;
    return RunUnits(units, waitMask);
}

// Stop signals are held back except while the loop waits, so that one cannot
// slip in between the loop's check and its wait.
bool InstallStopSignals(sigset_t* waitMask) {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM}) {
        sigaddset(&stops, signal);
        if (sigaction(signal, &action, nullptr) != 0) {
            return false;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (sigprocmask(SIG_BLOCK, &stops, waitMask) != 0) {
        return false;
    }
    sigdelset(waitMask, SIGINT);
    sigdelset(waitMask, SIGTERM);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<EmulatorOptions> options = ParseEmulatorOptions(argc, argv, &error);
    if (!options) {
        std::cerr << "qv7730-sim: " << error << "\n" << UsageText() << "\n";
        return 2;
    }
    if (options->help) {
        std::cout << HelpText();
        return 0;
    }
    if (options->programVersion) {
        std::cout << "qv7730-sim " KELVANE_VERSION "\n";
        return 0;
    }
    if (options->makeImage) {
        const ImageToMake& made = *options->makeImage;
        const std::vector<std::uint8_t> image = MakeTestImage(made.version, made.blocks);
        if (!WriteTestImage(made.path, image, &error)) {
            std::cerr << "qv7730-sim: " << error << "\n";
            return 1;
        }
        std::cout << made.path << ": " << made.blocks << " blocks (" << image.size()
                  << " bytes), version " << VersionText(made.version) << "\n";
        return 0;
    }
    sigset_t waitMask;
    if (!InstallStopSignals(&waitMask)) {
        std::cerr << "qv7730-sim: cannot install the signal handlers: " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    if (options->units > 1) {
        return EmulateUnits(*options, waitMask);
    }
    std::optional<PtyLine> line = PtyLine::Open(&error);
    if (!line) {
        std::cerr << "qv7730-sim: " << error << "\n";
        return 1;
    }

    DeviceModel device(options->device);
    std::optional<NoisyLine> noisyLine;
    SimPeer* peer = &device;
    if (options->noise) {
        std::random_device entropy;
        const std::uint64_t seed =
            options->seed.value_or((std::uint64_t{entropy()} << 32) | entropy());
        std::cerr << "qv7730-sim: line noise seed " << seed << " (replay with --seed " << seed
                  << ")\n";
        noisyLine.emplace(device, *options->noise, seed);
        peer = &*noisyLine;
    }
    // At the host's end of the line, behind the noise: the adapter holds what reached it.
    std::optional<AdapterLatency> adapter;
    if (options->usbLatencyMs != 0) {
        adapter.emplace(*peer, SimMicros{options->usbLatencyMs} * 1000);
        peer = &*adapter;
    }
    // In front of the noise: it shows what the host sent, not what the line made of it.
    std::optional<ReceivedLog> receivedLog;
    if (!options->receivedLogPath.empty()) {
        receivedLog = ReceivedLog::Open(options->receivedLogPath, *peer, &error);
        if (!receivedLog) {
            std::cerr << "qv7730-sim: " << error << "\n";
            return 1;
        }
        peer = &*receivedLog;
    }

    // The kernel may otherwise let each wait overrun by 50 us, several times per answer.
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::cout << line->Name() << std::endl;  // the first line, flushed: callers wait for it
    const NewUnit newUnit = [&device, &options] { device = DeviceModel(options->device); };
    return Emulator(*line, *peer, device, options->pace, options->swapAfterSeconds, newUnit, "")
        .Run(waitMask);
}
