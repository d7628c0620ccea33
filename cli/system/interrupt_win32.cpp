#include <windows.h>

#include <mutex>

#include "cli/system/console_control_win32.h"
#include "cli/system/interrupt.h"
#include "cli/system/interrupt_target.h"
#include "framework/headless/headless_window_system.h"

// The console calls its control handler on a thread of its own. The handler
// stays in once the watch is over: a stop request then is too late to stop
// anything, and Windows' own handler would end the program after it has said
// its result.
struct InterruptClosesDialog::Watcher {
    static InterruptTarget<InterruptClosesDialog>& Watched() {
        static InterruptTarget<InterruptClosesDialog> watched;
        return watched;
    }

    static BOOL WINAPI OnControl(DWORD event) {
        if (!IsStopEvent(event)) {
            return FALSE;
        }
        Watched().Act([](InterruptClosesDialog& self) {
            self.m_interrupted = true;
            self.m_ui.RequestClose();
        });
        HoldWhileClosing(event);
        return TRUE;
    }
};

InterruptClosesDialog::InterruptClosesDialog(HeadlessWindowSystem& ui)
    : m_ui(ui), m_watcher(nullptr) {
    static std::once_flag installed;
    std::call_once(installed, [] { SetConsoleCtrlHandler(&Watcher::OnControl, TRUE); });
    Watcher::Watched().Set(this);
}

InterruptClosesDialog::~InterruptClosesDialog() {
    StopWatching();
}

bool InterruptClosesDialog::StopWatching() {
    // Waits for a handler that is closing this dialog.
    Watcher::Watched().Set(nullptr);
    return m_interrupted;
}

void KeepRunningWhenOutputCloses() {
    // Windows has no SIGPIPE: a write to a closed pipe fails, and the stream drops it.
}
