// The dataset and other desks' commits: which changes touch the rows on
// screen, and reading those rows again in place.
#include "adotable.h"

#include <algorithm>

#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/datasource.h"
#include "platform/db/dataset/rowbuffer.h"
#include "platform/rtl/exceptions.h"

namespace db {

void TADOTable::setFollowsOthers(bool on)
{
    followsOthers_ = on;
    updateFollowing();
}

void TADOTable::setShownRows(bool shown, int before, int after)
{
    shownBefore_ = qMax(0, before);
    shownAfter_ = qMax(0, after);
    if (shown != shown_) {
        shown_ = shown;
        updateFollowing();
    }
}

bool TADOTable::following() const
{
    // A cursor that no change touches (a stored query's stream) costs nothing to watch for.
    return followsOthers_ && shown_ && active() && connection_ && connection_->session()
        && cursor_->touchedBy(TableChange{}).touched;
}

void TADOTable::updateFollowing()
{
    const bool want = following();
    if (want == followRegistered_)
        return;
    followRegistered_ = want;
    if (connection_)
        connection_->follow(this, want);
    if (!want) {
        // Hidden, whatever others commit goes unseen until it is shown again.
        missed_ = active();
    } else if (missed_) {
        rereadLater();
    }
}

// Once the event loop is back: never inside the control's own work that
// told the dataset it is shown, nor inside a post or cancel.
void TADOTable::rereadLater()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!following() || !missed_)
                return;
            try {
                cursor_->catchUp({TableChange{}});
                rereadShown();
            } catch (const rtl::Exception &) {
                // Kept as they were; the next change tries again, and a lost
                // connection is reported at the next step, as always.
            }
        },
        Qt::QueuedConnection);
}

void TADOTable::othersChanged(const QVector<TableChange> &changes)
{
    if (!following())
        return;
    QVector<TableChange> touching;
    QVector<RowKey> keys;
    bool anyRow = false, added = false;
    for (const TableChange &c : changes) {
        const ProviderCursor::Touch t = cursor_->touchedBy(c);
        if (!t.touched)
            continue;
        touching.append(c);
        added |= c.kind == TableChange::Kind::Any || c.kind == TableChange::Kind::Inserted;
        if (t.key)
            keys.append(*t.key);
        else
            anyRow = true;
    }
    if (touching.isEmpty())
        return;
    try {
        cursor_->catchUp(touching);
        if (!anyRow && !shownRowsTouched(keys, added)) {
            // Rows kept off screen may be the changed ones: they are read
            // again when they come on screen.
            if (!keys.isEmpty())
                rereadShown(true);
            return;
        }
        rereadShown();
    } catch (const rtl::Exception &) {
        missed_ = true;
    }
}

// The rows on screen: up to shownBefore_ read rows before the current one
// and shownAfter_ after it, without reading any.
struct TADOTable::Span {
    Iter lo, hi;
    int size = 0, above = 0, below = 0;
};

TADOTable::Span TADOTable::shownSpan() const
{
    Span s{rows_->buf->end(), rows_->buf->end()};
    if (rows_->buf->empty() || rows_->cur == rows_->buf->end())
        return s;
    s.lo = s.hi = rows_->cur;
    s.size = 1;
    while (s.above < shownBefore_ && s.lo != rows_->buf->begin() && !std::prev(s.lo)->second.gapAfter) {
        --s.lo;
        ++s.above;
        ++s.size;
    }
    while (s.below < shownAfter_ && !s.hi->second.gapAfter && std::next(s.hi) != rows_->buf->end()) {
        ++s.hi;
        ++s.below;
        ++s.size;
    }
    return s;
}

bool TADOTable::shownRowsTouched(const QVector<RowKey> &keys, bool added)
{
    const Span s = shownSpan();
    if (s.size == 0)
        return true; // nothing shown: a new row may be the first one
    QVector<RowKey> shown;
    for (Iter it = s.lo;; ++it) {
        if (!it->second.isNew)
            if (const std::optional<RowKey> k = cursor_->unorderedKey(it->second.row.key))
                shown.append(*k);
        if (it == s.hi)
            break;
    }
    for (const RowKey &k : keys)
        if (shown.contains(k))
            return true;
    if (!added)
        return false;
    // A sorted or filtered screen may take a new row anywhere in it; so may
    // one with room left. A row added in key order lands on screen only
    // between its first and last rows, or after the last when that is the
    // last row there is.
    if (!order_.isNone() || s.above < shownBefore_ || s.below < shownAfter_)
        return true;
    Iter first = s.lo, last = s.hi;
    while (first != s.hi && first->second.isNew)
        ++first;
    while (last != s.lo && last->second.isNew)
        --last;
    if (first->second.isNew)
        return true;
    const bool atEnd = !last->second.gapAfter
        && (std::next(last) == rows_->buf->end() || std::next(last)->second.isNew);
    for (const RowKey &k : keys) {
        if (cursor_->compareKeys(k, first->first.key) < 0)
            continue;
        if (atEnd || cursor_->compareKeys(k, last->first.key) <= 0)
            return true;
    }
    return false;
}

