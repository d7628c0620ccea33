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
    std::thread thread;
};

InterruptClosesDialog::InterruptClosesDialog(HeadlessWindowSystem& ui)
    : m_ui(ui), m_watcher(new Watcher) {
    sigemptyset(&m_watcher->signals);
    for (const int signal : kStopSignals) {
        sigaddset(&m_watcher->signals, signal);
    }
    sigaddset(&m_watcher->signals, SIGUSR1);  // this object's own "stop watching"
    pthread_sigmask(SIG_BLOCK, &m_watcher->signals, &m_watcher->previous);
    m_watcher->thread = std::thread([this] {
        for (;;) {
            int signal = 0;
            if (sigwait(&m_watcher->signals, &signal) != 0 || signal == SIGUSR1) {
                return;
            }
            m_interrupted = true;
            m_ui.RequestClose();
        }
    });
}

InterruptClosesDialog::~InterruptClosesDialog() {
    pthread_kill(m_watcher->thread.native_handle(), SIGUSR1);
    m_watcher->thread.join();
    pthread_sigmask(SIG_SETMASK, &m_watcher->previous, nullptr);
    delete m_watcher;
}

void KeepRunningWhenOutputCloses() {
    signal(SIGPIPE, SIG_IGN);
}
