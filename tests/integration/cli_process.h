#pragma once
// kelvane-cli as a child process that runs while the test acts on it (sends
// it a signal), with standard output and standard error kept apart in files
// of the test's own, or either on a terminal the test gives.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct CliProcessOptions {
    std::string stderrTerminal;    // a terminal for standard error; empty for a file
    std::string tmpdir;            // the program's TMPDIR; empty for the test's own
    bool outputPipe = false;       // standard output into a pipe the test reads, then closes
    int pendingStop = 0;           // a signal pending and blocked from the start, as one that
                                   // came before the program could take it; 0 for none
    std::string stdoutTerminal{};  // a terminal for standard output; empty for a file
};

// How long a test waits for one run of the program before it gives up on it.
inline constexpr std::chrono::milliseconds kRunLimit{60'000};

class CliProcess {
  public:
    // stderrTerminal: the path of a terminal for standard error; empty for a file.
    explicit CliProcess(const std::vector<std::string>& args,
                        const std::string& stderrTerminal = "");
    // The program runs in a process group of its own, as a shell's job does.
    CliProcess(const std::vector<std::string>& args, const CliProcessOptions& options);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Signal(int signal) const;
    // To the program's process group, as a terminal that hangs up sends it.
    void SignalGroup(int signal) const;
    // With outputPipe: the first `count` bytes of standard output (fewer when
    // the program ends or `limit` passes first), then the pipe closed, as
    // `head -c` does.
    std::string ReadOutputThenClose(std::size_t count, std::chrono::milliseconds limit);
    // The exit status once the program has ended within `limit`; nullopt when
    // it is still running (or was ended by a signal).
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // What it has written so far (standard error only when it goes to a file).
    std::string Out() const;
    std::string Err() const;

  private:
    pid_t m_pid = -1;
    bool m_ended = false;
    std::optional<int> m_status;
    std::string m_outPath;
    std::string m_errPath;
    int m_outputPipe = -1;
};
