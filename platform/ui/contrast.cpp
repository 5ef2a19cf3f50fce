/*
 * Measures how far apart two colours are in luminance, and walks a colour's HSL lightness one step
 * at a time until it stands out enough.
 */
#include "contrast.h"

#include <cmath>

namespace ui {

namespace {

double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QColor readableAgainst(const QColor &colour, const QColor &against, double ratio)
{
    if (contrastRatio(colour, against) >= ratio)
        return colour;
    // Above this luminance black stands out more than white.
    const bool darken = luminance(against) > 0.179;
    int h, s, l, a;
    colour.getHsl(&h, &s, &l, &a);
    QColor best = colour;
    for (int step = l; darken ? step >= 0 : step <= 255; darken ? --step : ++step) {
        best = QColor::fromHsl(h, s, step, a);
        if (contrastRatio(best, against) >= ratio)
            return best;
    }
    // Even black or white fell short: the last step tried is the answer.
    return best;
}

} // namespace ui
