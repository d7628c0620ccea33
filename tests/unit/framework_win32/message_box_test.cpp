// The framework's message box on the Win32 window system: owned by the
// dialog (which takes no input meanwhile), titled with the program's name,
// from the UI thread and from a worker alike.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/afx_runtime.h"
#include "framework/win32/win32_window_system.h"
#include "framework/win_app.h"
#include "tests/unit/framework_win32/probe_dialog.h"
#include "tests/unit/framework_win32/thread_windows.h"

namespace {

struct SeenBox {
    bool shown = false;
    bool ownedByDialog = false;
    bool dialogDisabled = false;
    std::string title;
    std::string text;
};

// The user: waits for a message box on the UI thread, reads it and presses OK.
std::thread AnswerMessageBox(DWORD uiThread, HWND dialog, SeenBox& seen) {
    return std::thread([uiThread, dialog, &seen] {
        const HWND box = WaitForThreadWindow(uiThread, "#32770", dialog);
        if (box == nullptr) {
            return;
        }
        seen.shown = true;
        seen.ownedByDialog = GetWindow(box, GW_OWNER) == dialog;
        seen.dialogDisabled = !IsWindowEnabled(dialog);
        seen.title = WindowText(box);
        seen.text = WindowText(GetDlgItem(box, 0xFFFF));
        SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    });
}

TEST(Win32MessageBox, IsOwnedByTheDialogAndTitledWithTheProgramsName) {
    for (const bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker ? "from a worker" : "from the UI thread");
        Win32WindowSystem windows;
        WindowSystemScope scope(windows);
        ProbeDialog dialog;
        SeenBox seen;
        std::thread user;
        int answer = 0;
        dialog.m_job = [&](ProbeDialog&) { answer = AfxMessageBox("Success Download!"); };
        dialog.m_onJobsEnded = [](ProbeDialog& self) { self.EndDialog(IDOK); };
        dialog.m_step = [&](ProbeDialog& self) {
            user = AnswerMessageBox(GetCurrentThreadId(), self.Window(), seen);
            if (fromWorker) {
                self.StartJob();
                return;
            }
            answer = AfxMessageBox("Success Download!");
            self.EndDialog(IDOK);
        };
        EXPECT_EQ(dialog.DoModal(), IDOK);
        user.join();
        EXPECT_EQ(answer, IDOK);
        EXPECT_TRUE(seen.shown);
        EXPECT_TRUE(seen.ownedByDialog);
        EXPECT_TRUE(seen.dialogDisabled);
        EXPECT_EQ(seen.title, AfxGetAppName());
        EXPECT_EQ(seen.text, "Success Download!");
    }
}

}  // namespace
