#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/rowbuffer.h"

#include <algorithm>

namespace db {

TADOTable::RowReader::RowReader(const TADOTable &table, int batchRows)
    : table_(table), cursor_(table.cursor_.get()), batch_(qMax(1, batchRows))
{
    table.checkActive();
    // The provider may not give these again (a snapshot's upper bound), and
    // the grid shows them, so the walk takes them from the buffer.
    for (const auto &entry : *table.rows_->buf)
        if (entry.second.pinned && !entry.second.isNew)
            posted_.append(entry.second.row);
    // Rows added stand where they were put, the walk goes by key.
    std::sort(posted_.begin(), posted_.end(),
              [this](const Row &a, const Row &b) { return cursor_->compareKeys(a.key, b.key) < 0; });
}

void TADOTable::RowReader::readBatch()
{
    rows_ = cursor_->fetch(last_, std::nullopt, false, batch_);
    at_ = -1;
    exhausted_ = rows_.size() < batch_;
    if (!rows_.isEmpty())
        last_ = rows_.back().key;
}

bool TADOTable::RowReader::next()
{
    if (at_ + 1 >= rows_.size() && !exhausted_)
        readBatch();
    const Row *read = at_ + 1 < rows_.size() ? &rows_[at_ + 1] : nullptr;
    const Row *posted = postedAt_ < posted_.size() ? &posted_[postedAt_] : nullptr;
    if (read && posted) {
        const int c = cursor_->compareKeys(posted->key, read->key);
        if (c < 0) {
            row_ = posted;
            ++postedAt_;
            return true;
        }
        if (c == 0)
            ++postedAt_; // the provider's copy is as fresh, and read once
        posted = nullptr;
    }
    if (read) {
        row_ = read;
        ++at_;
        return true;
    }
    if (posted) {
        row_ = posted;
        ++postedAt_;
        return true;
    }
    row_ = nullptr;
    return false;
}

QVariant TADOTable::RowReader::value(int column) const
{
    if (!row_)
        return {};
    return cursor_->value(*row_, column);
}

QString TADOTable::RowReader::text(int column) const
{
    return table_.field(column)->formatValue(value(column));
}

} // namespace db
