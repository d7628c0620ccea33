#pragma once
// What a user does with the keyboard and the mouse: as the window messages a
// control gets from it (characters typed into an edit, keys, button clicks),
// or as real input from the devices (SendInput), which goes where the system
// sends it: a click to the window under the pointer, which it activates and
// focuses; a key to whichever window has the keyboard focus.

#include <windows.h>

#include <string_view>

// Types `text` (UTF-8) at the end of an edit one character at a time: posted
// WM_CHARs each, and the next only once the edit shows the last. False when a
// character did not show within `perCharacterMs` (something rewrote the edit).
bool TypeInto(HWND edit, std::string_view text, DWORD perCharacterMs = 5000);

// Deletes `count` characters before the caret with the Backspace key.
bool PressBackspace(HWND edit, int count, DWORD perCharacterMs = 5000);

// Puts the caret at the end of the edit with the End key, as a user does
// before adding to a path that the program has just rewritten.
void PressEnd(HWND edit);

// A mouse click on a button (BM_CLICK, posted: the click may open a modal
// box, and the driver must go on while it is shown).
void Click(HWND button);

// A real click of the left mouse button at the middle of `window`: the pointer
// moves there, then the button goes down and up. False when the system did not
// take the input.
bool MouseClick(HWND window);

// A real press and release of the key `virtualKey`, delivered to the window
// with the keyboard focus (none when no window has it). False when the system
// did not take the input.
bool PressKey(WORD virtualKey);

// The window that has the keyboard focus in the thread that runs `window`;
// nullptr when none has it.
HWND KeyboardFocusOf(HWND window);