namespace {
// What a row on screen shows, to tell whether a re-read changed anything.
struct Seen {
    RowKey key;
    QByteArray data, version;
    bool isNew;
    bool current;
    bool operator==(const Seen &o) const
    {
        return key == o.key && data == o.data && version == o.version && isNew == o.isNew && current == o.current;
    }
};
} // namespace

void TADOTable::rereadShown(bool onlyDropOthers)
{
    const Span span = shownSpan();
    auto seen = [this](const Span &sp) {
        QVector<Seen> out;
        if (sp.size == 0)
            return out;
        for (Iter it = sp.lo;; ++it) {
            out.append({it->first.key, it->second.row.data, it->second.row.version, it->second.isNew,
                        it == rows_->cur});
            if (it == sp.hi)
                break;
        }
        return out;
    };
    const QVector<Seen> before = seen(span);

    // A pending row stays as it is: its post meets the lost-update guard. A
    // row kept away where it was put here stays there, with new values.
    auto keptAsIs = [this](Iter it) {
        return it->second.isNew || it->second.away || (it == rows_->cur && state_ == DataSetState::Edit);
    };

    if (onlyDropOthers) {
        // Everything off screen goes; what is on screen is current already.
        std::vector<Iter> drop;
        bool inSpan = false;
        for (Iter it = rows_->buf->begin(); it != rows_->buf->end(); ++it) {
            if (span.size > 0 && it == span.lo)
                inSpan = true;
            if (!inSpan && !keptAsIs(it))
                drop.push_back(it);
            if (span.size > 0 && it == span.hi)
                inSpan = false;
        }
        for (Iter it : drop) {
            if (it == rows_->buf->begin())
                startGap_ = true;
            else
                std::prev(it)->second.gapAfter = true;
            rows_->buf->erase(it);
        }
        if (!drop.empty()) {
            count_.reset();
            recNo_.reset();
            reach_ = 0;
            forwardEdge_ = backEdge_ = nullptr;
        }
        return;
    }

    // One read: from the first row on screen, as many rows as the screen
    // holds and as many again, so that rows gone from it are made up for.
    const int limit = qMax(span.size, 1) + shownBefore_ + shownAfter_ + 1;
    std::optional<RowKey> from;
    if (span.size > 0)
        for (Iter it = span.lo;; ++it) {
            if (!it->second.isNew && !it->first.atEnd) {
                from = it->first.key;
                break;
            }
            if (it == span.hi)
                break;
        }
    const bool fromStart = !from || (span.lo == rows_->buf->begin() && !startGap_ && !span.lo->second.isNew);
    QVector<Row> fresh = from ? cursor_->fetchFrom(*from, limit) : cursor_->fetch(std::nullopt, std::nullopt, false, limit);
    const bool reachedEnd = fresh.size() < limit;
    const bool reachedStart = fromStart;

    // Under a sort a changed row's key changes with its value: it keeps its
    // place on screen, with its new values, until the rows are read afresh.
    QVector<std::pair<std::optional<RowKey>, OrderKey>> placeOf; // unordered key, place on screen
    if (!order_.isNone() && span.size > 0)
        for (Iter it = span.lo;; ++it) {
            if (!keptAsIs(it))
                placeOf.append({cursor_->unorderedKey(it->second.row.key), it->first});
            if (it == span.hi)
                break;
        }

    const bool curKept = rows_->cur != rows_->buf->end() && keptAsIs(rows_->cur);
    const std::optional<OrderKey> curAt =
        rows_->cur != rows_->buf->end() ? std::optional<OrderKey>(rows_->cur->first) : std::nullopt;
    const std::optional<RowKey> editedBase = state_ == DataSetState::Edit && rows_->cur != rows_->buf->end()
        ? cursor_->unorderedKey(rows_->cur->second.row.key)
        : std::nullopt;

    // Everything but the pending row goes; the fresh rows take its place.
    std::vector<Iter> away;
    for (Iter it = rows_->buf->begin(); it != rows_->buf->end();) {
        if (!keptAsIs(it)) {
            it = rows_->buf->erase(it);
            continue;
        }
        if (it->second.away && !(it == rows_->cur && state_ == DataSetState::Edit))
            away.push_back(it);
        ++it;
    }
    for (Row &r : fresh) {
        const std::optional<RowKey> base = cursor_->unorderedKey(r.key);
        if (editedBase && base == editedBase)
            continue; // the row being edited keeps the values it was read with
        const auto keptHere = std::find_if(away.begin(), away.end(), [&](Iter it) {
            return cursor_->unorderedKey(it->second.row.key) == base;
        });
        if (keptHere != away.end()) {
            setKeptAway((*keptHere)->second.row.key, false);
            setKeptAway(r.key, true);
            (*keptHere)->second.row = std::move(r);
            continue;
        }
        OrderKey at{r.key};
        bool pinned = false;
        if (!placeOf.isEmpty()) {
            for (const auto &[k, place] : placeOf)
                if (base && k == base) {
                    if (cursor_->compareKeys(place.key, r.key) != 0) {
                        at = place;
                        pinned = true;
                    }
                    break;
                }
        }
        const RowKey key = r.key;
        auto [it, inserted] = rows_->buf->try_emplace(at, BufRow{std::move(r), false, false});
        if (inserted && pinned) {
            // Kept away from its key's place, as a row changed here is.
            it->second.pinned = it->second.away = true;
            setKeptAway(key, true);
        }
    }

    // Gaps: the fresh rows cover from the first row on screen (or the very
    // first row) to the last row read (or the very last).
    const std::optional<RowKey> low = reachedStart ? std::nullopt : from;
    const std::optional<RowKey> high =
        reachedEnd || fresh.isEmpty() ? std::nullopt : std::optional<RowKey>(fresh.back().key);
    auto inside = [&](const OrderKey &k) {
        if (k.atEnd)
            return reachedEnd;
        if (low && cursor_->compareKeys(k.key, *low) < 0)
            return false;
        if (!reachedEnd && (!high || cursor_->compareKeys(k.key, *high) > 0))
            return false;
        return true;
    };
    startGap_ = rows_->buf->empty() ? !reachedStart : !(reachedStart && inside(rows_->buf->begin()->first));
    for (Iter it = rows_->buf->begin(); it != rows_->buf->end(); ++it) {
        const Iter nx = std::next(it);
        it->second.gapAfter = !(inside(it->first) && (nx == rows_->buf->end() ? reachedEnd : inside(nx->first)));
    }

    // The current row stays current; when it went, the one after it is.
    if (curKept) {
        // unchanged: still the pending row
    } else if (curAt) {
        Iter it = rows_->buf->lower_bound(*curAt);
        if (it == rows_->buf->end() && !rows_->buf->empty())
            it = std::prev(rows_->buf->end());
        rows_->cur = it;
    } else {
        rows_->cur = rows_->buf->begin();
    }

    // Counts: from the rows read, or asked again when one was shown.
    const bool hadCount = count_.has_value();
    count_.reset();
    recNo_.reset();
    reach_ = 0;
    forwardEdge_ = backEdge_ = nullptr;
    forwardRead_ = backRead_ = 0;
    dropAt_ = rows_->buf->size() + rowsKeptEachSide();
    countFromBuffer();
    if (!startGap_ && !recNo_ && rows_->cur != rows_->buf->end()) {
        qint64 n = 0;
        bool gap = false;
        for (Iter it = rows_->buf->begin(); it != rows_->cur; ++it, ++n)
            gap |= it->second.gapAfter;
        if (!gap)
            recNo_ = n;
    }
    if (!count_ && hadCount)
        if (const std::optional<qint64> n = cursor_->countRows()) {
            qint64 pendingNew = 0;
            for (const auto &e : *rows_->buf)
                pendingNew += e.second.isNew ? 1 : 0;
            count_ = *n + pendingNew;
        }
    if (recNo_)
        reach_ = *recNo_ + 1;
    if (rows_->buf->empty())
        rows_->cur = rows_->buf->end();
    bof_ = rows_->cur == rows_->buf->begin() && !startGap_;
    eof_ = rows_->buf->empty()
        || (std::next(rows_->cur) == rows_->buf->end() && !rows_->cur->second.gapAfter);

    missed_ = state_ == DataSetState::Edit; // the edited row is read again once settled
    if (seen(shownSpan()) != before)
        notify(int(DataEvent::DataSetChanged));
}

} // namespace db
