#pragma once
// Programs the bench runs as child processes, measured by the kernel's account
// of what each used (wait4): CPU time in user and system mode, peak memory.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ChildUsage {
    int exitStatus = -1;  // -1: did not exit normally
    // The kernel adds to a process's own CPU time that of every child it
    // waited for: these are both together.
    double userSeconds = 0;
    double systemSeconds = 0;
    long peakRssKiB = 0;
    // Voluntary and involuntary context switches, the waited children's with them.
    long contextSwitches = 0;
};

// Runs argv[0] with these arguments to its end, its standard output to
// `outputPath` and its standard error to /dev/null; nullopt when it could not
// start. `started`, when given, is told its process id as soon as it runs.
std::optional<ChildUsage> RunToEnd(const std::vector<std::string>& argv,
                                   const std::string& outputPath,
                                   const std::function<void(pid_t)>& started = {});

// qv7730-sim in the background, with its ptys' short names read from the first
// lines it prints (one, or N with --units N); ended with SIGTERM when this
// object goes.
class EmulatorChild {
  public:
    EmulatorChild(const std::string& program, const std::vector<std::string>& args,
                  std::size_t ports = 1);
    ~EmulatorChild();
    EmulatorChild(const EmulatorChild&) = delete;
    EmulatorChild& operator=(const EmulatorChild&) = delete;

    // "pts/3"; empty when the emulator did not start.
    const std::string& Port() const { return m_port; }
    // Every pty it named; fewer than it was asked for when it did not start.
    const std::vector<std::string>& Ports() const { return m_ports; }

    // Ends it with SIGTERM and says what it used over its whole life; nullopt
    // when it did not start or was stopped before.
    std::optional<ChildUsage> Stop();

  private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_port;
    std::vector<std::string> m_ports;
};
