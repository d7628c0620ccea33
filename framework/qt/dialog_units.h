#pragma once
// Dialog units to pixels as the Windows dialog manager converts them: the
// base units come from the dialog's own font, so the layout keeps its
// proportions whatever font the system substitutes for it.

#include <QFont>
#include <QRect>

struct DialogBaseUnits {
    int x = 0;  // average character width in pixels
    int y = 0;  // character height in pixels
};

// The average width of "A".."Z" and "a".."z" rounded to the nearest pixel the
// way the system rounds it, and the font's height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// x * base.x / 4 and y * base.y / 8, rounded to the nearest pixel as the
// system's MulDiv rounds.
QRect DialogUnitsToPixels(const DialogBaseUnits& base, int x, int y, int cx, int cy);
