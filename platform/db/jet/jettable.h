#pragma once
// What a Jet file's tables are made of: the column types as Jet numbers
// them, a table's columns and key, one row's typed values. The importer
// takes its rows in these terms from any source (data/tablesource.h).
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace db::jet {

// The column types of a Jet file, numbered as the file stores them.
enum class JetType {
    Unknown = 0,
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,     // 16-bit
    LongInteger = 0x04, // 32-bit
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0a,
    OleObject = 0x0b,
    Memo = 0x0c,
    ReplicationId = 0x0f,
    Decimal = 0x10,
    Complex = 0x12, // an attachment or multi-valued field: a number that refers to hidden rows
};

// Access's own name of the type ("Long Integer", "Date/Time", ...).
inline QString jetTypeName(JetType t)
{
    switch (t) {
    case JetType::Boolean: return QStringLiteral("Yes/No");
    case JetType::Byte: return QStringLiteral("Byte");
    case JetType::Integer: return QStringLiteral("Integer");
    case JetType::LongInteger: return QStringLiteral("Long Integer");
    case JetType::Currency: return QStringLiteral("Currency");
    case JetType::Single: return QStringLiteral("Single");
    case JetType::Double: return QStringLiteral("Double");
    case JetType::DateTime: return QStringLiteral("Date/Time");
    case JetType::Binary: return QStringLiteral("Binary");
    case JetType::Text: return QStringLiteral("Text");
    case JetType::OleObject: return QStringLiteral("OLE Object");
    case JetType::Memo: return QStringLiteral("Memo");
    case JetType::ReplicationId: return QStringLiteral("Replication ID");
    case JetType::Decimal: return QStringLiteral("Decimal");
    case JetType::Complex: return QStringLiteral("Attachment or multi-valued");
    case JetType::Unknown: break;
    }
    return QStringLiteral("Unknown");
}

struct SourceColumn {
    QString name;
    JetType type = JetType::Unknown;
    int size = 0;                   // characters for Text, bytes for Binary
    int precision = 0, scale = 0;   // Decimal
    bool autoNumber = false;
};

struct SourceTable {
    QString name;
    QVector<SourceColumn> columns;
    qint64 rowCount = 0;     // as the source counts them before reading
    QVector<int> primaryKey; // column positions, empty when none is defined
};

// One row's values, one per column, by type of column:
//   Boolean - bool; Byte, Integer, LongInteger, Complex - qint64;
//   Currency, Decimal - rtl::Decimal, exact;
//   Single, Double - double; DateTime - QDateTime (Qt::UTC, read as a
//   naive timestamp); Text, Memo, ReplicationId - QString;
//   Binary, OleObject - QByteArray.
// A null is an invalid QVariant. A value that could not be read is null
// here and named in `unreadable` with the reason.
struct SourceRow {
    QVector<QVariant> values;
    QHash<int, QString> unreadable;
};

// Something the source holds besides its tables.
struct OtherObject {
    QString kind; // "stored query", "linked table"
    QString name;
};

} // namespace db::jet
