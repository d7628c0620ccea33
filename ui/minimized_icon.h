#pragma once
// Where the minimized dialog draws its icon: centred in the client area, the
// odd pixel to the right and below, the division truncating toward zero (so
// an area smaller than the icon gives 0, not a negative position).

#include "framework/win_defs.h"

struct IconOrigin {
    int x;
    int y;
};

constexpr IconOrigin MinimizedIconOrigin(const RECT& client, int iconWidth, int iconHeight) {
    const int width = static_cast<int>(client.right - client.left);
    const int height = static_cast<int>(client.bottom - client.top);
    return {(width - iconWidth + 1) / 2, (height - iconHeight + 1) / 2};
}
