// Kelvane.exe: the application object on the Win32 window system.
#include <windows.h>

#include "framework/win32/win32_window_system.h"
#include "framework/win_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Win32WindowSystem windowSystem;
    return AfxWinMain(windowSystem);
}
