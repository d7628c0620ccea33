/*
 * Starts workers, counts the running ones and joins those that have returned. A thread object
 * stays in the list from its start until AfxReapWorkers takes it out, and one mutex guards the
 * list, the count and the record of returned workers.
 */
#include "framework/worker_threads.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "framework/afx_runtime.h"

namespace {

struct Workers {
    std::mutex mutex;
    std::vector<std::unique_ptr<CWinThread>> threads;
    std::vector<const CWinThread*> returned;  // of `threads`, those whose procedure returned
    int running = 0;
};

Workers& TheWorkers() {
    static Workers workers;
    return workers;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT, DWORD, void*) {
    Workers& workers = TheWorkers();
    WindowSystem* windowSystem = &AfxWindowSystem();
    // Held until the object is in the list: a worker that returns at once must wait here before it
    // can report itself.
    std::lock_guard<std::mutex> lock(workers.mutex);
    auto thread = std::make_unique<CWinThread>();
    const CWinThread* self = thread.get();
    ++workers.running;
    try {
        thread->m_thread = std::thread([proc, param, windowSystem, self, &workers] {
            proc(param);
            // Told under the lock: the modal loop cannot see the count drop and
            // end (destroying the window system) before the notice is out.
            std::lock_guard<std::mutex> ended(workers.mutex);
            --workers.running;
            workers.returned.push_back(self);
            // The mutex is still held and is not recursive, so WorkerEnded must not call
            // AfxRunningWorkers or AfxReapWorkers itself, nor wait for a thread that does.
            windowSystem->WorkerEnded();
        });
    } catch (const std::system_error&) {
        --workers.running;
        return nullptr;
    }
    workers.threads.push_back(std::move(thread));
    // The list owns the object, so this pointer is good only until the worker is reaped.
    return workers.threads.back().get();
}

int AfxRunningWorkers() {
    Workers& workers = TheWorkers();
    std::lock_guard<std::mutex> lock(workers.mutex);
    return workers.running;
}

void AfxReapWorkers() {
    Workers& workers = TheWorkers();
    std::vector<std::unique_ptr<CWinThread>> ended;
    {
        std::lock_guard<std::mutex> lock(workers.mutex);
        // Workers still running move to the front: with A, B, C held and B returned, the order
        // becomes A, C, B and only B is taken out.
        const auto returned = std::stable_partition(
            workers.threads.begin(), workers.threads.end(), [&](const auto& thread) {
                return std::find(workers.returned.begin(), workers.returned.end(), thread.get()) ==
                       workers.returned.end();
            });
        std::move(returned, workers.threads.end(), std::back_inserter(ended));
        workers.threads.erase(returned, workers.threads.end());
        workers.returned.clear();
    }
    // Joined after the mutex is released, so other workers can start and finish meanwhile. The
    // join must come before the objects are destroyed, as destroying a joinable std::thread
    // terminates the program.
    for (const auto& thread : ended) {
        thread->m_thread.join();
    }
}

int AfxHeldWorkerThreads() {
    Workers& workers = TheWorkers();
    std::lock_guard<std::mutex> lock(workers.mutex);
    return static_cast<int>(workers.threads.size());
}
