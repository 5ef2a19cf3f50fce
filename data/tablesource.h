#pragma once
// A source of tables to import: a Jet database file read in a process of
// its own, or anything that can present its tables the same way (column
// types as Jet names them, rows in the source's own order with typed values).
#include <memory>

#include "platform/db/jet/jettable.h"

namespace data {

using db::jet::JetType;
using db::jet::OtherObject;
using db::jet::SourceColumn;
using db::jet::SourceRow;
using db::jet::SourceTable;

class SourceRows {
public:
    virtual ~SourceRows() = default;
    // The next row; false after the last. Throws rtl::EDatabaseError when
    // the source cannot go on (a damaged file).
    virtual bool next(SourceRow &row) = 0;
};

class TableSource {
public:
    virtual ~TableSource() = default;
    // For messages: the file, or what else the tables come from.
    virtual QString describe() const = 0;
    // The tables with rows, in the source's order.
    virtual QStringList tableNames() = 0;
    // Stored queries, linked tables and the like: listed, never read.
    virtual QVector<OtherObject> otherObjects() = 0;
    // Throw rtl::EDatabaseError for a name that is not among tableNames().
    virtual SourceTable table(const QString &name) = 0;
    // Rows of one table; one reader at a time.
    virtual std::unique_ptr<SourceRows> rows(const QString &name) = 0;
};

} // namespace data
