#include "framework/headless/ui_queue.h"

// Each side is notified after it let go of the mutex, so that the thread it
// wakes does not at once block on the mutex again: a worker's control call is
// one wake-up each way, as SendMessage's is.

void UiQueue::Send(const std::function<void()>& call) {
    Pending pending{&call};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(&pending);
    }
    m_changed.notify_all();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return pending.done; });
}

void UiQueue::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

bool UiQueue::RunOne(const std::function<void()>& afterCall) {
    Pending* pending = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pending.empty()) {
            return false;
        }
        pending = m_pending.front();
        m_pending.pop_front();
    }
    (*pending->call)();
    afterCall();
    {
        // The sender may return as soon as it sees `done`: `pending` is not
        // touched after this.
        std::lock_guard<std::mutex> lock(m_mutex);
        pending->done = true;
    }
    m_changed.notify_all();
    return true;
}

void UiQueue::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_woken || !m_pending.empty(); });
    m_woken = false;
}
