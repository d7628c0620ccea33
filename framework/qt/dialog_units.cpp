#include "framework/qt/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace {

// MulDiv for the non-negative values of a template: the nearest integer, halves up.
int ScaleRounded(int value, int numerator, int denominator) {
    return (2 * value * numerator + denominator) / (2 * denominator);
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int extent = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Half the width of the 52 letters over 26, rounded: the system's own sum.
    return {(extent / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnitsToPixels(const DialogBaseUnits& base, int x, int y, int cx, int cy) {
    return {ScaleRounded(x, base.x, 4), ScaleRounded(y, base.y, 8), ScaleRounded(cx, base.x, 4),
            ScaleRounded(cy, base.y, 8)};
}
