#pragma once
// A read-only result with no key of its own (a view, or a table nothing
// identifies a row of), read from the engine in the engine's order as the
// dataset moves on, so the first screen costs the first rows only.
//
// A row's key is its position. Every row read is kept, the first ones in
// memory and the rest in a RowSpool on disk: a row the dataset dropped comes
// back exactly as it was read, while the engine's statement only ever steps
// forward, once. The statement reads one snapshot of the database until it
// ends; then it is finished and holds nothing, and Last has cost one full
// read of the result.
#include <memory>

#include "platform/db/provider/provider.h"
#include "platform/db/provider/rowspool.h"

namespace db {

class StreamCursor : public ProviderCursor {
public:
    const QVector<ColumnInfo> &columns() const override { return columns_; }
    bool updatable() const override { return false; }
    QVector<Row> fetch(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                       bool descending, int limit) override;
    QVector<Row> fetchFrom(const RowKey &from, int limit) override;
    int compareKeys(const RowKey &a, const RowKey &b) const override;
    // Until the end is read, the result is taken for twice what is read,
    // and that guess holds until reading passes it: a drag of the thumb
    // reads on to its place and the thumb stays where it was let go.
    std::optional<RowKey> keyAtFraction(double fraction) override;
    double fractionOfKey(const RowKey &key) override;
    Row insert(const WrittenValues &) override { readOnly(); }
    Row update(const Row &, const WrittenValues &) override { readOnly(); }
    void remove(const Row &) override { readOnly(); }
    // Steps the engine's statement to its end, past the rows kept so far.
    qint64 readThrough() override;
    // A place says nothing of the row in another order.
    std::optional<RowKey> unorderedKey(const RowKey &) const override { return std::nullopt; }
    // Known once the engine's statement has been read to its end.
    std::optional<qint64> countRows() override;
    // A row's key is its place.
    std::optional<qint64> placeOf(const RowKey &key) override { return keyNumber(key); }

    // Rows read at open: enough for a first screen and to judge the kinds
    // of computed columns.
    static constexpr int kFirstRead = 1000;

protected:
    // Reads up to `max` further rows in the compact encoding; false once
    // the result has no more, the engine's statement then being finished.
    // `followed`: another read comes straight after this one unless the
    // result ends, so the engine may be set to work on it meanwhile.
    // Throws rtl::EOleException when the engine fails.
    virtual bool readRows(QVector<QByteArray> &out, int max, bool followed) = 0;
    // Called once by the engine's constructor with its first read.
    void begin(QVector<QByteArray> rows, bool more);
    // The UTF-16 length of a UTF-8 text, counted without decoding it: a
    // computed text column is as wide as its widest first value.
    static int utf16Length(const char *utf8, int bytes);

    QVector<ColumnInfo> columns_;

private:
    [[noreturn]] static void readOnly();
    void readTo(qint64 position);
    void readBatch(qint64 wanted, qint64 position);
    void keep(QVector<QByteArray> &rows);
    QVector<Row> rows(qint64 from, qint64 to, bool descending);

    qint64 count_ = 0;
    qint64 guess_ = 0; // the rows the scroll bar stands for
    bool ended_ = false;
    QString broken_;              // why the engine cannot be read further
    QVector<QByteArray> memory_;  // the first rows
    QVector<QByteArray> recent_;  // the last read, so a walk on needs no spool read
    qint64 recentFrom_ = 0;
    std::unique_ptr<RowSpool> spool_; // the rows past the first ones
};

} // namespace db
