/*
 * Packs the columns of a stepped row into one record in shared memory, and later turns a single
 * raw value into the QVariant its column's kind calls for. Encoding keeps the engine's own storage
 * class and knows nothing of declared types; fieldTypeFromDeclared() derives the kind from the
 * declaration, and decodeValue() applies it. Dates and times stored as text go through a
 * fixed-position reader first and through Qt's parser when that one declines. A value that does
 * not suit its kind is handed back as it is stored, so odd data stays visible.
 */
#include "sqlitevalues.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QTime>
#include <QVarLengthArray>
#include <cmath>

#include "platform/db/sqlite/sqliteprovider.h"
#include "platform/rtl/decimal.h"

namespace db::sqlite {

// `integerAt`, when one of the columns, receives that column's integer.
QByteArray encodeColumns(sqlite3_stmt *s, int from, int count, RowBlocks &blocks, qsizetype more,
                         int integerAt, qint64 *integer)
{
    // Each value is looked at once, through its sqlite3_value (the connection
    // is used by one thread), and the row's exact length is known before it
    // is written.
    struct Cell {
        int type;
        int n;
        // `type` tells which member is set; for NULL none is. `p` points into the statement's own
        // memory, so it must be copied before the next step or reset.
        union { qint64 i; double d; const char *p; };
    };
    QVarLengthArray<Cell, 32> cells(count);
    qsizetype size = 0;
    for (int k = 0; k < count; ++k) {
        Cell &c = cells[k];
        sqlite3_value *v = sqlite3_column_value(s, from + k);
        c.type = sqlite3_value_type(v);
        switch (c.type) {
        case SQLITE_INTEGER:
            c.i = sqlite3_value_int64(v);
            size += RawRecordWriter::kNumberSize;
            break;
        case SQLITE_FLOAT:
            c.d = sqlite3_value_double(v);
            size += RawRecordWriter::kNumberSize;
            break;
        case SQLITE_TEXT:
            c.p = reinterpret_cast<const char *>(sqlite3_value_text(v));
            // The length is asked after the text: sqlite3_value_text() may convert the value to
            // UTF-8, and the byte count must be that of the converted form.
            c.n = sqlite3_value_bytes(v);
            size += RawRecordWriter::kBytesHeaderSize + c.n;
            break;
        case SQLITE_BLOB:
            c.p = static_cast<const char *>(sqlite3_value_blob(v));
            c.n = sqlite3_value_bytes(v);
            size += RawRecordWriter::kBytesHeaderSize + c.n;
            break;
        default:
            size += RawRecordWriter::kNullSize;
        }
    }
    // `integerAt` counts from the statement's first column, not from `from`; the default -1
    // matches nothing. A cell of another storage class goes through SQLite's conversion: the text
    // '12' gives 12 and NULL gives 0.
    if (integerAt >= from && integerAt < from + count)
        *integer = cells[integerAt - from].type == SQLITE_INTEGER ? cells[integerAt - from].i
                                                                  : sqlite3_column_int64(s, integerAt);
    RawRecordSink w(blocks.room(size, more));
    // These cases must mirror the ones that added up `size`. An integer and a five-byte text were
    // counted as kNumberSize + kBytesHeaderSize + 5, and take() ends the row exactly there.
    for (const Cell &c : cells) {
        switch (c.type) {
        case SQLITE_INTEGER:
            w.addInt(c.i);
            break;
        case SQLITE_FLOAT:
            w.addReal(c.d);
            break;
        case SQLITE_TEXT:
            w.addText(c.p, c.n);
            break;
        case SQLITE_BLOB:
            w.addBlob(c.p, c.n);
            break;
        default:
            w.addNull();
        }
    }
    return blocks.take(size);
}

namespace {

// Digits p[0..n) as a number, or -1 when any is not a digit.
int asciiNumber(const char *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        // Unsigned arithmetic makes one comparison enough: a character below '0', such as '/',
        // wraps round to a huge value and fails the same test as a letter.
        const unsigned d = unsigned(p[i]) - unsigned('0');
        if (d > 9)
            return -1;
        v = v * 10 + int(d);
    }
    return v;
}

// The stored form "yyyy-MM-dd" at the start of b, read by hand: QDate::fromString
// is slow. False when b starts otherwise; the general parse then decides.
bool quickIsoDate(QByteArrayView b, QDate &out)
{
    // The length is tested first because fixed positions are read next. Whatever follows the tenth
    // byte is ignored, so the text of a date with a time passes too.
    if (b.size() < 10 || b[4] != '-' || b[7] != '-')
        return false;
    const int y = asciiNumber(b.data(), 4), m = asciiNumber(b.data() + 5, 2), d = asciiNumber(b.data() + 8, 2);
    if (y < 1 || m < 0 || d < 0)
        return false;
    out = QDate(y, m, d); // invalid for a month or day out of range, as the general parse
    return true;
}

// "HH:mm", "HH:mm:ss" or "HH:mm:ss.zzz" exactly, read by hand.
bool quickIsoTime(QByteArrayView b, QTime &out)
{
    const qsizetype n = b.size();
    // The length alone decides which fields exist: "09:30:15.250" has 12 bytes and gives 9, 30, 15
    // and 250, while "9:30" has 4 and is left to the general parse.
    if ((n != 5 && n != 8 && n != 12) || b[2] != ':' || (n > 5 && b[5] != ':') || (n == 12 && b[8] != '.'))
        return false;
    const char *p = b.data();
    const int h = asciiNumber(p, 2), m = asciiNumber(p + 3, 2);
    const int sec = n > 5 ? asciiNumber(p + 6, 2) : 0, ms = n == 12 ? asciiNumber(p + 9, 3) : 0;
    if (h < 0 || m < 0 || sec < 0 || ms < 0)
        return false;
    // True means only that the form was right: "25:00" yields an invalid QTime, so callers still
    // test isValid().
    out = QTime(h, m, sec, ms);
    return true;
}

QDate parseIsoDate(QStringView s)
{
    if (s.size() < 10)
        return {};
    // Only the first ten characters count, so a time after the date does not spoil it.
    return QDate::fromString(s.left(10).toString(), QStringLiteral("yyyy-MM-dd"));
}

QTime parseIsoTime(QStringView s)
{
    static const QStringList formats{QStringLiteral("HH:mm:ss.zzz"), QStringLiteral("HH:mm:ss"),
                                     QStringLiteral("HH:mm")};
    // Blanks around the time are accepted here, which the exact lengths of quickIsoTime() rule
    // out.
    const QString t = s.toString().trimmed();
    for (const QString &f : formats) {
        QTime tm = QTime::fromString(t, f);
        if (tm.isValid())
            return tm;
    }
    return {};
}

// A REAL in a date column is a Julian day number; one too far out for any
// calendar date stays the number it is.
QVariant julianToDate(double jd)
{
    constexpr double kFarthest = 1e15; // far beyond every year QDate holds, well inside qint64
    // Written as "not inside the range" so that a NaN, for which both comparisons are false, also
    // leaves here before the cast to qint64.
    if (!(jd > -kFarthest && jd < kFarthest))
        return jd;
    // Julian days begin at noon and calendar days at midnight, hence the half: 2451544.5 and
    // 2451545.0, midnight and noon of 1 January 2000, both give day 2451545. The time of day is
    // dropped.
    const QDate d = QDate::fromJulianDay(qint64(std::floor(jd + 0.5)));
    return d.isValid() ? QVariant(d) : QVariant(jd);
}

// Whether a REAL is a whole number that a qint64 holds; casting any other
// double to qint64 is undefined behaviour.
bool isWholeInt64(double d)
{
    constexpr double kTwo63 = 9223372036854775808.0;
    // The upper bound is strict because 2^63 itself does not fit a qint64, while -2^63 does.
    return d >= -kTwo63 && d < kTwo63 && d == std::trunc(d);
}

} // namespace

