/*
 * Converts between text and integers, floats, decimals, dates, times and booleans, with the
 * separators, markers and formats of a FormatSettings. Dates and times are read by a Scanner that
 * scanDate() and scanTime() move along the text; floats and decimals share scanNumber(), which
 * only splits the text into parts. Writing a date or time goes through formatWith(), a walk along
 * the format string. The functions named try... return false and leave their result untouched when
 * the text does not fit; the plain ones wrap them and throw EConvertError. The current year and
 * the settings come from the caller, so nothing is remembered between calls.
 */
#include "convert.h"

#include "exceptions.h"

#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace rtl {

namespace {

// ASCII digits only. QChar::isDigit() also accepts digits of other scripts, and the callers
// subtract u'0' to get the value.
bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The value 0 to 15 of a hexadecimal digit in either case, or -1.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// A null character in the settings means that none was set.
QChar orDefault(QChar c, char16_t fallback)
{
    return c.isNull() ? QChar(fallback) : c;
}

// Reads the date and time syntax; every scan either succeeds and moves on
// or leaves the position where it was.
class Scanner {
public:
    explicit Scanner(const QString &s) : s_(s) {}

    qsizetype pos = 0;

    bool atEnd() const { return pos >= s_.size(); }

    void skipBlanks()
    {
        while (pos < s_.size() && s_.at(pos) == u' ')
            ++pos;
    }

    // Digits are taken until the value reaches 1000; a digit right after
    // that makes the number unreadable.
    bool number(int &value, int &digits)
    {
        const qsizetype start = pos;
        skipBlanks();
        value = 0;
        digits = 0;
        // "2024" stops the loop at its fourth digit; in "12345" it stops at 1234 and the 5 left
        // over fails the test below. Leading zeros do not raise the value, so they are counted in
        // `digits` without limit.
        while (pos < s_.size() && isDigit(s_.at(pos)) && value < 1000) {
            value = value * 10 + (s_.at(pos).unicode() - u'0');
            ++digits;
            ++pos;
        }
        if (digits == 0 || (pos < s_.size() && isDigit(s_.at(pos)))) {
            pos = start;
            return false;
        }
        return true;
    }

    // Blanks before the separator are skipped, so "31 . 12" reads like "31.12".
    bool separator(QChar sep)
    {
        const qsizetype start = pos;
        skipBlanks();
        if (sep == u' ') // a blank separator is a run of blanks
            return pos > start;
        if (pos < s_.size() && s_.at(pos) == sep) {
            ++pos;
            return true;
        }
        pos = start;
        return false;
    }

