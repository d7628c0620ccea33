#pragma once
// The updater's dialog as a user sees it from outside its process: its
// caption, its controls by ID, their texts and states, read through window
// messages (WM_GETTEXT, PBM_GETPOS, ...).

#include <windows.h>

#include <string>

inline constexpr const char* kDialogCaption = "QV-7730 KelvaneV1.02";
// Message boxes carry the executable's name.
inline constexpr const char* kMessageBoxTitle = "Kelvane";
inline constexpr const char* kNoVersion = "-.--";

enum UpdaterControl : int {
    kFirmwareFileButton = 1000,
    kPathEdit = 1001,
    kStartButton = 1002,
    kProgressBar = 1003,
    kImageVersionText = 1006,
    kVersionButton = 1007,
    kDeviceVersionText = 1008,
};

// A window's text in UTF-8.
std::string WindowText(HWND window);
std::string ControlText(HWND dialog, int id);
bool ControlEnabled(HWND dialog, int id);

// "Firmware File on, Start off, Product Main F/W Version on", for the log.
std::string ButtonStates(HWND dialog);
// True when the three buttons are enabled exactly as given.
bool ButtonsAre(HWND dialog, bool firmwareFile, bool start, bool version);

struct ProgressState {
    int position = 0;
    int high = 0;  // the range's upper end; the lower one is always 0 here
};
ProgressState Progress(HWND dialog);
