#pragma once
// The system's own words for a Win32 error code, as a clause for a message.

#include <windows.h>

#include <string>

// FormatMessage's text without its closing period and line end ("Access is
// denied"); "system error N" when the system has no text for it.
std::string SystemMessageText(DWORD error);