    // 0 morning, 1 afternoon, -1 none. The longest matching marker wins,
    // so a one-letter user marker does not cut "AM" short.
    int marker(const FormatSettings &fs)
    {
        const qsizetype start = pos;
        skipBlanks();
        const QString candidates[] = {fs.timeAMString, fs.timePMString,
                                      QStringLiteral("AM"), QStringLiteral("PM")};
        // The candidates alternate morning and afternoon, which makes the index modulo 2 the
        // answer. Of two matches of equal length the earlier stays, so the markers from the
        // settings go before the built-in ones.
        int found = -1;
        qsizetype foundLength = 0;
        for (int k = 0; k < 4; ++k) {
            const QString &m = candidates[k];
            if (m.isEmpty() || m.size() <= foundLength)
                continue;
            if (QStringView(s_).mid(pos).startsWith(m, Qt::CaseInsensitive)) {
                found = k % 2;
                foundLength = m.size();
            }
        }
        if (found < 0) {
            pos = start;
            return -1;
        }
        pos += foundLength;
        return found;
    }

private:
    // A reference, so the text must outlive the scanner. A copy of a scanner reads the same text
    // with a position of its own.
    const QString &s_;
};

enum class DateOrder { DMY, MDY, YMD };

// The first day, month or year letter of the format decides: "dd.MM.yyyy" gives DMY and
// "yyyy-MM-dd" gives YMD. A format with none of them counts as MDY.
DateOrder dateOrder(const QString &shortDateFormat)
{
    const QString format = shortDateFormat.isEmpty() ? QStringLiteral("m/d/yy") : shortDateFormat;
    for (QChar c : format) {
        switch (c.toLower().unicode()) {
        case u'd':
            return DateOrder::DMY;
        case u'y':
        case u'e':
            return DateOrder::YMD;
        case u'm':
            return DateOrder::MDY;
        default:
            break;
        }
    }
    return DateOrder::MDY;
}

// Era years and the day names of Far-East short formats are not read:
// Qt's short date formats carry neither.
bool scanDate(Scanner &sc, const FormatSettings &fs, int currentYear, QDate &out)
{
    const QChar sep = orDefault(fs.dateSeparator, u'/');
    int n[3] = {};
    int digits[3] = {};
    if (!sc.number(n[0], digits[0]) || !sc.separator(sep) || !sc.number(n[1], digits[1]))
        return false;
    int count = 2;
    // The third number is optional, but once a second separator is read it must follow: "31.12" is
    // a date, "31.12." is not.
    if (sc.separator(sep)) {
        if (!sc.number(n[2], digits[2]))
            return false;
        count = 3;
        // One more separator after the third number is allowed, as in "31.12.2024."; its absence
        // is no failure, so the result is ignored.
        sc.separator(sep);
    }

    const DateOrder order = dateOrder(fs.shortDateFormat);
    int y, m, d;
    if (count == 3) {
        int yearDigits;
        switch (order) {
        case DateOrder::DMY:
            d = n[0], m = n[1], y = n[2], yearDigits = digits[2];
            break;
        case DateOrder::MDY:
            m = n[0], d = n[1], y = n[2], yearDigits = digits[2];
            break;
        case DateOrder::YMD:
        default:
            y = n[0], m = n[1], d = n[2], yearDigits = digits[0];
            break;
        }
        // Short years fall in the hundred years that start 50 before the current one. In 2024 the
        // base is 1974: 74 becomes 1974, while 73 first becomes 1973, lies below the base and
        // moves to 2073. The digits are counted, not the value, so "0024" stays the year 24.
        if (yearDigits <= 2) {
            const int base = currentYear - 50;
            y += (base / 100) * 100;
            if (y < base)
                y += 100;
        }
    } else {
        // Without a year the current one is taken, so 29 February is accepted only when that is a
        // leap year. YMD leaves month before day, the same as MDY.
        y = currentYear;
        if (order == DateOrder::DMY)
            d = n[0], m = n[1];
        else
            m = n[0], d = n[1];
    }
    if (y < 1 || y > 9999 || !QDate::isValid(y, m, d))
        return false;
    out = QDate(y, m, d);
    return true;
}

bool scanTime(Scanner &sc, const FormatSettings &fs, QTime &out)
{
    const QChar timeSep = orDefault(fs.timeSeparator, u':');
    const QChar decimalSep = orDefault(fs.decimalSeparator, u'.');
    // The marker may stand before the time or after it; the second place is tried only when the
    // first had none.
    int marker = sc.marker(fs);
    int hour, minute = 0, second = 0, msec = 0, digits;
    if (!sc.number(hour, digits))
        return false;
    // The minutes may be missing, so "9" is 09:00, but a separator must be followed by its number:
    // "9:" and "9:30:" are refused.
    if (sc.separator(timeSep)) {
        if (!sc.number(minute, digits))
            return false;
        if (sc.separator(timeSep) && !sc.number(second, digits))
            return false;
    }
    // The number after the decimal separator is a count of milliseconds, not a fraction:
    // "10:15:30.5" is 5 ms past the second.
    if (sc.separator(decimalSep) && !sc.number(msec, digits))
        return false;
    if (marker < 0)
        marker = sc.marker(fs);

    if (marker >= 0) {
        if (hour < 1 || hour > 12)
            return false;
        // The remainder turns 12 into 0 before the afternoon's 12 is added: 12 AM is 0, 12 PM is
        // 12 and 1 PM is 13.
        hour = hour % 12 + (marker == 1 ? 12 : 0);
    }
    // Needed because number() lets through values up to 9999.
    if (hour >= 24 || minute >= 60 || second >= 60 || msec >= 1000)
        return false;
    out = QTime(hour, minute, second, msec);
    return true;
}

// A date and time without a zone, marked UTC so that no clock change of the local zone can move or
// invalidate it.
QDateTime naiveTimestamp(const QDate &d, const QTime &t)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime(d, t, QTimeZone::UTC);
#else
    return QDateTime(d, t, Qt::UTC);
#endif
}

// `width` is a minimum: a longer number is written whole.
QString padded(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QChar(u'0'));
}

