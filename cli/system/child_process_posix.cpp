#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>

#include "cli/system/child_process.h"
#include "cli/system/stop_signals_posix.h"
#include "platform/posix/spawn.h"

// The pid stays the child's until it is reaped: `reaped` guards a signal from
// reaching another process that got the number afterwards.
struct ChildProcess::Native {
    pid_t pid = -1;
    int output = -1;
    std::mutex mutex;
    bool reaped = false;
    int status = 0;

    void Signal(int signal) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!reaped) {
            kill(pid, signal);
        }
    }
};

namespace {

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::string& problem) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        problem = SystemReason(errno);
        return nullptr;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.input = SpawnStream::Null();
    options.output = SpawnStream::Descriptor(pipeEnds[1]);
    options.error = SpawnStream::Null();
    // The child stops on Ctrl-C as when run by hand, whatever this program does
    // with it. It runs in a process group of its own, so that the terminal's
    // signals reach this program alone, which stops its children in order.
    options.ownProcessGroup = true;
    options.defaultSignals.assign(std::begin(kStopSignals), std::end(kStopSignals));
    // A parent killed outright (or crashed) cannot stop its children: they are
    // stopped as SIGTERM stops them, as Ctrl-C does, closing the port in order
    // rather than mid-write. A child that hung would outlive it, as it would
    // a Ctrl-C.
    options.parentDeathSignal = SIGTERM;
    auto native = std::make_unique<Native>();
    int error = 0;
    native->pid = SpawnProgram(argv, options, error);
    close(pipeEnds[1]);
    if (error != 0) {
        close(pipeEnds[0]);
        problem = SystemReason(error);
        return nullptr;
    }
    native->output = pipeEnds[0];
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(native)));
}

ChildProcess::~ChildProcess() {
    m_native->Signal(SIGKILL);
    Wait();
    close(m_native->output);
}

std::size_t ChildProcess::ReadOutput(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = read(m_native->output, buffer, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

int ChildProcess::Wait() {
    {
        const std::lock_guard<std::mutex> lock(m_native->mutex);
        if (m_native->reaped) {
            return m_native->status;
        }
    }
    // Waits without reaping, so that no signal is sent to a reused pid.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(m_native->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    const std::lock_guard<std::mutex> lock(m_native->mutex);
    if (!m_native->reaped) {
        int raw = 0;
        while (waitpid(m_native->pid, &raw, 0) < 0 && errno == EINTR) {
        }
        m_native->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        m_native->reaped = true;
    }
    return m_native->status;
}

void ChildProcess::RequestStop() {
    m_native->Signal(SIGINT);
}

void ChildProcess::Kill() {
    m_native->Signal(SIGKILL);
}

std::string OwnProgramPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}
