#pragma once
// The window system behind the framework stand-ins: one small interface, with
// a backend per front end (win32, qt, console, and a scripted one for tests).
//
// Threading: the thread that runs a dialog modally is the UI thread. It owns
// the controls; every operation below except the two threading primitives is
// called on it. The framework carries a worker's control calls to it with
// SendToUi, which has SendMessage's contract: the call runs on the UI thread
// while the worker waits. The UI thread never waits for a worker.

#include <functional>
#include <string>

#include "framework/dialog_template.h"
#include "framework/win_defs.h"

class CDialog;

// Sent to the running dialog on the UI thread when the last running worker
// has returned (not while the dialog is ending), from the dialog's own loop
// only: never inside a box or another modal loop, which would otherwise have
// the work it starts (a file dialog, a message) open on top of that box.
inline constexpr UINT WM_KV_JOBS_ENDED = WM_APP + 1;

// What the open-file dialog is asked for, as the framework's CFileDialog takes it.
struct FileDialogRequest {
    bool open = true;
    std::string defaultExtension;
    std::string fileName;
    DWORD flags = 0;
    std::string filter;  // "text|pattern|" pairs
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    // Builds the dialog's window and controls from its template, has the
    // framework initialise it (dialog.HandleInitDialog()), shows it and serves
    // it until EndModal was called and no worker of the framework runs any
    // more (AfxRunningWorkers()); then destroys the window. Returns the result
    // given to EndModal, or -1 when the window cannot be created.
    virtual INT_PTR RunModal(CDialog& dialog, const DialogTemplate& dialogTemplate) = 0;
    // Ends the dialog for the user at once (the window may go), and the modal
    // loop as soon as no worker runs.
    virtual void EndModal(int result) = 0;
    // A worker of the framework ended (called on that worker's thread). The
    // modal loop reaps the ended workers (AfxReapWorkers), looks again whether
    // it may end, and when no worker runs any more it sends the dialog
    // WM_KV_JOBS_ENDED.
    virtual void WorkerEnded() = 0;

    virtual bool EnableControl(UINT id, bool enable) = 0;  // returns whether it was disabled
    virtual bool IsControlEnabled(UINT id) = 0;
    virtual void SetControlText(UINT id, const std::string& text) = 0;
    virtual std::string GetControlText(UINT id) = 0;
    // A message to a control, such as PBM_SETRANGE32 or PBM_SETPOS to the progress bar.
    virtual LRESULT SendControlMessage(UINT id, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // A worker's new position of a progress bar, which a backend may carry to
    // the UI thread without the worker waiting, as PostMessage would: true
    // when it did. False (the default): the caller sends it as any other call.
    virtual bool PostProgressPos(UINT /*id*/, int /*position*/) { return false; }
    // The system's own handling of a message the dialog does not handle itself
    // (WM_SETICON, WM_ICONERASEBKGND).
    virtual LRESULT DefaultDialogMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    virtual HICON LoadAppIcon(UINT id) = 0;
    virtual bool IsIconic() = 0;
    virtual RECT ClientRect() = 0;
    virtual int SystemMetric(int index) = 0;
    virtual HDC BeginPaint() = 0;
    virtual void DrawIcon(HDC dc, int x, int y, HICON icon) = 0;
    virtual void EndPaint(HDC dc) = 0;

    // A modal box owned by the dialog; returns the button the user pressed.
    virtual int ShowMessageBox(const std::string& text, const std::string& title, UINT type) = 0;
    // The standard open-file dialog, modal to the dialog. True, with the full
    // path in `path`, when the user chose a file.
    virtual bool ShowOpenFileDialog(const FileDialogRequest& request, std::string& path) = 0;

    // Threading primitives, callable from any thread.
    virtual bool OnUiThread() = 0;
    // Runs `call` on the UI thread and returns when it has run (SendMessage's contract).
    virtual void SendToUi(const std::function<void()>& call) = 0;
};
