#include "tests/integration/cli_process.h"
#include "tests/support/file_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Output files unique to this process and this run.
std::string OutputPath(const char* stream) {
    static std::atomic<int> runs{0};
    return testing::TempDir() + "kelvane-cli-" + std::to_string(getpid()) + "-" +
           std::to_string(runs++) + "." + stream;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& stderrTerminal)
    : CliProcess(args, CliProcessOptions{stderrTerminal, "", false}) {}

CliProcess::CliProcess(const std::vector<std::string>& args, const CliProcessOptions& options)
    : m_outPath(OutputPath("out")), m_errPath(OutputPath("err")) {
    std::vector<std::string> argvStrings{KV_CLI_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int pipeEnds[2] = {-1, -1};
    if (options.outputPipe && pipe2(pipeEnds, O_CLOEXEC) == 0) {
        m_outputPipe = pipeEnds[0];
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    const std::string& stderrTerminal = options.stderrTerminal;
    if (stderrTerminal.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrTerminal.c_str(),
                                         O_WRONLY | O_NOCTTY, 0);
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (options.tmpdir.empty() || std::string(*entry).rfind("TMPDIR=", 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    if (!options.tmpdir.empty()) {
        environment.push_back("TMPDIR=" + options.tmpdir);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (posix_spawn(&m_pid, KV_CLI_PATH, &actions, &attributes, argv.data(), envp.data()) != 0) {
        m_pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0) {
        close(pipeEnds[1]);
    }
}

CliProcess::~CliProcess() {
    if (m_pid > 0 && !m_ended) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_outputPipe >= 0) {
        close(m_outputPipe);
    }
    std::remove(m_outPath.c_str());
    std::remove(m_errPath.c_str());
}

void CliProcess::Signal(int signal) const {
    if (m_pid > 0 && !m_ended) {
        kill(m_pid, signal);
    }
}

void CliProcess::SignalGroup(int signal) const {
    if (m_pid > 0 && !m_ended) {
        kill(-m_pid, signal);
    }
}

std::string CliProcess::ReadOutputThenClose(std::size_t count, std::chrono::milliseconds limit) {
    std::string taken;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_outputPipe >= 0 && taken.size() < count &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{m_outputPipe, POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0) {
            continue;
        }
        char chunk[256];
        const ssize_t got = read(m_outputPipe, chunk, std::min(sizeof chunk, count - taken.size()));
        if (got <= 0) {
            break;
        }
        taken.append(chunk, static_cast<std::size_t>(got));
    }
    if (m_outputPipe >= 0) {
        close(m_outputPipe);
        m_outputPipe = -1;
    }
    return taken;
}

std::optional<int> CliProcess::Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_pid > 0 && !m_ended) {
        int raw = 0;
        if (waitpid(m_pid, &raw, WNOHANG) == m_pid) {
            m_ended = true;
            m_status = WIFEXITED(raw) ? std::optional<int>(WEXITSTATUS(raw)) : std::nullopt;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        usleep(1000);
    }
    return m_status;
}

std::string CliProcess::Out() const {
    return FileText(m_outPath);
}

std::string CliProcess::Err() const {
    return FileText(m_errPath);
}
