#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "cli/system/stop_requests.h"
#include "cli/system/stop_signals_posix.h"

namespace {

std::atomic<bool> g_stopRequested{false};

void RememberStop(int) {
    g_stopRequested = true;
}

}  // namespace

void CatchStopRequests() {
    struct sigaction action {};
    action.sa_handler = RememberStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kStopSignals) {
        sigaction(signal, &action, nullptr);
        sigaddset(&signals, signal);
    }
    // A program started with them blocked would otherwise never hear them; one
    // that came before this is taken now.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

bool StopRequested() {
    return g_stopRequested.load();
}

bool StopIsUrgent() {
    return false;
}

void RequestStop() {
    g_stopRequested = true;
}
