#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/system/terminal.h"

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

namespace {

int ColumnsOf(DWORD standard_handle) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(standard_handle), &info)) {
        return 0;
    }
    // The visible window, not the buffer, which may be far wider.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace

int StandardErrorColumns() {
    return ColumnsOf(STD_ERROR_HANDLE);
}

int StandardOutputColumns() {
    return ColumnsOf(STD_OUTPUT_HANDLE);
}
