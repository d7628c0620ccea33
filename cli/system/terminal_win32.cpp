#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/system/terminal.h"

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

int StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    // The visible window, not the buffer, which may be far wider.
    return info.srWindow.Right - info.srWindow.Left + 1;
}
