#pragma once
// The object a stop request acts on, for a handler that the system runs on a
// thread of its own (Windows' console control handler). Taking the object
// away waits for a handler that is acting on it, so that none acts on an
// object that is gone: removing a console handler does not wait for one
// already running.

#include <mutex>

template <typename Target>
class InterruptTarget {
  public:
    // With nullptr: returns only once no Act is under way on the object before.
    void Set(Target* target) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_target = target;
    }

    // Runs `action` on the object, if there is one; whether there was.
    template <typename Action>
    bool Act(Action&& action) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_target == nullptr) {
            return false;
        }
        action(*m_target);
        return true;
    }

  private:
    std::mutex m_mutex;
    Target* m_target = nullptr;
};
