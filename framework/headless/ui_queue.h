#pragma once
// The message queue of a window system without windows: workers queue calls
// for the UI thread and wait for them (SendMessage's contract); the UI thread
// runs them in order and waits for more when it has nothing to do.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class UiQueue {
  public:
    // Any thread but the UI thread: queues `call` and returns once it has run.
    void Send(const std::function<void()>& call);
    // Any thread: makes the UI thread's Wait return (a worker ended).
    void Wake();
    // UI thread: runs the first queued call, then `afterCall`, before the
    // sender is let go. False when nothing was queued.
    bool RunOne(const std::function<void()>& afterCall);
    // UI thread: returns when a call is queued or Wake was called since the last Wait.
    void Wait();

  private:
    struct Pending {
        const std::function<void()>* call;
        bool done = false;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Pending*> m_pending;
    bool m_woken = false;
};
