/*
 * Finds the updater's windows and opens the process behind one. The dialog is polled for by
 * caption, while an owned box is looked for once, by a callback over the top-level windows that
 * shares a struct with its caller.
 */
#include "tests/gui/window_lookup.h"

#include <cstring>

#include "tests/gui/updater_window.h"
#include "tests/gui/wait_until.h"

namespace {

struct OwnedDialogSearch {
    HWND owner;
    const char* title;
    HWND found;
};

BOOL CALLBACK MatchOwnedDialog(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<OwnedDialogSearch*>(context);
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (std::strcmp(className, "#32770") != 0 || !IsWindowVisible(window) ||
        GetWindow(window, GW_OWNER) != search->owner) {
        return TRUE;
    }
    // Read last, because it sends messages to the window and waits for the answer.
    if (search->title != nullptr && WindowText(window) != search->title) {
        return TRUE;
    }
    // FALSE ends the enumeration, so the first match is the one returned.
    search->found = window;
    return FALSE;
}

}  // namespace

HWND FindTopLevelWindow(const char* caption, DWORD timeoutMs) {
    HWND window = nullptr;
    WaitUntil(
        [&] {
            window = FindWindowA(nullptr, caption);
            return window != nullptr && IsWindowVisible(window);
        },
        timeoutMs, 100);
    // When time runs out, `window` may still hold one that is hidden, hence the second test.
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

HWND FindOwnedDialog(HWND owner, const char* title) {
    OwnedDialogSearch search{owner, title, nullptr};
    EnumWindows(MatchOwnedDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

UniqueHandle OpenProcessOfWindow(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return UniqueHandle(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
}
