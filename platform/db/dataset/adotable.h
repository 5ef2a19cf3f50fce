#pragma once
// The named dataset: opened by the name of a table or stored query, it holds
// that result's rows, read from the provider on demand, and one pending row
// while a row is edited or inserted.
#include <QObject>
#include <QVector>
#include <memory>
#include <optional>
#include <vector>

#include "platform/db/provider/provider.h"

namespace db {

class TADOConnection;
class TADOTable;
class TDataSource;

enum class DataSetState { Inactive, Browse, Edit, Insert };
enum class CursorType { Unspecified = -1, OpenForwardOnly = 0, Keyset = 1, Dynamic = 2, Static = 3 };
enum class LockType { Unspecified = -1, ReadOnly = 1, Pessimistic = 2, Optimistic = 3, BatchOptimistic = 4 };

// One column of an open dataset. Reading and writing act on the current row.
class TField {
public:
    TField(TADOTable *dataset, int index, ColumnInfo info);

    const QString &fieldName() const { return info_.name; }
    QString displayName() const { return info_.name; }
    FieldType dataType() const { return info_.type; }
    int size() const { return info_.size; }
    bool readOnly() const { return info_.readOnly; }
    // A number of any kind: shown right-aligned, in the grid and on paper.
    bool isNumeric() const;
    int index() const { return index_; }
    TADOTable *dataSet() const { return dataset_; }

    QVariant value() const;
    bool isNull() const { return !value().isValid(); }
    QString asString() const;      // the display text
    QString displayText() const { return asString(); }

    // Each runs the kind's own conversion and range test first, then needs
    // the dataset editing or inserting and the column writable.
    void setAsString(const QString &text);
    void setAsInteger(qint32 value);
    void setAsDate(const QDate &date);
    void setAsDateTime(const QDateTime &dateTime);
    void clear();

    // Text of a value of this column's kind, as the grid shows it.
    QString formatValue(const QVariant &v) const;

private:
    void store(const QVariant &v);
    [[noreturn]] void accessError(const char *typeName) const;
    void checkRange(qint64 v) const;

    TADOTable *dataset_;
    int index_;
    ColumnInfo info_;
};

class TADOTable : public QObject {
    Q_OBJECT
public:
    explicit TADOTable(QObject *parent = nullptr);
    ~TADOTable() override;

    void setConnection(TADOConnection *c);
    TADOConnection *connection() const { return connection_; }
    CursorType cursorType() const { return cursorType_; }
    void setCursorType(CursorType t) { cursorType_ = t; }
    LockType lockType() const { return lockType_; }

    QString tableName() const { return tableName_; }
    void setTableName(const QString &name);
    QString commandText() const { return bracketed(tableName_); }
    static QString bracketed(const QString &name);

    // Rows fetched per read from the provider.
    int fetchSize() const { return fetchSize_; }
    void setFetchSize(int n) { fetchSize_ = qMax(1, n); }

    void open();
    void close();
    bool active() const { return state_ != DataSetState::Inactive; }
    DataSetState state() const { return state_; }
    // A row is being edited or inserted: its pending values are not saved yet.
    bool editing() const { return state_ == DataSetState::Edit || state_ == DataSetState::Insert; }
    bool modified() const { return modified_; }
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    bool isEmpty();
    bool canModify() const;

    void first();
    void prior() { moveBy(-1); }
    void next() { moveBy(1); }
    void last();
    int moveBy(int distance);

    void append();
    void insert();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    void refresh();
    // Settles a pending row: posted when modified, dropped when not.
    void checkBrowseMode();
    // Asks the data-aware controls to write their pending input into the row.
    void updateRecord();

    int fieldCount() const { return int(fields_.size()); }
    TField *field(int ordinal) const;            // throws EListError
    TField *findField(const QString &name) const;
    const std::vector<std::unique_ptr<TField>> &fields() const { return fields_; }

