#include "rowspool.h"

#include <QDir>
#include <cstring>

#include "platform/db/provider/failure.h"

namespace db {

namespace {
// Written in pieces this large: few system calls, little memory.
constexpr qsizetype kFlushBytes = 256 * 1024;
} // namespace

void RowSpool::fail(const QString &what) const
{
    const QString text = QStringLiteral("The temporary copy of the rows read so far cannot be kept in %1: %2")
                             .arg(QDir::tempPath(), what);
    db::fail(text);
}

void RowSpool::flush()
{
    if (pending_.isEmpty())
        return;
    // Opened only now: a small result never makes a file. The file has no
    // name (O_TMPFILE) as long as nothing asks for one.
    if (!file_.isOpen() && !file_.open())
        fail(file_.errorString());
    if (!file_.seek(written_))
        fail(file_.errorString());
    // A short write is no error to the file: the disk filled, or the file
    // reached the largest size the process may write, part-way through.
    const qint64 wrote = file_.write(pending_);
    if (wrote < 0)
        fail(file_.errorString());
    if (wrote != pending_.size())
        fail(QStringLiteral("only %1 of %2 bytes could be written; the disk is full or the file is as large as "
                            "this program may make it")
                 .arg(wrote)
                 .arg(pending_.size()));
    if (!file_.flush())
        fail(file_.errorString());
    written_ += pending_.size();
    pending_.resize(0); // keeps its room for the next piece
}

void RowSpool::append(const QByteArray &row)
{
    // First, so that a failure leaves the row out and everything before it in.
    if (pending_.size() >= kFlushBytes)
        flush();
    // Rows lie in the order added, so a block's first row is found by its number.
    Q_ASSERT(blockStart_.size() == (count_ + kBlock - 1) / kBlock);
    Q_ASSERT(blockStart_.isEmpty() || blockStart_.back() <= written_ + pending_.size());
    if (count_ % kBlock == 0)
        blockStart_.append(written_ + pending_.size());
    if (pending_.capacity() < kFlushBytes)
        pending_.reserve(2 * kFlushBytes);
    // By hand: QByteArray::append costs more than the copy.
    const quint32 n = quint32(row.size());
    const qsizetype at = pending_.size();
    pending_.resize(at + qsizetype(sizeof n) + n);
    char *p = pending_.data() + at;
    std::memcpy(p, &n, sizeof n);
    std::memcpy(p + sizeof n, row.constData(), n);
    ++count_;
}

QVector<QByteArray> RowSpool::read(qint64 from, qint64 n)
{
    QVector<QByteArray> out;
    if (n <= 0 || from < 0 || from + n > count_)
        return out;
    const qint64 firstBlock = from / kBlock, lastBlock = (from + n - 1) / kBlock;
    const qint64 start = blockStart_[firstBlock];
    const qint64 end = lastBlock + 1 < blockStart_.size() ? blockStart_[lastBlock + 1] : written_ + pending_.size();
    // The bytes of the blocks that hold the rows: from the file, then from
    // what is not written yet.
    QByteArray bytes;
    if (start < written_) {
        const qint64 fromFile = qMin(end, written_) - start;
        if (!file_.seek(start))
            fail(file_.errorString());
        bytes = file_.read(fromFile);
        if (bytes.size() != fromFile)
            fail(file_.errorString());
    }
    if (end > written_) {
        const qint64 p = qMax(start, written_) - written_;
        bytes.append(pending_.constData() + p, end - written_ - p);
    }
    out.reserve(n);
    const char *p = bytes.constData();
    [[maybe_unused]] const char *const stop = p + bytes.size();
    for (qint64 i = firstBlock * kBlock; i < from + n; ++i) {
        quint32 len;
        Q_ASSERT(stop - p >= qsizetype(sizeof len));
        std::memcpy(&len, p, sizeof len);
        p += sizeof len;
        Q_ASSERT(stop - p >= qsizetype(len));
        if (i >= from)
            out.append(QByteArray(p, len));
        p += len;
    }
    return out;
}

} // namespace db
