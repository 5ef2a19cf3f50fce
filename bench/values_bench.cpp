// What showing and reading one value costs: the texts of the date, float
// and decimal kinds as the grid asks for them, and the conversions back.
// Usage: values_bench [values]
#include <QCoreApplication>
#include <QLocale>

#include "datasetbench.h"
#include "platform/db/dataset/adotable.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/decimal.h"

using namespace bench;

namespace {

// Nanoseconds per call of f(i), best of five runs over n values.
template <class F>
double nsPerCall(int n, F &&f)
{
    // Each run yields milliseconds, hence the factor 1e6: 20 ms over 200,000 values is 100 ns per
    // call. n is also the divisor, so it must not be 0.
    return bestOf(5, [&] {
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            f(i);
        return ms(Clock::now() - t0);
    }) * 1e6 / n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? parseCount("values_bench", argv[1], "values") : 200000;
    const rtl::FormatSettings fs = rtl::FormatSettings::fromLocale(QLocale(QStringLiteral("ru_RU")));
    // The formatValue calls below are passed no settings, unlike dateToStr and the two parsers, so
    // the same ones are also installed as the current settings.
    rtl::setFormatSettings(fs);

    Gen g;
    QVector<QDate> dates(n);
    QVector<double> doubles(n);
    QVector<QVariant> decimals(n);
    QVector<QString> dateTexts(n), decimalTexts(n);
    // Values and their texts are made before any timing, so that a figure covers one conversion
    // and not the making of its input.
    for (int i = 0; i < n; ++i) {
        dates[i] = g.date();
        // Dividing by 7 gives long fractions, 10 / 7 being 1.428571..., so the number texts have
        // many digits to produce.
        doubles[i] = g.price() / 7.0;
        decimals[i] = QVariant::fromValue(*rtl::Decimal::fromDouble(doubles[i]));
        dateTexts[i] = rtl::dateToStr(dates[i], fs);
        decimalTexts[i] = decimals[i].value<rtl::Decimal>().format(fs.decimalSeparator);
    }
    // The fields are built with a null first argument and handed their values directly, so no
    // table has to be opened.
    const db::TField dateField(nullptr, 0, {QStringLiteral("d"), db::FieldType::Date});
    const db::TField floatField(nullptr, 0, {QStringLiteral("f"), db::FieldType::Float});
    const db::TField bcdField(nullptr, 0, {QStringLiteral("c"), db::FieldType::BCD});

    std::printf("values_bench: %d values, ru_RU settings\n", n);
    std::printf("  best of 5                                         ns/value\n");
    auto line = [](const char *what, double v) { std::printf("  %-48s %8.1f\n", what, v); };
    // Every result goes to sink so that the work is used; the cost of digest is therefore part of
    // each figure for a text.
    line("date shown (dateToStr)", nsPerCall(n, [&](int i) { sink(digest(rtl::dateToStr(dates[i], fs))); }));
    line("date cell text (TField::formatValue)",
         nsPerCall(n, [&](int i) { sink(digest(dateField.formatValue(dates[i]))); }));
    line("date read back (tryStrToDate)", nsPerCall(n, [&](int i) {
             QDate d;
             sink(rtl::tryStrToDate(dateTexts[i], fs, 2024, d));
         }));
    line("float cell text (floatToStrG)",
         nsPerCall(n, [&](int i) { sink(digest(floatField.formatValue(doubles[i]))); }));
    line("decimal from a REAL (shortest text)",
         nsPerCall(n, [&](int i) { sink(digest(rtl::Decimal::fromDouble(doubles[i])->toString())); }));
    line("decimal cell text (TField::formatValue)",
         nsPerCall(n, [&](int i) { sink(digest(bcdField.formatValue(decimals[i]))); }));
    // The texts were written with the decimal separator of the same fs, so this times parsing that
    // matches its settings.
    line("decimal read back (tryStrToDecimal)", nsPerCall(n, [&](int i) {
             rtl::Decimal d;
             sink(rtl::tryStrToDecimal(decimalTexts[i], fs, d));
         }));
    return 0;
}
