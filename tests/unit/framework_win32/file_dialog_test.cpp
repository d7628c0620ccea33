// The framework's open-file dialog on the Win32 window system: the system's
// dialog, owned by the updater's, shows the filter and the initial name, and
// a name typed without extension comes back with the default one.

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <string>
#include <thread>

// After windows.h, which it builds on.
#include <dlgs.h>

#include "framework/afx_runtime.h"
#include "framework/file_dialog.h"
#include "framework/win32/win32_window_system.h"
#include "tests/unit/framework_win32/probe_dialog.h"
#include "tests/unit/framework_win32/thread_windows.h"

namespace {

// The file name box: an edit, alone (edt1) or inside the name combo box (cmb13).
HWND FileNameEdit(HWND fileDialog) {
    if (const HWND edit = GetDlgItem(fileDialog, edt1); edit != nullptr) {
        return edit;
    }
    // Without edt1, the edit is searched for below cmb13. An extended combo box wraps a plain
    // ComboBox that holds the edit, so the search goes one level deeper when that inner window
    // exists.
    const HWND combo = GetDlgItem(fileDialog, cmb13);
    const HWND inner = FindWindowExA(combo, nullptr, "ComboBox", nullptr);
    return FindWindowExA(inner != nullptr ? inner : combo, nullptr, "Edit", nullptr);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char matters for non-ASCII path bytes: tolower is undefined for a
        // negative char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A folder of its own, the current one while it lives, with an image in it.
class ImageFolder {
  public:
    ImageFolder() {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA ends its result with a backslash, so none is added here. The process id
        // keeps test processes that run at the same time apart.
        m_path = std::string(temp) + "kelvane-file-dialog-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_path.c_str(), nullptr);
        const HANDLE file = CreateFileA(Image().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        // The file was opened with share mode 0, so nobody else could open it while this handle
        // stayed open.
        CloseHandle(file);
        // Saved before the switch, so that the destructor can go back.
        GetCurrentDirectoryA(MAX_PATH, m_previous);
        SetCurrentDirectoryA(m_path.c_str());
    }
    ~ImageFolder() {
        // The order counts: Windows does not remove a folder that is a process's current
        // directory, nor one that still holds a file.
        SetCurrentDirectoryA(m_previous);
        DeleteFileA(Image().c_str());
        RemoveDirectoryA(m_path.c_str());
    }
    // A copy would remove the folder a second time.
    ImageFolder(const ImageFolder&) = delete;
    ImageFolder& operator=(const ImageFolder&) = delete;

    std::string Image() const { return m_path + "\\image.bin"; }

  private:
    std::string m_path;
    char m_previous[MAX_PATH] = {};
};

// Filled in by the user thread and read by the test only after join, so it needs no lock. The
// defaults fail the expectations if no dialog appeared.
struct SeenFileDialog {
    bool shown = false;
    bool ownedByDialog = false;
    std::string initialName;
    std::string firstFilter;
    LRESULT filters = 0;
};

TEST(Win32OpenFileDialog, ShowsTheRequestAndAddsTheDefaultExtension) {
    struct Case {
        const char* typed;  // nullptr: the user cancels
        INT_PTR result;
    };
    for (const Case& c : {Case{"image", IDOK}, Case{nullptr, IDCANCEL}}) {
        SCOPED_TRACE(c.typed != nullptr ? c.typed : "cancelled");
        ImageFolder folder;
        Win32WindowSystem windows;
        WindowSystemScope scope(windows);
        ProbeDialog dialog;
        SeenFileDialog seen;
        std::thread user;
        INT_PTR result = 0;
        std::string path;
        dialog.m_step = [&](ProbeDialog& self) {
            // The thread starts before the file dialog opens, because DoModal blocks the UI
            // thread. The thread id and owner are captured by value here, on the UI thread; asked
            // for inside the lambda, the id would be the user thread's own.
            user = std::thread([&, uiThread = GetCurrentThreadId(), owner = self.Window()] {
                // The owner is passed as the window to skip, since it is a dialog of the same
                // thread too.
                const HWND box = WaitForThreadWindow(uiThread, "#32770", owner);
                if (box == nullptr) {
                    return;
                }
                seen.shown = true;
                seen.ownedByDialog = GetWindow(box, GW_OWNER) == owner;
                const HWND name = FileNameEdit(box);
                seen.initialName = WindowText(name);
                const HWND types = GetDlgItem(box, cmb1);
                seen.filters = SendMessageA(types, CB_GETCOUNT, 0, 0);
                char filter[256] = {};
                SendMessageA(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(filter));
                seen.firstFilter = filter;
                if (c.typed != nullptr) {
                    SetWindowTextA(name, c.typed);
                }
                const int button = c.typed != nullptr ? IDOK : IDCANCEL;
                // Posted, so the user thread does not wait while the dialog handles the button.
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
            });
            CFileDialog fileDialog(TRUE, "bin", "*.bin", OFN_HIDEREADONLY,
                                   "binary file(*.bin)|*.bin|", nullptr);
            result = fileDialog.DoModal();
            path = fileDialog.GetPathName();
            // Both cases end the probe dialog with IDOK; the file dialog's own answer is kept in
            // result.
            self.EndDialog(IDOK);
        };
        EXPECT_EQ(dialog.DoModal(), IDOK);
        user.join();
        EXPECT_TRUE(seen.shown);
        EXPECT_TRUE(seen.ownedByDialog);
        EXPECT_EQ(seen.initialName, "*.bin");
        // The filter string holds one pair, description and pattern, hence one entry in the list.
        EXPECT_EQ(seen.filters, 1);
        EXPECT_EQ(seen.firstFilter, "binary file(*.bin)");
        EXPECT_EQ(result, c.result);
        if (c.result == IDOK) {
            // Typing "image" must give the folder's image.bin. Case is ignored, as Windows file
            // names do.
            EXPECT_EQ(Lower(path), Lower(folder.Image()));
        }
    }
}

}  // namespace
