#pragma once
// What the user sees of a thread's windows: a test's "user" thread waits for
// a window to appear (a message box, the open-file dialog) and works it.

#include <windows.h>

#include <functional>
#include <string>

// The first visible top-level window of `thread` other than `except` whose
// class is `windowClass`, waited for up to `timeoutMs`; null when none came.
HWND WaitForThreadWindow(DWORD thread, const std::string& windowClass, HWND except = nullptr,
                         DWORD timeoutMs = 10000);

std::string WindowText(HWND window);
