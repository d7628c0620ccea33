#pragma once
// Ctrl-C (and, on Linux, SIGTERM) while a command runs the dialog: the user
// closes the dialog, which cancels the running job and waits for it, so the
// port is closed before the program ends.

#include <atomic>

class HeadlessWindowSystem;

class InterruptClosesDialog {
  public:
    explicit InterruptClosesDialog(HeadlessWindowSystem& ui);
    ~InterruptClosesDialog();
    InterruptClosesDialog(const InterruptClosesDialog&) = delete;
    InterruptClosesDialog& operator=(const InterruptClosesDialog&) = delete;

    bool Interrupted() const { return m_interrupted.load(); }

    // The exit status of a program ended by Ctrl-C.
    static constexpr int kExitStatus = 130;

  private:
    struct Watcher;

    HeadlessWindowSystem& m_ui;
    std::atomic<bool> m_interrupted{false};
    Watcher* m_watcher;
};