// Digits straight into `out`: a grid formats a date for every cell it paints.
void appendPadded(QString &out, int value, int width)
{
    if (value < 0) {
        out += padded(value, width);
        return;
    }
    // Room enough for the ten digits of the largest int.
    char16_t digits[12];
    int n = 0;
    // Tested at the end so that 0 still gives one digit. The digits come out lowest first and are
    // appended in reverse below.
    do {
        digits[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; ++i)
        out += u'0';
    while (n > 0)
        out += QChar(digits[--n]);
}

// The length of the run of one letter from `i`, in either case, so "dD" is one field of two. `i`
// must lie inside the text.
qsizetype runLength(const QString &s, qsizetype i)
{
    const QChar c = s.at(i).toLower();
    qsizetype j = i;
    while (j < s.size() && s.at(j).toLower() == c)
        ++j;
    return j - i;
}

bool startsWithAt(const QString &s, qsizetype i, QLatin1StringView what)
{
    return QStringView(s).mid(i).startsWith(what, Qt::CaseInsensitive);
}

// Whether the hour counts 1..12: any marker field outside quotes.
bool usesTwelveHours(const QString &format)
{
    // The whole format is searched before anything is written, because the marker usually follows
    // the hour it affects, as in "h:nn ampm". A quote is closed only by the same character that
    // opened it.
    QChar quote;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if ((c == u'a' || c == u'A') && (startsWithAt(format, i, QLatin1StringView("ampm"))
                   || startsWithAt(format, i, QLatin1StringView("am/pm"))
                   || startsWithAt(format, i, QLatin1StringView("a/p")))) {
            return true;
        }
    }
    return false;
}

} // namespace

bool tryStrToInt(const QString &text, qint32 &out)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text.at(i) == u' ')
        ++i;
    if (i == n)
        return false;

    // "$1F", "x1F" and "0x1F" all give 31. A sign leads to the decimal branch, so a signed
    // hexadecimal number is refused.
    bool hex = false;
    const QChar c = text.at(i);
    if (c == u'$' || c == u'x' || c == u'X') {
        hex = true;
        i += 1;
    } else if (c == u'0' && i + 1 < n && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        hex = true;
        i += 2;
    }

    if (hex) {
        if (i == n)
            return false;
        quint64 v = 0;
        for (; i < n; ++i) {
            const int h = hexValue(text.at(i));
            if (h < 0)
                return false;
            v = v * 16 + quint64(h);
            // Checked at each digit, so `v` never comes near the limit of 64 bits however long the
            // text is.
            if (v > 0xFFFFFFFFull)
                return false;
        }
        // All 32 bits are allowed and taken as a signed pattern: "$FFFFFFFF" gives -1.
        out = qint32(quint32(v));
        return true;
    }

    bool negative = false;
    if (c == u'+' || c == u'-') {
        negative = c == u'-';
        ++i;
    }
    if (i == n)
        return false;
    qint64 v = 0;
    for (; i < n; ++i) {
        if (!isDigit(text.at(i)))
            return false;
        v = v * 10 + (text.at(i).unicode() - u'0');
        // The bound is one above the largest qint32 because the sign is applied last: -2147483648
        // is valid, and the same digits without the minus are refused after the loop.
        if (v > 2147483648ll)
            return false;
    }
    if (!negative && v > 2147483647ll)
        return false;
    out = qint32(negative ? -v : v);
    return true;
}

