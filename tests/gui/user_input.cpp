/*
 * Plays the user in two ways: messages posted to one given window, and SendInput, which the system
 * routes by pointer and focus. Typing and Backspace share a path that posts one character and
 * polls until the edit shows the whole expected text. The clicks and the other keys return without
 * waiting for an effect, so the caller has to look for it.
 */
#include "tests/gui/user_input.h"

#include <algorithm>
#include <string>

#include "tests/gui/updater_window.h"
#include "tests/gui/utf8_text.h"
#include "tests/gui/wait_until.h"

namespace {

// One character: a WM_CHAR for each of its UTF-16 units (two for a character
// beyond the first plane), as the keyboard gives it.
bool PostCharacter(HWND edit, std::string_view character, const std::string& expected,
                   DWORD timeoutMs) {
    for (const wchar_t unit : WideFromUtf8(character)) {
        PostMessageW(edit, WM_CHAR, unit, 1);
    }
    return WaitUntil([&] { return WindowText(edit) == expected; }, timeoutMs, 2);
}

// The start of the last UTF-8 character of `text`.
std::size_t LastCharacterStart(const std::string& text) {
    // The text must not be empty, or the subtraction wraps around. Bytes of the form 10xxxxxx
    // continue a character: in 61 C3 A9 the search steps back from A9 and stops at C3, index 1.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return start;
}

}  // namespace

bool TypeInto(HWND edit, std::string_view text, DWORD perCharacterMs) {
    // The comparison takes in the text already there, and new characters are expected after it, so
    // the caret must be at the end.
    std::string expected = WindowText(edit);
    for (std::size_t at = 0; at < text.size();) {
        // The minimum keeps a sequence cut off at the end of the text within bounds.
        const std::size_t length =
            std::min(Utf8SequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
        const std::string_view character = text.substr(at, length);
        expected += character;
        if (!PostCharacter(edit, character, expected, perCharacterMs)) {
            return false;
        }
        at += length;
    }
    return true;
}

bool PressBackspace(HWND edit, int count, DWORD perCharacterMs) {
    std::string expected = WindowText(edit);
    // An edit that runs empty before `count` is reached ends the loop, and that is a success.
    for (int i = 0; i < count && !expected.empty(); ++i) {
        expected.erase(LastCharacterStart(expected));
        if (!PostCharacter(edit, "\b", expected, perCharacterMs)) {
            return false;
        }
    }
    return true;
}

void PressEnd(HWND edit) {
    PostMessageA(edit, WM_KEYDOWN, VK_END, 1);
    // Repeat count 1, with bits 30 and 31 set as for a key that was down and is released.
    PostMessageA(edit, WM_KEYUP, VK_END, 0xC0000001);
}

void Click(HWND button) {
    PostMessageA(button, BM_CLICK, 0, 0);
}

bool MouseClick(HWND window) {
    RECT frame{};
    if (!GetWindowRect(window, &frame)) {
        return false;
    }
    // Absolute positions are given in 0..65535 across the primary screen.
    const auto normalized = [](LONG at, int extent) {
        // Widened before the product, which can outgrow a LONG. On a screen 1920 wide, 960 becomes
        // 960 * 65535 / 1919 = 32784.
        return static_cast<LONG>((static_cast<long long>(at) * 65535) / std::max(extent - 1, 1));
    };
    INPUT inputs[3] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
    }
    inputs[0].mi.dx = normalized((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN));
    inputs[0].mi.dy = normalized((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN));
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    return SendInput(3, inputs, sizeof(INPUT)) == 3;
}

bool PressKey(WORD virtualKey) {
    INPUT inputs[2] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = virtualKey;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

HWND KeyboardFocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    // Thread 0 would make GetGUIThreadInfo answer for the foreground thread, so a window without a
    // thread is ruled out first.
    return thread != 0 && GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}
