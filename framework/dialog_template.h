#pragma once
// A dialog template as data: the window and its controls with their IDs,
// kinds, texts, positions, sizes (in dialog units) and styles, in template
// (and tab) order. Every window-system backend builds its window from it;
// the Windows resource script describes the same dialog, and a test holds
// the two together.

#include <span>

#include "framework/win_defs.h"

enum class ControlKind {
    PushButton,  // "Button"
    Edit,        // "Edit"
    Static,      // "Static"
    Progress,    // "msctls_progress32"
};

struct ControlTemplate {
    UINT id;
    ControlKind kind;
    const char* windowClass;
    const char* text;
    short x, y, cx, cy;
    DWORD style;  // WS_CHILD and WS_VISIBLE included
    DWORD exStyle;
};

struct DialogTemplate {
    UINT id;
    const char* caption;
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
    WORD pointSize;
    const char* typeface;
    WORD weight;
    bool italic;
    BYTE charset;
    WORD language;  // primary language in the low 10 bits, sublanguage above
    std::span<const ControlTemplate> controls;

    const ControlTemplate* Find(UINT controlId) const {
        for (const ControlTemplate& control : controls) {
            if (control.id == controlId) {
                return &control;
            }
        }
        return nullptr;
    }
};
