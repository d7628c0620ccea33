/*
 * Turns console control events into two flags for the supervisor to poll; Windows runs the handler
 * on a thread of its own, hence the atomics.
 */
#include <windows.h>

#include <atomic>

#include "cli/system/console_control_win32.h"
#include "cli/system/stop_requests.h"

namespace {

std::atomic<bool> g_stopRequested{false};
std::atomic<bool> g_stopUrgent{false};

BOOL WINAPI RememberStop(DWORD event) {
    if (!IsStopEvent(event)) {
        return FALSE;
    }
    // Stored before the request, so whoever sees the request also sees its urgency.
    g_stopUrgent = g_stopUrgent || EndsTheProcess(event);
    g_stopRequested = true;
    HoldWhileClosing(event);
    return TRUE;
}

}  // namespace

void CatchStopRequests() {
    SetConsoleCtrlHandler(RememberStop, TRUE);
}

bool StopRequested() {
    return g_stopRequested.load();
}

bool StopIsUrgent() {
    return g_stopUrgent.load();
}

void RequestStop() {
    g_stopRequested = true;
}
