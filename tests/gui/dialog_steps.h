#pragma once
// The steps a user takes with the updater's dialog, each checked and logged.
// A step returns false when the steps after it cannot go on.

#include <windows.h>

#include <string>
#include <vector>

#include "tests/gui/step_log.h"

// How the driver presses a button: the button's own message (BM_CLICK, which
// moves no focus), or a real mouse click through the system's input.
enum class ClickBy { kButtonMessage, kMouse };

// How the driver closes the dialog: its close box (WM_SYSCOMMAND SC_CLOSE); Esc
// posted to the path edit; or a real Esc key, which reaches the dialog only
// through the window that has the keyboard focus.
enum class CloseBy { kCloseBox, kEscapeToEdit, kEscapeKey };

class DialogSteps {
  public:
    explicit DialogSteps(StepLog& log) : m_log(log) {}

    HWND Dialog() const { return m_dialog; }

    // Finds the dialog by its caption (it may take wine a while to start).
    bool FindDialog();
    // Waits for control 1008 to show `version`, then for the buttons of an
    // idle dialog: "Start" enabled exactly when a path is set.
    bool SeeDeviceVersion(const std::string& version, bool pathSet);
    // Types `path` into the empty path edit; "Start" must stay disabled until
    // the last character completes the extension, and 1006 show `version` then.
    bool TypeImagePath(const std::string& path, const std::string& version);
    // Edits the accepted path into a refused extension: "-.--" and "Start" disabled.
    bool RefuseExtension(const std::string& replacement);
    // Chooses a file in the open-file dialog by typing `typedName` into it;
    // the path edit must then show `shownPath` and 1006 `version`.
    bool ChooseInFileDialog(const std::string& typedName, const std::string& shownPath,
                            const std::string& version);
    // Clicks "Start"; the three buttons must go off at once.
    bool ClickStart(ClickBy by = ClickBy::kButtonMessage);
    // Clicks "Product Main F/W Version" with the mouse; the three buttons must
    // go off at once.
    bool ClickVersionWithMouse();
    // Logs every new position of the bar until a message box shows or the bar
    // reaches `stopAt` (when given); false when neither happened in time.
    bool WatchProgress(int blocks, int stopAt = -1);
    // The positions seen: range, order and end as a download of `blocks` gives them.
    void CheckProgressOfSuccess(int blocks);
    // The download's message box: title, owner, text, one OK button, a dialog
    // that takes no input meanwhile. Leaves it open.
    bool SeeMessageBox(const std::string& text);
    // Presses OK on the shown message box.
    bool PressMessageBoxOk();
    // Logs where the dialog and its message box (when one shows) stand on the
    // screen: "geometry: ok dialog X Y W H", "geometry: ok message X Y W H".
    void ReportGeometry();
    // Closes the dialog as `by` says; its process must end within two
    // seconds, showing no message box. Before a real Esc key, an enabled
    // control of the dialog must have the keyboard focus.
    bool CloseAndSeeProcessEnd(CloseBy by);

  private:
    HWND FindMessageBox() const;
    // Clicks the button `id`; all three buttons must go off at once.
    bool ClickIntoJob(int id, const char* step, ClickBy by);
    // Whether an enabled control of the dialog has the keyboard focus; logged.
    bool SeeFocusOnEnabledControl();
    // That no box owned by the dialog shows; logged with the text of one that does.
    bool SeeNoMessage();

    StepLog& m_log;
    HWND m_dialog = nullptr;
    std::vector<int> m_positions;  // each new position of the bar, in the order seen
    int m_high = 0;
};

// The number of 256-byte blocks a download of the file sends; -1 when it cannot be read.
int ImageBlockCountOf(const std::string& path);
