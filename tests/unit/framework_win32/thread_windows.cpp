/*
 * Finds a thread's window by polling its top-level windows, and reads window texts.
 */
#include "tests/unit/framework_win32/thread_windows.h"

namespace {

struct Search {
    const std::string* windowClass;
    HWND except;
    HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<Search*>(param);
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    if (window != search.except && IsWindowVisible(window) && *search.windowClass == name) {
        search.found = window;
        // FALSE stops the enumeration, so the first match is kept.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND WaitForThreadWindow(DWORD thread, const std::string& windowClass, HWND except,
                         DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    // The check comes after the search, so even a timeout of 0 looks once.
    do {
        Search search{&windowClass, except, nullptr};
        EnumThreadWindows(thread, &Visit, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            return search.found;
        }
        Sleep(20);
    } while (GetTickCount64() < deadline);
    return nullptr;
}

std::string WindowText(HWND window) {
    // One extra char for the terminator, trimmed again by the resize: "abc" takes a buffer of 4
    // and ends with size 3.
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}
