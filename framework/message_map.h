#pragma once
// Message maps as tables: each entry names a message (and, for WM_COMMAND, a
// notification code and a control or command ID) and the member handler that
// runs for it. The first matching entry wins.

#include <cstddef>
#include <type_traits>

#include "framework/win_defs.h"

template <class Target>
struct MessageMapEntry {
    UINT message;
    WORD code;  // WM_COMMAND only: the notification (BN_CLICKED is also a plain command)
    WORD id;    // WM_COMMAND only: the control or command ID
    LRESULT (*invoke)(Target&);
};

template <class Target, auto Handler>
LRESULT InvokeMapped(Target& target) {
    using Result = decltype((target.*Handler)());
    if constexpr (std::is_void_v<Result>) {
        (target.*Handler)();
        return 0;
    } else if constexpr (std::is_pointer_v<Result>) {
        return reinterpret_cast<LRESULT>((target.*Handler)());
    } else {
        return static_cast<LRESULT>((target.*Handler)());
    }
}

// A window message, such as WM_PAINT.
template <class Target, auto Handler>
constexpr MessageMapEntry<Target> MapMessage(UINT message) {
    return {message, 0, 0, &InvokeMapped<Target, Handler>};
}

// WM_COMMAND with this notification code from this control (or this command).
template <class Target, auto Handler>
constexpr MessageMapEntry<Target> MapCommand(WORD code, WORD id) {
    return {WM_COMMAND, code, id, &InvokeMapped<Target, Handler>};
}

// Runs the handler of the first entry that matches; false when none does.
template <class Target, std::size_t N>
bool DispatchMessageMap(Target& target, const MessageMapEntry<Target> (&map)[N], UINT message,
                        WPARAM wParam, LRESULT& result) {
    for (const MessageMapEntry<Target>& entry : map) {
        if (entry.message != message) {
            continue;
        }
        if (message == WM_COMMAND && (entry.id != LOWORD(wParam) || entry.code != HIWORD(wParam))) {
            continue;
        }
        result = entry.invoke(target);
        return true;
    }
    return false;
}
