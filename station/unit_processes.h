#pragma once
// The station's units as processes: each unit's download runs in a program of
// its own, whose output lines a reader thread passes on, in one queue for all
// units, to the station's own thread, which alone touches the units.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/system/child_process.h"

// What a unit's process said: a line of its output, or its end.
struct UnitOutput {
    std::size_t unit = 0;
    bool ended = false;
    int status = 0;  // once ended: the exit status, or 128 plus a signal's number
    std::string line;
};

class UnitProcesses {
  public:
    UnitProcesses() = default;
    // Normally every process has ended and been forgotten by now. After an
    // exception the ones still running are killed first, so that their
    // readers see the output close and can be joined.
    ~UnitProcesses();
    UnitProcesses(const UnitProcesses&) = delete;
    UnitProcesses& operator=(const UnitProcesses&) = delete;

    // Starts `program` with `args` for `unit`; false, with `problem`, when it
    // did not start.
    bool Start(std::size_t unit, const std::string& program, const std::vector<std::string>& args,
               std::string& problem);
    // The next output of any unit, waiting for it up to `limit`; false when none came.
    bool Next(UnitOutput& output, std::chrono::milliseconds limit);
    // After its end was taken: the unit's reader is joined and its process forgotten.
    void Forget(std::size_t unit);

    std::size_t Running() const { return m_running.size(); }
    // Asks every running unit to stop, as Ctrl-C does.
    void RequestStopAll();
    // Ends every running unit at once, for units that did not stop when asked.
    void KillAll();

  private:
    struct UnitProcess {
        std::unique_ptr<ChildProcess> process;
        std::thread reader;
    };

    void Push(UnitOutput output);

    std::map<std::size_t, UnitProcess> m_running;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<UnitOutput> m_outputs;
};
