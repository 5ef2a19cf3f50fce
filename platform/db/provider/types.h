#pragma once
// Column metadata and fetched rows, shared by the dataset and the providers.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

namespace db {

// What a column holds, as the engine reports it. Values of each kind are
// carried in a QVariant: texts as QString, all integer kinds as qint64,
// dates as QDate, date-and-time as QDateTime (Qt::UTC, read as a naive
// local timestamp), times as QTime, floating point as double, decimal and
// currency as rtl::Decimal (exact, as far as the engine keeps them), yes/no
// as bool; a null is an invalid QVariant. A stored value the kind cannot
// hold (a text in a date column, a REAL too big for an integer) comes as
// its own carrier: QString, double or qint64. For a decimal or currency
// column the providers' insert and update take an rtl::Decimal, a QString
// in its canonical text, a qint64 or a double.
enum class FieldType {
    String,   // text with a declared size
    Memo,     // long text
    Integer,  // 32-bit signed
    SmallInt, // 16-bit signed
    ShortInt, // 8-bit signed
    Byte,     // 8-bit unsigned
    Word,     // 16-bit unsigned
    AutoInc,  // filled by the database
    DateTime,
    Date,
    Time,
    Float,
    BCD,      // exact decimal
    Currency,
    Boolean,
};

struct ColumnInfo {
    QString name;
    FieldType type = FieldType::Memo;
    int size = 0;           // characters (code points), for String
    bool readOnly = false;  // not updatable, or auto-number
    bool required = false;  // the database refuses a row without a value here (NOT NULL, not filled by itself)
};

// Identifies a row for re-reading, updating and deleting. Opaque above the
// provider: the dataset only hands it back.
using RowKey = QVariant;

// The parts of a key made of several values, read in place: keys are
// compared for every row a buffer takes in. Empty for any other key.
inline const QVariantList &keyParts(const RowKey &key)
{
    static const QVariantList none;
    return key.typeId() == QMetaType::QVariantList ? *static_cast<const QVariantList *>(key.constData()) : none;
}
// One part, or a null value past the end.
inline const QVariant &keyPart(const RowKey &key, qsizetype i)
{
    static const QVariant null;
    const QVariantList &parts = keyParts(key);
    return i < parts.size() ? parts.at(i) : null;
}

// For a provider whose keys are one qint64 (a row number, a place): the
// number, read in place, since the dataset compares keys many times a move
// and QVariant's own conversion is slow.
inline qint64 keyNumber(const RowKey &k)
{
    return k.typeId() == QMetaType::LongLong ? *static_cast<const qint64 *>(k.constData()) : k.toLongLong();
}

struct Row {
    RowKey key;
    QByteArray data;     // the values in the provider's compact encoding
    QByteArray version;  // what the provider compares to detect a change by someone else
};

} // namespace db
