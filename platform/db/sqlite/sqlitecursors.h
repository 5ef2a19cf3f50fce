#pragma once
// The two kinds of result a table command gives on SQLite: a table with a
// rowid, read on demand in rowid order and written row by row; and a view
// (or a table without rowid), read on demand in its own order and read-only.
#include <map>
#include <memory>

#include "platform/db/provider/provider.h"
#include "platform/db/provider/streamcursor.h"
#include "platform/db/sqlite/sqlitestatement.h"
#include "platform/db/sqlite/sqlitevalues.h"

namespace db::sqlite {

class Session;
struct TableShape;

// The common part: columns, decoding, key order.
class CursorBase : public ProviderCursor {
public:
    const QVector<ColumnInfo> &columns() const override { return columns_; }
    QVariant value(const Row &row, int column) const override
    {
        if (column < 0 || column >= columns_.size())
            return {};
        return decodeValue(rawValueAt(row.data, column), columns_[column].type);
    }
    int compareKeys(const RowKey &a, const RowKey &b) const override
    {
        const qint64 x = keyNumber(a), y = keyNumber(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }

protected:
    QVector<ColumnInfo> columns_;
};

// A table with a rowid: rows are read on demand, in rowid order, up to the
// largest rowid that existed at open.
class TableCursor : public CursorBase {
public:
    TableCursor(Session *s, std::shared_ptr<TableShape> shape, bool readOnlySession, const RowOrder &order = {});
    ~TableCursor() override;
    bool updatable() const override { return updatable_; }
    QVector<Row> fetch(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                       bool descending, int limit) override;
    QVector<Row> fetchFrom(const RowKey &from, int limit) override;
    std::optional<RowKey> keyAtFraction(double f) override;
    double fractionOfKey(const RowKey &key) override;
    Row insert(const WrittenValues &values) override;
    Row update(const Row &original, const WrittenValues &values) override;
    void remove(const Row &original) override;
    int compareKeys(const RowKey &a, const RowKey &b) const override;
    std::optional<RowKey> findNext(const FindRequest &request, const std::optional<RowKey> &after) override;
    std::optional<qint64> countRows() override;
    std::optional<qint64> placeOf(const RowKey &key) override;
    bool givesOrder(const RowOrder &order) const override;
    std::optional<RowKey> unorderedKey(const RowKey &key) const override { return RowKey(rowidOf(key)); }
    Touch touchedBy(const TableChange &change) const override;
    void catchUp(const QVector<TableChange> &changes) override;

private:
    void readRange();
    QVector<Row> run(Stmt &st, int limit);
    // Under a sort, keys are (value, rowid) and rows are paged by both.
    qint64 rowidOf(const RowKey &key) const;
    QString sortedCondition(const RowKey &key, bool greater, bool inclusive, Stmt *st, int &param) const;
    void bindKey(Stmt &st, int &param, const RowKey &key) const;
    QVector<Row> fetchSorted(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                             bool descending, bool inclusive, int limit);
    QVector<Row> readSorted(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                            bool descending, bool inclusive, int limit);
    QVector<Row> readSortedOnce(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                bool descending, bool inclusive, int limit, bool bounded);
    void bindFilters(Stmt &st) const;
    // Whether the engine sorts the rows for each read, no index serving.
    bool engineSorts();
    void sortRange();
    std::optional<Row> readRow(qint64 rowid);
    void widenRange(qint64 rowid);
    void begin();
    void commit();
    void rollback();
    [[noreturn]] void engineFail();
    bool joined_ = false; // this write is part of the session's transaction
    [[noreturn]] void conflict(bool deleted, bool forDelete);

    Session *session_;
    sqlite3 *db_;
    QString target_;   // "schema"."table"
    QString table_;
    QString rowidName_;
    QString selectList_;
    int keyColumn_ = -1, dataColumn_ = 1; // in selectList_
    QStringList quotedColumns_;
    qint64 minKey_ = 0, maxKey_ = 0;
    bool empty_ = true;
    bool updatable_ = true;
    // The session keeps them prepared: a new order opens a new cursor.
    QString ascSql_, descSql_, fromSql_, byKeySql_;
    std::shared_ptr<TableShape> shape_;
    RowOrder order_;
    QString filterSql_; // " AND ..." with ?100 on
    QString sortExpr_;  // the sorted column, with the collation for texts
    std::optional<double> sortMin_, sortMax_;
    QVariant sortLike_; // the smallest sort value, whose kind the guesses take
    bool rangeRead_ = false;
    // Sorted rows read ahead: without an index each read sorts the whole
    // table, so a walk on is served from one read. Dropped at any write.
    struct ReadAhead {
        bool valid = false;
        bool descending = false;
        RowKey edge;                 // the last key handed out
        std::optional<RowKey> bound; // the walk's other bound
        QVector<Row> rows;
        qsizetype next = 0;
        int batch = 0; // what the last read asked for
        bool exhausted = false;
    } ahead_;
    std::optional<bool> engineSorts_;
    std::map<QByteArray, std::unique_ptr<Stmt>> inserts_, updates_;
};

// A view (or a table without rowid): read on demand in its own order, and
// read-only.
class ViewCursor : public StreamCursor {
public:
    ViewCursor(Session *s, const QString &sql, const QVector<QVariant> &params = {});
    ~ViewCursor() override;
    QVariant value(const Row &row, int column) const override
    {
        if (column < 0 || column >= columns_.size())
            return {};
        return decodeValue(rawValueAt(row.data, column), columns_[column].type);
    }
    // Until the end is read, the engine counts the query's rows, in the
    // snapshot the open statement reads, unless that takes too long.
    std::optional<qint64> countRows() override;

protected:
    bool readRows(QVector<QByteArray> &out, int max, bool followed) override;

private:
    // What the first rows show of the columns that declare no type.
    struct Seen {
        QVector<int> kind;
        QVector<int> longest;
    };
    bool step(QVector<QByteArray> &out, int max, Seen *seen);

    Session *session_;
    sqlite3 *db_;
    Stmt st_;
    QString sql_;
    QVector<QVariant> params_;
    bool countGivenUp_ = false;
    int columnCount_ = 0;
    RowBlocks blocks_;
};

} // namespace db::sqlite
