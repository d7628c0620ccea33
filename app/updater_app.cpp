/*
 * Drives the program from one modal dialog and answers the help command with a message box. A
 * command reaches the application through OnCmdMsg, which looks it up in a map whose one entry
 * leads ID_HELP to the base class's handler; WinHelp shows the text and ignores its context.
 */
#include "app/updater_app.h"

#include "framework/afx_runtime.h"
#include "ui/dialog.h"

const char* const kUpdaterHelpText =
    "Kelvane updates the firmware of a QV-7730.\n"
    "\n"
    "1. Connect the device to a serial port of this computer and switch it on. The port is "
    "found by itself. The version the device runs appears beside \"Product Main F/W "
    "Version\"; press that button to read it again.\n"
    "2. Press \"Firmware File\" and choose the firmware image, or type its path (a .bin "
    "file). Its version appears beside \"F/W File Version\".\n"
    "3. Press \"Start\" and keep the device connected until \"Success Download!\" appears. "
    "The device's new version is then read and shown.\n"
    "\n"
    "\"-.--\" means that no version could be read: check the cable and that the device is "
    "switched on, then press \"Product Main F/W Version\".";

const MessageMapEntry<CWinApp> CUpdaterApp::kMessageMap[] = {
    MapCommand<CWinApp, &CWinApp::OnHelp>(0, static_cast<WORD>(ID_HELP)),
};

BOOL CUpdaterApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControlsStatic();
    CUpdaterDlg dialog;
    m_pMainWnd = &dialog;
    // Blocks until the dialog closes, so the program's whole work happens inside this call and no
    // main message loop is needed after it.
    dialog.DoModal();
    return FALSE;
}

bool CUpdaterApp::OnCmdMsg(UINT id, WORD code) {
    LRESULT result = 0;
    // The map is searched as for a WM_COMMAND message, with the id in the low word and the code in
    // the high word.
    return DispatchMessageMap<CWinApp>(*this, kMessageMap, WM_COMMAND,
                                       MAKEWPARAM(static_cast<WORD>(id), code), result);
}

void CUpdaterApp::WinHelp(DWORD) {
    AfxMessageBox(kUpdaterHelpText, MB_OK | MB_ICONINFORMATION);
}
