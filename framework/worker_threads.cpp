#include "framework/worker_threads.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "framework/afx_runtime.h"

namespace {

struct Workers {
    std::mutex mutex;
    std::vector<std::unique_ptr<CWinThread>> threads;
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
    std::lock_guard<std::mutex> lock(workers.mutex);
    auto thread = std::make_unique<CWinThread>();
    ++workers.running;
    try {
        thread->m_thread = std::thread([proc, param, windowSystem, &workers] {
            proc(param);
            // Told under the lock: the modal loop cannot see the count drop and
            // end (destroying the window system) before the notice is out.
            std::lock_guard<std::mutex> ended(workers.mutex);
            --workers.running;
            windowSystem->WorkerEnded();
        });
    } catch (const std::system_error&) {
        --workers.running;
        return nullptr;
    }
    workers.threads.push_back(std::move(thread));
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
        if (workers.running != 0) {
            return;
        }
        ended.swap(workers.threads);
    }
    for (const auto& thread : ended) {
        thread->m_thread.join();
    }
}
