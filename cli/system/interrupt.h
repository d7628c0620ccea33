#pragma once
// A stop request while a command runs the dialog: the user closes the dialog,
// which cancels the running job and waits for it, so the port is closed before
// the program ends. Stop requests are Ctrl-C, and SIGTERM, SIGHUP (the
// terminal or the ssh session went away) and SIGQUIT on POSIX; on Windows
// Ctrl-Break and the console's closing, logoff and shutdown, whose handler
// holds the process until the command has ended, within the seconds Windows
// allows.

#include <atomic>

class HeadlessWindowSystem;

class InterruptClosesDialog {
  public:
    explicit InterruptClosesDialog(HeadlessWindowSystem& ui);
    ~InterruptClosesDialog();
    InterruptClosesDialog(const InterruptClosesDialog&) = delete;
    InterruptClosesDialog& operator=(const InterruptClosesDialog&) = delete;

    bool Interrupted() const { return m_interrupted.load(); }

    // The exit status of a program ended by any stop request, as by Ctrl-C.
    static constexpr int kExitStatus = 130;
    // The exit status Windows gives a program that Ctrl-C ended before the
    // program's own handler was in (STATUS_CONTROL_C_EXIT).
    static constexpr int kControlCExitStatus = static_cast<int>(0xC000013AU);

  private:
    struct Watcher;

    HeadlessWindowSystem& m_ui;
    std::atomic<bool> m_interrupted{false};
    Watcher* m_watcher;
};

// A reader of standard output that goes away (a closed pipe) no longer ends
// the program: writes to it fail and are dropped, and the work goes on.
void KeepRunningWhenOutputCloses();
