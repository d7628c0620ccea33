/*
 * Each started process gets a reader thread that turns its output into queue entries, which the
 * caller takes with Next. The mutex guards the queue alone, not the map of processes, so Start,
 * Forget and the stop calls belong on one thread. A unit goes through Start, its lines, its end
 * entry and then Forget.
 */
#include "station/unit_processes.h"

UnitProcesses::~UnitProcesses() {
    KillAll();
    for (auto& [unit, running] : m_running) {
        running.reader.join();
    }
}

bool UnitProcesses::Start(std::size_t unit, const std::string& program,
                          const std::vector<std::string>& args, std::string& problem) {
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(program, args, problem);
    if (!child) {
        return false;
    }
    ChildProcess* process = child.get();
    // The unit must have no entry left from an earlier run: assigning over a thread not yet joined
    // ends the program.
    UnitProcess& running = m_running[unit];
    running.process = std::move(child);
    // The raw pointer stays good because the map owns the process and the reader is joined before
    // the entry is erased.
    running.reader = std::thread([this, process, unit] {
        std::string line;
        while (process->ReadLine(line)) {
            Push({unit, false, 0, line});
        }
        // Pushed last, so no line of this unit follows its end in the queue.
        Push({unit, true, process->Wait(), ""});
    });
    return true;
}

void UnitProcesses::Push(UnitOutput output) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_outputs.push_back(std::move(output));
    }
    m_ready.notify_one();
}

bool UnitProcesses::Next(UnitOutput& output, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_ready.wait_for(lock, limit, [this] { return !m_outputs.empty(); })) {
        return false;
    }
    output = std::move(m_outputs.front());
    m_outputs.pop_front();
    return true;
}

void UnitProcesses::Forget(std::size_t unit) {
    const auto found = m_running.find(unit);
    if (found != m_running.end()) {
        found->second.reader.join();
        m_running.erase(found);
    }
}

void UnitProcesses::RequestStopAll() {
    for (auto& [unit, running] : m_running) {
        running.process->RequestStop();
    }
}

void UnitProcesses::KillAll() {
    for (auto& [unit, running] : m_running) {
        running.process->Kill();
    }
}
