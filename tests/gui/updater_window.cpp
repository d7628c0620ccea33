/*
 * Reads texts, button states and the progress bar of a dialog in another process and returns them
 * as plain values. Nothing is kept between calls: controls are looked up by ID each time. The
 * messages are sent, not posted, so a call waits until the dialog's thread answers.
 */
#include "tests/gui/updater_window.h"

#include <commctrl.h>

#include <vector>

#include "tests/gui/text_join.h"
#include "tests/gui/utf8_text.h"

std::string WindowText(HWND window) {
    // WM_GETTEXT itself: GetWindowText on another process's window returns
    // only the caption the system keeps, never an edit control's contents.
    const auto length = static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::vector<wchar_t> text(length + 1, L'\0');
    // The text may change between the two messages, so the count copied now, without the closing
    // null, bounds the result.
    const LRESULT got =
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return Utf8FromWide(
        std::wstring_view(text.data(), static_cast<std::size_t>(got > 0 ? got : 0)));
}

std::string ControlText(HWND dialog, int id) {
    return WindowText(GetDlgItem(dialog, id));
}

bool ControlEnabled(HWND dialog, int id) {
    const HWND control = GetDlgItem(dialog, id);
    // A control that does not exist counts as disabled, for ButtonsAre as well.
    return control != nullptr && IsWindowEnabled(control);
}

std::string ButtonStates(HWND dialog) {
    const auto state = [dialog](int id) { return ControlEnabled(dialog, id) ? "on" : "off"; };
    return Join("Firmware File ", state(kFirmwareFileButton), ", Start ", state(kStartButton),
                ", Product Main F/W Version ", state(kVersionButton));
}

bool ButtonsAre(HWND dialog, bool firmwareFile, bool start, bool version) {
    return ControlEnabled(dialog, kFirmwareFileButton) == firmwareFile &&
           ControlEnabled(dialog, kStartButton) == start &&
           ControlEnabled(dialog, kVersionButton) == version;
}

ProgressState Progress(HWND dialog) {
    const HWND bar = GetDlgItem(dialog, kProgressBar);
    ProgressState state;
    state.position = static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0));
    // FALSE asks for the upper limit; TRUE would give the lower one.
    state.high = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
    return state;
}
