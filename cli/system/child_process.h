#pragma once
// A program started by this one without a shell, whose standard output this
// one reads line by line (its standard input and error are the null device),
// asked to stop, and awaited. The station runs one download a unit this way,
// so that a crash or hang of one unit cannot reach another. A program started
// here ends with this one, even when this one is killed outright or crashes
// (on Linux it is asked to stop as SIGTERM asks; on Windows it is ended), so
// start it from the main thread: on Linux the end of the thread that started
// it counts as this program's.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ChildProcess {
  public:
    // Starts `program` with `args` (without the program's own name). Null, with
    // `problem` set to the system's reason, when it did not start.
    static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                               const std::vector<std::string>& args,
                                               std::string& problem);
    // Ends the program at once if it still runs, and awaits it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the program wrote, without its end; false once its output
    // has ended. Blocks; one thread at a time.
    bool ReadLine(std::string& line);
    // Blocks until the program has ended: its exit status, or 128 plus the
    // signal that ended it (kKilledStatus after Kill, on Windows too).
    int Wait();
    // Asks the program to stop as Ctrl-C does (SIGINT; on Windows the console's
    // Ctrl-C reaches every program of the console by itself). Any thread.
    void RequestStop();
    // Ends the program at once, for one that did not stop when asked. Any thread.
    void Kill();

    // 128 plus SIGKILL's number, as a POSIX shell reports a killed program.
    static constexpr int kKilledStatus = 128 + 9;

    struct Native;

  private:
    explicit ChildProcess(std::unique_ptr<Native> native);
    // Some of the program's output as it comes: the bytes read, 0 once it has
    // ended (or cannot be read).
    std::size_t ReadOutput(char* buffer, std::size_t size);

    std::unique_ptr<Native> m_native;
    std::string m_pending;  // output read past the last whole line
};

// The path of the running program, to start it again.
std::string OwnProgramPath();
