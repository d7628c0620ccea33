#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In the child, before it runs the program: only system calls from here on,
// since another thread of the parent may have held a lock of the C library's
// at the fork. False, with errno, when the stream cannot be set.
bool Direct(const SpawnStream& stream, int target) {
    int opened = -1;
    switch (stream.kind) {
        case SpawnStream::Kind::inherit:
            return true;
        case SpawnStream::Kind::null:
            opened = open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            break;
        case SpawnStream::Kind::descriptor:
            if (stream.descriptor == target) {
                return fcntl(target, F_SETFD, 0) == 0;
            }
            return dup2(stream.descriptor, target) == target;
        case SpawnStream::Kind::file:
            opened = open(stream.path.c_str(), stream.flags, 0600);
            break;
    }
    if (opened < 0) {
        return false;
    }
    if (opened == target) {
        return true;
    }
    const bool moved = dup2(opened, target) == target;
    close(opened);
    return moved;
}

// The child's side: sets it up as asked and runs the program. On a failure it
// writes errno into `report` (closed by the program's start otherwise).
[[noreturn]] void RunChild(char* const* argv, char* const* environment, const SpawnOptions& options,
                           pid_t parent, int report) {
    // This process's signal handlers must not run in the child: each caught
    // signal starts at its default action, as ignored ones stay ignored.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
            current.sa_handler != SIG_DFL) {
            sigaction(signal, &defaultAction, nullptr);
        }
    }
    for (const int signal : options.defaultSignals) {
        sigaction(signal, &defaultAction, nullptr);
    }
    bool ready = !options.ownProcessGroup || setpgid(0, 0) == 0;
    ready = ready && Direct(options.input, STDIN_FILENO) && Direct(options.output, STDOUT_FILENO) &&
            Direct(options.error, STDERR_FILENO);
    if (ready && options.parentDeathSignal != 0) {
        ready = prctl(PR_SET_PDEATHSIG, options.parentDeathSignal) == 0;
        // The parent may have ended before the request: the child is then
        // another process's, and must end as if it had heard.
        if (ready && getppid() != parent) {
            _exit(128 + options.parentDeathSignal);
        }
    }
    if (ready) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv, environment);
    }
    const int error = errno;
    while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options, int& error) {
    // Everything the child needs is made before the fork.
    std::vector<std::string> words = argv;
    std::vector<char*> arguments = Pointers(words);
    std::vector<std::string> environment = options.environment;
    std::vector<char*> environmentPointers = Pointers(environment);
    char* const* childEnvironment = environment.empty() ? environ : environmentPointers.data();

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    // No signal is taken between the fork and the program's start: a handler
    // of this process's would run in the child.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        RunChild(arguments.data(), childEnvironment, options, parent, report[1]);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        error = forkError;
        return -1;
    }
    // The report's end closes as the program starts, or carries why it did not.
    int childError = 0;
    ssize_t got = 0;
    while ((got = read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = childError;
        return -1;
    }
    error = 0;
    return pid;
}

std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
    std::vector<std::string> environment;
    const std::string prefix = name + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind(prefix, 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(prefix + value);
    return environment;
}
