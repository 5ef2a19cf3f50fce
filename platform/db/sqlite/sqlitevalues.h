#pragma once
// Rows as the engine gives them, encoded once into shared blocks of memory,
// and each stored value decoded as its column's kind asks.
#include <QByteArray>
#include <QVariant>
#include <sqlite3.h>

#include "platform/db/provider/provider.h"
#include "platform/db/provider/rawrecord.h"

namespace db::sqlite {

// The rows of one read share blocks of memory: a heap allocation per row
// costs more than reading the row. Each row's bytes are a view that holds a
// reference to its block, so a block goes when its last row goes; a row
// written to is copied out, as any shared QByteArray.
class RowBlocks {
public:
    // Room for a row of `n` bytes; about `more` rows like it may follow.
    char *room(qsizetype n, qsizetype more)
    {
        const qsizetype need = n + 1; // each view ends in a zero, as QByteArray data does
        if (need > left_) {
            // Small first, then doubling: a read that stops short leaves
            // little unused room behind its rows.
            constexpr qsizetype kFirstBlock = 8 * 1024, kLargestBlock = 64 * 1024;
            const qsizetype step = blockBytes_ ? qMin(2 * blockBytes_, kLargestBlock) : kFirstBlock;
            const qsizetype cap = qMax(need, qMin(need * qMax<qsizetype>(more, 1), step));
            blockBytes_ = cap;
            block_ = QByteArray(cap, Qt::Uninitialized);
            free_ = block_.data();
            left_ = cap;
        }
        return free_;
    }
    // The row just written at room()'s pointer, `n` bytes.
    QByteArray take(qsizetype n)
    {
        char *p = free_;
        p[n] = '\0';
        free_ += n + 1;
        left_ -= n + 1;
        auto *header = block_.data_ptr().d_ptr();
        header->ref();
        return QByteArray(QByteArray::DataPointer(header, p, n));
    }

private:
    QByteArray block_;
    char *free_ = nullptr;
    qsizetype left_ = 0, blockBytes_ = 0;
};

// `integerAt`, when one of the columns, receives that column's integer.
QByteArray encodeColumns(sqlite3_stmt *s, int from, int count, RowBlocks &blocks, qsizetype more,
                         int integerAt = -1, qint64 *integer = nullptr);

// A stored value as a column of kind `type` holds it.
QVariant decodeValue(const RawValue &r, FieldType type);

} // namespace db::sqlite
