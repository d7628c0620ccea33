#pragma once
// Finding the windows the updater shows: its dialog by caption, and the boxes
// it owns (message boxes, the open-file dialog) by class and owner.

#include <windows.h>

#include <memory>
#include <type_traits>

// The visible top-level window with this caption, looked for until it shows
// or `timeoutMs` has passed; nullptr then.
HWND FindTopLevelWindow(const char* caption, DWORD timeoutMs);

// A visible dialog box (class "#32770") that `owner` owns, with this title
// (any title when `title` is nullptr); nullptr when there is none now.
HWND FindOwnedDialog(HWND owner, const char* title);

struct CloseHandleDeleter {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, CloseHandleDeleter>;

// The process that runs `window`, opened for waiting on its end.
UniqueHandle OpenProcessOfWindow(HWND window);
