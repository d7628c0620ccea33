#pragma once
// A stop request while a command runs the dialog: the user closes the dialog,
// which cancels the running job and waits for it, so the port is closed before
// the program ends. Stop requests are Ctrl-C, and SIGTERM, SIGHUP (the
// terminal or the ssh session went away) and SIGQUIT on POSIX; on Windows
// Ctrl-Break and the console's closing, logoff and shutdown, whose handler
// holds the process until the command has ended, within the seconds Windows
// allows.
//
// Once the watch is over, a stop request no longer ends the program at all:
// it is too late to stop anything, and the program must not die of it after
// it has said its result.

#include <atomic>

class HeadlessWindowSystem;

class InterruptClosesDialog {
  public:
    explicit InterruptClosesDialog(HeadlessWindowSystem& ui);
    ~InterruptClosesDialog();
    InterruptClosesDialog(const InterruptClosesDialog&) = delete;
    InterruptClosesDialog& operator=(const InterruptClosesDialog&) = delete;

    // Whether a stop request came at any moment so far.
    bool Interrupted() const { return m_interrupted.load(); }
    // Ends the watch (the destructor does, if no one did before): a stop
    // request that comes later no longer counts. Whether one came before this
    // call, even one the watch had not taken yet. For a command that says its
    // result after its dialog has ended, and then ends as stopped.
    bool StopWatching();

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