qint32 strToInt(const QString &text)
{
    qint32 v;
    if (!tryStrToInt(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

bool tryStrToDate(const QString &text, const FormatSettings &fs, int currentYear, QDate &out)
{
    Scanner sc(text);
    QDate d;
    if (!scanDate(sc, fs, currentYear, d))
        return false;
    // Blanks may follow the date; anything else makes the whole text unreadable.
    sc.skipBlanks();
    if (!sc.atEnd())
        return false;
    out = d;
    return true;
}

QDate strToDate(const QString &text, const FormatSettings &fs, int currentYear)
{
    QDate d;
    if (!tryStrToDate(text, fs, currentYear, d))
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    return d;
}

bool tryStrToTime(const QString &text, const FormatSettings &fs, QTime &out)
{
    Scanner sc(text);
    QTime t;
    if (!scanTime(sc, fs, t))
        return false;
    sc.skipBlanks();
    if (!sc.atEnd())
        return false;
    out = t;
    return true;
}

QTime strToTime(const QString &text, const FormatSettings &fs)
{
    QTime t;
    if (!tryStrToTime(text, fs, t))
        throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
    return t;
}

bool tryStrToDateTime(const QString &text, const FormatSettings &fs, int currentYear, QDateTime &out)
{
    Scanner sc(text);
    QDate d;
    if (scanDate(sc, fs, currentYear, d)) {
        // A copy looks for the end, so `sc` stays right behind the date for scanTime().
        Scanner rest = sc;
        rest.skipBlanks();
        if (rest.atEnd()) {
            out = naiveTimestamp(d, QTime(0, 0));
            return true;
        }
        QTime t;
        if (scanTime(sc, fs, t)) {
            out = naiveTimestamp(d, t);
            return true;
        }
    }
    QTime t;
    // No date and time together: the text is read again from its start as a time alone, as "10:30"
    // is when the date separator is '/'. The day it gets, 30 December 1899, is day zero of OLE
    // Automation dates.
    if (tryStrToTime(text, fs, t)) {
        out = naiveTimestamp(QDate(1899, 12, 30), t);
        return true;
    }
    return false;
}

QDateTime strToDateTime(const QString &text, const FormatSettings &fs, int currentYear)
{
    QDateTime dt;
    if (!tryStrToDateTime(text, fs, currentYear, dt))
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return dt;
}

namespace {

// The number syntax of tryStrToFloat, split into its parts.
struct NumberParts {
    bool negative = false;
    // Kept as ASCII digits rather than a number, so no digit is lost before the target type is
    // known.
    std::string intDigits, fracDigits;
    long long exponent = 0;
    bool exponentCapped = false; // the exponent was larger than it says
};

bool scanNumber(const QString &text, QChar decimalSep, NumberParts &out)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text.at(i) == u' ')
        ++i;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        out.negative = text.at(i) == u'-';
        ++i;
    }
    while (i < n && isDigit(text.at(i)))
        out.intDigits += char(text.at(i++).unicode());
    if (i < n && text.at(i) == decimalSep) {
        ++i;
        while (i < n && isDigit(text.at(i)))
            out.fracDigits += char(text.at(i++).unicode());
    }
    // Either side of the separator may be empty, as in ".5" and "5.", but not both.
    if (out.intDigits.empty() && out.fracDigits.empty())
        return false;

    // The exponent saturates: beyond this any value is out of range anyway.
    constexpr long long kExponentCap = 100000;
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
            negativeExponent = text.at(i) == u'-';
            ++i;
        }
        // An 'e' must be followed by a digit: "1e" and "1e+" are not numbers.
        if (i == n || !isDigit(text.at(i)))
            return false;
        while (i < n && isDigit(text.at(i))) {
            out.exponent = out.exponent * 10 + (text.at(i).unicode() - u'0');
            // Capping at each digit keeps the multiplication from overflowing on an endless
            // exponent; "1e200000" leaves 100000 and the flag.
            if (out.exponent > kExponentCap) {
                out.exponent = kExponentCap;
                out.exponentCapped = true;
            }
            ++i;
        }
        if (negativeExponent)
            out.exponent = -out.exponent;
    }
    // Trailing blanks are accepted here, unlike in tryStrToInt().
    while (i < n && text.at(i) == u' ')
        ++i;
    return i == n;
}

} // namespace

