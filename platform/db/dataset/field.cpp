/*
 * Converts between the values a dataset row carries and the text or typed input of one column.
 * Reading takes the current row's value from the dataset and formats it by column type; writing
 * converts and checks the input first, then passes through store, which hands it to the dataset.
 * Integers travel as qint64, BCD and Currency as rtl::Decimal, and an invalid QVariant stands for
 * null. Input that cannot be converted throws before the row is touched.
 */
#include "platform/db/dataset/adotable.h"

#include <QDate>

#include "platform/db/provider/integerrange.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/decimal.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"

namespace db {

using rtl::EConvertError;
using rtl::EDatabaseError;

// The dataset pointer is kept as given and used without a null test, so it must be valid whenever
// a value is read or stored.
TField::TField(TADOTable *dataset, int index, ColumnInfo info)
    : dataset_(dataset), index_(index), info_(std::move(info))
{
}

// The field keeps no value of its own: the dataset is asked on every call, so the same field
// object serves whichever row is current.
QVariant TField::value() const
{
    return dataset_->currentValue(index_);
}

QString TField::asString() const
{
    return formatValue(value());
}

// These types share the qint64 carrier. setAsInteger repeats the list in its own switch, so a new
// integer type has to be added in both places.
static bool isIntegerKind(FieldType t)
{
    switch (t) {
    case FieldType::Integer: case FieldType::SmallInt: case FieldType::ShortInt:
    case FieldType::Byte: case FieldType::Word: case FieldType::AutoInc:
        return true;
    default:
        return false;
    }
}

// The first `size` characters (code points) of `text`: a cut never splits
// a surrogate pair, and the engines count characters, not UTF-16 units.
static QString cutToSize(const QString &text, int size)
{
    // A size of zero or less means no limit. The second test is a sound shortcut because a text
    // never has more characters than UTF-16 units.
    if (size <= 0 || text.size() <= size)
        return text;
    qsizetype i = 0;
    // Steps over two units for a surrogate pair and one for anything else, a lone surrogate
    // included. With size 2 and "a", a pair, "b" (4 units), i goes 1, then 3, and the pair is kept
    // whole.
    for (int n = 0; n < size && i < text.size(); ++n)
        i += text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
    return text.left(i);
}

bool TField::isNumeric() const
{
    const FieldType t = info_.type;
    return isIntegerKind(t) || t == FieldType::Float || t == FieldType::BCD || t == FieldType::Currency;
}

// Matches the exact type only, without conversion. The pointer leads into the variant itself, so
// it must not outlive `v`.
static const rtl::Decimal *decimalIn(const QVariant &v)
{
    return v.metaType() == QMetaType::fromType<rtl::Decimal>() ? static_cast<const rtl::Decimal *>(v.constData())
                                                                : nullptr;
}

QString TField::formatValue(const QVariant &v) const
{
    if (!v.isValid() || v.isNull())
        return {};
    const rtl::FormatSettings &fs = rtl::formatSettings();
    // A case returns only for a carrier it expects. Any other value leaves the switch and is
    // formatted by its carrier below, so a string held in a Date column still shows as that
    // string.
    switch (info_.type) {
    case FieldType::Date:
        if (v.typeId() == QMetaType::QDate)
            return rtl::dateToStr(v.toDate(), fs);
        break;
    case FieldType::DateTime:
        if (v.typeId() == QMetaType::QDateTime)
            return rtl::dateTimeToStr(v.toDateTime(), fs);
        break;
    case FieldType::Time:
        if (v.typeId() == QMetaType::QTime)
            return rtl::timeToStr(v.toTime(), fs);
        break;
    case FieldType::Float:
        if (v.typeId() == QMetaType::Double)
            return rtl::floatToStrG(v.toDouble(), fs.decimalSeparator);
        break;
    case FieldType::BCD:
    case FieldType::Currency: {
        // Exact: every digit the engine keeps, in the general format, and
        // currency with two decimals at least.
        const int decimals = info_.type == FieldType::Currency ? 2 : 0;
        if (const rtl::Decimal *d = decimalIn(v))
            return d->format(fs.decimalSeparator, decimals);
        // Whole numbers also go through Decimal, so that in a Currency column 5 gets its two
        // decimals.
        if (v.typeId() == QMetaType::LongLong)
            return rtl::Decimal(v.toLongLong()).format(fs.decimalSeparator, decimals);
        if (v.typeId() == QMetaType::Double) {
            // A double that has no Decimal form falls through to floatToStrG below, without the
            // two-decimal minimum.
            if (const auto d = rtl::Decimal::fromDouble(v.toDouble()))
                return d->format(fs.decimalSeparator, decimals);
        }
        break;
    }
    case FieldType::Boolean:
        if (v.typeId() == QMetaType::Bool)
            return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        break;
    default:
        break;
    }
    // The usual carriers straight, without QVariant's general conversion,
    // and numbers with the settings' own separator, whatever the column.
    if (v.typeId() == QMetaType::LongLong)
        return QString::number(*static_cast<const qint64 *>(v.constData()));
    if (v.typeId() == QMetaType::QString)
        return *static_cast<const QString *>(v.constData());
    if (v.typeId() == QMetaType::Double)
        return rtl::floatToStrG(v.toDouble(), fs.decimalSeparator);
    if (const rtl::Decimal *d = decimalIn(v))
        return d->format(fs.decimalSeparator);
    return v.toString();
}

// Always throws, which is why the default branches that call it need no return.
void TField::accessError(const char *typeName) const
{
    throw EDatabaseError(QStringLiteral("Cannot access field '%1' as type %2")
                             .arg(info_.name, QLatin1String(typeName)));
}

void TField::checkRange(qint64 v) const
{
    // Types without a range pass unchecked; for the others both bounds are allowed values.
    const std::optional<IntegerRange> range = fieldRange(info_.type);
    if (!range)
        return;
    const qint64 lo = range->low, hi = range->high;
    if (v < lo || v > hi) {
        const QChar sep = rtl::formatSettings().decimalSeparator;
        throw EDatabaseError(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                                 .arg(rtl::floatToStrG(double(v), sep), info_.name, rtl::floatToStrG(double(lo), sep),
                                      rtl::floatToStrG(double(hi), sep)));
    }
}

// The common gate for clear() and the setters here: the editing state is checked before the
// read-only flag, and both before the value goes to the row.
void TField::store(const QVariant &v)
{
    dataset_->requireEditing();
    if (info_.readOnly)
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(info_.name));
    dataset_->writeValue(index_, v);
}

