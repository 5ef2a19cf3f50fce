#pragma once
// Bringing existing records in: the tables of a table source (a Jet file)
// written into a new database through the provider interface, so that the
// engines know nothing of where the rows came from.
//
// All or nothing: a new SQLite file is built under a temporary name in its
// folder and renamed at the end; on a server everything is one transaction.
// A failure, Ctrl+C or a termination request before the end leaves nothing
// behind.
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "data/tablesource.h"

namespace data {

// Where the rows go: a new SQLite file, or (when conninfo is set) an
// existing, empty PostgreSQL database.
struct ImportTarget {
    QString sqlitePath;
    QString conninfo;
};

struct ImportOptions {
    // Read and check everything, keep nothing.
    bool dryRun = false;
    // After each row and at each table's end (done == total); for a progress
    // display. What it throws ends the import as a failure would.
    std::function<void(const QString &table, qint64 done, qint64 total)> progress;
};

struct RefusedRow {
    qint64 sourceRow = 0; // 1 for the source table's first row
    QString key;          // the row's column 0 as text, empty when it has none
    QString reason;
};

struct TableImport {
    QString table;      // the name written to
    QString sourceName; // the source's table; empty when the source has none
    qint64 read = 0, written = 0;
    QVector<RefusedRow> refused;
    QStringList notes;  // columns that found no place, columns left empty
};

struct ImportReport {
    QString source;
    QString destination;   // the file or the server, without secrets
    bool dryRun = false;
    QVector<TableImport> tables;
    QStringList notImported; // what the source holds besides: tables not among ours, stored queries
    QStringList missingTables; // ours that the source does not hold; they stay empty
    QStringList checkReport, checkShortfalls; // the contract check on the result
    bool checked = false;

    qint64 refusedRows() const;
};

// The ten tables, found in the source by name, into a new enterprise
// database made as `init` makes it without the sample rows: columns matched
// by ordinal, keys kept, the counters then set past the highest key. A row
// that cannot be written is refused with its key and reason (a reference to
// a missing row, a value outside the column's range, a text longer than the
// column, a missing value the column needs, or the database's own refusal);
// the others are written. A source that holds none of the ten is refused.
// Throws rtl::Exception when the import as a whole fails (rtl::EAbort when
// interrupted); nothing is then left behind.
ImportReport importEnterprise(data::TableSource &source, const ImportTarget &target,
                              const ImportOptions &options = {});

// Every table of the source, as it is, into a new SQLite file: the same
// names, column kinds from the source's types, the primary keys the source
// defines. Throws as importEnterprise does.
ImportReport copyTables(data::TableSource &source, const QString &sqlitePath, const ImportOptions &options = {});

// For a source that waits on something: throws rtl::EAbort once Ctrl+C or
// a termination request came during an import; nothing otherwise.
void stopIfInterrupted();

// The column a source column becomes in copyTables: its declared SQLite
// type ("INTEGER", "VARCHAR(40)", "DATETIME", ...), and that kind as a
// person reads it ("integer", "text of 40", "date and time", ...). A sole
// auto-number key column is the row number.
QString declaredType(const db::jet::SourceColumn &column, bool soleKey);
QString kindName(const db::jet::SourceColumn &column, bool soleKey);

} // namespace data
