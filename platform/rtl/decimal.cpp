#include "decimal.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace rtl {

namespace {

// ASCII only, because fromText narrows accepted characters to char; QChar::isDigit would also let
// digits of other scripts through.
bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// QVariant::toString() and toDouble() of a carried value; registered once,
// before main, by whichever program links this file. A provider plugin
// carries its own copy and finds them registered already.
const bool kConvertersRegistered = [] {
    if (!QMetaType::hasRegisteredConverterFunction<Decimal, QString>())
        QMetaType::registerConverter<Decimal, QString>([](const Decimal &d) { return d.toString(); });
    if (!QMetaType::hasRegisteredConverterFunction<Decimal, double>())
        QMetaType::registerConverter<Decimal, double>([](const Decimal &d) { return d.toDouble(); });
    return true;
}();

} // namespace

Decimal::Decimal() : text_(QStringLiteral("0"))
{
    Q_UNUSED(kConvertersRegistered);
}

Decimal::Decimal(qint64 value) : text_(QString::number(value))
{
}

// The exponent only moves the point: the parts "12" and "345" with exponent 1 give the digits
// 12345 with the point after three of them, so 123.45.
std::optional<Decimal> Decimal::fromParts(bool negative, std::string_view integerDigits,
                                          std::string_view fractionDigits, long long exponent)
{
    std::string all;
    all.reserve(integerDigits.size() + fractionDigits.size());
    all.append(integerDigits).append(fractionDigits);
    for (char c : all)
        if (c < '0' || c > '9')
            return std::nullopt;
    if (all.empty())
        return std::nullopt;

    // The point stands after `point` digits of `all`; leading zeros before
    // it say nothing.
    long long point = (long long)integerDigits.size() + exponent;
    size_t lead = 0;
    // Stops at the point, so zeros behind it survive as scale: "00" and "50" lose two zeros and
    // become 0.50.
    while (lead < all.size() && all[lead] == '0' && point > 0) {
        ++lead;
        --point;
    }
    all.erase(0, lead);
    const long long n = (long long)all.size();

    long long intLength, fracLength;
    // Only zeros before the point were given. Without this case 0e5 would still have point 5 and
    // be written as 00000.
    if (n == 0) {
        intLength = 0;
        fracLength = 0;
    } else if (point <= 0) {
        intLength = 0;
        fracLength = -point + n;
    } else {
        intLength = point;
        fracLength = qMax(0LL, n - point);
    }
    // Tested before the text is built, so a huge exponent is refused instead of being written out
    // as that many zeros.
    if (intLength > kMaxIntegerDigits || fracLength > kMaxFractionDigits)
        return std::nullopt;

    std::string out;
    out.reserve(size_t(intLength + fracLength + 3));
    if (intLength == 0) {
        out += '0';
    } else if (point >= n) {
        out.append(all).append(size_t(point - n), '0');
    } else {
        out.append(all, 0, size_t(point));
    }
    if (fracLength > 0) {
        out += '.';
        // A negative point counts the zeros between the point and the first digit: 5e-3 has point
        // -2 and becomes 0.005.
        if (point < 0)
            out.append(size_t(-point), '0');
        out.append(all, size_t(qMax(0LL, point)), std::string::npos);
    }
    // Zero drops its sign but keeps its scale, so -0.00 is stored as 0.00.
    const bool zero = out.find_first_not_of("0.") == std::string::npos;
    if (negative && !zero)
        out.insert(out.begin(), '-');
    return Decimal(QString::fromLatin1(out.data(), qsizetype(out.size())));
}

std::optional<Decimal> Decimal::fromText(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::string intDigits, fracDigits;
    while (i < n && isDigit(text[i].unicode()))
        intDigits += char(text[i++].unicode());
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isDigit(text[i].unicode()))
            fracDigits += char(text[i++].unicode());
    }
    if (intDigits.empty() && fracDigits.empty())
        return std::nullopt;
    long long exponent = 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            negativeExponent = text[i] == u'-';
            ++i;
        }
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" fail.
        if (i == n || !isDigit(text[i].unicode()))
            return std::nullopt;
        // Saturates far beyond any digit limit, so it cannot overflow.
        constexpr long long kCap = 1000000000LL;
        while (i < n && isDigit(text[i].unicode())) {
            exponent = qMin(kCap, exponent * 10 + (text[i].unicode() - u'0'));
            ++i;
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != n)
        return std::nullopt;
    return fromParts(negative, intDigits, fracDigits, exponent);
}

