#include "jetvalues.h"

#include <QtEndian>
#include <cmath>

namespace db::jet {

std::optional<QDateTime> dateTimeFromDays(double days)
{
    // Beyond about 8 million days no date of the years 1 to 9999 is left.
    if (!std::isfinite(days) || std::fabs(days) > 1e7)
        return std::nullopt;
    const double whole = std::trunc(days);
    qint64 day = qint64(whole);
    qint64 ms = std::llround(std::fabs(days - whole) * 86400000.0);
    if (ms >= 86400000) { // rounded up to midnight: the start of the next day
        ms -= 86400000;
        ++day;
    }
    const QDate date = QDate(1899, 12, 30).addDays(day);
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

QString currencyText(qint64 v)
{
    // The magnitude, computed without overflowing at the most negative value.
    const quint64 m = v < 0 ? quint64(0) - quint64(v) : quint64(v);
    return QStringLiteral("%1%2.%3").arg(v < 0 ? QStringLiteral("-") : QString()).arg(m / 10000)
        .arg(m % 10000, 4, 10, QLatin1Char('0'));
}

QString decimalText(const unsigned char *b, int scale)
{
    unsigned __int128 m = 0;
    for (int word = 0; word < 4; ++word) {
        m = (m << 32) | qFromLittleEndian<quint32>(b + 1 + 4 * word);
    }
    QString digits;
    do {
        digits.prepend(QChar(u'0' + int(m % 10)));
        m /= 10;
    } while (m != 0);
    scale = qBound(0, scale, 38);
    if (digits.size() <= scale)
        digits = QString(scale + 1 - digits.size(), u'0') + digits;
    const bool zero = digits.count(u'0') == digits.size();
    QString text = (b[0] & 0x80) && !zero ? QStringLiteral("-") : QString();
    text += scale > 0 ? digits.left(digits.size() - scale) + u'.' + digits.right(scale) : digits;
    return text;
}

} // namespace db::jet
