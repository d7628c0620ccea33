#include <pthread.h>
#include <signal.h>

#include <thread>

#include "cli/system/interrupt.h"
#include "cli/system/stop_signals_posix.h"
#include "framework/headless/headless_window_system.h"

// A thread of its own takes the signals with sigwait, so that closing the
// dialog is ordinary code rather than a signal handler's. The signals are
// blocked in every thread: the ones started later inherit the mask.
struct InterruptClosesDialog::Watcher {
    sigset_t signals{};
    sigset_t previous{};
    std::atomic<bool> ending{false};
    std::thread thread;
};

namespace {

// Sent to the watcher's thread alone: stop watching.
constexpr int kStopWatching = SIGUSR1;

}  // namespace

InterruptClosesDialog::InterruptClosesDialog(HeadlessWindowSystem& ui)
    : m_ui(ui), m_watcher(new Watcher) {
    sigemptyset(&m_watcher->signals);
    for (const int signal : kStopSignals) {
        sigaddset(&m_watcher->signals, signal);
    }
    sigaddset(&m_watcher->signals, kStopWatching);
    pthread_sigmask(SIG_BLOCK, &m_watcher->signals, &m_watcher->previous);
    m_watcher->thread = std::thread([this] {
        for (;;) {
            int signal = 0;
            if (sigwait(&m_watcher->signals, &signal) != 0) {
                return;
            }
            if (signal == kStopWatching) {
                // One sent to the whole program by someone else is not ours.
                if (m_watcher->ending) {
                    return;
                }
                continue;
            }
            m_interrupted = true;
            m_ui.RequestClose();
        }
    });
}

InterruptClosesDialog::~InterruptClosesDialog() {
    StopWatching();
    delete m_watcher;
}

bool InterruptClosesDialog::StopWatching() {
    if (m_watcher->thread.joinable()) {
        m_watcher->ending = true;
        pthread_kill(m_watcher->thread.native_handle(), kStopWatching);
        m_watcher->thread.join();
        // The stop signals stay blocked: one that comes from now on is too
        // late to stop anything, and its default action would end the program
        // (SIGQUIT with a core dump) after it has said its result. It stays
        // pending, and goes with the program when it ends.
        sigset_t kept = m_watcher->previous;
        for (const int signal : kStopSignals) {
            sigaddset(&kept, signal);
        }
        pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    }
    // One sent before this call that the watcher did not take is pending.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (const int signal : kStopSignals) {
        if (sigismember(&pending, signal) == 1) {
            m_interrupted = true;
        }
    }
    return m_interrupted;
}

void KeepRunningWhenOutputCloses() {
    signal(SIGPIPE, SIG_IGN);
}
