#pragma once
// The console's control events that stop a command. After the console window
// closes, at logoff and at shutdown Windows ends the process as soon as the
// handler returns, and in any case a few seconds later: the handler holds the
// process meanwhile, and the main thread, once it has stopped the work and
// cleaned up, ends it sooner.

#include <windows.h>

// Ctrl-C, Ctrl-Break, the console window closing, logoff, shutdown.
inline bool IsStopEvent(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
           event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Whether Windows ends the process once the handler returns.
inline bool EndsTheProcess(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Longer than Windows waits (about 5 s), so that the clean-up has all of it.
inline constexpr DWORD kHoldWhileClosingMs = 10000;

inline void HoldWhileClosing(DWORD event) {
    if (EndsTheProcess(event)) {
        Sleep(kHoldWhileClosingMs);
    }
}
