#pragma once
// What the catalogue says about the tables a session opens, kept while its
// connection lasts: a table sorted or filtered again costs the rows' own
// statement, not the catalogue's. Whatever is kept is checked against the
// rows' statement (the result's columns and the table the rows come from),
// so a table changed by another desk is read again, never shown as it was.
#include <QHash>
#include <map>
#include <memory>

#include "platform/db/postgresql/pgconnection.h"

namespace db::postgresql {

struct Relation {
    QByteArray oid;
    char kind = 0;
    QString schema, name;
    bool writable = false;
    double estimatedRows = 0;
};

// What the catalogue says about one column of a table.
struct ColumnFacts {
    QString name;
    Oid baseType = 0;      // the type, or a domain's base type
    bool autoNumber = false; // identity, or a serial's nextval default
    bool generated = false;
    bool notNull = false;
    int number = 0;        // attnum
    bool operator==(const ColumnFacts &o) const
    {
        return name == o.name && baseType == o.baseType && autoNumber == o.autoNumber && generated == o.generated
            && notNull == o.notNull;
    }
};

struct TableFacts {
    Relation rel;
    QString target; // schema-qualified and quoted
    QVector<ColumnFacts> columns;
    QVector<int> key; // the columns that identify a row; empty when none do
    QByteArray keyIndex; // the oid of the index that makes them unique
    // Column numbers (attnum) that lead a B-tree index over the whole table.
    QVector<int> indexLeads;
    // The columns as a result describes them, filled by the first read.
    QVector<Oid> types;
    QVector<int> mods;
    // What the catalogue rows of the table were when the facts were read
    // (catalogueToken()): a column's NOT NULL or the key's index dropped changes no
    // result's shape, but changes these.
    QByteArray token;
    // Whether the server sorts the whole table for a sorted read, by the
    // read's statement: it only steers how far a read reads ahead.
    std::map<QString, bool> serverSorts;
};

// An expression for the versions of the catalogue rows that describe the
// table of `oid`: its columns, and the index `keyIndex` that its key comes
// from. Any change of them, by anyone, gives another text.
QString catalogueToken(const QByteArray &oid, const QByteArray &keyIndex);

class Catalogue {
public:
    explicit Catalogue(Connection *c) : c_(c) {}

    // Finds what the command names and reads the facts of a table (the
    // types are left to the first read); throws rtl::EOleException when it
    // names nothing.
    std::shared_ptr<TableFacts> load(const QString &command);

    // What was kept for the command, unless the connection was made again since.
    std::shared_ptr<TableFacts> kept(const QString &command);
    void keep(const QString &command, std::shared_ptr<TableFacts> facts);
    void forget(const QString &command);

private:
    Relation resolve(const QString &command);
    std::optional<Relation> lookup(const Param &schema, const QString &name);
    QVector<ColumnFacts> columnFacts(const QByteArray &oid);
    void readIndexes(TableFacts &t);

    Connection *c_;
    int generation_ = -1;
    QHash<QString, std::shared_ptr<TableFacts>> tables_;
};

} // namespace db::postgresql
