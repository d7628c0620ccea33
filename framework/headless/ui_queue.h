#pragma once
// The message queue of a window system without windows: workers queue calls
// for the UI thread and wait for them (SendMessage's contract), or post them
// without waiting (PostMessage's); the UI thread runs them all in the order
// they came and waits for more when it has nothing to do.
//
// Posted calls are taken in batches: the UI thread is woken for one at once
// only when it last took posted calls at least a batch interval ago, and
// otherwise wakes by itself when the interval is over. A worker that posts
// once a block thus wakes the UI thread at most ten times a second, and no
// posted call waits longer than the interval.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class UiQueue {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kPostedBatchInterval = std::chrono::milliseconds(100);

    // Any thread but the UI thread: queues `call` and returns once it has run.
    void Send(const std::function<void()>& call);
    // Any thread but the UI thread: queues `call` to run in its turn, without waiting.
    void Post(std::function<void()> call);
    // Any thread: makes the UI thread's Wait return (a worker ended).
    void Wake();
    // UI thread: runs the first queued call, then `afterCall`, before the
    // sender is let go. False when nothing was queued.
    bool RunOne(const std::function<void()>& afterCall);
    // UI thread: returns when a sent call is queued, Wake was called since the
    // last Wait, or posted calls are queued and their batch is due.
    void Wait();

  private:
    struct Pending {
        const std::function<void()>* call;
        bool done = false;
    };
    // A sent call (`sent` set, its sender waiting) or a posted one (`posted`).
    struct Queued {
        Pending* sent = nullptr;
        std::function<void()> posted;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Queued> m_queued;
    int m_sentWaiting = 0;              // of the queued calls, the sent ones
    Clock::time_point m_postedTaken{};  // when the UI thread last ran a posted call
    bool m_woken = false;
};
