#pragma once
// The two kinds of result a table command gives on PostgreSQL: a table with
// a key, read on demand in key order and written row by row; and a view (or
// a table without a usable key), read on demand in its own order and
// read-only.
#include <map>

#include <QSet>

#include "platform/db/postgresql/pgcatalog.h"
#include "platform/db/postgresql/pgconnection.h"
#include "platform/db/provider/provider.h"
#include "platform/db/provider/streamcursor.h"

namespace db::postgresql {

// The collation sorted texts go by, the one rowOrderCollate() repeats.
inline constexpr char kRowOrderCollation[] = "\"ru-x-icu\"";
// The conditions of filters on columns named `quoted`, the values' places
// taken from `st`, and their values in that order.
QString filterConditions(const RowOrder &order, const QStringList &quoted, Statement &st);
void addFilterValues(const RowOrder &order, Params &p);

// Rows identified by a unique key whose columns are all NOT NULL (the
// primary key when there is one). Each change is its own committed
// statement; the row version is the tuple's xmin, which every change of the
// row replaces, so an UPDATE or DELETE that names the version it read
// cannot overwrite someone else's change.
class TableCursor : public ProviderCursor {
public:
    // Facts without the columns' types are fresh from the catalogue: the
    // cursor reads the table's last row at once, which gives them. Facts
    // the session kept are checked by the first rows' read instead, done at
    // once: held() says whether they still describe the table.
    TableCursor(Connection *c, std::shared_ptr<TableFacts> facts, const RowOrder &order = {});
    bool held() const { return held_; }
    ~TableCursor() override;

    const QVector<ColumnInfo> &columns() const override { return columns_; }
    bool updatable() const override { return updatable_; }
    QVector<Row> fetch(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                       bool descending, int limit) override;
    QVector<Row> fetchFrom(const RowKey &from, int limit) override;
    int compareKeys(const RowKey &a, const RowKey &b) const override;
    std::optional<RowKey> keyAtFraction(double fraction) override;
    double fractionOfKey(const RowKey &key) override;
    QVariant value(const Row &row, int column) const override;
    Row insert(const WrittenValues &values) override;
    Row update(const Row &original, const WrittenValues &values) override;
    void remove(const Row &original) override;
    std::optional<RowKey> findNext(const FindRequest &request, const std::optional<RowKey> &after) override;
    std::optional<qint64> countRows() override;
    std::optional<qint64> placeOf(const RowKey &key) override;
    bool givesOrder(const RowOrder &order) const override;
    std::optional<RowKey> unorderedKey(const RowKey &key) const override { return baseOf(key); }
    const std::shared_ptr<TableFacts> &facts() const { return facts_; }
    Touch touchedBy(const TableChange &change) const override;
    void catchUp(const QVector<TableChange> &changes) override;

private:
    struct KeyPart {
        int column;
        bool integer;  // compared as a number; otherwise by its text, byte by byte
        QString expr;  // as selected and ordered by
    };
    void buildNames();
    void buildColumns();
    void probe();
    QString openingList(const QString &rows, const QString &versions) const;
    bool preread();
    QString keyOrderQuery(bool after, bool before, bool descending, bool opening, Statement &st) const;
    Result read(Statement &st, const Params &p);
    bool intKey() const { return key_.size() == 1 && key_[0].integer; }
    RowKey keyAt(const Result &r, int row, int first) const;
    QString keyTuple() const;
    QString keyCompare(const char *op, Statement &st) const;
    QString keyEquals(Statement &st, int firstParam) const;
    void addKeyParams(const RowKey &key, Params &p) const;
    // Under a sort, keys are (value, key) and rows are paged by both.
    bool sorted() const { return !sortExpr_.isEmpty(); }
    RowKey baseOf(const RowKey &key) const { return sorted() ? key.toList().value(1) : key; }
    int compareBase(const RowKey &a, const RowKey &b) const;
    QString filterConds(Statement &st) const;
    void addFilterParams(Params &p) const;
    QString sortedCondition(const RowKey &key, bool greater, bool inclusive, Statement &st, Params &p) const;
    QString displayOrder(bool reverse, const QString &prefix = {}) const;
    QVector<Row> querySorted(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                             bool descending, bool inclusive, int limit);
    enum class Shape { Plan, Plain, Joined };
    QString sortedQuery(const std::optional<RowKey> &after, const std::optional<RowKey> &before, bool descending,
                        bool inclusive, Statement &shape, Params &p, Shape form, bool bounded,
                        bool opening = false) const;
    std::optional<bool> sortsByIndexes() const;
    bool serverSorts();
    void sortRange();
    QString shownRows(Statement &st, Params &p) const;
    RowKey minBaseKey();
    QString keyList() const;
    QString shownText(int column, const FindRequest &request, Statement &st, Params &p) const;
    std::optional<RowKey> findOnce(const FindRequest &request, const std::optional<RowKey> &after, bool bounded);
    RowKey keyOf(const Result &r, int row) const;
    Row rowOf(const Result &r, int row) const;
    QVector<Row> rows(const Result &r) const;
    QVector<Row> query(const std::optional<RowKey> &after, const std::optional<RowKey> &before, bool descending,
                       int limit);
    void widenRange(const RowKey &key);
    void countRowsIfUnknown();
    std::optional<Row> current(const RowKey &key, Purpose purpose);
    void checkWritable();
    [[noreturn]] void conflict(const RowKey &key, bool forDelete);