QVariant decodeValue(const RawValue &r, FieldType type)
{
    // NULL and blobs are settled whatever the column's kind, so from here on the value is an
    // integer, a real or a text. A case below that cannot use it breaks out to the last switch.
    switch (r.kind) {
    case RawValue::Null:
        return {};
    case RawValue::Blob:
        return QByteArray(r.bytes.data(), r.bytes.size());
    default:
        break;
    }
    switch (type) {
    case FieldType::Integer: case FieldType::SmallInt: case FieldType::ShortInt:
    case FieldType::Byte: case FieldType::Word: case FieldType::AutoInc:
        if (r.kind == RawValue::Int)
            return r.i;
        // 3.0 becomes the integer 3; 3.5 falls through to the end and stays a double rather than
        // lose its fraction.
        if (r.kind == RawValue::Real && isWholeInt64(r.d))
            return qint64(r.d);
        break;
    case FieldType::Float:
        // Integers beyond 2^53 are rounded to the nearest double: 9007199254740993 becomes
        // 9007199254740992.
        if (r.kind == RawValue::Int)
            return double(r.i);
        if (r.kind == RawValue::Real)
            return r.d;
        break;
    case FieldType::BCD: case FieldType::Currency:
        // What SQLite keeps, exactly: an INTEGER as it is, a REAL as the
        // shortest decimal that reads back as it.
        if (r.kind == RawValue::Int)
            return QVariant::fromValue(rtl::Decimal(r.i));
        if (r.kind == RawValue::Real) {
            if (const std::optional<rtl::Decimal> d = rtl::Decimal::fromDouble(r.d))
                return QVariant::fromValue(*d);
            return r.d;
        }
        if (r.kind == RawValue::Text) {
            if (const std::optional<rtl::Decimal> d = rtl::Decimal::fromText(r.text()))
                return QVariant::fromValue(*d);
        }
        break;
    case FieldType::Date:
        if (r.kind == RawValue::Text) {
            QDate d;
            if (!quickIsoDate(r.bytes, d))
                d = parseIsoDate(r.text());
            // A well-formed but impossible date such as "2024-02-30" is not valid and comes back
            // as its text.
            if (d.isValid())
                return d;
        } else if (r.kind == RawValue::Real) {
            return julianToDate(r.d);
        }
        break;
    case FieldType::DateTime:
        if (r.kind == RawValue::Text) {
            QDate qd;
            // Midnight stands for the time when the text holds a date alone.
            QTime qt(0, 0);
            // Past an ASCII date and separator, bytes and characters count alike.
            if (quickIsoDate(r.bytes, qd) && (r.bytes.size() <= 10 || uchar(r.bytes[10]) < 0x80)
                && (r.bytes.size() <= 11 || quickIsoTime(r.bytes.sliced(11), qt))) {
                // The stored text names no zone. Marking it UTC keeps the clock reading as
                // written, where local time could shift an hour that a clock change skips.
                if (qd.isValid() && qt.isValid())
                    return QDateTime(qd, qt, Qt::UTC);
                // The general parse could do no better with an impossible date. An impossible time
                // goes on to it and is refused there, so both end as the stored text.
                if (!qd.isValid())
                    break;
            }
            const QString s = r.text();
            const QDate d = parseIsoDate(s);
            if (d.isValid()) {
                QTime t(0, 0);
                // Index 10 is the separator, whatever character it is, so a blank and a 'T' both
                // work; the time starts at 11.
                if (s.size() > 11) {
                    t = parseIsoTime(QStringView(s).mid(11));
                    if (!t.isValid())
                        break;
                }
                return QDateTime(d, t, Qt::UTC);
            }
        }
        break;
    case FieldType::Time:
        if (r.kind == RawValue::Text) {
            QTime t;
            if (!quickIsoTime(r.bytes, t))
                t = parseIsoTime(r.text());
            if (t.isValid())
                return t;
        }
        break;
    case FieldType::Boolean:
        // Every integer but 0 is true. Of the texts only the two words count, in any letter case;
        // "1" stays a text.
        if (r.kind == RawValue::Int)
            return r.i != 0;
        if (r.kind == RawValue::Text) {
            const QString s = r.text().toLower();
            if (s == QLatin1String("true"))
                return true;
            if (s == QLatin1String("false"))
                return false;
        }
        break;
    default:
        break;
    }
    // Whatever the column holds, as it is.
    switch (r.kind) {
    case RawValue::Int:
        return r.i;
    case RawValue::Real:
        return r.d;
    default:
        return r.text();
    }
}