bool tryStrToFloat(const QString &text, const FormatSettings &fs, double &out)
{
    NumberParts p;
    if (!scanNumber(text, orDefault(fs.decimalSeparator, u'.'), p))
        return false;

    // Rebuilt in the form std::from_chars() reads: always a point, and no leading plus, which it
    // rejects. With a comma as separator "+,5e3" becomes "0.5e3".
    std::string ascii = p.negative ? "-" : "";
    ascii += p.intDigits.empty() ? "0" : p.intDigits;
    if (!p.fracDigits.empty())
        ascii += "." + p.fracDigits;
    ascii += "e" + std::to_string(p.exponent);

    double v = 0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    Q_UNUSED(end);
    if (ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the position of the first
        // significant digit.
        const std::string all = p.intDigits + p.fracDigits;
        const auto lead = all.find_first_not_of('0');
        // "1e400" gives 1 - 0 + 400 = 401, an overflow, and is refused. "0.001e-400" has the
        // digits 0001 with the first significant one at index 3, so 1 - 3 - 400 = -402, and it
        // becomes zero with its sign kept.
        const long long magnitude = (long long)p.intDigits.size() - (long long)lead + p.exponent;
        if (magnitude > 0)
            return false;
        v = p.negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

bool tryStrToDecimal(const QString &text, const FormatSettings &fs, Decimal &out)
{
    NumberParts p;
    // A capped exponent would give a wrong value, not a rounded one.
    if (!scanNumber(text, orDefault(fs.decimalSeparator, u'.'), p) || p.exponentCapped)
        return false;
    // The digits are passed on as text, so nothing is rounded through a double on the way.
    const std::optional<Decimal> d = Decimal::fromParts(p.negative, p.intDigits, p.fracDigits, p.exponent);
    if (!d)
        return false;
    out = *d;
    return true;
}

bool tryTextToBool(const QString &text, bool &out)
{
    // Any beginning of the word will do, in any case: "f", "FAL", "tr". An empty text begins both
    // words and is taken by this first test, so it reads as False.
    if (QStringLiteral("False").startsWith(text, Qt::CaseInsensitive)) {
        out = false;
        return true;
    }
    if (QStringLiteral("True").startsWith(text, Qt::CaseInsensitive)) {
        out = true;
        return true;
    }
    return false;
}

namespace {

// `fullYear`: every year field as four digits, as "yyyy" would give it.
QString formatWith(const QString &format, const QDate &d, const QTime &t, const FormatSettings &fs, bool fullYear)
{
    const bool twelveHours = usesTwelveHours(format);
    int year = 0, month = 0, day = 0;
    // Without a valid date the numeric fields print as zeros and the names of days and months are
    // left out.
    if (d.isValid())
        d.getDate(&year, &month, &day);
    const int hour = t.isValid() ? t.hour() : 0;
    const int minute = t.isValid() ? t.minute() : 0;
    const int second = t.isValid() ? t.second() : 0;
    const int msec = t.isValid() ? t.msec() : 0;
    // Names come from the C locale, so they are English whatever the user's locale is.
    const auto names = [] { return QLocale::c(); };

    QString out;
    out.reserve(format.size() + 8);
    bool afterHour = false; // "m" right after an hour field means minutes
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'' || c == u'"') {
            qsizetype close = format.indexOf(c, i + 1);
            // A quote that is never closed takes the rest of the format as literal text.
            if (close < 0)
                close = format.size();
            out += QStringView(format).mid(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        // '/' and ':' stand for the separators of the settings; to print the characters themselves
        // they must be quoted.
        if (c == u'/') {
            out += orDefault(fs.dateSeparator, u'/');
            ++i;
            continue;
        }
        if (c == u':') {
            out += orDefault(fs.timeSeparator, u':');
            ++i;
            continue;
        }
        const char16_t lower = c.toLower().unicode();
        if (lower == u'a') {
            if (startsWithAt(format, i, QLatin1StringView("ampm"))) {
                const QString &m = hour < 12 ? fs.timeAMString : fs.timePMString;
                out += m.isEmpty() ? (hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM")) : m;
                i += 4;
            } else if (startsWithAt(format, i, QLatin1StringView("am/pm"))) {
                // Copied from the format itself, so "AM/PM" and "am/pm" each keep their letter
                // case; only "ampm" uses the markers of the settings.
                out += hour < 12 ? format.mid(i, 2) : format.mid(i + 3, 2);
                i += 5;
            } else if (startsWithAt(format, i, QLatin1StringView("a/p"))) {
                out += hour < 12 ? format.at(i) : format.at(i + 2);
                i += 3;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        // Literal characters leave `afterHour` as it is, which is why the "mm" in "hh:mm" still
        // means minutes across the separator.
        if (lower != u'd' && lower != u'm' && lower != u'y' && lower != u'h' && lower != u'n'
            && lower != u's' && lower != u'z') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype n = runLength(format, i);
        i += n;
        const bool minutesAfterHour = lower == u'm' && afterHour;
        // Any field ends the effect of an hour before it: in "hh:nn mm" the last field is the
        // month.
        afterHour = false;
        if (lower == u'n' || minutesAfterHour) {
            appendPadded(out, minute, n >= 2 ? 2 : 1);
        } else if (lower == u'd') {
            if (n == 1)
                appendPadded(out, day, 1);
            else if (n == 2)
                appendPadded(out, day, 2);
            else if (d.isValid())
                out += names().dayName(d.dayOfWeek(), n == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
        } else if (lower == u'm') {
            if (n == 1)
                appendPadded(out, month, 1);
            else if (n == 2)
                appendPadded(out, month, 2);
            else if (d.isValid())
                out += names().monthName(month, n == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
        } else if (lower == u'y') {
            // For 2024, "y" and "yy" give 24, and three or more letters give 2024; `fullYear`
            // gives 2024 for them all.
            n <= 2 && !fullYear ? appendPadded(out, year % 100, 2) : appendPadded(out, year, 4);
        } else if (lower == u'h') {
            int h = hour;
            if (twelveHours) {
                // Hours 0 and 12 both print as 12, and 13 prints as 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            appendPadded(out, h, n >= 2 ? 2 : 1);
            afterHour = true;
        } else if (lower == u's') {
            appendPadded(out, second, n >= 2 ? 2 : 1);
        } else { // z
            // 5 ms prints as "5" for a single z and as "005" for a longer run.
            appendPadded(out, msec, n >= 2 ? 3 : 1);
        }
    }
    return out;
}

} // namespace

QString formatDateTime(const QString &format, const QDate &d, const QTime &t, const FormatSettings &fs)
{
    return formatWith(format, d, t, fs, false);
}

QString dateToStr(const QDate &d, const FormatSettings &fs)
{
    if (!d.isValid())
        return QString();
    const int y = d.year();
    // Years outside four digits take a fixed year-month-day form whatever the settings say: 15
    // March of the year -44 gives "-0044-03-15".
    if (y < 1 || y > 9999) {
        return (y < 0 ? QStringLiteral("-") : QString()) + padded(qAbs(y), 4) + u'-' + padded(d.month(), 2) + u'-'
            + padded(d.day(), 2);
    }
    // The year in full: a two-digit year reads back in another century.
    return formatWith(fs.shortDateFormat.isEmpty() ? QStringLiteral("m/d/yy") : fs.shortDateFormat, d, QTime(0, 0),
                      fs, true);
}

QString timeToStr(const QTime &t, const FormatSettings &fs)
{
    if (!t.isValid())
        return QString();
    return formatDateTime(fs.longTimeFormat.isEmpty() ? QStringLiteral("hh:nn:ss") : fs.longTimeFormat,
                          QDate(), t, fs);
}

QString dateTimeToStr(const QDateTime &dt, const FormatSettings &fs)
{
    QString s = dateToStr(dt.date(), fs);
    // Midnight is left out; tryStrToDateTime() gives a date without a time midnight again. An
    // invalid value yields an empty text.
    if (dt.time().isValid() && dt.time() != QTime(0, 0))
        s += u' ' + timeToStr(dt.time(), fs);
    return s;
}

QString floatToStrG(double v, QChar decimalSeparator)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Also catches negative zero, which would otherwise be written with its minus.
    if (v == 0)
        return QStringLiteral("0");

    // 15 significant digits, correctly rounded, as d.dddddddddddddde+X.
    char buf[64];
    // 14 digits after the point and one before it make 15; 1500 comes out as
    // "1.50000000000000e+03".
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    const QString s = QString::fromLatin1(buf, r.ptr - buf);
    const bool negative = s.startsWith(u'-');
    const qsizetype e = s.indexOf(u'e');
    QString digits = s.mid(negative ? 1 : 0, e - (negative ? 1 : 0));
    digits.remove(u'.');
    const int exponent = s.mid(e + 1).toInt();
    // Trailing zeros carry no value once the exponent is known: 1500 is left with the digits "15"
    // and exponent 3.
    while (digits.size() > 1 && digits.endsWith(u'0'))
        digits.chop(1);

    QString out = negative ? QStringLiteral("-") : QString();
    // Very small and very large values keep the exponent form: 0.000001 is "1E-6" and 10^15 is
    // "1E15", while 0.00001 is still written out.
    if (exponent < -5 || exponent >= 15) {
        out += digits.at(0);
        if (digits.size() > 1)
            out += decimalSeparator + digits.mid(1);
        out += u'E' + QString::number(exponent);
    } else if (exponent < 0) {
        // 0.05 has the digit 5 and exponent -2, so one zero goes between the separator and the
        // digit.
        out += u'0' + QString(decimalSeparator) + QString(-exponent - 1, u'0') + digits;
    } else if (digits.size() <= exponent + 1) {
        // A whole number gets its zeros back: "15" with exponent 3 needs 3 + 1 - 2 = 2 of them,
        // giving 1500.
        out += digits + QString(exponent + 1 - digits.size(), u'0');
    } else {
        // The separator goes after exponent + 1 digits: 12.5 has "125" and exponent 1, so it
        // splits into "12" and "5".
        out += digits.left(exponent + 1) + decimalSeparator + digits.mid(exponent + 1);
    }
    return out;
}

} // namespace rtl
