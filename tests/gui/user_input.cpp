#include "tests/gui/user_input.h"

#include <string>

#include "tests/gui/updater_window.h"
#include "tests/gui/wait_until.h"

namespace {

bool PostCharacter(HWND edit, char character, const std::string& expected, DWORD timeoutMs) {
    PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(character), 1);
    return WaitUntil([&] { return WindowText(edit) == expected; }, timeoutMs, 2);
}

}  // namespace

bool TypeInto(HWND edit, std::string_view text, DWORD perCharacterMs) {
    std::string expected = WindowText(edit);
    for (const char character : text) {
        expected += character;
        if (!PostCharacter(edit, character, expected, perCharacterMs)) {
            return false;
        }
    }
    return true;
}

bool PressBackspace(HWND edit, int count, DWORD perCharacterMs) {
    std::string expected = WindowText(edit);
    for (int i = 0; i < count && !expected.empty(); ++i) {
        expected.pop_back();
        if (!PostCharacter(edit, '\b', expected, perCharacterMs)) {
            return false;
        }
    }
    return true;
}

void PressEnd(HWND edit) {
    PostMessageA(edit, WM_KEYDOWN, VK_END, 1);
    PostMessageA(edit, WM_KEYUP, VK_END, 0xC0000001);
}

void Click(HWND button) {
    PostMessageA(button, BM_CLICK, 0, 0);
}
