#pragma once
// What a user does with the keyboard and the mouse, as the window messages a
// control gets from it: characters typed into an edit, keys, button clicks.

#include <windows.h>

#include <string_view>

// Types `text` at the end of an edit one character at a time: a posted
// WM_CHAR each, and the next only once the edit shows the last. False when a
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
