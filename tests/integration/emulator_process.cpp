/*
 * Starts the emulator with its output on a pipe, reads the port's name from the first line, and
 * then leaves the pipe to a thread that collects the rest. A start that fails throws nothing: the
 * port stays empty and the problem holds the reason. The thread ends when the pipe does, so the
 * child has to be gone before the thread is joined, and the pipe is closed last.
 */
#include "tests/integration/emulator_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/spawn.h"

namespace {

constexpr int kStartLimitMs = 5000;
constexpr auto kStopLimit = std::chrono::seconds(5);

// The emulator stands for a device, which answers on a processor of its own
// whatever the host is busy with: a real-time priority for each of its
// threads, where this user may set one, keeps a busy machine from holding its
// answers past the host's waits. Threads it starts later inherit it.
void GiveDevicePriority(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) {
        return;
    }
    sched_param priority{};
    priority.sched_priority = 1;
    while (const dirent* task = readdir(folder)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(task->d_name));
        // The entries "." and ".." turn into 0 here, and 0 would mean the calling thread: the test
        // itself would get the priority.
        if (tid > 0) {
            sched_setscheduler(tid, SCHED_FIFO, &priority);
        }
    }
    closedir(folder);
}

}  // namespace

EmulatorProcess::EmulatorProcess(const std::vector<std::string>& args) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        m_problem = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::vector<std::string> argv{KV_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.input = SpawnStream::Inherit();
    options.output = SpawnStream::Descriptor(pipeEnds[1]);
    int spawned = 0;
    m_pid = SpawnProgram(argv, options, spawned);
    // With the parent's write end still open, the reads would not see the pipe's end after the
    // child exits, and the join in Stop would hang.
    close(pipeEnds[1]);
    m_output = pipeEnds[0];
    if (m_pid < 0) {
        m_problem = std::string("cannot start " KV_SIM_PATH ": ") + std::strerror(spawned);
        return;
    }

    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{m_output, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) {
            continue;
        }
        // One byte at a time, so that nothing after the newline is taken from the drain thread. A
        // child that exits early makes read return 0, which leaves `c` other than a newline and so
        // counts as a failed start.
        if (read(m_output, &c, 1) != 1 || c == '\n') {
            break;
        }
        line += c;
    }
    if (c != '\n' || line.empty()) {
        m_problem = "qv7730-sim printed no port name (got '" + line + "')";
        return;
    }
    m_port = line;
    GiveDevicePriority(m_pid);
    m_drain = std::thread([this, fd = m_output] {
        char text[256];
        long n = 0;
        while ((n = read(fd, text, sizeof text)) > 0) {
            const std::lock_guard lock(m_mutex);
            m_outputText.append(text, static_cast<std::size_t>(n));
        }
    });
}

std::string EmulatorProcess::Output() const {
    const std::lock_guard lock(m_mutex);
    return m_outputText;
}

void EmulatorProcess::Kill() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

EmulatorProcess::~EmulatorProcess() {
    Stop();
}

void EmulatorProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
        // waitpid gives 0 while the child still runs, and reaps it once it has ended, so no zombie
        // stays.
        while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                break;
            }
            usleep(1000);
        }
    }
    if (m_drain.joinable()) {
        m_drain.join();
    }
    if (m_output >= 0) {
        close(m_output);
    }
}
