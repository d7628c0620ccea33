#pragma once
// Reads a dialog resource in the DLGTEMPLATEEX form, as the dialog manager
// reads it: the header, menu, class, caption and font, then every item,
// each starting on a DWORD boundary.

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

struct DialogItemResource {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::string windowClass;  // a predefined class's atom by its name ("Button"), else "#atom"
    std::string text;         // an ordinal as "#n"
};

struct DialogResource {
    WORD version = 0;
    WORD signature = 0;
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string menu;
    std::string windowClass;
    std::string caption;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::string typeface;
    std::vector<DialogItemResource> items;
};

// Throws std::runtime_error when the data is not a DLGTEMPLATEEX or ends early.
DialogResource ReadDialogResource(const BYTE* data, std::size_t size);
