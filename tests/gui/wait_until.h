#pragma once
// Polling with a bound: the dialog runs in another process, so the driver can
// only look again until what it expects shows or the time is up.

#include <windows.h>

// True as soon as `condition` holds; false when it still does not after `timeoutMs`.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs, DWORD pollMs = 10) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(pollMs);
    }
    return true;
}
