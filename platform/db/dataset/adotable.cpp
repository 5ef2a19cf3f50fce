#include "adotable.h"

#include <algorithm>
#include <cmath>

#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/busy.h"
#include "platform/db/dataset/datasource.h"
#include "platform/db/dataset/rowbuffer.h"
#include "platform/db/provider/roworder.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"

namespace db {

using rtl::EDatabaseError;

namespace {
// The most rows one read asks for while a walk goes on the same way.
constexpr int kReadAheadRows = 1000;
// Rows kept on each side of the current one when a long walk drops the far ones.
constexpr size_t kKeptRows = 2048;
} // namespace

// ---------------------------------------------------------------- dataset

TADOTable::TADOTable(QObject *parent) : QObject(parent), rows_(std::make_unique<Rows>()) {}

TADOTable::~TADOTable()
{
    // An observer may throw on either notice, and a destructor lets nothing
    // out. Nothing is lost by going on: the dataset is closed before its
    // observers hear of it, and each data source is told on its own, so
    // none keeps a pointer to this dataset.
    try {
        close();
    } catch (...) {
    }
    setConnection(nullptr);
    const auto sources = sources_; // each one detaches itself
    for (TDataSource *ds : sources) {
        try {
            ds->setDataSet(nullptr);
        } catch (...) {
        }
    }
}

void TADOTable::setConnection(TADOConnection *c)
{
    if (connection_ == c)
        return;
    if (active())
        fail(QStringLiteral("Cannot perform this operation on an open dataset"));
    if (connection_)
        connection_->datasets_.remove(this);
    connection_ = c;
    if (connection_)
        connection_->datasets_.insert(this);
}

QString TADOTable::bracketed(const QString &name)
{
    if (!name.contains(u' ') || name.startsWith(u'['))
        return name;
    QString s = name;
    const qsizetype dot = s.indexOf(u'.');
    if (dot >= 0)
        s.replace(dot, 1, QStringLiteral(".["));
    else
        s.prepend(u'[');
    const qsizetype semi = s.indexOf(u';');
    if (semi >= 0)
        s.replace(semi, 1, QStringLiteral("];"));
    else
        s.append(u']');
    return s;
}

void TADOTable::fail(const QString &text) const
{
    const QString name = objectName();
    throw EDatabaseError(name.isEmpty() ? text : rtl::prefixed(name, text));
}

void TADOTable::setTableName(const QString &name)
{
    if (name == tableName_)
        return;
    if (active())
        fail(QStringLiteral("Cannot perform this operation on an open dataset"));
    tableName_ = name;
}

void TADOTable::attach(TDataSource *ds)
{
    if (!sources_.contains(ds))
        sources_.append(ds);
}

void TADOTable::detach(TDataSource *ds)
{
    sources_.removeAll(ds);
}

void TADOTable::notify(int event, int info)
{
    const auto sources = sources_;
    for (TDataSource *ds : sources)
        ds->dispatch(DataEvent(event), info);
}

bool TADOTable::KeyLess::operator()(const OrderKey &a, const OrderKey &b) const
{
    if (a.atEnd != b.atEnd)
        return b.atEnd;
    if (a.atEnd)
        return a.sub < b.sub;
    const int c = cursor->compareKeys(a.key, b.key);
    if (c != 0)
        return c < 0;
    return a.sub < b.sub;
}

void TADOTable::checkActive() const
{
    if (!active())
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

bool TADOTable::canModify() const
{
    return active() && cursor_->updatable() && !connection_->session()->readOnly();
}

void TADOTable::checkCanModify() const
{
    if (!canModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
}

void TADOTable::open()
{
    if (active())
        return;
    if (!connection_)
        fail(QStringLiteral("Missing Connection or ConnectionString"));
    const BusyScope busy; // connecting and the first read wait on the engine
    connection_->open();
    std::unique_ptr<ProviderCursor> c = connection_->session()->openTable(commandText());
    if (!c)
        fail(QStringLiteral("CommandText does not return a result set"));
    cursor_ = std::move(c);
    try {
        const auto &cols = cursor_->columns();
        for (int i = 0; i < cols.size(); ++i)
            fields_.push_back(std::make_unique<TField>(this, i, cols[i]));
        resetBuffer();
        loadFirst();
    } catch (...) {
        fields_.clear();
        rows_->buf.reset();
        cursor_.reset();
        throw;
    }
    state_ = DataSetState::Browse;
    bof_ = true;
    eof_ = rows_->buf->empty();
    notify(int(DataEvent::ActiveChanged));
    updateFollowing();
}

void TADOTable::close()
{
    if (!active())
        return;
    state_ = DataSetState::Inactive;
    pending_.clear();
    modified_ = false;
    count_.reset();
    recNo_.reset();
    reach_ = 0;
    rows_->buf.reset();
    rows_->pool.release();
    rows_->awayKeys.clear();
    fields_.clear();
    cursor_.reset();
    order_ = RowOrder{}; // the next open starts with none
    bof_ = eof_ = true;
    updateFollowing();
    notify(int(DataEvent::ActiveChanged));
}

void *NodePool::take(size_t size)
{
    constexpr size_t align = alignof(std::max_align_t);
    if (size_ == 0)
        size_ = (qMax(size, sizeof(Free)) + align - 1) / align * align;
    if (size > size_)
        return ::operator new(size);
#ifndef QT_NO_DEBUG
    ++out_;
#endif
    if (free_) {
        Free *f = free_;
        free_ = f->next;
        return f;
    }
    if (carveLeft_ < size_) {
        constexpr size_t kNodesPerBlock = 256;
        carve_ = static_cast<char *>(::operator new(kNodesPerBlock * size_));
        blocks_.push_back(carve_);
        carveLeft_ = kNodesPerBlock * size_;
    }
    void *p = carve_;
    carve_ += size_;
    carveLeft_ -= size_;
    return p;
}

void NodePool::give(void *p, size_t size) noexcept
{
    if (size > size_) {
        ::operator delete(p);
        return;
    }
#ifndef QT_NO_DEBUG
    Q_ASSERT(out_ > 0);
    --out_;
#endif
    free_ = new (p) Free{free_};
}

void NodePool::release() noexcept
{
#ifndef QT_NO_DEBUG
    Q_ASSERT_X(out_ == 0, "NodePool::release", "nodes still in use");
#endif
    for (void *b : blocks_)
        ::operator delete(b);
    blocks_.clear();
    free_ = nullptr;
    carve_ = nullptr;
    carveLeft_ = 0;
}

void TADOTable::resetBuffer()
{
    // The old buffer goes first, so its nodes are back before any is taken.
    rows_->buf.reset();
    rows_->pool.release();
    rows_->buf = std::make_unique<Buffer>(KeyLess{cursor_.get()}, Buffer::allocator_type(&rows_->pool));
    rows_->cur = rows_->buf->end();
    rows_->awayKeys.clear();
    startGap_ = true;
    count_.reset();
    recNo_.reset();
    reach_ = 0;
    placeAsked_.reset();
    forwardEdge_ = backEdge_ = nullptr;
    forwardRead_ = backRead_ = 0;
    dropAt_ = 3 * rowsKeptEachSide();
}

void TADOTable::loadFirst()
{
    QVector<Row> rows = cursor_->fetch(std::nullopt, std::nullopt, false, fetchSize_);
    const bool reached = rows.size() < fetchSize_;
    reach_ = qMax(reach_, qint64(rows.size()));
    const Run run = mergeRun(rows, std::nullopt, true, reached);
    forwardEdge_ = run.last != rows_->buf->end() ? &run.last->second : nullptr;
    forwardRead_ = fetchSize_;
    startGap_ = false;
    rows_->cur = rows_->buf->begin();
    if (reached)
        count_ = qint64(rows_->buf->size());
    if (!rows_->buf->empty())
        recNo_ = 0;
}

TADOTable::Run TADOTable::mergeRun(QVector<Row> &ascending, std::optional<Iter> left, bool contiguousBefore,
                                   bool contiguousAfter)
{
    if (contiguousBefore) {
        if (left)
            (*left)->second.gapAfter = false;
        else
            startGap_ = false;
    }
    Run run{rows_->buf->end(), rows_->buf->end()};
    Iter last = rows_->buf->end();
    // The rows stand in order between `left` and the row after it, so each
    // goes just before that row: an exact hint, two key comparisons an insert.
    // (Stepping on from the newest row instead climbs the tree every time.)
    const Iter upper = left ? std::next(*left) : rows_->buf->begin();
    for (Row &r : ascending) {
        if (!rows_->awayKeys.empty() && keptAway(r.key))
            continue; // it stands where it was added
        // A row read before keeps the values it was read with.
        const Iter it = rows_->buf->emplace_hint(upper, std::piecewise_construct, std::forward_as_tuple(r.key),
                                           std::forward_as_tuple(std::move(r)));
        if (last != rows_->buf->end())
            last->second.gapAfter = false;
        else
            run.first = it;
        last = it;
    }
    if (last != rows_->buf->end())
        last->second.gapAfter = !contiguousAfter;
    run.last = last;
    return run;
}

// A walk that goes on the same way reads more each time: fewer, longer
// reads, while the first screen still costs one short one.
int TADOTable::readSize(bool goingOn, int lastSize) const
{
    if (!goingOn)
        return fetchSize_;
    return qMax(fetchSize_, qMin(2 * lastSize, kReadAheadRows));
}

void TADOTable::fillGapAfter(Iter it)
{
    const auto nx = std::next(it);
    std::optional<RowKey> before;
    if (nx != rows_->buf->end() && !nx->first.atEnd)
        before = nx->first.key;
    const int limit = readSize(&it->second == forwardEdge_, forwardRead_);
    QVector<Row> rows = cursor_->fetch(it->first.key, before, false, limit);
    const bool reached = rows.size() < limit;
    const Run run = mergeRun(rows, it, true, reached);
    forwardEdge_ = run.last != rows_->buf->end() ? &run.last->second : nullptr;
    forwardRead_ = limit;
}

void TADOTable::fillGapBefore(Iter it)
{
    std::optional<Iter> left;
    std::optional<RowKey> after;
    if (it != rows_->buf->begin()) {
        left = std::prev(it);
        after = (*left)->first.key;
    }
    std::optional<RowKey> before;
    if (it != rows_->buf->end() && !it->first.atEnd)
        before = it->first.key;
    const int limit = readSize(it != rows_->buf->end() && &it->second == backEdge_, backRead_);
    QVector<Row> rows = cursor_->fetch(after, before, true, limit);
    const bool reachedLeft = rows.size() < limit;
    std::reverse(rows.begin(), rows.end());
    const Run run = mergeRun(rows, left, reachedLeft, true);
    backEdge_ = run.first != rows_->buf->end() ? &run.first->second : nullptr;
    backRead_ = limit;
}

size_t TADOTable::rowsKeptEachSide() const
{
    // Well over one read, so a walk never drops what it has just read.
    return qMax(kKeptRows, size_t(2) * size_t(qMax(fetchSize_, kReadAheadRows)));
}

// A long walk keeps only the rows near the current one. The far ones are
// dropped behind a gap and read again if the walk comes back; rows posted
// here stay, as the cursor may not give them again.
void TADOTable::dropFarRows()
{
    const size_t keep = rowsKeptEachSide();
    // Counted outwards from the current row, over the rows touched last.
    Iter lo = rows_->cur;
    for (size_t n = 0; n < keep && lo != rows_->buf->begin(); ++n)
        --lo;
    // A row that rows added here stand before marks their place.
    auto kept = [this](Iter it) {
        return it->second.pinned || it->second.isNew
            || (it != rows_->buf->begin() && (std::prev(it)->second.isNew || std::prev(it)->second.away)
                && !it->first.atEnd && !std::prev(it)->first.atEnd
                && cursor_->compareKeys(std::prev(it)->first.key, it->first.key) == 0);
    };
    for (Iter it = rows_->buf->begin(); it != lo;) {
        if (kept(it)) {
            ++it;
            continue;
        }
        it = rows_->buf->erase(it);
        if (it == rows_->buf->begin())
            startGap_ = true;
        else
            std::prev(it)->second.gapAfter = true;
    }
    Iter hi = rows_->cur;
    for (size_t n = 0; n < keep && hi != rows_->buf->end(); ++n)
        ++hi;
    while (hi != rows_->buf->end()) {
        if (kept(hi)) {
            ++hi;
            continue;
        }
        std::prev(hi)->second.gapAfter = true;
        hi = rows_->buf->erase(hi);
    }
    dropAt_ = rows_->buf->size() + keep;
}

bool TADOTable::stepForward(Iter &it)
{
    if (it == rows_->buf->end())
        return false;
    if (it->second.gapAfter)
        fillGapAfter(it);
    auto nx = std::next(it);
    if (nx == rows_->buf->end())
        return false;
    it = nx;
    return true;
}

bool TADOTable::stepBack(Iter &it)
{
    if (it == rows_->buf->begin()) {
        if (!startGap_)
            return false;
        fillGapBefore(it);
        if (it == rows_->buf->begin())
            return false;
    } else if (std::prev(it)->second.gapAfter) {
        fillGapBefore(it);
    }
    --it;
    return true;
}

bool TADOTable::isEmpty()
{
    if (!active())
        return true;
    if (rows_->buf->empty() && startGap_)
        loadFirst();
    return rows_->buf->empty();
}

void TADOTable::updateRecord()
{
    notify(int(DataEvent::UpdateRecord));
}

void TADOTable::checkBrowseMode()
{
    checkActive();
    if (editing()) {
        updateRecord();
        if (modified_)
            post();
        else
            cancel();
    }
}

void TADOTable::first()
{
    checkBrowseMode();
    if (startGap_) {
        std::optional<RowKey> before;
        if (!rows_->buf->empty() && !rows_->buf->begin()->first.atEnd)
            before = rows_->buf->begin()->first.key;
        QVector<Row> rows = cursor_->fetch(std::nullopt, before, false, fetchSize_);
        startGap_ = false;
        const bool reached = rows.size() < fetchSize_;
        reach_ = qMax(reach_, qint64(rows.size()));
        mergeRun(rows, std::nullopt, true, reached);
    }
    rows_->cur = rows_->buf->begin();
    bof_ = true;
    eof_ = rows_->buf->empty();
    if (!rows_->buf->empty())
        recNo_ = 0;
    notify(int(DataEvent::DataSetChanged));
}

// Reads the last rows, unless they are read already.
void TADOTable::loadLast()
{
    if (rows_->buf->empty() && startGap_)
        loadFirst();
    if (!rows_->buf->empty()) {
        Iter tail = std::prev(rows_->buf->end());
        if (tail->second.gapAfter) {
            QVector<Row> rows = cursor_->fetch(tail->first.key, std::nullopt, true, fetchSize_);
            const bool reachedTail = rows.size() < fetchSize_;
            std::reverse(rows.begin(), rows.end());
            const Run run = mergeRun(rows, tail, reachedTail, true);
            backEdge_ = run.first != rows_->buf->end() ? &run.first->second : nullptr;
            backRead_ = fetchSize_;
        }
    }
}

void TADOTable::last()
{
    checkBrowseMode();
    loadLast();
    rows_->cur = rows_->buf->empty() ? rows_->buf->end() : std::prev(rows_->buf->end());
    eof_ = true;
    bof_ = rows_->buf->empty();
    recNo_.reset();
    if (count_ && *count_ > 0)
        recNo_ = *count_ - 1;
    notify(int(DataEvent::DataSetChanged));
}

int TADOTable::moveBy(int distance)
{
    checkBrowseMode();
    if (distance == 0)
        return 0;
    if (isEmpty()) {
        bof_ = eof_ = true;
        return 0;
    }
    if (rows_->cur == rows_->buf->end()) {
        rows_->cur = rows_->buf->begin();
        recNo_.reset();
        if (!startGap_)
            recNo_ = 0;
    }
    bof_ = eof_ = false;
    int moved = 0;
    for (; distance > 0; --distance, ++moved) {
        if (!stepForward(rows_->cur)) {
            eof_ = true;
            break;
        }
        if (rows_->buf->size() > dropAt_)
            dropFarRows();
    }
    for (; distance < 0; ++distance, --moved) {
        if (!stepBack(rows_->cur)) {
            bof_ = true;
            break;
        }
        if (rows_->buf->size() > dropAt_)
            dropFarRows();
    }
    // Counting the steps keeps the place; either end fixes it, and the
    // end reached from a known place gives the count.
    if (recNo_)
        *recNo_ += moved;
    if (bof_)
        recNo_ = 0;
    if (eof_) {
        if (recNo_)
            count_ = *recNo_ + 1;
        else if (count_)
            recNo_ = *count_ - 1;
    }
    if (recNo_)
        reach_ = qMax(reach_, *recNo_ + 1);
    if (moved != 0)
        notify(int(DataEvent::Scrolled), moved);
    else
        notify(int(DataEvent::DataSetChanged)); // the marks changed
    return moved;
}

void TADOTable::append()
{
    checkBrowseMode();
    checkCanModify();
    loadLast();
    OrderKey k;
    k.atEnd = true;
    if (!rows_->buf->empty() && std::prev(rows_->buf->end())->first.atEnd)
        k.sub = std::floor(std::prev(rows_->buf->end())->first.sub) + 1; // after the rows appended before
    rows_->cur = rows_->buf->try_emplace(k, BufRow{Row{}, true, false}).first;
    pending_ = WrittenValues(fieldCount());
    modified_ = false;
    state_ = DataSetState::Insert;
    bof_ = eof_ = false;
    recNo_.reset();
    if (count_)
        recNo_ = (*count_)++;
    notify(int(DataEvent::DataSetChanged));
    notify(int(DataEvent::StateChanged));
}

void TADOTable::insert()
{
    checkBrowseMode();
    checkCanModify();
    if (isEmpty() || rows_->cur == rows_->buf->end()) {
        append();
        return;
    }
    const OrderKey k = placeBefore(rows_->cur);
    rows_->cur = rows_->buf->try_emplace(k, BufRow{Row{}, true, false}).first;
    pending_ = WrittenValues(fieldCount());
    modified_ = false;
    state_ = DataSetState::Insert;
    bof_ = eof_ = false;
    if (count_)
        ++*count_;
    notify(int(DataEvent::DataSetChanged));
    notify(int(DataEvent::StateChanged));
}

void TADOTable::edit()
{
    checkActive();
    if (editing())
        return;
    if (isEmpty()) {
        insert();
        return;
    }
    checkCanModify();
    pending_ = WrittenValues(fieldCount());
    modified_ = false;
    state_ = DataSetState::Edit;
    notify(int(DataEvent::StateChanged));
}

void TADOTable::post()
{
    updateRecord();
    if (!editing())
        return;
    const BusyScope busy;
    if (state_ == DataSetState::Insert) {
        Row r;
        try {
            r = cursor_->insert(pending_);
        } catch (const rtl::EOleException &e) {
            throw EDatabaseError(e.message());
        }
        // It stays where it was added, the current row, in the same place
        // among the others, until the rows are read afresh.
        BufRow &added = rows_->cur->second;
        added.row = r;
        added.isNew = false;
        added.pinned = true;
        added.away = true;
        setKeptAway(r.key, true);
    } else {
        Row r;
        try {
            r = cursor_->update(rows_->cur->second.row, pending_);
        } catch (const rtl::EOleException &e) {
            throw EDatabaseError(e.message());
        }
        const RowKey was = rows_->cur->second.row.key;
        if (rows_->cur->second.away) {
            rows_->cur->second.row = r;
            setKeptAway(was, false);
            setKeptAway(r.key, true);
        } else if (cursor_->compareKeys(r.key, rows_->cur->first.key) == 0) {
            rows_->cur->second.row = r;
        } else if (!order_.isNone()) {
            // Sorted or filtered, the row stays where the user has it until
            // the rows are read afresh; the cursor may give it again elsewhere.
            rows_->cur->second.row = r;
            rows_->cur->second.pinned = true;
            rows_->cur->second.away = true;
            setKeptAway(r.key, true);
        } else {
            const bool gap = rows_->cur->second.gapAfter;
            rows_->buf->erase(rows_->cur);
            rows_->cur = rows_->buf->try_emplace(OrderKey{r.key}, BufRow{r, false, gap}).first;
            rows_->cur->second.row = r;
            rows_->cur->second.pinned = true;
            recNo_.reset();
        }
    }
    const bool inserted = state_ == DataSetState::Insert;
    pending_.clear();
    modified_ = false;
    state_ = DataSetState::Browse;
    notify(int(DataEvent::DataSetChanged));
    notify(int(DataEvent::StateChanged));
    if (missed_)
        rereadLater(); // others' changes that came while the row was pending
    if (inserted)
        emit rowInserted();
}

void TADOTable::dropPending()
{
    if (state_ == DataSetState::Insert && rows_->cur != rows_->buf->end() && rows_->cur->second.isNew) {
        Iter nx = rows_->buf->erase(rows_->cur);
        if (count_)
            --*count_;
        reach_ = qMax<qint64>(0, reach_ - 1);
        if (nx == rows_->buf->end()) { // appended: rows added before it may stand at the end too
            rows_->cur = rows_->buf->empty() ? rows_->buf->end() : std::prev(rows_->buf->end());
            recNo_.reset();
            if (count_ && *count_ > 0)
                recNo_ = *count_ - 1;
        } else {
            rows_->cur = nx; // the row that was current stands where the new one stood
        }
    }
    pending_.clear();
    modified_ = false;
    state_ = DataSetState::Browse;
}

void TADOTable::cancel()
{
    if (!editing())
        return;
    const bool wasInsert = state_ == DataSetState::Insert;
    dropPending();
    if (wasInsert) {
        bof_ = eof_ = rows_->buf->empty();
        notify(int(DataEvent::DataSetChanged));
    } else {
        notify(int(DataEvent::RecordChanged), -1);
    }
    notify(int(DataEvent::StateChanged));
    if (missed_)
        rereadLater(); // others' changes that came while the row was pending
}

void TADOTable::deleteRecord()
{
    checkActive();
    if (state_ == DataSetState::Insert) {
        cancel();
        return;
    }
    if (isEmpty())
        fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    checkCanModify();
    // The row as it was read goes, whatever was typed into it; a refused
    // delete leaves the typed values pending.
    const BusyScope busy;
    try {
        cursor_->remove(rows_->cur->second.row);
    } catch (const rtl::EOleException &e) {
        throw EDatabaseError(e.message());
    }
    if (state_ == DataSetState::Edit) {
        dropPending();
        notify(int(DataEvent::StateChanged));
    }
    Iter victim = rows_->cur;
    if (victim->second.away)
        setKeptAway(victim->second.row.key, false);
    if (victim->second.gapAfter)
        fillGapAfter(victim);
    Iter nx = std::next(victim);
    const bool hadGap = victim->second.gapAfter;
    if (victim != rows_->buf->begin())
        std::prev(victim)->second.gapAfter |= hadGap;
    else if (hadGap)
        startGap_ = true;
    rows_->buf->erase(victim);
    bof_ = eof_ = false;
    if (count_)
        --*count_;
    reach_ = qMax<qint64>(0, reach_ - 1);
    if (nx != rows_->buf->end()) {
        rows_->cur = nx;
    } else if (!rows_->buf->empty()) {
        rows_->cur = std::prev(rows_->buf->end());
        eof_ = true;
        if (recNo_)
            --*recNo_;
    } else {
        rows_->cur = rows_->buf->end();
        recNo_.reset();
        if (startGap_)
            loadFirst();
        bof_ = eof_ = rows_->buf->empty();
    }
    notify(int(DataEvent::DataSetChanged));
}

void TADOTable::refresh()
{
    checkBrowseMode();
    const BusyScope busy;
    std::optional<RowKey> at;
    if (rows_->cur != rows_->buf->end())
        at = rows_->cur->second.row.key; // where a row added here belongs
    // Read before dropping anything, so a failed re-read changes nothing.
    QVector<Row> rows = at ? cursor_->fetchFrom(*at, fetchSize_) : QVector<Row>{};
    bool fromEnd = false;
    if (rows.isEmpty()) {
        rows = cursor_->fetch(std::nullopt, std::nullopt, true, fetchSize_);
        std::reverse(rows.begin(), rows.end());
        fromEnd = true;
    }
    bool reachedStart = fromEnd && rows.size() < fetchSize_;
    bool reachedEnd = fromEnd || rows.size() < fetchSize_;
    // Whether a row stands on either side of the current one: the marks
    // say so at once, as a move to the first or the last row would.
    if (!rows.isEmpty()) {
        const Row &current = fromEnd ? rows.back() : rows.front();
        if (!reachedStart && &current == &rows.front())
            reachedStart = cursor_->fetch(std::nullopt, current.key, true, 1).isEmpty();
        if (!reachedEnd && &current == &rows.back())
            reachedEnd = cursor_->fetch(current.key, std::nullopt, false, 1).isEmpty();
    }
    resetBuffer();
    mergeRun(rows, std::nullopt, reachedStart, reachedEnd);
    if (fromEnd)
        rows_->cur = rows_->buf->empty() ? rows_->buf->end() : std::prev(rows_->buf->end());
    else
        rows_->cur = rows_->buf->begin();
    if (rows_->buf->empty())
        startGap_ = false;
    bof_ = rows_->cur == rows_->buf->begin() && !startGap_;
    eof_ = rows_->buf->empty() || (std::next(rows_->cur) == rows_->buf->end() && !rows_->cur->second.gapAfter);
    if (bof_ && !rows_->buf->empty())
        recNo_ = 0;
    notify(int(DataEvent::DataSetChanged));
}

TField *TADOTable::field(int ordinal) const
{
    if (ordinal < 0 || ordinal >= fieldCount())
        throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(ordinal));
    return fields_[size_t(ordinal)].get();
}

TField *TADOTable::findField(const QString &name) const
{
    for (const auto &f : fields_)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

QVector<TADOTable::RowView> TADOTable::window(int before, int after, int &currentIndex)
{
    QVector<RowView> out;
    currentIndex = -1;
    if (!active() || isEmpty())
        return out;
    if (rows_->cur == rows_->buf->end()) {
        rows_->cur = rows_->buf->begin();
        recNo_.reset();
        if (!startGap_)
            recNo_ = 0;
    }
    auto view = [&](Iter it) {
        return RowView{it->second.isNew ? nullptr : &it->second.row, it == rows_->cur, it->second.isNew};
    };
    Iter it = rows_->cur;
    for (int i = 0; i < before && stepBack(it); ++i)
        out.prepend(view(it));
    currentIndex = int(out.size());
    out.append(view(rows_->cur));
    it = rows_->cur;
    for (int i = 0; i < after && stepForward(it); ++i)
        out.append(view(it));
    if (recNo_)
        reach_ = qMax(reach_, *recNo_ + qint64(out.size()) - currentIndex);
    return out;
}

QVariant TADOTable::rowValue(const RowView &rv, int column) const
{
    if (rv.current)
        return currentValue(column);
    if (!rv.row)
        return {};
    return cursor_->value(*rv.row, column);
}

QVariant TADOTable::currentValue(int column) const
{
    if (!active() || rows_->cur == rows_->buf->end())
        return {};
    if (editing() && column < pending_.size()
        && pending_[column].has_value())
        return *pending_[column];
    if (rows_->cur->second.isNew)
        return {};
    return cursor_->value(rows_->cur->second.row, column);
}

double TADOTable::approximatePosition()
{
    if (!active() || rows_->cur == rows_->buf->end())
        return 0;
    if (bof_)
        return 0;
    if (eof_)
        return 1;
    Iter it = rows_->cur;
    if (it->first.atEnd)
        return 1;
    return cursor_->fractionOfKey(it->first.key);
}

double TADOTable::fractionOfRowKey(const RowKey &key) const
{
    return active() ? cursor_->fractionOfKey(key) : 0;
}

// All rows read, with no gap between them: they can be counted as they are.
// Only a small buffer is looked through; a big one is counted by a walk.
void TADOTable::countFromBuffer()
{
    constexpr size_t kCountedInPlace = 4096;
    if (startGap_ || rows_->buf->empty() || rows_->buf->size() > kCountedInPlace || std::prev(rows_->buf->end())->second.gapAfter)
        return;
    qint64 n = 0, at = -1;
    for (Iter it = rows_->buf->begin(); it != rows_->buf->end(); ++it, ++n) {
        if (it->second.gapAfter)
            return;
        if (it == rows_->cur)
            at = n;
    }
    count_ = n;
    if (at >= 0)
        recNo_ = at;
}

std::optional<qint64> TADOTable::recordCount()
{
    if (!active())
        return std::nullopt;
    if (!count_ || !recNo_)
        countFromBuffer();
    return count_;
}

// What the engine counts is what is shown, unless rows posted here under a
// sort or a filter stand where the engine would not put them.
bool TADOTable::countable() const
{
    if (!active())
        return false;
    if (!order_.isNone())
        for (const auto &entry : *rows_->buf)
            if (entry.second.pinned)
                return false;
    return true;
}

bool TADOTable::countUnasked()
{
    if (!countable())
        return false;
    if (!recordCount())
        return true;
    if (recNo() || rows_->cur == rows_->buf->end() || rows_->cur->second.isNew || rows_->cur->first.atEnd)
        return false;
    return !placeAsked_ || cursor_->compareKeys(*placeAsked_, rows_->cur->first.key) != 0;
}

bool TADOTable::countRecords()
{
    if (!countUnasked())
        return false;
    bool learnt = false;
    if (!count_) {
        if (const std::optional<qint64> n = cursor_->countRows()) {
            // A pending new row is this dataset's own, not the engine's yet.
            count_ = *n + (state_ == DataSetState::Insert ? 1 : 0);
            learnt = true;
        }
    }
    if (!recNo_ && rows_->cur != rows_->buf->end() && !rows_->cur->second.isNew && !rows_->cur->first.atEnd) {
        placeAsked_ = rows_->cur->first.key;
        if (const std::optional<qint64> at = cursor_->placeOf(rows_->cur->first.key)) {
            recNo_ = *at;
            learnt = true;
        }
    }
    if (learnt)
        notify(int(DataEvent::DataSetChanged));
    return learnt;
}

std::optional<qint64> TADOTable::recNo()
{
    if (!active() || rows_->cur == rows_->buf->end())
        return std::nullopt;
    if (!recNo_)
        countFromBuffer();
    return recNo_;
}

void TADOTable::moveToFraction(double fraction)
{
    if (fraction <= 0) {
        first();
        return;
    }
    if (fraction >= 1) {
        last();
        return;
    }
    checkBrowseMode();
    const std::optional<RowKey> key = cursor_->keyAtFraction(fraction);
    if (!key) {
        first();
        return;
    }
    seek(*key);
}

// Makes the row of `key`, or the first one after it, current.
void TADOTable::seek(const RowKey &rowKey)
{
    if (keptAway(rowKey)) {
        for (Iter it = rows_->buf->begin(); it != rows_->buf->end(); ++it) {
            if (it->second.away && cursor_->compareKeys(it->second.row.key, rowKey) == 0) {
                rows_->cur = it;
                bof_ = eof_ = false;
                recNo_.reset();
                notify(int(DataEvent::DataSetChanged));
                return;
            }
        }
    }
    const std::optional<RowKey> key = rowKey;
    Iter it = rows_->buf->lower_bound(OrderKey{*key});
    const bool exact = it != rows_->buf->end() && !it->first.atEnd && cursor_->compareKeys(it->first.key, *key) == 0;
    const bool inGap = it == rows_->buf->begin() ? startGap_ : std::prev(it)->second.gapAfter;
    if (!exact && inGap) {
        QVector<Row> rows = cursor_->fetchFrom(*key, fetchSize_);
        const bool toTheEnd = rows.size() < fetchSize_;
        bool reaches = toTheEnd;
        if (!reaches && it != rows_->buf->end() && !it->first.atEnd)
            reaches = cursor_->compareKeys(rows.back().key, it->first.key) >= 0;
        // A read that runs on into rows read before ends on one of them,
        // and what follows that row is as unknown as it was.
        std::optional<bool> lastGap;
        if (!toTheEnd && !rows.isEmpty())
            if (const Iter known = rows_->buf->find(OrderKey{rows.back().key}); known != rows_->buf->end())
                lastGap = known->second.gapAfter;
        const Run run = mergeRun(rows, std::nullopt, false, reaches);
        if (lastGap && run.last != rows_->buf->end())
            run.last->second.gapAfter = *lastGap;
        if (run.first != rows_->buf->end())
            it = run.first;
    }
    if (it == rows_->buf->end())
        it = rows_->buf->empty() ? rows_->buf->end() : std::prev(rows_->buf->end());
    rows_->cur = it;
    bof_ = eof_ = false;
    recNo_.reset();
    notify(int(DataEvent::DataSetChanged));
}

void TADOTable::setOrder(int column, bool descending)
{
    checkActive();
    RowOrder o = order_;
    o.column = column;
    o.descending = descending;
    applyOrder(o, false);
}

void TADOTable::addFilter(const RowFilter &filter)
{
    checkActive();
    RowOrder o = order_;
    o.filters.append(filter);
    applyOrder(o, false);
}

void TADOTable::clearOrderAndFilters()
{
    checkActive();
    applyOrder(RowOrder{}, true);
}

void TADOTable::applyOrder(const RowOrder &order, bool keepRow)
{
    checkBrowseMode();
    if (order.column >= fieldCount())
        fail(QStringLiteral("List index out of bounds (%1)").arg(order.column));
    for (const RowFilter &f : order.filters)
        if (f.column < 0 || f.column >= fieldCount())
            fail(QStringLiteral("List index out of bounds (%1)").arg(f.column));
    // Rows already in that order (the table's own, by its key column) are
    // not read again: the choice moves to the first row, as a new order does.
    // Rows posted here and kept where they were put must go to their places.
    if (rows_->awayKeys.empty() && cursor_->givesOrder(order)) {
        order_ = order;
        if (keepRow)
            notify(int(DataEvent::DataSetChanged));
        else
            first();
        return;
    }
    const BusyScope busy;
    std::optional<RowKey> keep;
    if (keepRow && rows_->cur != rows_->buf->end() && !rows_->cur->second.isNew)
        keep = cursor_->unorderedKey(rows_->cur->second.row.key);
    // Opened beside the old one: a refusal leaves the rows as they were.
    std::unique_ptr<ProviderCursor> c = connection_->session()->openOrdered(commandText(), order);
    if (!c)
        fail(QStringLiteral("CommandText does not return a result set"));
    // Same count is not enough: renamed or swapped columns would show their
    // values under the old fields' names.
    bool same = c->columns().size() == fieldCount();
    for (int i = 0; same && i < fieldCount(); ++i)
        same = c->columns()[i].name == fields_[size_t(i)]->fieldName();
    if (!same)
        fail(QStringLiteral("The columns of %1 changed since it was opened").arg(tableName_));
    QVector<Row> rows;
    if (keep) {
        rows = c->fetchFrom(*keep, fetchSize_);
        if (!rows.isEmpty() && c->compareKeys(rows.front().key, *keep) != 0)
            rows.clear();
    }
    rows_->buf.reset();
    rows_->pool.release();
    cursor_ = std::move(c);
    order_ = order;
    resetBuffer();
    if (!rows.isEmpty()) {
        mergeRun(rows, std::nullopt, false, qsizetype(rows.size()) < fetchSize_);
        rows_->cur = rows_->buf->begin();
        bof_ = eof_ = false;
    } else {
        loadFirst();
        bof_ = true;
        eof_ = rows_->buf->empty();
    }
    notify(int(DataEvent::DataSetChanged));
}

FindRequest TADOTable::withShownTexts(FindRequest request) const
{
    request.shown = [this](int column, const QVariant &v) { return fields_[size_t(column)]->formatValue(v); };
    const rtl::FormatSettings &fs = rtl::formatSettings();
    request.dateFormat = fs.shortDateFormat;
    request.timeFormat = fs.longTimeFormat;
    request.dateSeparator = fs.dateSeparator;
    request.timeSeparator = fs.timeSeparator;
    request.decimalSeparator = fs.decimalSeparator;
    return request;
}

bool TADOTable::findNext(FindRequest request)
{
    checkBrowseMode();
    for (int c : request.columns)
        if (c < 0 || c >= fieldCount())
            fail(QStringLiteral("List index out of bounds (%1)").arg(c));
    request = withShownTexts(std::move(request));
    const BusyScope busy;
    std::optional<RowKey> after;
    if (rows_->cur != rows_->buf->end() && !rows_->cur->second.isNew)
        after = rows_->cur->second.row.key; // a row added here goes by its own key
    std::optional<RowKey> found = cursor_->findNext(request, after);
    if (!found && after)
        found = cursor_->findNext(request, std::nullopt); // round to the first row, once
    if (!found)
        return false;
    seek(*found);
    return true;
}

int TADOTable::matchingColumn(const FindRequest &request) const
{
    if (!active() || rows_->cur == rows_->buf->end())
        return -1;
    const FindMatcher matcher(request);
    for (int c : request.columns) {
        if (c < 0 || c >= fieldCount())
            continue;
        const QVariant v = currentValue(c);
        if (v.isValid() && !v.isNull() && matcher.matches(fields_[size_t(c)]->formatValue(v)))
            return c;
    }
    return -1;
}

bool TADOTable::keptAway(const RowKey &key) const
{
    const auto &keys = rows_->awayKeys;
    const auto it = std::lower_bound(keys.begin(), keys.end(), key, [this](const RowKey &a, const RowKey &b) {
        return cursor_->compareKeys(a, b) < 0;
    });
    return it != keys.end() && cursor_->compareKeys(*it, key) == 0;
}

void TADOTable::setKeptAway(const RowKey &key, bool away)
{
    auto &keys = rows_->awayKeys;
    const auto it = std::lower_bound(keys.begin(), keys.end(), key, [this](const RowKey &a, const RowKey &b) {
        return cursor_->compareKeys(a, b) < 0;
    });
    const bool there = it != keys.end() && cursor_->compareKeys(*it, key) == 0;
    if (away && !there)
        keys.insert(it, key);
    else if (!away && there)
        keys.erase(it);
}

// The place for a new row just before `at`: after the rows added before
// it at the same spot. Halving runs out after some fifty rows added one
// after another there; the spot's rows are then spaced out again.
TADOTable::OrderKey TADOTable::placeBefore(Iter &at)
{
    auto sameSpot = [this](const OrderKey &a, const OrderKey &b) {
        return a.atEnd == b.atEnd && (a.atEnd || cursor_->compareKeys(a.key, b.key) == 0);
    };
    OrderKey k = at->first;
    if (at == rows_->buf->begin() || !sameSpot(std::prev(at)->first, k)) {
        k.sub -= 1;
        return k;
    }
    const double below = std::prev(at)->first.sub;
    k.sub = below + (k.sub - below) / 2;
    if (k.sub > below && k.sub < at->first.sub)
        return k;
    Iter first = at;
    while (first != rows_->buf->begin() && sameSpot(std::prev(first)->first, k))
        --first;
    Iter last = at;
    while (std::next(last) != rows_->buf->end() && sameSpot(std::next(last)->first, k))
        ++last;
    // A row at its own key's place keeps sub 0: a seek by that key finds it there.
    std::vector<Buffer::node_type> nodes;
    const BufRow *current = rows_->cur != rows_->buf->end() ? &rows_->cur->second : nullptr;
    const BufRow *target = &at->second;
    for (Iter it = first, end = std::next(last); it != end;)
        nodes.push_back(rows_->buf->extract(it++));
    qsizetype added = 0;
    for (const auto &n : nodes)
        added += n.key().atEnd || n.key().sub != 0;
    double sub = k.atEnd ? 0 : -double(added);
    for (auto &n : nodes) {
        if (n.key().atEnd || n.key().sub != 0)
            n.key().sub = sub++;
        const bool isCurrent = &n.mapped() == current, isTarget = &n.mapped() == target;
        const Iter it = rows_->buf->insert(std::move(n)).position;
        if (isCurrent)
            rows_->cur = it;
        if (isTarget)
            at = it;
    }
    return placeBefore(at);
}

void TADOTable::requireEditing() const
{
    if (!editing())
        fail(QStringLiteral("Dataset not in edit or insert mode"));
}

void TADOTable::writeValue(int column, const QVariant &v)
{
    pending_[column] = v;
    modified_ = true;
    notify(int(DataEvent::RecordChanged), column);
}

} // namespace db