    Connection *c_;
    std::shared_ptr<TableFacts> facts_;
    QString target_;
    QString name_; // the table's own name, as the triggers' notices give it
    QVector<ColumnInfo> columns_;
    QStringList quoted_;
    QVector<KeyPart> key_;
    QString selectList_;
    bool updatable_ = false;
    bool held_ = true;
    bool empty_ = true;
    RowKey minKey_, maxKey_;
    double estimatedRows_ = 0;
    QSet<const Statement *> readOnce_; // run once unprepared; prepared at the next use
    Statement fetch_[2][2][2]; // [after given][before given][descending]
    Statement from_, byKey_, delete_, offset_, below_;
    // Rows read ahead while the dataset walks on in one direction, so a long
    // walk costs few round trips; dropped at any write and at a re-read.
    struct ReadAhead {
        bool valid = false;
        bool descending = false;
        RowKey edge;                 // the last key handed out: where the next walk step starts
        std::optional<RowKey> bound; // the walk's other bound
        QVector<Row> rows;
        qsizetype next = 0;
        bool exhausted = false;      // the last query reached the end of the range
        int streak = 0;
    } ahead_;
    // The first rows from the start, read at open; for the first read only.
    std::optional<QVector<Row>> first_;
    int firstLimit_ = 0;
    std::map<QByteArray, Statement> inserts_, updates_;
    RowOrder order_;
    QString sortExpr_;                // the sorted column, with the collation for texts
    bool sortNotNull_ = false;        // the sorted column holds no NULL
    std::optional<bool> serverSorts_;
    std::map<QString, Statement> sorted_; // by their shape
    std::optional<double> sortMin_, sortMax_;
    QVariant sortLike_;
    bool rangeRead_ = false;
};

// A view, or a table nothing identifies a row of: read through a server-side
// cursor as the dataset moves on (see StreamCursor). The cursor lives in a
// read-only transaction, which ends as soon as the last row is read, or
// when the dataset closes; until then the connection is inside it, and a
// write through another dataset of the same connection is refused, never
// left uncommitted.
class ViewCursor : public StreamCursor {
public:
    // Column kinds as for a view (texts of no declared size are sized by
    // their longest first value) or as for a table (they are long texts).
    ViewCursor(Connection *c, const QString &target, bool view, const QVector<ColumnFacts> &facts,
               const RowOrder &order = {});
    ~ViewCursor() override;

    QVariant value(const Row &row, int column) const override;

protected:
    bool readRows(QVector<QByteArray> &out, int max, bool followed) override;

private:
    bool take(const Result &r, QVector<QByteArray> &out, int max);
    Result fetchRows(int max);
    void sendAhead(int max);
    Result takeAhead(int &asked);
    void finish() noexcept;

    Connection *c_;
    QByteArray name_;
    int generation_ = -1;
    bool ownTransaction_ = false;
    bool open_ = false;
    // A read sent ahead, while the rows before it are kept: the server and
    // we work at once, as for a plain query's rows.
    bool ahead_ = false;
    int aheadSize_ = 0;
};

} // namespace db::postgresql
