/*
 * Converts between PostgreSQL's text form of values and the program's own, in both directions. A
 * column's type OID and modifier are mapped to a field type, and that field type later decides how
 * the raw text is parsed; text that does not fit is handed back as text instead of failing.
 * Parameters go the other way, chosen by the variant's own type. Result rows are packed into raw
 * records without being parsed, so the cost of decoding falls only on values that are asked for.
 */
#include "pgvalues.h"

#include <QDateTime>
#include <charconv>

#include "platform/rtl/decimal.h"
#include "platform/db/provider/failure.h"
#include "platform/rtl/exceptions.h"

namespace db::postgresql {

namespace {

// Type OIDs are fixed for the built-in types (pg_type.dat).
enum : Oid {
    BoolOid = 16, ByteaOid = 17, CharOid = 18, NameOid = 19, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23,
    TextOid = 25, OidOid = 26, Float4Oid = 700, Float8Oid = 701, MoneyOid = 790, BpcharOid = 1042,
    VarcharOid = 1043, DateOid = 1082, TimeOid = 1083, TimestampOid = 1114, TimestamptzOid = 1184,
    TimetzOid = 1266, NumericOid = 1700,
};

// Succeeds only if the whole text is one number in range: "12a", an empty text and a value beyond
// 64 bits are refused.
bool toInt64(QByteArrayView s, qint64 &out)
{
    const char *end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

bool toDouble(QByteArrayView s, double &out)
{
    bool ok = false;
    // QByteArray converts by the C locale, so the decimal point is a dot whatever the user's
    // locale.
    out = QByteArray(s.data(), s.size()).toDouble(&ok);
    return ok;
}

// Reads exactly n digits from position at, or gives -1. A position past the end counts as a
// non-digit, so callers need no length check of their own: "2024-05-09" with at 5 and n 2 gives 5.
int digits(QByteArrayView s, qsizetype at, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char c = at + i < s.size() ? s[at + i] : 'x';
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// YYYY-MM-DD; years beyond four digits and BC dates stay text.
QDate parseDate(QByteArrayView s)
{
    if (s.size() < 10 || s[4] != '-' || s[7] != '-')
        return {};
    const int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
    if (y < 0 || m < 0 || d < 0)
        return {};
    // An impossible date such as 2023-02-30 makes an invalid QDate, which callers test for. Only
    // the first ten characters are looked at; what follows is the caller's concern.
    return QDate(y, m, d);
}

// HH:MM:SS[.ffffff][zone]; the zone is dropped, a time is shown as the
// session's time zone gives it.
QTime parseTime(QByteArrayView s)
{
    if (s.size() < 8 || s[2] != ':' || s[5] != ':')
        return {};
    const int h = digits(s, 0, 2), m = digits(s, 3, 2), sec = digits(s, 6, 2);
    if (h < 0 || m < 0 || sec < 0)
        return {};
    int ms = 0;
    qsizetype i = 8;
    if (i < s.size() && s[i] == '.') {
        // The scale runs 100, 10, 1, then 0, so digits past the third are cut off, not rounded: .5
        // gives 500 ms and .123456 gives 123 ms.
        int scale = 100;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
            ms += (s[i] - '0') * scale;
    }
    // Only a zone's sign may follow. This also rejects the " BC" that ends a timestamp before our
    // era, so that the whole value stays text.
    if (i < s.size() && s[i] != '+' && s[i] != '-')
        return {};
    // 24:00:00, which PostgreSQL allows as a time, is invalid for QTime and so ends up as text.
    return QTime(h, m, sec, ms);
}

} // namespace

// Sets size to 0 except for text of a known greatest length.
FieldType fieldTypeFromOid(Oid type, int typmod, int &size)
{
    size = 0;
    switch (type) {
    case BoolOid: return FieldType::Boolean;
    case Int2Oid: return FieldType::SmallInt;
    case Int4Oid: case Int8Oid: case OidOid: return FieldType::Integer;
    case Float4Oid: case Float8Oid: return FieldType::Float;
    case NumericOid: return FieldType::BCD;
    case MoneyOid: return FieldType::Currency;
    case DateOid: return FieldType::Date;
    case TimeOid: case TimetzOid: return FieldType::Time;
    case TimestampOid: case TimestamptzOid: return FieldType::DateTime;
    case VarcharOid: case BpcharOid:
        // The modifier of these types is the declared length plus 4, so varchar(20) arrives as 24
        // and gives size 20. Without a declared length it is -1, and the column becomes a Memo.
        if (typmod >= 4 + 1) {
            size = typmod - 4;
            return FieldType::String;
        }
        return FieldType::Memo;
    case CharOid:
        size = 1;
        return FieldType::String;
    case NameOid:
        // A name holds 63 bytes in a standard server build: 64 with its terminator.
        size = 63;
        return FieldType::String;
    default:
        // text, bytea and every other type: shown and written in the
        // server's text form.
        return FieldType::Memo;
    }
}

// NULL gives an invalid QVariant. A case that cannot parse its text breaks out of the switch to
// the last line, so callers must be ready for text in a column of any type.
QVariant decodeValue(const RawValue &raw, FieldType type)
{
    if (raw.kind == RawValue::Null)
        return {};
    const QByteArrayView s = raw.bytes;
    switch (type) {
    case FieldType::Integer: case FieldType::SmallInt: case FieldType::ShortInt:
    case FieldType::Byte: case FieldType::Word: case FieldType::AutoInc: {
        qint64 v;
        if (toInt64(s, v))
            return v;
        break;
    }
    case FieldType::Float: {
        double d;
        if (toDouble(s, d))
            return d;
        break;
    }
    case FieldType::BCD: {
        // numeric is exact on the server; NaN and the infinities stay text.
        if (const std::optional<rtl::Decimal> d = rtl::Decimal::fromText(QString::fromLatin1(s)))
            return QVariant::fromValue(*d);
        break;
    }
    case FieldType::Currency: {
        // lc_monetary is C for our sessions: -$1,234.50
        QByteArray b(s.data(), s.size());
        // Leaves a plain number for Decimal: -$1,234.50 becomes -1234.50.
        b.replace("$", "").replace(",", "");
        if (const std::optional<rtl::Decimal> d = rtl::Decimal::fromText(QString::fromLatin1(b)))
            return QVariant::fromValue(*d);
        break;
    }
    case FieldType::Date: {
        // The length test matters because parseDate() ignores what follows: "0044-03-15 BC" would
        // otherwise be read as a date in year 44 of our era.
        const QDate d = s.size() == 10 ? parseDate(s) : QDate();
        if (d.isValid())
            return d;
        break;
    }
    case FieldType::DateTime: {
        const QDate d = parseDate(s);
        if (d.isValid() && s.size() >= 19 && s[10] == ' ') {
            const QTime t = parseTime(s.sliced(11));
            // UTC serves to keep the clock reading as it came: it has no daylight-saving gaps that
            // could shift a time. "2024-05-09 13:45:10.25+03" gives 13:45:10.250 on that day.
            if (t.isValid())
                return QDateTime(d, t, Qt::UTC);
        }
        break;
    }
    case FieldType::Time: {
        const QTime t = parseTime(s);
        if (t.isValid())
            return t;
        break;
    }
    case FieldType::Boolean:
        if (s == "t")
            return true;
        if (s == "f")
            return false;
        break;
    default:
        break;
    }
    return raw.text();
}

namespace {

// The ISO forms the server reads, written digit by digit: Qt's formatting
// goes through a printf and cost a post more than everything else of ours.
// Years Qt's ISO form leaves out (before 1, after 9999) keep Qt's path.
char *putDigits(char *p, int v, int width)
{
    // Fills from the right, padding with zeros: 7 in width 2 gives "07". A number too long for the
    // width would lose its leading digits, which is why years are checked with fourDigitYear()
    // first.
    for (int i = width - 1; i >= 0; --i, v /= 10)
        p[i] = char('0' + v % 10);
    return p + width;
}

char *putDate(char *p, const QDate &d)
{
    int y = 0, m = 0, day = 0;
    d.getDate(&y, &m, &day);
    p = putDigits(p, y, 4);
    *p++ = '-';
    p = putDigits(p, m, 2);
    *p++ = '-';
    return putDigits(p, day, 2);
}

char *putTime(char *p, const QTime &t)
{
    p = putDigits(p, t.hour(), 2);
    *p++ = ':';
    p = putDigits(p, t.minute(), 2);
    *p++ = ':';
    p = putDigits(p, t.second(), 2);
    *p++ = '.';
    return putDigits(p, t.msec(), 3);
}

bool fourDigitYear(const QDate &d)
{
    return d.isValid() && d.year() >= 1 && d.year() <= 9999;
}

QByteArray number(qint64 v)
{
    // The longest 64-bit number takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, r.ptr - buf);
}

} // namespace

Param encodeValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    // Decimal is not a built-in Qt type and has no constant to switch on, so it is compared before
    // the switch. The exact type match is what makes the cast of constData() valid.
    if (v.metaType() == QMetaType::fromType<rtl::Decimal>())
        return static_cast<const rtl::Decimal *>(v.constData())->toString().toLatin1();
    switch (v.typeId()) {
    case QMetaType::Bool:
        return QByteArray(v.toBool() ? "true" : "false");
    case QMetaType::Int:
        return number(*static_cast<const int *>(v.constData()));
    case QMetaType::LongLong:
        return number(*static_cast<const qlonglong *>(v.constData()));
    case QMetaType::UInt: case QMetaType::ULongLong:
        return QByteArray::number(v.toLongLong());
    case QMetaType::Double:
        // The shortest text that reads back as the same double, so 0.1 is sent as 0.1 without a
        // tail of digits.
        return QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDate: {
        const QDate d = *static_cast<const QDate *>(v.constData());
        if (!fourDigitYear(d))
            return d.toString(Qt::ISODate).toLatin1();
        QByteArray out(10, Qt::Uninitialized);
        putDate(out.data(), d);
        return out;
    }
    case QMetaType::QTime: {
        const QTime t = *static_cast<const QTime *>(v.constData());
        if (!t.isValid())
            return t.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
        QByteArray out(12, Qt::Uninitialized);
        putTime(out.data(), t);
        return out;
    }
    case QMetaType::QDateTime: {
        // Date and time are taken as the value shows them and no zone is written, so a decoded
        // timestamp goes back with the same clock reading.
        const QDateTime dt = v.toDateTime();
        const QDate d = dt.date();
        const QTime t = dt.time();
        if (!fourDigitYear(d) || !t.isValid())
            return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
        // The buffer is uninitialized and must be filled exactly: 10 characters of date, a space
        // and 12 of time.
        QByteArray out(23, Qt::Uninitialized);
        char *p = putDate(out.data(), d);
        *p++ = ' ';
        putTime(p, t);
        return out;
    }
    default:
        break;
    }
    const QByteArray u = v.toString().toUtf8();
    // A text parameter ends at its first NUL; refuse rather than store less.
    if (u.contains('\0'))
        fail(QStringLiteral("The text holds a NUL character, which the database server cannot store; nothing "
                            "was changed"));
    return u;
}

// Packs count columns starting at from, which lets a caller leave out leading columns of the
// result.
QByteArray encodeRow(const Result &r, int row, int from, int count)
{
    int bytes = 0; // one allocation per row
    for (int c = from; c < from + count; ++c)
        bytes += r.length(row, c);
    // Room for 5 bytes per column plus the texts: three columns of 4 bytes, NULL and 10 bytes
    // reserve 15 + 14 = 29.
    RawRecordWriter w(5 * count + bytes);
    for (int c = from; c < from + count; ++c) {
        // libpq gives a NULL as a value of length 0, just like an empty text, so only isNull() can
        // keep the two apart.
        if (r.isNull(row, c))
            w.addNull();
        else
            w.addText(r.value(row, c), r.length(row, c));
    }
    return w.take();
}

} // namespace db::postgresql
