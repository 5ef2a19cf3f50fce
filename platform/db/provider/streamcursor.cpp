#include "streamcursor.h"

#include <limits>

#include "platform/db/provider/failure.h"
#include "platform/rtl/exceptions.h"

namespace db {

namespace {

// Rows kept in memory before the rest goes to the spool: a report of a few
// thousand rows never makes a file.
constexpr qint64 kMemoryRows = 2048;
// Reads from the engine: never shorter (a walk on costs few reads), never
// longer (memory stays flat while Last reads everything).
constexpr qint64 kShortestRead = 1000, kLongestRead = 4096;

} // namespace

void StreamCursor::readOnly()
{
    fail(QStringLiteral("This query result cannot be changed"));
}

int StreamCursor::utf16Length(const char *utf8, int bytes)
{
    int len = 0;
    for (int i = 0; i < bytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) != 0x80)
            len += c >= 0xF0 ? 2 : 1;
    }
    return len;
}

void StreamCursor::begin(QVector<QByteArray> rows, bool more)
{
    keep(rows);
    ended_ = !more;
    guess_ = ended_ ? count_ : 2 * qMax<qint64>(count_, 1);
}

void StreamCursor::keep(QVector<QByteArray> &rows)
{
    const qint64 from = count_;
    // Every row read is kept at its place, and the places only grow.
    Q_ASSERT(count_ == memory_.size() + (spool_ ? spool_->size() : 0));
    try {
        for (const QByteArray &r : rows) {
            if (count_ < kMemoryRows) {
                memory_.append(r);
            } else {
                if (!spool_)
                    spool_ = std::make_unique<RowSpool>();
                spool_->append(r);
            }
            ++count_;
        }
    } catch (const rtl::Exception &e) {
        // The engine has stepped past rows that could not be kept; those
        // kept are read from where they went.
        broken_ = e.message();
        recent_.clear();
        recentFrom_ = count_;
        throw;
    }
    recent_ = std::move(rows);
    recentFrom_ = from;
}

// `wanted`: 1 to kLongestRead rows, on the way to the row at `position`.
void StreamCursor::readBatch(qint64 wanted, qint64 position)
{
    if (!broken_.isEmpty())
        // Not "after row N": a read ahead may have failed short of rows the
        // dataset has not reached yet.
        fail(QStringLiteral("Rows further on cannot be read since an earlier failure (%1); open the "
                            "query again to read it anew")
                 .arg(broken_));
    // The engine's statement steps forward once: a finished one would
    // start again from its first row.
    Q_ASSERT(!ended_);
    qint64 n = qBound(kShortestRead, wanted, kLongestRead);
    // Not past the scroll bar's guess unless asked to.
    if (count_ + wanted <= guess_)
        n = qMin(n, guess_ - count_);
    QVector<QByteArray> got;
    bool more;
    try {
        more = readRows(got, int(n), count_ + n <= position);
    } catch (const rtl::Exception &e) {
        // The statement is gone with its snapshot: reading it again would
        // not give the same rows at the same places.
        broken_ = e.message();
        throw;
    }
    keep(got);
    ended_ = !more;
    if (ended_)
        guess_ = count_;
    else if (count_ > guess_)
        guess_ = 2 * count_;
}

qint64 StreamCursor::readThrough()
{
    if (!broken_.isEmpty())
        fail(QStringLiteral("Rows further on cannot be read since an earlier failure (%1)").arg(broken_));
    qint64 n = count_;
    QVector<QByteArray> got;
    for (bool more = !ended_; more;) {
        got.clear();
        try {
            more = readRows(got, int(kLongestRead), true);
        } catch (const rtl::Exception &e) {
            broken_ = e.message();
            throw;
        }
        n += got.size();
    }
    // Rows past those kept are gone: nothing more is read or shown.
    ended_ = true;
    guess_ = count_;
    broken_ = QStringLiteral("the result was read through without keeping its rows");
    return n;
}

std::optional<qint64> StreamCursor::countRows()
{
    // Once read through without keeping, what is shown has no count.
    if (ended_ && broken_.isEmpty())
        return count_;
    return std::nullopt;
}

void StreamCursor::readTo(qint64 position)
{
    while (!ended_ && count_ <= position)
        readBatch(position - count_ < kLongestRead ? position - count_ + 1 : kLongestRead, position);
}

QVector<Row> StreamCursor::rows(qint64 from, qint64 to, bool descending)
{
    QVector<Row> out;
    out.reserve(to - from + 1);
    auto add = [&](const QByteArray &data, qint64 p) {
        Row &r = out.emplace_back();
        r.key = RowKey(p);
        r.data = data;
    };
    qint64 p = from;
    for (; p <= to && p < memory_.size(); ++p)
        add(memory_[p], p);
    if (p <= to && p < recentFrom_) {
        const qint64 upto = qMin(to, recentFrom_ - 1);
        const QVector<QByteArray> got = spool_->read(p - kMemoryRows, upto - p + 1);
        for (const QByteArray &d : got)
            add(d, p++);
    }
    for (; p <= to; ++p)
        add(recent_[p - recentFrom_], p);
    if (descending)
        std::reverse(out.begin(), out.end());
    return out;
}

QVector<Row> StreamCursor::fetch(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                 bool descending, int limit)
{
    if (limit <= 0)
        return {};
    const qint64 lo = after ? qMax<qint64>(keyNumber(*after) + 1, 0) : 0;
    const qint64 hi = before ? keyNumber(*before) - 1 : std::numeric_limits<qint64>::max();
    if (hi < lo)
        return {};
    if (!descending) {
        const qint64 want = hi - lo < limit ? hi : lo + limit - 1;
        readTo(want);
        const qint64 last = qMin(want, count_ - 1);
        return last < lo ? QVector<Row>{} : rows(lo, last, false);
    }
    // Nearest to `before` first; with no bound that is the last row.
    readTo(hi);
    const qint64 top = qMin(hi, count_ - 1);
    return top < lo ? QVector<Row>{} : rows(qMax(lo, top - limit + 1), top, true);
}

QVector<Row> StreamCursor::fetchFrom(const RowKey &from, int limit)
{
    return fetch(RowKey(keyNumber(from) - 1), std::nullopt, false, limit);
}

int StreamCursor::compareKeys(const RowKey &a, const RowKey &b) const
{
    const qint64 x = keyNumber(a), y = keyNumber(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

std::optional<RowKey> StreamCursor::keyAtFraction(double fraction)
{
    fraction = qBound(0.0, fraction, 1.0);
    if (count_ == 0)
        readTo(0);
    if (count_ == 0)
        return std::nullopt;
    const qint64 k = qint64(fraction * double(guess_ - 1));
    readTo(k);
    return RowKey(qMin(k, count_ - 1));
}

double StreamCursor::fractionOfKey(const RowKey &key)
{
    return guess_ > 1 ? qBound(0.0, double(keyNumber(key)) / double(guess_ - 1), 1.0) : 0;
}

} // namespace db