void TField::clear()
{
    store(QVariant());
}

void TField::setAsString(const QString &text)
{
    const rtl::FormatSettings &fs = rtl::formatSettings();
    const FieldType t = info_.type;
    // String and Memo come before the empty test below, so an empty text is stored in them as an
    // empty string, not as null. Too long a String is cut without an error; a Memo is never cut.
    if (t == FieldType::String) {
        store(cutToSize(text, info_.size));
        return;
    }
    if (t == FieldType::Memo) {
        store(text);
        return;
    }
    if (text.isEmpty()) {
        // An empty cell empties a number column, but an auto-number column
        // still refuses any write.
        store(QVariant());
        return;
    }
    if (isIntegerKind(t)) {
        qint32 v;
        if (!rtl::tryStrToInt(text, v))
            throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value for field '%2'")
                                     .arg(text, info_.name));
        // Parsing has only limited the number to 32 bits; the column's own range is tested here,
        // before the value is widened to the qint64 carrier.
        checkRange(v);
        store(qint64(v));
        return;
    }
    const int year = QDate::currentDate().year();
    // Date and time texts that fail throw EConvertError, while numbers and booleans throw
    // EDatabaseError with the field name. A caller that handles bad input has to expect both.
    switch (t) {
    case FieldType::DateTime: {
        QDateTime dt;
        if (!rtl::tryStrToDateTime(text, fs, year, dt))
            throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
        store(dt);
        return;
    }
    case FieldType::Date: {
        QDate d;
        if (!rtl::tryStrToDate(text, fs, year, d))
            throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
        store(d);
        return;
    }
    case FieldType::Time: {
        QTime tm;
        if (!rtl::tryStrToTime(text, fs, tm))
            throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
        store(tm);
        return;
    }
    case FieldType::Float: {
        double d;
        if (!rtl::tryStrToFloat(text, fs, d))
            throw EDatabaseError(QStringLiteral("'%1' is not a valid floating point value for field '%2'")
                                     .arg(text, info_.name));
        store(d);
        return;
    }
    case FieldType::BCD:
    case FieldType::Currency: {
        // Parsed straight into a Decimal and never by way of a double, so 0.1 stays exactly 0.1.
        rtl::Decimal d;
        if (!rtl::tryStrToDecimal(text, fs, d))
            throw EDatabaseError(QStringLiteral("'%1' is not a valid floating point value for field '%2'")
                                     .arg(text, info_.name));
        store(QVariant::fromValue(d));
        return;
    }
    case FieldType::Boolean: {
        // Any beginning of the word will do, in either case: "f" and "FAL" give false, "t" gives
        // true. An empty text would also count as a beginning of "False", but it was stored as
        // null further up.
        if (QStringLiteral("False").startsWith(text, Qt::CaseInsensitive))
            store(false);
        else if (QStringLiteral("True").startsWith(text, Qt::CaseInsensitive))
            store(true);
        else
            throw EDatabaseError(QStringLiteral("'%1' is not a valid boolean value for field '%2'")
                                     .arg(text, info_.name));
        return;
    }
    default:
        store(text);
    }
}

void TField::setAsInteger(qint32 value)
{
    switch (info_.type) {
    case FieldType::String: {
        // Goes by the same length rule as typed text: 12345 in a column of size 3 is stored as
        // "123".
        const QString s = QString::number(value);
        store(cutToSize(s, info_.size));
        return;
    }
    case FieldType::Integer: case FieldType::SmallInt: case FieldType::ShortInt:
    case FieldType::Byte: case FieldType::Word: case FieldType::AutoInc:
        checkRange(value);
        store(qint64(value));
        return;
    case FieldType::Float:
        store(double(value));
        return;
    case FieldType::BCD: case FieldType::Currency:
        // Wrapped in a Decimal so that the column holds the same carrier as after setAsString.
        store(QVariant::fromValue(rtl::Decimal(qint64(value))));
        return;
    default:
        accessError("Integer");
    }
}

void TField::setAsDate(const QDate &date)
{
    // Midnight exists on every date in UTC, while a local zone may skip it when the clocks change.
    // A Time column thus receives 00:00.
    setAsDateTime(QDateTime(date, QTime(0, 0), Qt::UTC));
}

void TField::setAsDateTime(const QDateTime &dt)
{
    switch (info_.type) {
    case FieldType::String: {
        const QString s = rtl::dateTimeToStr(dt, rtl::formatSettings());
        store(cutToSize(s, info_.size));
        return;
    }
    case FieldType::DateTime:
        store(dt);
        return;
    case FieldType::Date:
        // Date and time parts are taken in the zone `dt` itself carries, with no conversion to
        // local time.
        store(dt.date());
        return;
    case FieldType::Time:
        store(dt.time());
        return;
    default:
        accessError("DateTime");
    }
}

} // namespace db
