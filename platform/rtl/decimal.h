#pragma once
// An exact decimal number: the value of a decimal, numeric or currency
// column, which a double would round. It is held as its canonical text: an
// optional '-', the integer digits without leading zeros (a single "0" when
// there are none), then optionally '.' and the fraction digits as the engine
// gave them, trailing zeros included (their count is the value's scale). No
// exponent, no blanks, and zero has no sign.
//
// A QVariant carries it (QVariant::fromValue); QVariant::toString() gives
// the canonical text and QVariant::toDouble() the nearest double.
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <optional>
#include <string_view>

namespace rtl {

class Decimal {
public:
    Decimal(); // zero
    explicit Decimal(qint64 value);

    // An optional sign, digits with at most one '.', digits on at least one
    // side of it, an optional exponent ("e" or "E", optional sign, digits).
    // Nothing else, not even blanks. Empty when the text is not such a
    // number or needs more digits than kMaxIntegerDigits / kMaxFractionDigits.
    static std::optional<Decimal> fromText(QStringView text);
    // The shortest decimal that reads back as this double; empty for the
    // infinities and NaN.
    static std::optional<Decimal> fromDouble(double value);
    // From its parts: ASCII digits before and after the point, then a power
    // of ten; the limits as for fromText.
    static std::optional<Decimal> fromParts(bool negative, std::string_view integerDigits,
                                            std::string_view fractionDigits, long long exponent);

    // What PostgreSQL's numeric holds at most on either side of the point.
    static constexpr int kMaxIntegerDigits = 131072;
    static constexpr int kMaxFractionDigits = 16383;

    const QString &toString() const { return text_; }
    bool isNegative() const { return text_.startsWith(u'-'); }
    bool isZero() const;
    int scale() const;
    // The value when it is a whole number that fits.
    std::optional<qint64> toInt64() const;
    // The nearest double; an infinity beyond the double range.
    double toDouble() const;

    // For showing: `decimalSeparator` for the point, trailing fraction
    // zeros dropped down to `minFractionDigits`, zeros added up to it.
    QString format(QChar decimalSeparator, int minFractionDigits = 0) const;

    // By value: 1.50 equals 1.5.
    int compare(const Decimal &other) const;
    friend bool operator==(const Decimal &a, const Decimal &b) { return a.compare(b) == 0; }
    friend bool operator!=(const Decimal &a, const Decimal &b) { return a.compare(b) != 0; }
    friend bool operator<(const Decimal &a, const Decimal &b) { return a.compare(b) < 0; }

private:
    explicit Decimal(QString canonical) : text_(std::move(canonical)) {}
    QString text_;
};

} // namespace rtl

Q_DECLARE_METATYPE(rtl::Decimal)