FieldType fieldTypeFromDeclared(const QString &declared, int &size)
{
    // Cleared first, so a size is left only where a sized String is returned.
    size = 0;
    // Splits off the name and the first number; a scale is matched but not captured.
    // "DECIMAL(10,2)" gives DECIMAL and 10, and the 10 goes unused since only text kinds take a
    // size.
    static const QRegularExpression re(QStringLiteral("^\\s*([A-Za-z_][A-Za-z_ ]*?)\\s*(?:\\(\\s*(\\d+)\\s*(?:,\\s*\\d+\\s*)?\\))?\\s*$"));
    const auto m = re.match(declared);
    // The pattern allows no digits in a name, so "INT4" does not match and is looked up whole,
    // which is how it meets its entry below.
    const QString base = m.hasMatch() ? m.captured(1).toUpper().simplified() : declared.toUpper().simplified();
    const int n = m.hasMatch() && !m.captured(2).isEmpty() ? m.captured(2).toInt() : 0;
    static const QHash<QString, FieldType> exact{
        {QStringLiteral("INTEGER"), FieldType::Integer}, {QStringLiteral("INT"), FieldType::Integer},
        {QStringLiteral("INT4"), FieldType::Integer}, {QStringLiteral("MEDIUMINT"), FieldType::Integer},
        {QStringLiteral("BIGINT"), FieldType::Integer}, {QStringLiteral("INT8"), FieldType::Integer},
        {QStringLiteral("LONG"), FieldType::Integer},
        {QStringLiteral("SMALLINT"), FieldType::SmallInt}, {QStringLiteral("INT2"), FieldType::SmallInt},
        {QStringLiteral("SHORT"), FieldType::SmallInt},
        {QStringLiteral("TINYINT"), FieldType::ShortInt},
        {QStringLiteral("BYTE"), FieldType::Byte}, {QStringLiteral("UNSIGNED TINYINT"), FieldType::Byte},
        {QStringLiteral("WORD"), FieldType::Word}, {QStringLiteral("UNSIGNED SMALLINT"), FieldType::Word},
        {QStringLiteral("DATE"), FieldType::Date},
        {QStringLiteral("DATETIME"), FieldType::DateTime}, {QStringLiteral("TIMESTAMP"), FieldType::DateTime},
        {QStringLiteral("TIME"), FieldType::Time},
        {QStringLiteral("REAL"), FieldType::Float}, {QStringLiteral("FLOAT"), FieldType::Float},
        {QStringLiteral("DOUBLE"), FieldType::Float}, {QStringLiteral("DOUBLE PRECISION"), FieldType::Float},
        {QStringLiteral("NUMERIC"), FieldType::BCD}, {QStringLiteral("DECIMAL"), FieldType::BCD},
        {QStringLiteral("MONEY"), FieldType::Currency}, {QStringLiteral("CURRENCY"), FieldType::Currency},
        {QStringLiteral("BOOLEAN"), FieldType::Boolean}, {QStringLiteral("BOOL"), FieldType::Boolean},
        {QStringLiteral("BIT"), FieldType::Boolean}, {QStringLiteral("YESNO"), FieldType::Boolean},
        {QStringLiteral("TEXT"), FieldType::Memo}, {QStringLiteral("CLOB"), FieldType::Memo},
        {QStringLiteral("MEMO"), FieldType::Memo}, {QStringLiteral("LONGTEXT"), FieldType::Memo},
    };
    static const QStringList sized{QStringLiteral("VARCHAR"), QStringLiteral("CHAR"), QStringLiteral("NVARCHAR"),
                                   QStringLiteral("NCHAR"), QStringLiteral("CHARACTER"), QStringLiteral("TEXT"),
                                   QStringLiteral("VARYING CHARACTER"), QStringLiteral("NATIVE CHARACTER"),
                                   QStringLiteral("CHARACTER VARYING")};
    // Comes before the exact names because TEXT is in both: "TEXT(50)" is a String of 50, a bare
    // "TEXT" a Memo.
    if (n > 0 && sized.contains(base)) {
        size = n;
        return FieldType::String;
    }
    // Exact names must win over the affinity rules: "TINYINT" contains INT and would otherwise
    // become Integer.
    const auto it = exact.constFind(base);
    if (it != exact.constEnd())
        return *it;
    // SQLite's own affinity rules for anything else.
    if (base.contains(QLatin1String("INT")))
        return FieldType::Integer;
    // INT has been tested already and takes precedence, so "FLOATING POINT" ends up an Integer
    // through its last three letters but one word, POINT.
    if (base.contains(QLatin1String("CHAR")) || base.contains(QLatin1String("CLOB")) || base.contains(QLatin1String("TEXT"))) {
        if (n > 0) {
            size = n;
            return FieldType::String;
        }
        return FieldType::Memo;
    }
    if (base.contains(QLatin1String("REAL")) || base.contains(QLatin1String("FLOA")) || base.contains(QLatin1String("DOUB")))
        return FieldType::Float;
    // Unknown and empty declarations land here. decodeValue() has no case for Memo, so a number in
    // such a column stays a number.
    return FieldType::Memo;
}

} // namespace db::sqlite
