/*
 * Starts programs with their output on a file or a pipe and collects what the kernel says they
 * used. RunToEnd starts one and waits for it; EmulatorChild starts one, reads its first lines for
 * the port names and leaves it running until Stop. Both reap the child with wait4, which yields
 * the exit status and the usage together and can do so only once for each child.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/spawn.h"

namespace {

// How long the emulator may take to print its pty's name.
constexpr int kStartMs = 5000;

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

void FillFromRusage(const rusage& usage, ChildUsage& result) {
    result.userSeconds = Seconds(usage.ru_utime);
    result.systemSeconds = Seconds(usage.ru_stime);
    result.peakRssKiB = usage.ru_maxrss;  // kilobytes on Linux
    result.contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
}

std::optional<pid_t> Spawn(const std::vector<std::string>& args, int outputFd) {
    SpawnOptions options;
    options.output = SpawnStream::Descriptor(outputFd);
    options.error = SpawnStream::Null();
    int error = 0;
    const pid_t pid = SpawnProgram(args, options, error);
    if (pid < 0) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

std::optional<ChildUsage> RunToEnd(const std::vector<std::string>& argv,
                                   const std::string& outputPath,
                                   const std::function<void(pid_t)>& started) {
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        return std::nullopt;
    }
    const std::optional<pid_t> pid = Spawn(argv, output);
    // The child holds its own copy of the descriptor, so the parent's is closed whether or not the
    // start succeeded.
    close(output);
    if (!pid) {
        return std::nullopt;
    }
    if (started) {
        // The child has not been waited for yet, so its process id cannot have passed to another
        // process.
        started(*pid);
    }
    ChildUsage result;
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait; only other errors give up.
    while (wait4(*pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    FillFromRusage(usage, result);
    return result;
}

EmulatorChild::EmulatorChild(const std::string& program, const std::vector<std::string>& args,
                             std::size_t ports) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::optional<pid_t> pid = Spawn(argv, pipeFds[1]);
    // With the parent's write end closed, the read below sees the end of the pipe if the emulator
    // exits early.
    close(pipeFds[1]);
    // Stored before the pid is checked, so that the destructor closes it after a failed start too.
    m_output = pipeFds[0];
    if (!pid) {
        return;
    }
    m_pid = *pid;
    std::string line;
    pollfd entry{m_output, POLLIN, 0};
    // The time limit starts afresh for each byte. Reading single bytes takes nothing from the pipe
    // beyond the last line needed.
    while (m_ports.size() < ports && poll(&entry, 1, kStartMs) > 0) {
        char c = 0;
        if (read(m_output, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            m_ports.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (m_ports.size() == ports) {
        m_port = m_ports.front();
    }
}

std::optional<ChildUsage> EmulatorChild::Stop() {
    // This also guards the kill below: a pid of -1 would send the signal to every process the user
    // may signal.
    if (m_pid <= 0) {
        return std::nullopt;
    }
    kill(m_pid, SIGTERM);
    int status = 0;
    rusage usage{};
    pid_t waited = -1;
    while ((waited = wait4(m_pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    // Once reaped, the id may be given to another process; clearing it makes a second Stop, or the
    // destructor's, do nothing.
    m_pid = -1;
    if (waited < 0) {
        return std::nullopt;
    }
    ChildUsage result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    FillFromRusage(usage, result);
    return result;
}

// Its later lines ("holds N blocks", one a download) fit the pipe unread.
EmulatorChild::~EmulatorChild() {
    Stop();
    if (m_output >= 0) {
        close(m_output);
    }
}
