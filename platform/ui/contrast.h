#pragma once
// Colours kept readable on whatever the style paints behind them.
#include <QColor>

namespace ui {

// The contrast a text needs on its background.
constexpr double kReadableContrast = 4.5;

// Luminance contrast of two colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

// `colour` as it is when it already stands out from `against` by `ratio`;
// otherwise made just lighter or darker enough, keeping its hue.
QColor readableAgainst(const QColor &colour, const QColor &against, double ratio = kReadableContrast);

} // namespace ui
