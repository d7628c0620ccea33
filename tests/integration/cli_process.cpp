/*
 * Starts the program with its streams sent where the options say, then lets a test signal it, read
 * from it and wait for it. The constructor settles the streams before SpawnProgram runs; the
 * methods after that work on m_pid and m_ended. Wait is where an ended child is reaped and its
 * status kept, and the destructor kills and reaps a child that Wait never saw end.
 */
#include "tests/integration/cli_process.h"
#include "platform/posix/spawn.h"
#include "tests/support/file_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Output files unique to this process and this run.
std::string OutputPath(const char* stream) {
    // Each object takes two numbers, so the first in a process gets 0 for "out" and 1 for "err".
    static std::atomic<int> runs{0};
    return testing::TempDir() + "kelvane-cli-" + std::to_string(getpid()) + "-" +
           std::to_string(runs++) + "." + stream;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& stderrTerminal)
    : CliProcess(args, CliProcessOptions{stderrTerminal, "", false}) {}

CliProcess::CliProcess(const std::vector<std::string>& args, const CliProcessOptions& options)
    : m_outPath(OutputPath("out")), m_errPath(OutputPath("err")) {
    std::vector<std::string> argv{KV_CLI_PATH};
    if (options.pendingStop != 0) {
        // The helper goes in front: its path, the signal number, then kelvane-cli and its
        // arguments.
        argv.insert(argv.begin(), {KV_PENDING_STOP_PATH, std::to_string(options.pendingStop)});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions spawn;
    int pipeEnds[2] = {-1, -1};
    // O_CLOEXEC keeps the read end out of the program; if it held one, closing ours would not
    // leave the pipe without a reader.
    if (options.outputPipe && pipe2(pipeEnds, O_CLOEXEC) == 0) {
        m_outputPipe = pipeEnds[0];
        spawn.output = SpawnStream::Descriptor(pipeEnds[1]);
    } else if (!options.stdoutTerminal.empty()) {
        spawn.output = SpawnStream::File(options.stdoutTerminal, O_WRONLY | O_NOCTTY);
    } else {
        spawn.output = SpawnStream::File(m_outPath, O_WRONLY | O_CREAT | O_TRUNC);
    }
    spawn.error = options.stderrTerminal.empty()
                      ? SpawnStream::File(m_errPath, O_WRONLY | O_CREAT | O_TRUNC)
                      : SpawnStream::File(options.stderrTerminal, O_WRONLY | O_NOCTTY);
    if (!options.tmpdir.empty()) {
        spawn.environment = EnvironmentWith("TMPDIR", options.tmpdir);
    }
    // SignalGroup relies on this: it uses m_pid as the group's id.
    spawn.ownProcessGroup = true;
    int error = 0;
    m_pid = SpawnProgram(argv, spawn, error);
    // While this process held a write end, reading the pipe would never reach end of file.
    if (pipeEnds[1] >= 0) {
        close(pipeEnds[1]);
    }
}

CliProcess::~CliProcess() {
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (m_pid > 0 && !m_ended) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_outputPipe >= 0) {
        close(m_outputPipe);
    }
    // The file does not exist when the stream went elsewhere; remove then fails, which does no
    // harm.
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
        // Waits 10 ms at most, so that the deadline is looked at again even when nothing arrives.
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
        // This succeeds only once for a child; later calls skip the loop and return the stored
        // status.
        if (waitpid(m_pid, &raw, WNOHANG) == m_pid) {
            m_ended = true;
            m_status = WIFEXITED(raw) ? std::optional<int>(WEXITSTATUS(raw)) : std::nullopt;
            break;
        }
        // Checked after waitpid, so even a limit of zero notices a program that has already ended.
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
