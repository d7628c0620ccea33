#include "framework/headless/ui_queue.h"

#include <utility>

// Each side is notified after it let go of the mutex, so that the thread it
// wakes does not at once block on the mutex again: a worker's sent call is
// one wake-up each way, as SendMessage's is.

void UiQueue::Send(const std::function<void()>& call) {
    Pending pending{&call};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.push_back({&pending, {}});
        ++m_sentWaiting;
    }
    m_changed.notify_all();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return pending.done; });
}

void UiQueue::Post(std::function<void()> call) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.push_back({nullptr, std::move(call)});
        // A batch not yet due is taken by the UI thread's own timed wait.
        wake = Clock::now() - m_postedTaken >= kPostedBatchInterval;
    }
    if (wake) {
        m_changed.notify_all();
    }
}

void UiQueue::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

bool UiQueue::RunOne(const std::function<void()>& afterCall) {
    Queued queued;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queued.empty()) {
            return false;
        }
        queued = std::move(m_queued.front());
        m_queued.pop_front();
        if (queued.sent == nullptr) {
            m_postedTaken = Clock::now();
        } else {
            --m_sentWaiting;
        }
    }
    if (queued.sent == nullptr) {
        queued.posted();
        afterCall();
        return true;
    }
    (*queued.sent->call)();
    afterCall();
    {
        // The sender may return as soon as it sees `done`: `sent` is not
        // touched after this.
        std::lock_guard<std::mutex> lock(m_mutex);
        queued.sent->done = true;
    }
    m_changed.notify_all();
    return true;
}

void UiQueue::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_woken && m_sentWaiting == 0) {
        const Clock::time_point due = m_postedTaken + kPostedBatchInterval;
        if (Clock::now() < due) {
            // Until the batch interval is over, posts do not wake this thread:
            // it looks for them itself at its end.
            m_changed.wait_until(lock, due);
        } else if (!m_queued.empty()) {
            break;  // with no sent call among them, posted calls
        } else {
            m_changed.wait(lock);
        }
    }
    m_woken = false;
}