    // Rows around the current one, for the grid: offset 0 is the current
    // row; fetches what is missing. Returns false where no row exists.
    struct RowView {
        const Row *row = nullptr;      // null for a pending new row
        bool current = false;
        bool isNew = false;
    };
    // Up to `before` rows before the current and `after` rows after it, in
    // order; `currentIndex` receives the current row's place in the list.
    QVector<RowView> window(int before, int after, int &currentIndex);
    QVariant rowValue(const RowView &rv, int column) const;
    // Where the current row sits in the key range, 0..1, for a scroll bar;
    // and where a row of a window() does.
    double approximatePosition();
    double fractionOfRowKey(const RowKey &key) const;
    // The number of rows (a pending new row included) once it is known: all
    // of them read, or counted on a walk to the end; and the current row's
    // place among them, from 0, while that is known.
    std::optional<qint64> recordCount();
    std::optional<qint64> recNo();
    // The rows known so far, counted from the first: the count once it is
    // known, else as far as rows were read at a known place. Never more
    // than the rows there are; it grows as reads go further.
    qint64 rowsRead() { return recordCount().value_or(reach_); }
    // Asks the engine for what the rows read so far do not tell: how many
    // rows there are, and where the current row stands (after Refresh, a
    // jump or a find). Each place is asked once; an engine that cannot say
    // cheaply says nothing. True when something was learnt, which the
    // controls are told as any change.
    bool countRecords();
    // Whether countRecords() has anything to ask.
    bool countUnasked();
    // Jumps to a row near a fraction of the key range (scroll-bar drag).
    void moveToFraction(double fraction);

    // Walks every saved row in the dataset's order, straight from the
    // provider, for exports: the current row, a pending row and the rows
    // kept for the grid stay as they are. Rows posted here that the provider
    // does not hand out again come from the buffer; a pending row counts as
    // its saved values, a pending new row not at all. The dataset must stay
    // open and unchanged while a reader lives.
    class RowReader {
    public:
        explicit RowReader(const TADOTable &table, int batchRows = 1000);
        int columnCount() const { return int(table_.fields_.size()); }
        // Moves to the next row; false after the last.
        bool next();
        QVariant value(int column) const;
        // The value's text as the grid shows it.
        QString text(int column) const;

    private:
        void readBatch();

        const TADOTable &table_;
        ProviderCursor *cursor_;
        int batch_;
        QVector<Row> rows_;
        qsizetype at_ = -1;
        std::optional<RowKey> last_;
        bool exhausted_ = false;
        QVector<Row> posted_; // rows posted here, in key order
        qsizetype postedAt_ = 0;
        const Row *row_ = nullptr;
    };

    // The order and the filters the rows are shown in, which the engine
    // does; none at every open. Each change reads the rows afresh (a pending
    // change is posted first) and lasts until cleared or the next open;
    // refresh() keeps it. A row whose new values no longer meet it stays
    // where it is until then.
    const RowOrder &rowOrder() const { return order_; }
    // Sorts by one column (ties by the row's key), replacing the sort.
    void setOrder(int column, bool descending);
    // Narrows the rows shown further.
    void addFilter(const RowFilter &filter);
    // Back to every row in the result's own order, the current row kept
    // where it still exists.
    void clearOrderAndFilters();

    // Moves to the next row after the current one in the order shown whose
    // text, as the grid shows it, the request matches (the shown texts
    // and settings are filled in here); from the first row once, when none
    // follows. A pending change is posted first. False, the current row
    // kept, when no row matches.
    bool findNext(FindRequest request);
    // The first of the request's columns whose text in the current row it
    // matches; -1 when none.
    int matchingColumn(const FindRequest &request) const;
    // The request with the texts and settings the grid shows values by.
    FindRequest withShownTexts(FindRequest request) const;

