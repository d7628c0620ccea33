#include "tests/integration/cli_process.h"
#include "tests/support/file_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stderrTerminal.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrTerminal.c_str(),
                                         O_WRONLY | O_NOCTTY, 0);
    }
    if (posix_spawn(&m_pid, KV_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

CliProcess::~CliProcess() {
    if (m_pid > 0 && !m_ended) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    std::remove(m_outPath.c_str());
    std::remove(m_errPath.c_str());
}

void CliProcess::Signal(int signal) const {
    if (m_pid > 0 && !m_ended) {
        kill(m_pid, signal);
    }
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