std::optional<Decimal> Decimal::fromDouble(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    char buf[64];
    // Scientific form keeps the text short enough for the buffer at either end of the double
    // range; fromParts expands it again, so 1500.0 goes through 1.5e+03 to 1500.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (r.ec != std::errc())
        return std::nullopt;
    return fromText(QString::fromLatin1(buf, r.ptr - buf));
}

bool Decimal::isZero() const
{
    for (QChar c : text_)
        if (c != u'0' && c != u'.' && c != u'-')
            return false;
    return true;
}

int Decimal::scale() const
{
    const qsizetype point = text_.indexOf(u'.');
    return point < 0 ? 0 : int(text_.size() - point - 1);
}

// A fraction of zeros is accepted: 2.00 gives 2, while 2.50 gives nothing.
std::optional<qint64> Decimal::toInt64() const
{
    const qsizetype point = text_.indexOf(u'.');
    if (point >= 0)
        for (qsizetype i = point + 1; i < text_.size(); ++i)
            if (text_.at(i) != u'0')
                return std::nullopt;
    const QByteArray whole = text_.left(point < 0 ? text_.size() : point).toLatin1();
    qint64 v = 0;
    const auto r = std::from_chars(whole.constData(), whole.constData() + whole.size(), v);
    // A whole part outside the qint64 range is reported through ec and gives an empty result, not
    // a clipped value.
    if (r.ec != std::errc() || r.ptr != whole.constData() + whole.size())
        return std::nullopt;
    return v;
}

double Decimal::toDouble() const
{
    const QByteArray s = text_.toLatin1();
    double v = 0;
    const auto r = std::from_chars(s.constData(), s.constData() + s.size(), v);
    // from_chars leaves v unchanged when out of range and does not tell overflow from underflow,
    // so the text decides between infinity and zero.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large when the integer part has a digit other than zero.
        const bool large = !(text_.startsWith(QLatin1String("0.")) || text_.startsWith(QLatin1String("-0.")));
        const double magnitude = large ? HUGE_VAL : 0.0;
        return isNegative() ? -magnitude : magnitude;
    }
    return v;
}

QString Decimal::format(QChar decimalSeparator, int minFractionDigits) const
{
    const qsizetype point = text_.indexOf(u'.');
    QString whole = point < 0 ? text_ : text_.left(point);
    QString fraction = point < 0 ? QString() : text_.mid(point + 1);
    while (fraction.size() > minFractionDigits && fraction.endsWith(u'0'))
        fraction.chop(1);
    // After this at least minFractionDigits digits stand: with a minimum of 2, 1.500 is shown as
    // 1.50 and 2 as 2.00.
    if (fraction.size() < minFractionDigits)
        fraction += QString(minFractionDigits - fraction.size(), u'0');
    if (fraction.isEmpty())
        return whole == QLatin1String("-0") ? QStringLiteral("0") : whole;
    return whole + decimalSeparator + fraction;
}

int Decimal::compare(const Decimal &other) const
{
    const bool za = isZero(), zb = other.isZero();
    if (za && zb)
        return 0;
    const bool na = isNegative() && !za, nb = other.isNegative() && !zb;
    if (na != nb)
        return na ? -1 : 1;
    const QStringView a = QStringView(text_).mid(na ? 1 : 0);
    const QStringView b = QStringView(other.text_).mid(nb ? 1 : 0);
    const qsizetype pa = a.indexOf(u'.'), pb = b.indexOf(u'.');
    const QStringView ia = pa < 0 ? a : a.left(pa), ib = pb < 0 ? b : b.left(pb);
    const QStringView fa = pa < 0 ? QStringView() : a.mid(pa + 1), fb = pb < 0 ? QStringView() : b.mid(pb + 1);
    int c = 0;
    // Without leading zeros the longer integer part is the larger magnitude; at equal length,
    // character order is numeric order.
    if (ia.size() != ib.size()) {
        c = ia.size() < ib.size() ? -1 : 1;
    } else {
        c = ia.compare(ib);
        // The shorter fraction is read as if padded with zeros, which makes 1.5 and 1.50 equal.
        for (qsizetype i = 0; c == 0 && i < qMax(fa.size(), fb.size()); ++i) {
            const QChar x = i < fa.size() ? fa[i] : QChar(u'0');
            const QChar y = i < fb.size() ? fb[i] : QChar(u'0');
            if (x != y)
                c = x < y ? -1 : 1;
        }
    }
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    // So far only magnitudes were compared; for two negatives the order reverses, so -10 comes
    // before -2.
    return na ? -c : c;
}

} // namespace rtl
