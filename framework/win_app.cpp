/*
 * Holds the one application object, which registers itself on construction, and passes its icon
 * loading and message boxes to the window system that AfxWinMain keeps in scope while InitInstance
 * runs.
 */
#include "framework/win_app.h"

#include "framework/afx_runtime.h"
#include "framework/dialog.h"

namespace {
CWinApp* g_app = nullptr;
}  // namespace

CWinApp::CWinApp(const char*) {
    g_app = this;
}

CWinApp::~CWinApp() {
    // Another application object may have taken the pointer since, and it must stay registered.
    if (g_app == this) {
        g_app = nullptr;
    }
}

CWinApp* AfxGetApp() {
    return g_app;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

bool CWinApp::OnCmdMsg(UINT, WORD) {
    return false;
}

void CWinApp::OnHelp() {
    const auto* dialog = dynamic_cast<const CDialog*>(m_pMainWnd);
    WinHelp(dialog != nullptr ? dialog->HelpContext() : 0);
}

void CWinApp::WinHelp(DWORD) {
    AfxMessageBox("No help is available for this program.");
}

HICON CWinApp::LoadIcon(UINT id) const {
    return AfxWindowSystem().LoadAppIcon(id);
}

int AfxMessageBox(const char* text, UINT type, UINT) {
    // MB_OK (0x00) becomes 0x30, while MB_ICONINFORMATION (0x40) already has icon bits and stays.
    if ((type & MB_ICONMASK) == 0) {
        type |= MB_ICONEXCLAMATION;
    }
    const std::string message = text == nullptr ? std::string() : std::string(text);
    // The test for an ending dialog runs inside the UI call, next to the box it guards.
    return AfxCallOnUi([&] {
        const CDialog* dialog = AfxGetModalDialog();
        if (dialog != nullptr && dialog->IsEnding()) {
            return IDOK;
        }
        return AfxWindowSystem().ShowMessageBox(message, AfxGetAppName(), type);
    });
}

int AfxWinMain(WindowSystem& windowSystem) {
    WindowSystemScope scope(windowSystem);
    if (g_app != nullptr) {
        g_app->InitInstance();
    }
    return 0;
}
