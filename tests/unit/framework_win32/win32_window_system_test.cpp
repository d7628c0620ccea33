// The Win32 window system with real windows: dialog 102 built from the linked
// resources, the stand-ins' calls on its real controls, a worker's calls sent
// across threads, the dialog procedure's messages, and the end while a
// worker runs.

#include "framework/win32/win32_window_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/afx_runtime.h"
#include "framework/win_app.h"
#include "framework/worker_threads.h"
#include "res/resource.h"
#include "res/updater_dialog_template.h"
#include "tests/unit/framework_win32/probe_dialog.h"
#include "tests/unit/framework_win32/thread_windows.h"

namespace {

class Win32WindowSystemTest : public ::testing::Test {
  protected:
    Win32WindowSystem windows;
    WindowSystemScope scope{windows};
    ProbeDialog dialog;
};

std::string ControlText(HWND dialog, UINT id) {
    return WindowText(GetDlgItem(dialog, static_cast<int>(id)));
}

TEST_F(Win32WindowSystemTest, TheDialogIsTemplate102CentredOnTheScreen) {
    HWND window = nullptr;
    dialog.m_step = [&](ProbeDialog& self) {
        window = self.Window();
        EXPECT_EQ(WindowText(window), kUpdaterDialogTemplate.caption);
        EXPECT_TRUE(IsWindowVisible(window));
        char progressClass[64] = {};
        GetClassNameA(GetDlgItem(window, IDC_PROGRESS), progressClass, sizeof(progressClass));
        EXPECT_STREQ(progressClass, "msctls_progress32");
        EXPECT_EQ(ControlText(window, IDC_FILE_VERSION_LABEL), "F/W File Version");

        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
        RECT frame{};
        GetWindowRect(window, &frame);
        const RECT& work = monitor.rcWork;
        EXPECT_LE(std::abs((frame.left - work.left) - (work.right - frame.right)), 1);
        EXPECT_LE(std::abs((frame.top - work.top) - (work.bottom - frame.bottom)), 1);

        PostMessageA(window, WM_CLOSE, 0, 0);  // the close box
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(Win32WindowSystemTest, TheStandInsCallsActOnTheRealControls) {
    dialog.m_step = [](ProbeDialog& self) {
        const HWND window = self.Window();

        self.SetDlgItemText(IDC_DEVICE_VERSION, "1.02");
        EXPECT_EQ(ControlText(window, IDC_DEVICE_VERSION), "1.02");
        // A path of any length goes in and comes back whole.
        self.m_strFilePath = std::string(5000, 'p') + ".bin";
        self.UpdateData(FALSE);
        const std::string typed = self.m_strFilePath;
        self.m_strFilePath.clear();
        self.UpdateData(TRUE);
        EXPECT_EQ(self.m_strFilePath, typed);

        EXPECT_FALSE(self.m_btnStart.EnableWindow(FALSE));  // it was enabled
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_START)));
        EXPECT_TRUE(self.m_btnStart.EnableWindow(TRUE));  // it was disabled
        EXPECT_TRUE(self.m_btnStart.IsWindowEnabled());

        // A maximum beyond 16 bits stays whole: the bar is not full at 45.
        self.m_progress.SetRange32(0, 0xFFFF + 40);
        self.m_progress.SetPos(45);
        const HWND bar = GetDlgItem(window, IDC_PROGRESS);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 45);
        EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, 0), 0);
        EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 0xFFFF + 40);
        PBRANGE range{};
        EXPECT_EQ(
            self.m_progress.SendMessage(PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)),
            0xFFFF + 40);
        EXPECT_EQ(range.iLow, 0);
        EXPECT_EQ(range.iHigh, 0xFFFF + 40);

        // Messages the dialog leaves to the system reach the window's own handling.
        self.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(self.m_hIcon));
        self.SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self.m_hIcon));
        EXPECT_EQ(SendMessageA(window, WM_GETICON, ICON_BIG, 0),
                  reinterpret_cast<LRESULT>(self.m_hIcon));
        EXPECT_EQ(SendMessageA(window, WM_GETICON, ICON_SMALL, 0),
                  reinterpret_cast<LRESULT>(self.m_hIcon));
        // A dialog procedure returns this one's result itself.
        EXPECT_EQ(SendMessageA(window, WM_QUERYDRAGICON, 0, 0),
                  reinterpret_cast<LRESULT>(self.m_hIcon));

        self.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST_F(Win32WindowSystemTest, TheControlsNotificationsReachTheHandlersExceptDuringAnExchange) {
    dialog.m_step = [](ProbeDialog& self) {
        const HWND window = self.Window();
        self.m_strFilePath = "C:\\fw\\image.bin";
        self.UpdateData(FALSE);  // the edit's EN_CHANGE is discarded
        EXPECT_TRUE(self.m_handled.empty());

        SendMessageA(GetDlgItem(window, IDC_FILE_PATH), WM_CHAR, 'x', 0);
        SendMessageA(GetDlgItem(window, IDC_START), BM_CLICK, 0, 0);
        EXPECT_EQ(self.m_handled, (std::vector<std::string>{"path changed", "start clicked"}));
        self.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// A button that a click focused and its handler disables passes the keyboard
// focus on to an enabled control, where Esc still reaches the dialog; the
// disabled window would otherwise take the focus with it to no window.
TEST_F(Win32WindowSystemTest, DisablingTheFocusedControlLeavesTheFocusOnAnEnabledOne) {
    dialog.m_step = [](ProbeDialog& self) {
        const HWND window = self.Window();
        const HWND start = GetDlgItem(window, IDC_START);
        SetFocus(start);
        // A control keeps its focus when another one goes off.
        AfxWindowSystem().EnableControl(IDC_FIRMWARE_FILE, false);
        EXPECT_EQ(GetFocus(), start);

        self.m_btnStart.EnableWindow(FALSE);
        const HWND focus = GetFocus();
        EXPECT_TRUE(focus != nullptr && GetParent(focus) == window && IsWindowEnabled(focus))
            << "the focus is on " << (focus == nullptr ? "no window" : WindowText(focus));
        // Esc, where the system delivers the key: to the focused control.
        if (focus != nullptr) {
            PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 1);
        } else {
            self.EndDialog(IDABORT);
        }
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// F1 reaches the dialog as WM_HELP; it is the Help command only with no
// modifier key held.
TEST_F(Win32WindowSystemTest, HelpIsTheHelpCommandOnlyWithoutModifierKeys) {
    struct Case {
        int key;  // held down, 0 for none
        bool help;
    };
    const Case cases[] = {{0, true}, {VK_SHIFT, false}, {VK_CONTROL, false}, {VK_MENU, false}};
    dialog.m_step = [&](ProbeDialog& self) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            BYTE keys[256] = {};
            GetKeyboardState(keys);
            const BYTE before = keys[c.key];
            keys[c.key] = 0x80;
            SetKeyboardState(keys);
            HELPINFO info{};
            info.cbSize = sizeof(info);
            info.iContextType = HELPINFO_WINDOW;
            self.m_handled.clear();
            SendMessageA(self.Window(), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            keys[c.key] = before;
            SetKeyboardState(keys);
            EXPECT_EQ(self.m_handled,
                      c.help ? std::vector<std::string>{"help"} : std::vector<std::string>{});
        }
        self.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST_F(Win32WindowSystemTest, AWorkersCallsRunOnTheUiThreadAndTheLastWorkersEndIsTold) {
    const DWORD uiThread = GetCurrentThreadId();
    std::vector<DWORD> ranOn;
    std::string refused;
    dialog.m_job = [&](ProbeDialog& self) {
        for (int i = 0; i < 20; ++i) {
            self.SetDlgItemText(IDC_DEVICE_VERSION, std::to_string(i).c_str());
            AfxCallOnUi([&] { ranOn.push_back(GetCurrentThreadId()); });
        }
        // What a carried call throws reaches the worker, as if it ran there.
        try {
            AfxCallOnUi([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& error) {
            refused = error.what();
        }
    };
    std::string shownAtEnd;
    dialog.m_onJobsEnded = [&](ProbeDialog& self) {
        EXPECT_TRUE(self.m_jobReturned);
        EXPECT_EQ(AfxHeldWorkerThreads(), 0);  // reaped as it ended
        shownAtEnd = ControlText(self.Window(), IDC_DEVICE_VERSION);
        self.EndDialog(IDOK);
    };
    dialog.m_step = [](ProbeDialog& self) { self.StartJob(); };

    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(ranOn, std::vector<DWORD>(20, uiThread));
    EXPECT_EQ(refused, "refused");
    EXPECT_EQ(shownAtEnd, "19");
    EXPECT_EQ(dialog.m_handled, std::vector<std::string>{"jobs ended"});
}

// Waits on the UI thread, serving its messages as a modal loop does, until
// the worker has returned and a while longer (the end notice is posted).
void ServeUntilTheWorkerHasEnded(ProbeDialog& dialog) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    ULONGLONG after = 0;
    while (GetTickCount64() < deadline && (after == 0 || GetTickCount64() < after)) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (after == 0 && dialog.m_jobReturned && AfxRunningWorkers() == 0) {
            after = GetTickCount64() + 300;
        }
        Sleep(5);
    }
}

// F1's box, as any box on the UI thread: a job that ends while it is shown is
// told to the dialog once the box has gone, so that what the dialog does then
// (a file dialog, a message) does not open on top of it.
TEST_F(Win32WindowSystemTest, AJobsEndIsToldOnlyOnceTheBoxOnTopHasGone) {
    std::atomic<bool> boxShown{false};
    bool toldDuringTheBox = true;
    dialog.m_job = [](ProbeDialog&) {};
    dialog.m_onJobsEnded = [&](ProbeDialog& self) {
        toldDuringTheBox = boxShown;
        self.EndDialog(IDOK);
    };
    std::thread user;
    dialog.m_step = [&](ProbeDialog& self) {
        user = std::thread([&, uiThread = GetCurrentThreadId(), window = self.Window()] {
            const HWND box = WaitForThreadWindow(uiThread, "#32770", window);
            const ULONGLONG deadline = GetTickCount64() + 10000;
            while (!(dialog.m_jobReturned && AfxRunningWorkers() == 0) &&
                   GetTickCount64() < deadline) {
                Sleep(5);
            }
            Sleep(300);  // the box's loop has had the end notice
            if (box != nullptr) {
                PostMessageA(box, WM_COMMAND, IDOK, 0);
            }
        });
        self.StartJob();
        boxShown = true;
        AfxMessageBox("No help is available for this program.");
        boxShown = false;
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    user.join();
    EXPECT_EQ(dialog.m_handled, std::vector<std::string>{"jobs ended"});
    EXPECT_FALSE(toldDuringTheBox);
}

// The system's own modal loops, entered and left as the system tells the
// dialog: the job's end is told after them.
TEST_F(Win32WindowSystemTest, AJobsEndIsToldOnlyAfterTheSystemsModalLoops) {
    struct Loop {
        const char* name;
        UINT enter;
        UINT leave;
    };
    for (const Loop& loop : {Loop{"moving or sizing", WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE},
                             Loop{"menu", WM_ENTERMENULOOP, WM_EXITMENULOOP}}) {
        SCOPED_TRACE(loop.name);
        ProbeDialog probe;
        bool toldInTheLoop = true;
        probe.m_job = [](ProbeDialog&) {};
        probe.m_onJobsEnded = [](ProbeDialog& self) { self.EndDialog(IDOK); };
        probe.m_step = [&](ProbeDialog& self) {
            SendMessageA(self.Window(), loop.enter, 0, 0);
            self.StartJob();
            ServeUntilTheWorkerHasEnded(self);
            toldInTheLoop = !self.m_handled.empty();
            SendMessageA(self.Window(), loop.leave, 0, 0);
        };
        EXPECT_EQ(probe.DoModal(), IDOK);
        EXPECT_FALSE(toldInTheLoop);
        EXPECT_EQ(probe.m_handled, std::vector<std::string>{"jobs ended"});
    }
}

TEST_F(Win32WindowSystemTest, ClosingDuringAJobHidesTheDialogAtOnceAndEndsItAfterTheWorker) {
    bool visibleAfterClose = true;
    std::string textAfterClose;
    int boxAfterClose = 0;
    dialog.m_job = [&](ProbeDialog& self) {
        PostMessageA(self.Window(), WM_CLOSE, 0, 0);  // the user closes it now
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (!self.m_cancelled && GetTickCount64() < deadline) {
            Sleep(5);
        }
        // The user sees the dialog go while the worker still runs...
        const ULONGLONG hidden = GetTickCount64() + 2000;
        while (IsWindowVisible(self.Window()) && GetTickCount64() < hidden) {
            Sleep(5);
        }
        visibleAfterClose = IsWindowVisible(self.Window()) != FALSE;
        // ...which the closed dialog still serves...
        self.SetDlgItemText(IDC_DEVICE_VERSION, "stopped");
        CString text;
        self.GetDlgItemText(IDC_DEVICE_VERSION, text);
        textAfterClose = text;
        // ...but shows no message box, and waits for the worker's return.
        boxAfterClose = AfxMessageBox("Fail Download!");
        Sleep(200);
    };
    dialog.m_step = [](ProbeDialog& self) { self.StartJob(); };

    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(dialog.m_cancelled);
    EXPECT_TRUE(dialog.m_jobReturned);
    EXPECT_EQ(AfxRunningWorkers(), 0);
    EXPECT_FALSE(visibleAfterClose);
    EXPECT_EQ(textAfterClose, "stopped");
    EXPECT_EQ(boxAfterClose, IDOK);
    EXPECT_TRUE(dialog.m_handled.empty());  // nothing reached a handler once closed
}

TEST_F(Win32WindowSystemTest, AnExceptionInAHandlerEndsTheDialogAndTellsTheUser) {
    HWND window = nullptr;
    std::string told;
    bool dialogGoneWhenTold = false;
    std::thread user;
    dialog.m_step = [&](ProbeDialog& self) {
        window = self.Window();
        user = std::thread([&, uiThread = GetCurrentThreadId()] {
            const HWND box = WaitForThreadWindow(uiThread, "#32770", window);
            if (box == nullptr) {
                return;
            }
            dialogGoneWhenTold = !IsWindow(window);
            told = ControlText(box, 0xFFFF);  // the message box's text
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        });
        throw std::runtime_error("the disk is full");
    };
    EXPECT_EQ(dialog.DoModal(), -1);
    user.join();
    EXPECT_TRUE(dialogGoneWhenTold);
    EXPECT_NE(told.find("the disk is full"), std::string::npos) << told;
    EXPECT_NE(told.find("Start it again"), std::string::npos) << told;
}

}  // namespace
