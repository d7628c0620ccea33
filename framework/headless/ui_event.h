#pragma once
// What a user of a window system without windows would see happen, in order:
// the dialog's controls changing, message boxes, file dialogs, the icon.

#include <string>

#include "framework/win_defs.h"

struct UiEvent {
    enum class Kind {
        Shown,          // the dialog appeared (after its initialisation)
        Enabled,        // value: 1 enabled, 0 disabled
        Text,           // a program set a control's text
        Typed,          // the user changed the edit's text
        ProgressRange,  // value: lower, value2: upper
        ProgressPos,    // value: the position
        Icon,           // value: ICON_BIG or ICON_SMALL, value2: the handle
        MessageBox,     // text, title; value: the box's type flags
        FileDialog,     // text: the initial name; title: the filter
        PaintIcon,      // value, value2: where the minimized icon was drawn
        Ended,          // the dialog ended for the user; value: the result
    };

    Kind kind = Kind::Shown;
    UINT id = 0;
    std::string text;
    std::string title;
    long long value = 0;
    long long value2 = 0;
    bool fromWorker = false;  // carried from a worker thread

    bool Is(Kind k, UINT control) const { return kind == k && id == control; }
};

// One line for a test's failure message or a log.
std::string Describe(const UiEvent& event);
