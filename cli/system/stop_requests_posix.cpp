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
    for (const int signal : kStopSignals) {
        sigaction(signal, &action, nullptr);
    }
}

bool StopRequested() {
    return g_stopRequested.load();
}

bool StopIsUrgent() {
    return false;
}