    // Rows that other desks change. While on and while a control shows this
    // dataset's rows, another connection's commit to its table reaches the
    // rows on screen: they are read again, the current row kept, a pending
    // row never touched. Off (the default), the rows stay as they were read,
    // a snapshot, as a report's are.
    void setFollowsOthers(bool on);
    bool followsOthers() const { return followsOthers_; }
    // What a control shows: `before` rows above the current one and `after`
    // below it; shown false while it is hidden.
    void setShownRows(bool shown, int before, int after);
    // From the connection: commits of other connections it heard of. A
    // re-read that fails leaves the rows as they were, to be tried again at
    // the next change.
    void othersChanged(const QVector<TableChange> &changes);

    // Observers (data sources).
    void attach(TDataSource *ds);
    void detach(TDataSource *ds);

signals:
    // A new row was saved, once the observers have heard of it.
    void rowInserted();

private:
    friend class TField;
    // The rows read so far, in the dataset's order, with the current one
    // (rowbuffer.h, which only the dataset's own files include): the
    // controls and windows that show a dataset never see its buffer.
    struct OrderKey;
    struct KeyLess;
    struct BufRow;
    struct Buffer;
    struct Rows;
    class Iter; // a place among the rows
    struct Run; // the rows one read merged in

    void checkActive() const;
    void checkCanModify() const;
    [[noreturn]] void fail(const QString &text) const;
    void notify(int event, int info = 0);
    void resetBuffer();
    void loadFirst();
    void loadLast();
    bool stepForward(Iter &it);
    bool stepBack(Iter &it);
    void fillGapAfter(Iter it);
    void fillGapBefore(Iter it);
    int readSize(bool goingOn, int lastSize) const;
    Run mergeRun(QVector<Row> &ascending, std::optional<Iter> left, bool contiguousBefore,
                 bool contiguousAfter);
    size_t rowsKeptEachSide() const;
    void dropFarRows();
    void dropPending();
    void countFromBuffer();
    bool countable() const;
    QVariant currentValue(int column) const;
    void writeValue(int column, const QVariant &v);
    void requireEditing() const;
    void applyOrder(const RowOrder &order, bool keepRow);
    void seek(const RowKey &key);
    // Rows added since the rows were read stay where the user put them.
    OrderKey placeBefore(Iter &at);
    bool keptAway(const RowKey &key) const;
    void setKeptAway(const RowKey &key, bool away);
    bool following() const;
    void updateFollowing();
    struct Span; // the rows on screen
    Span shownSpan() const;
    bool shownRowsTouched(const QVector<RowKey> &keys, bool added);
    void rereadShown(bool onlyDropOthers = false);
    void rereadLater();

    TADOConnection *connection_ = nullptr;
    QString tableName_;
    CursorType cursorType_ = CursorType::Keyset;
    LockType lockType_ = LockType::Optimistic;
    int fetchSize_ = 100;

    std::unique_ptr<ProviderCursor> cursor_;
    RowOrder order_;
    std::vector<std::unique_ptr<TField>> fields_;
    std::unique_ptr<Rows> rows_;
    bool startGap_ = false;
    // Where the last reads ended, to read further ahead when a walk goes on
    // the same way; only compared, never followed.
    const BufRow *forwardEdge_ = nullptr, *backEdge_ = nullptr;
    int forwardRead_ = 0, backRead_ = 0;
    size_t dropAt_ = 0; // buffer size at which far rows are dropped next
    std::optional<qint64> count_, recNo_;
    qint64 reach_ = 0; // for rowsRead(): rows known from the first one on
    std::optional<RowKey> placeAsked_; // the row whose place the engine was asked last
    DataSetState state_ = DataSetState::Inactive;
    bool modified_ = false;
    bool bof_ = true, eof_ = true;
    WrittenValues pending_;
    QVector<TDataSource *> sources_;
    bool followsOthers_ = false;
    bool shown_ = false;
    int shownBefore_ = 0, shownAfter_ = 0;
    bool followRegistered_ = false;
    bool missed_ = false; // a change may have passed unseen: read again when next shown or settled
};

} // namespace db
