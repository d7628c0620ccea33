#pragma once
// The application object in the shape of the framework's CWinApp, and the
// framework's message box.

#include "framework/win_defs.h"
#include "framework/window_system.h"
#include "framework/wnd.h"

class CWinApp {
  public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Called once on the main thread; FALSE ends the program without a message loop.
    virtual BOOL InitInstance();
    // A command that no window handled; true when the application handled it.
    virtual bool OnCmdMsg(UINT id, WORD code);
    // The Help command (F1): asks the main window for its help context and shows help for it.
    void OnHelp();
    // Shows the help for a context. The base has no help to show and says so.
    virtual void WinHelp(DWORD context);

    // Turns on support for ActiveX controls in dialogs; the program's dialog has none.
    static void EnableControlContainer() {}
    // Three-dimensional controls; the systems this program runs on draw them so themselves.
    BOOL Enable3dControlsStatic() { return TRUE; }
    HICON LoadIcon(UINT id) const;

    CWnd* m_pMainWnd = nullptr;
};

// The one application object.
CWinApp* AfxGetApp();

inline void AfxEnableControlContainer() {
    CWinApp::EnableControlContainer();
}

// A modal box owned by the main window, with the text and (MB_OK) an OK
// button; the exclamation icon is added unless `type` names another, and the
// title is the executable's name. From any thread. While the dialog is ending
// it returns IDOK at once without showing anything.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpContext = 0);

// The program's start on a window system: runs the application's
// InitInstance on this thread (the UI thread). Returns the process's exit status.
int AfxWinMain(WindowSystem& windowSystem);
