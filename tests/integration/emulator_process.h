#pragma once
// qv7730-sim as a child process: started with the given arguments, its pty's
// short name read from the first line it prints, ended with SIGTERM (or
// killed, as a cable pulled out).

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class EmulatorProcess {
  public:
    explicit EmulatorProcess(const std::vector<std::string>& args);
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // The pty the device sits on, such as "pts/3"; empty when it did not start.
    const std::string& Port() const { return m_port; }
    // Why the emulator did not start.
    const std::string& Problem() const { return m_problem; }
    // What it printed after the port's name so far ("holds 8 blocks, ..." lines).
    std::string Output() const;
    // Ends it at once with SIGKILL: the line is gone, as when an adapter is unplugged.
    void Kill();

  private:
    void Stop();

    pid_t m_pid = -1;
    int m_output = -1;
    std::thread m_drain;  // reads what the emulator prints after the port, so it never blocks
    mutable std::mutex m_mutex;
    std::string m_outputText;
    std::string m_port;
    std::string m_problem;
};
