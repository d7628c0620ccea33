#include <windows.h>

#include <atomic>

#include "cli/system/console_control_win32.h"
#include "cli/system/interrupt.h"
#include "framework/headless/headless_window_system.h"

// The console calls its control handler on a thread of its own.
struct InterruptClosesDialog::Watcher {
    static std::atomic<InterruptClosesDialog*> current;

    static BOOL WINAPI OnControl(DWORD event) {
        InterruptClosesDialog* self = current.load();
        if (self == nullptr || !IsStopEvent(event)) {
            return FALSE;
        }
        self->m_interrupted = true;
        self->m_ui.RequestClose();
        HoldWhileClosing(event);
        return TRUE;
    }
};

std::atomic<InterruptClosesDialog*> InterruptClosesDialog::Watcher::current{nullptr};

InterruptClosesDialog::InterruptClosesDialog(HeadlessWindowSystem& ui)
    : m_ui(ui), m_watcher(nullptr) {
    Watcher::current = this;
    SetConsoleCtrlHandler(&Watcher::OnControl, TRUE);
}

InterruptClosesDialog::~InterruptClosesDialog() {
    SetConsoleCtrlHandler(&Watcher::OnControl, FALSE);
    Watcher::current = nullptr;
}

void KeepRunningWhenOutputCloses() {
    // Windows has no SIGPIPE: a write to a closed pipe fails, and the stream drops it.
}
