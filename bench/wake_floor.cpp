/*
 * Measures the CPU time that a bare sequence of system calls costs for a paced block. WakeFloor
 * calls OneRun up to kRuns times; each run opens a pseudo-terminal, forks a partner that plays the
 * device in Answer on the master end, and times its own thread's calls on the slave end. The two
 * sides move in lockstep, so the byte counts in Answer and in OneRun's loop must agree, or a wait
 * runs into its one-second limit.
 */
#include "bench/wake_floor.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kBlocks = 100;
constexpr int kRuns = 5;
// When the paced device answers: the index's two bytes and the
// acknowledgement at 115200 baud, and the block's 257 and the acknowledgement.
constexpr long kIndexAnswerMicros = 3 * 87;
// At ten bits a byte, 115200 baud takes about 87 us a byte, so this comes to 22446 us.
constexpr long kBlockAnswerMicros = 258 * 87;

void Pause(long micros) {
    const timespec pause{0, micros * 1000};
    nanosleep(&pause, nullptr);
}

bool ReadExactly(int fd, unsigned char* buffer, int count) {
    int got = 0;
    while (got < count) {
        // A terminal may hand over fewer bytes than asked for, so the reads are added up until
        // count is reached.
        const ssize_t now = read(fd, buffer + got, static_cast<std::size_t>(count - got));
        if (now <= 0) {
            return false;
        }
        got += static_cast<int>(now);
    }
    return true;
}

// The device's side, in a process of its own as the emulator is.
[[noreturn]] void Answer(int fd) {
    unsigned char buffer[257];
    const unsigned char ack = 0x06;
    for (;;) {
        if (!ReadExactly(fd, buffer, 2)) {
            _exit(0);
        }
        Pause(kIndexAnswerMicros);
        if (write(fd, &ack, 1) != 1 || !ReadExactly(fd, buffer, 257)) {
            _exit(0);
        }
        Pause(kBlockAnswerMicros);
        if (write(fd, &ack, 1) != 1) {
            _exit(0);
        }
    }
}

bool WaitAndRead(int fd) {
    pollfd entry{fd, POLLIN, 0};
    const timespec limit{1, 0};
    unsigned char answer = 0;
    return ppoll(&entry, 1, &limit, nullptr) == 1 && read(fd, &answer, 1) == 1;
}

double ThreadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The host's CPU time a block, or a negative figure when the partner failed.
double OneRun() {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return -1;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    // Raw mode keeps the bytes as written: otherwise index 10, a newline, could leave as two
    // bytes, and an acknowledgement would be held back until a line end.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    const pid_t partner = fork();
    if (partner == 0) {
        close(slave);
        Answer(master);
    }
    // Each side keeps one end, so closing the slave later ends the partner's read.
    close(master);
    unsigned char block[256] = {};
    bool ok = partner > 0;
    const double start = ThreadCpuMicros();
    for (int i = 0; ok && i < kBlocks; ++i) {
        const unsigned char low = static_cast<unsigned char>(i);
        const unsigned char high = 0;
        const unsigned char checksum = 0;
        ok = write(slave, &low, 1) == 1 && write(slave, &high, 1) == 1 && WaitAndRead(slave) &&
             write(slave, block, sizeof block) == sizeof block && write(slave, &checksum, 1) == 1 &&
             WaitAndRead(slave);
    }
    // The thread's clock stands still while it sleeps in ppoll, so the partner's pauses are not
    // counted.
    const double micros = (ThreadCpuMicros() - start) / kBlocks;
    close(slave);
    if (partner > 0) {
        kill(partner, SIGTERM);
        waitpid(partner, nullptr, 0);
    }
    return ok ? micros : -1;
}

}  // namespace

bool WakeFloor() {
    double least = -1;
    for (int run = 0; run < kRuns; ++run) {
        const double micros = OneRun();
        if (micros < 0) {
            std::fprintf(stderr, "kv-bench: the pseudo-terminal's partner did not answer\n");
            return false;
        }
        // Other activity on the machine tends to add time, so the least run is nearest the floor;
        // -1 marks that no run has counted yet.
        least = least < 0 ? micros : std::min(least, micros);
    }
    std::printf(
        "# wake_floor: the CPU time of a thread that makes only the system calls of a paced "
        "block (two one-byte writes, a wait and a read, a 256-byte and a one-byte write, a "
        "wait and a read) on a pseudo-terminal whose partner process answers when the device "
        "would; %d blocks, least of %d runs\n",
        kBlocks, kRuns);
    std::printf("wake_floor_per_block: %.1f us\n", least);
    std::fflush(stdout);
    return true;
}
