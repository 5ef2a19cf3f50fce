/*
 * Shows a window of a dataset's rows as a grid and turns keys, mouse and scroll bar into dataset
 * moves and edits. Input handlers first store typed text, then move the dataset; its events come
 * back through dataEvent to syncRows, which copies the visible texts into rows_ and refreshes the
 * bars, the in-place editor and the accessible view. Cell painting and hit tests work from that
 * copy. The current cell is curCol_ and currentIndex_; editorMode_ says whether an editor is
 * wanted there, editorModified_ whether it holds text the field has not yet received.
 */
#include "dbgrid.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDate>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTimer>
#include <QToolTip>

#include <limits>
#include <utility>

#include "platform/db/dataset/adotable.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/dbgridaccessible.h"
#include "platform/ui/gridorder.h"
#include "platform/ui/guard.h"
#include "platform/ui/msgbox.h"

namespace ui {

namespace {

// While the dataset does not know how many rows it has (it cannot count
// them cheaply), the vertical bar stands for the key range in these steps.
constexpr int kScrollRange = 10000;
// A drag further than this many rows jumps by the key range instead of
// reading every row on the way.
constexpr qint64 kWalkedRows = 10000;
// Pixels kept free at each side of a cell's text, so width calculations count it twice.
constexpr int kTextMargin = 2;
// Keeps a border dragged past its column's left edge from giving a zero or negative width.
constexpr int kMinColumnWidth = 8;
// Caps only the default width of string columns; the user may drag them wider.
constexpr int kMaxTextChars = 32;

// Qt sets the keypad flag on keypad keys. Without it, comparisons such as m == Qt::ControlModifier
// hold for both sets of Home, End, Enter and Delete.
Qt::KeyboardModifiers plainModifiers(const QKeyEvent *e)
{
    return e->modifiers() & ~Qt::KeypadModifier;
}

// Picks out the Tab presses that QWidget::event would turn into a focus change before
// keyPressEvent sees them. Ctrl+Tab reaches keyPressEvent without this help.
bool isTabKey(const QKeyEvent *e)
{
    return (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab)
        && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

} // namespace

// The in-place editor. Keys that move or settle the cell go to the grid.
class TDBGridEditor : public QLineEdit {
public:
    TDBGridEditor(TDBGrid *grid, QWidget *parent) : QLineEdit(parent), grid_(grid)
    {
        // The editor gets exactly the cell's rectangle, and a frame would take room from the text.
        setFrame(false);
        setFocusPolicy(Qt::ClickFocus); // reached through the grid, never by Tab
        hide();
    }

protected:
    // Tab has to be caught here, since the base class would move the focus with it and the grid
    // could not walk its cells.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress && isTabKey(static_cast<QKeyEvent *>(e))) {
            keyPressEvent(static_cast<QKeyEvent *>(e));
            return true;
        }
        return QLineEdit::event(e);
    }
    // The grid has first claim on a key, then paste and the menu keys; what remains is ordinary
    // line editing. Claimed keys are accepted even if nothing came of them, because an ignored key
    // would travel up to the grid and be handled a second time.
    void keyPressEvent(QKeyEvent *e) override
    {
        if (grid_->isEditorKey(e)) {
            guarded(grid_, [&] { grid_->handleKey(e); });
            e->accept();
            return;
        }
        if (e->matches(QKeySequence::Paste)) {
            guarded(grid_, [&] { grid_->paste(); });
            e->accept();
            return;
        }
        const Qt::KeyboardModifiers m = plainModifiers(e);
        if ((e->key() == Qt::Key_Menu && m == Qt::NoModifier) || (e->key() == Qt::Key_F10 && m == Qt::ShiftModifier)) {
            // The X server adds a context-menu event of its own to the Menu
            // key; it reaches the menu this opens, not the editor.
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, cursorRect().bottomLeft(),
                                   mapToGlobal(cursorRect().bottomLeft()), e->modifiers());
            contextMenuEvent(&menu);
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
    // The editor's own text menu, and the grid's items under it.
    void contextMenuEvent(QContextMenuEvent *e) override
    {
        // The caller owns this menu, and popup() returns while it is still open, so the menu has
        // to delete itself on closing. The signal goes out before popup() so that receivers can
        // still add items.
        QMenu *menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        emit grid_->editorMenuRequested(menu);
        menu->popup(e->globalPos());
        e->accept();
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QLineEdit::focusOutEvent(e);
        // While the editor is open it, not the grid, holds the focus, so leaving the grid shows up
        // here.
        grid_->focusLeaving(e);
    }

private:
    TDBGrid *grid_;
};

TDBGrid::TDBGrid(QWidget *parent) : QAbstractScrollArea(parent)
{
    TDBGridAccessible::install(); // before the first name asks for an interface
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Строки таблицы"));
    // Moves without a pressed button must arrive too, for the resize cursor over the title
    // borders.
    viewport()->setMouseTracking(true);
    // paintEvent fills the whole viewport itself.
    viewport()->setAutoFillBackground(false);
    // The vertical bar shows only while rows are hidden (see updateScrollBars).
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    QScrollBar *vb = verticalScrollBar();
    vb->setRange(0, 0);
    vb->setSingleStep(1);
    vb->installEventFilter(this);
    // Qt emits this signal before it takes the slider's position over as the value. Updating the
    // bar here therefore makes it show where the dataset really went. The two steps are guarded
    // apart, so that the bar is put right even after a failed move.
    connect(vb, &QAbstractSlider::actionTriggered, this, [this](int action) {
        guarded(this, [&] { scrollAction(action); });
        guarded(this, [&] { updateScrollBars(); });
    });
    // The rows follow a dragged thumb. A pending row is settled once, when
    // the thumb is let go, so that a refused post is told once, not at
    // every step of the drag.
    connect(vb, &QAbstractSlider::sliderPressed, this, [this, vb] {
        const db::TADOTable *t = table();
        vb->setTracking(t && t->state() == db::DataSetState::Browse);
    });
    // The place a drag came to is asked once, when it ends.
    connect(vb, &QAbstractSlider::sliderReleased, viewport(), qOverload<>(&QWidget::update));
    horizontalScrollBar()->setSingleStep(20);

    // A child of the viewport, so cellRect() can be used as its geometry unchanged and the
    // viewport clips it.
    editor_ = new TDBGridEditor(this, viewport());
    connect(editor_, &QLineEdit::textEdited, this, [this] { onEditorEdited(); });
}

TDBGrid::~TDBGrid()
{
    // Deleting the focused editor makes it lose the focus, which calls focusLeaving; this flag
    // stops it from storing or cancelling anything by then.
    dying_ = true;
    if (db::TADOTable *t = table())
        t->setShownRows(false, 0, 0);
    // After this the source has no pointer to a grid that is going away.
    if (dataSource_)
        dataSource_->removeObserver(this);
    delete editor_; // while the grid can still take its focus-out
    editor_ = nullptr;
}

void TDBGrid::setDataSource(db::TDataSource *ds)
{
    // The old table is told while table() still leads to it. A new source on the same dataset
    // keeps its shown rows.
    if (db::TADOTable *t = table(); t && (!ds || ds->dataSet() != t))
        t->setShownRows(false, 0, 0);
    if (!db::TDataSource::relink(dataSource_, ds, this))
        return;
    // Handled as a newly opened table, so the column, the editor and the widths start afresh.
    guarded(this, [&] { dataEvent(db::DataEvent::ActiveChanged, 0); });
}

// A closed dataset counts as none. Callers rely on a non-null result being open, and fetch it
// again after anything that may have closed it.
db::TADOTable *TDBGrid::table() const
{
    if (!dataSource_ || !dataSource_->dataSet() || !dataSource_->dataSet()->active())
        return nullptr;
    return dataSource_->dataSet();
}

// rebuildColumns makes one column for each field in field order, so a column index is also a field
// index.
db::TField *TDBGrid::currentField() const
{
    db::TADOTable *t = table();
    if (!t || curCol_ < 0 || curCol_ >= t->fieldCount())
        return nullptr;
    return t->field(curCol_);
}

// ---------------------------------------------------------------- data events

void TDBGrid::dataEvent(db::DataEvent event, int info)
{
    // UpdateRecord asks for the typed text to go into the row and returns before the redraw. The
    // other events meet at the end, where the rows are read again.
    switch (event) {
    case db::DataEvent::UpdateRecord:
        storeEditor();
        return;
    case db::DataEvent::ActiveChanged:
        screenRow_ = 0;
        curCol_ = 0;
        editorMode_ = false;
        editorModified_ = false;
        // Emptied first, because rebuildColumns takes widths over from old columns with the same
        // title, and those may belong to another table.
        columns_.clear();
        rebuildColumns();
        // A table can be opened many times; the unique connection keeps one insertion from being
        // reported several times.
        if (db::TADOTable *t = table())
            connect(t, &db::TADOTable::rowInserted, this, &TDBGrid::rowInserted, Qt::UniqueConnection);
        break;
    case db::DataEvent::LayoutChanged:
        rebuildColumns();
        break;
    case db::DataEvent::Scrolled:
        // May leave the screen on purpose. With 10 rows shown and the current one at 9, a move of
        // 2 gives 11; syncRows brings it back to 9, and the rows scroll.
        screenRow_ += info;
        break;
    case db::DataEvent::StateChanged:
    case db::DataEvent::RecordChanged:
    case db::DataEvent::DataSetChanged:
        break;
    }
    // Typed text lives only in an editing row: a post, cancel or delete settled it.
    if (db::TADOTable *t = table(); !t || !t->editing())
        editorModified_ = false;
    updateDescription();
    // After the flag above is settled: updateEditor, reached from here, reloads the field's text
    // only when no typed text is waiting.
    syncRows();
}

// What the keys do, after the order and the filters the rows are in.
void TDBGrid::updateDescription()
{
    QStringList parts;
    if (const db::TADOTable *t = table())
        parts << orderDescription(*t);
    parts << TDBGridAccessible::keysHelp(this);
    parts.removeAll(QString());
    const QString text = parts.join(u' ');
    // Setting a description announces a change to assistive software, and this runs on nearly
    // every data event, so an equal text is not set again.
    if (text != accessibleDescription())
        setAccessibleDescription(text);
}

// A width comes from the old column of the same title if there is one, else from what the user
// dragged for this table earlier, else from the field's type.
void TDBGrid::rebuildColumns()
{
    const QVector<Column> old = columns_;
    columns_.clear();
    if (db::TADOTable *t = table()) {
        for (int i = 0; i < t->fieldCount(); ++i) {
            const db::TField *f = t->field(i);
            Column c;
            c.title = f->displayName();
            // Dragged widths are kept by table name and title. A column dragged to 120 is 120
            // again after the table is closed and reopened, although columns_ was emptied in
            // between.
            c.width = chosenWidths_.value(t->tableName()).value(c.title, defaultWidth(f));
            c.rightAligned = f->isNumeric();
            // A layout change keeps the widths the user chose.
            for (const Column &o : old)
                if (o.title == c.title)
                    c.width = o.width;
            columns_.append(c);
        }
    }
    // With fewer columns than before the current one moves to the last: index 5 becomes 2 when
    // three are left.
    curCol_ = qBound(0, curCol_, qMax(0, int(columns_.size()) - 1));
    if (columns_.isEmpty())
        curCol_ = 0;
    hOffset_ = 0;
    horizontalScrollBar()->setValue(0);
}

int TDBGrid::defaultWidth(const db::TField *f) const
{
    using T = db::FieldType;
    const QFontMetrics fm(font());
    int chars = 10;
    QString sample;
    switch (f->dataType()) {
    // A size of 10 gives 12 characters, a size of 50 gives 52 and is cut to 32.
    case T::String: chars = qBound(1, f->size() + 2, kMaxTextChars); break;
    case T::Memo: chars = 24; break;
    case T::Integer: case T::AutoInc: chars = 10; break;
    case T::SmallInt: case T::Word: chars = 6; break;
    case T::ShortInt: case T::Byte: chars = 4; break;
    case T::Float: case T::BCD: case T::Currency: chars = 12; break;
    case T::Boolean: chars = 5; break;
    // The samples go through the field's own formatting, so the width follows the regional
    // settings; day and month both have two digits, as in the longest numeric dates.
    case T::Date: chars = 0; sample = f->formatValue(QDate(2000, 12, 28)); break;
    case T::Time: chars = 0; sample = f->formatValue(QTime(23, 58, 58)); break;
    case T::DateTime:
        chars = 0;
        sample = f->formatValue(QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58), Qt::UTC));
        break;
    }
    // Cyrillic text runs wider than the font's average; a digit's width fits it.
    const int data = qMax(chars * fm.horizontalAdvance(QLatin1Char('0')), fm.horizontalAdvance(sample));
    const int title = fm.horizontalAdvance(f->displayName());
    // With digits 7 pixels wide, 12 characters make 84 + 4 = 88 pixels, or more if the title is
    // wider. Sort and filter marks are not counted; they take their room from the title later.
    return qMax(data, title) + 2 * kTextMargin;
}

// Reads the visible rows afresh and derives the rest of the screen state from them. screenRow_ is
// only a wish for the current row's place; the dataset may have too few rows above or below to
// grant it, and the window is then asked for again.
void TDBGrid::syncRows()
{
    rows_.clear();
    currentIndex_ = -1;
    firstPlace_.reset();
    resultRows_.reset();
    rowsRead_ = 0;
    if (db::TADOTable *t = table()) {
        // At least one row is counted however small the viewport is, so the bounds below hold and
        // the current row has a place.
        const int n = visibleRowCount();
        int s = qBound(0, screenRow_, n - 1);
        int ci = 0;
        QVector<db::TADOTable::RowView> w = t->window(s, n - 1 - s, ci);
        if (!w.isEmpty()) {
            // With n = 10 and s = 5 the window was asked for 5 rows above and 4 below. If ci is 2
            // and 4 came below, the second request is 2 above and 7 below. If all 5 came above but
            // only 1 below, it is 8 above and 1 below.
            const int after = int(w.size()) - 1 - ci;
            if (ci < s) {
                // Fewer rows above than asked: the current row moves up and
                // the rows below fill the screen.
                const bool maybeMore = after == n - 1 - s;
                s = ci;
                if (maybeMore)
                    w = t->window(s, n - 1 - s, ci);
            } else if (after < n - 1 - s) {
                // Near the end: rows above fill the screen.
                w = t->window(n - 1 - after, after, ci);
                // The dataset may again have fewer rows above than requested, so the index it
                // reports decides.
                s = ci;
            }
            screenRow_ = s;
            currentIndex_ = ci;
            // The smaller count, so that neither list is read past its end should they differ.
            const int cols = qMin(int(columns_.size()), t->fieldCount());
            rows_.reserve(w.size());
            for (const auto &rv : w) {
                ShownRow r;
                // The texts are copied, so painting and tooltips need not go back to the dataset.
                // A view without a stored row leaves the key invalid, which later code checks.
                r.isNew = rv.isNew;
                r.current = rv.current;
                if (rv.row)
                    r.key = rv.row->key;
                r.texts.reserve(cols);
                for (int c = 0; c < cols; ++c)
                    r.texts.append(t->field(c)->formatValue(t->rowValue(rv, c)));
                rows_.append(std::move(r));
            }
            Q_ASSERT(currentIndex_ >= 0 && currentIndex_ < rows_.size() && rows_[currentIndex_].current);
            // Known only when the dataset can place its current row: number 25 at index 4 puts the
            // top row at 21.
            if (const std::optional<qint64> at = t->recNo())
                firstPlace_ = *at - currentIndex_;
            resultRows_ = t->recordCount();
            rowsRead_ = t->rowsRead();
        }
        // The rows on screen, which other desks' changes read again.
        t->setShownRows(isVisible(), s, n - 1 - s);
    } else {
        screenRow_ = 0;
    }
    // The bars come first because they settle hOffset_, from which updateEditor places the editor.
    // The accessible view is told last, when rows and editor agree.
    updateScrollBars();
    updateEditor();
    viewport()->update();
    TDBGridAccessible::gridChanged(this);
}

// The vertical bar: hidden while every row is on screen; one step a row
// once the dataset knows its row count; else the key range, the thumb as
// long as the share of it the rows on screen cover.
void TDBGrid::updateScrollBars()
{
    QScrollBar *vb = verticalScrollBar();
    db::TADOTable *t = table();
    const int shown = int(rows_.size());
    // An unknown count stays empty and leads to the key-range branch below; it must not be taken
    // for zero rows.
    const std::optional<qint64> count = t && shown > 0 ? t->recordCount() : std::nullopt;
    if (!t || shown == 0 || (count && *count <= visibleRowCount())) {
        vb->setRange(0, 0);
    } else if (count) {
        const std::optional<qint64> at = t->recNo();
        // With 100 rows and 10 shown the bar runs from 0 to 90, its value being the top row's
        // number. QScrollBar holds an int, so a larger count is capped.
        const int max = int(qMin<qint64>(*count - shown, std::numeric_limits<int>::max()));
        vb->setRange(0, max);
        vb->setPageStep(shown);
        // A thumb the user is holding is not pulled from under the pointer.
        if (!vb->isSliderDown())
            vb->setValue(at ? int(qBound<qint64>(0, *at - currentIndex_, qint64(max)))
                            : qRound(t->approximatePosition() * max));
    } else {
        // A tenth of the range serves when the first or last row has no key, as a new row has
        // none. Otherwise rows from fraction 0.20 to 0.25 give a thumb of 500 steps.
        int span = kScrollRange / 10;
        const ShownRow &top = rows_.first(), &bottom = rows_.last();
        if (top.key.isValid() && bottom.key.isValid())
            span = qRound((t->fractionOfRowKey(bottom.key) - t->fractionOfRowKey(top.key)) * kScrollRange);
        // Kept below the full range, so the bar retains at least one step to move.
        const int page = qBound(1, span, kScrollRange - 1);
        vb->setRange(0, kScrollRange - page);
        vb->setPageStep(page);
        if (!vb->isSliderDown())
            vb->setValue(qRound(t->approximatePosition() * (kScrollRange - page)));
    }

    // Each column is followed by a one-pixel line, which columnLeft counts in the same way.
    int total = 0;
    for (const Column &c : columns_)
        total += c.width + 1;
    const int avail = qMax(0, viewport()->width() - indicatorWidth() - 1);
    QScrollBar *hb = horizontalScrollBar();
    hb->setRange(0, qMax(0, total - avail));
    hb->setPageStep(qMax(1, avail));
    // A shorter range may have pulled the bar's value back, so the offset is read from the bar.
    hOffset_ = hb->value();
}

// ---------------------------------------------------------------- geometry

int TDBGrid::rowHeight() const
{
    return QFontMetrics(font()).height() + 3;
}

int TDBGrid::indicatorWidth() const
{
    // A row 16 pixels high gives 9, raised to 11 so the mark has room; a row of 25 gives 15.
    return qMax(11, rowHeight() * 3 / 5);
}

// Only whole rows count, after one pitch for the titles: 200 pixels with a pitch of 17 give (200 -
// 17) / 17 = 10. The result is never below 1, on which syncRows depends.
int TDBGrid::visibleRowCount() const
{
    const int pitch = rowHeight() + 1;
    return qMax(1, (viewport()->height() - pitch) / pitch);
}

// Also takes the number of columns as its argument; the result is then the x just past the last
// column's line, where paintEvent ends the row lines.
int TDBGrid::columnLeft(int column) const
{
    int x = indicatorWidth() + 1 - hOffset_;
    for (int i = 0; i < column && i < columns_.size(); ++i)
        x += columns_[i].width + 1;
    return x;
}

// Row 0 lies one pitch down, below the titles. A negative column means the indicator cell, and a
// column past the last gives an empty rectangle.
QRect TDBGrid::cellRect(int column, int row) const
{
    const int pitch = rowHeight() + 1;
    const int y = pitch * (row + 1);
    if (column < 0)
        return QRect(0, y, indicatorWidth(), rowHeight());
    if (column >= columns_.size())
        return {};
    return QRect(columnLeft(column), y, columns_[column].width, rowHeight());
}

QRect TDBGrid::titleRect(int column) const
{
    QRect r = cellRect(column, 0);
    r.moveTop(0);
    return r;
}

// Returns -1 for the indicator column and -2 to the right of the last column. Callers tell them
// apart: a click on the indicator selects the row, a click beyond the columns does nothing.
int TDBGrid::columnAt(int x) const
{
    if (x <= indicatorWidth())
        return -1;
    for (int i = 0; i < columns_.size(); ++i) {
        const int left = columnLeft(i);
        // The bound takes in the line after the column, so there is no dead pixel between
        // neighbours.
        if (x >= left && x <= left + columns_[i].width)
            return i;
    }
    return -2;
}

int TDBGrid::resizeBorderAt(QPoint pos) const
{
    if (pos.y() < 0 || pos.y() > rowHeight())
        return -1;
    for (int i = int(columns_.size()) - 1; i >= 0; --i) {
        const int border = columnLeft(i) + columns_[i].width;
        // Two pixels to either side are enough to grab a border. One scrolled under the indicator
        // column is out of sight and cannot be grabbed.
        if (border > indicatorWidth() && qAbs(pos.x() - border) <= 2)
            return i;
    }
    return -1;
}

QString TDBGrid::columnTitle(int column) const
{
    return column >= 0 && column < columns_.size() ? columns_[column].title : QString();
}

int TDBGrid::columnWidth(int column) const
{
    return column >= 0 && column < columns_.size() ? columns_[column].width : 0;
}

// Unlike a drag, this does not enter the width in chosenWidths_, so it lasts while columns_ does
// and is not brought back on reopening. A bad index throws, where columnWidth() returns 0.
void TDBGrid::setColumnWidth(int column, int width)
{
    if (column < 0 || column >= columns_.size())
        throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(column));
    columns_[column].width = qMax(kMinColumnWidth, width);
    updateScrollBars();
    updateEditor();
    viewport()->update();
}

// Checks the index itself, because selectColumn ignores a bad one without a word.
void TDBGrid::setSelectedIndex(int column)
{
    if (column < 0 || column >= columns_.size())
        throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(column));
    selectColumn(column);
}

QString TDBGrid::cellText(int column, int row) const
{
    // Checked against the row's own texts, which may be fewer than the columns.
    if (row < 0 || row >= rows_.size() || column < 0 || column >= rows_[row].texts.size())
        return {};
    return rows_[row].texts[column];
}

QVariant TDBGrid::rowKey(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_[row].key : QVariant();
}

namespace {

QString fitted(const QString &text, const QFontMetrics &fm, int width)
{
    // A column 60 pixels wide leaves 56 for the text; one narrower than both margins leaves none.
    const int room = qMax(0, width - 2 * kTextMargin);
    // Most texts fit; measuring is cheaper than eliding.
    if (fm.horizontalAdvance(text) <= room)
        return text;
    return fm.elidedText(text, Qt::ElideRight, room);
}

} // namespace

// viewportEvent compares this with cellText(): a difference means the text was cut and needs a
// tooltip. It must therefore give the same text that is painted.
QString TDBGrid::shownText(int column, int row) const
{
    return fitted(cellText(column, row), fontMetrics(), columnWidth(column));
}

QString TDBGrid::shownTitle(int column) const
{
    return fitted(columnTitle(column), fontMetrics(), columnWidth(column) - titleMarksWidth(column));
}

std::optional<Qt::SortOrder> TDBGrid::sortOrder(int column) const
{
    const db::TADOTable *t = table();
    // A negative column is turned away first, so it cannot equal a negative column in the row
    // order.
    if (!t || column < 0 || t->rowOrder().column != column)
        return std::nullopt;
    return t->rowOrder().descending ? Qt::DescendingOrder : Qt::AscendingOrder;
}

bool TDBGrid::filtered(int column) const
{
    const db::TADOTable *t = table();
    if (!t)
        return false;
    for (const db::RowFilter &f : t->rowOrder().filters)
        if (f.column == column)
            return true;
    return false;
}

// Room at the right of a title for its marks, one square each.
int TDBGrid::titleMarksWidth(int column) const
{
    const int marks = (sortOrder(column) ? 1 : 0) + (filtered(column) ? 1 : 0);
    // With rows 16 pixels high one mark takes 14 pixels and both take 28.
    return marks * (rowHeight() - 2);
}

// The sort indicator as the style draws it on a header (ascending as a
// QHeaderView shows it), left of it a funnel for a filter.
void TDBGrid::paintTitleMarks(QPainter &p, const QRect &title, int column) const
{
    const int side = rowHeight() - 2;
    QRect square(title.right() - side, title.top() + 1, side, side);
    if (const std::optional<Qt::SortOrder> order = sortOrder(column)) {
        QStyleOptionHeader opt;
        opt.initFrom(this);
        opt.rect = square.adjusted(2, 2, -2, -2);
        opt.sortIndicator = *order == Qt::AscendingOrder ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
        style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &opt, &p, this);
        // The funnel goes left of the arrow; on a column without an arrow it takes the rightmost
        // square itself.
        square.translate(-side, 0);
    }
    if (filtered(column)) {
        const QRectF f = QRectF(square).adjusted(side * 0.22, side * 0.25, -side * 0.22, -side * 0.2);
        const qreal neck = f.width() * 0.18;
        // Clockwise from the top left: a wide mouth, slanting in to the neck at half height, then
        // a straight stem to the bottom.
        const QPointF funnel[6] = {{f.left(), f.top()},
                                   {f.right(), f.top()},
                                   {f.center().x() + neck, f.center().y()},
                                   {f.center().x() + neck, f.bottom()},
                                   {f.center().x() - neck, f.bottom()},
                                   {f.center().x() - neck, f.center().y()}};
        // Smoothing and the missing pen must not carry over to the grid lines drawn next.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::ButtonText));
        p.drawPolygon(funnel, 6);
        p.restore();
    }
}

TDBGrid::RowMark TDBGrid::rowMark(int row) const
{
    // The dataset's state concerns its current row, so no other row can carry a mark.
    if (row < 0 || row >= rows_.size() || !rows_[row].current)
        return RowMark::None;
    const db::TADOTable *t = table();
    if (t && t->state() == db::DataSetState::Insert)
        return RowMark::Inserting;
    if (t && t->state() == db::DataSetState::Edit)
        return RowMark::Editing;
    return RowMark::Current;
}

void TDBGrid::ensureColumnVisible(int column)
{
    if (column < 0 || column >= columns_.size())
        return;
    // Measured from the start of the columns, without the scroll offset that columnLeft() takes
    // off.
    int left = 0;
    for (int i = 0; i < column; ++i)
        left += columns_[i].width + 1;
    const int right = left + columns_[column].width;
    const int avail = qMax(0, viewport()->width() - indicatorWidth() - 1);
    // Scrolls as little as needed. A column from 300 to 420 in a view of 200 moves offset 0 to
    // 220. One from 300 to 600 does not fit, so the smaller of 300 and 400 is used and its start
    // shows.
    int off = hOffset_;
    if (left < off)
        off = left;
    else if (right > off + avail)
        off = qMin(left, right - avail);
    horizontalScrollBar()->setValue(off);
    hOffset_ = horizontalScrollBar()->value();
}

// Nothing is shifted by pixels, because the indicator column must stay put; the whole viewport is
// repainted. Vertical movement is left out, as rows change through the dataset and syncRows.
void TDBGrid::scrollContentsBy(int dx, int)
{
    if (dx != 0) {
        hOffset_ = horizontalScrollBar()->value();
        updateEditor();
        viewport()->update();
    }
}

// ---------------------------------------------------------------- painting

namespace {

void drawRaised(QPainter &p, const QRect &r, const QPalette &pal)
{
    p.fillRect(r, pal.button());
    // Light goes on the top and left, dark on the bottom and right. The dark lines come last and
    // so own the corners they share.
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pal.color(QPalette::Mid));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

void drawMark(QPainter &p, const QRect &r, TDBGrid::RowMark mark, const QColor &color)
{
    const QPointF c = QRectF(r).center();
    // A quarter of the row height but at least 3 pixels; the marks reach about this far above and
    // below the centre.
    const qreal h = qMax(3.0, r.height() / 4.0);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    switch (mark) {
    case TDBGrid::RowMark::None:
        break;
    case TDBGrid::RowMark::Current: {
        const QPointF tri[3] = {{c.x() - h / 2, c.y() - h}, {c.x() + h / 2 + 1, c.y()}, {c.x() - h / 2, c.y() + h}};
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(tri, 3);
        break;
    }
    case TDBGrid::RowMark::Editing: {
        // An I-beam: the row's text is being changed.
        p.setPen(QPen(color, 1.2));
        p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
        p.drawLine(QPointF(c.x() - h / 2, c.y() - h), QPointF(c.x() + h / 2, c.y() - h));
        p.drawLine(QPointF(c.x() - h / 2, c.y() + h), QPointF(c.x() + h / 2, c.y() + h));
        break;
    }
    case TDBGrid::RowMark::Inserting: {
        p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
        // Three strokes through the centre, 60 degrees apart. The slanted ends lie at 0.87a and
        // 0.5a, which makes those strokes as long as the upright one.
        const qreal a = h * 0.9;
        p.drawLine(QPointF(c.x(), c.y() - a), QPointF(c.x(), c.y() + a));
        p.drawLine(QPointF(c.x() - a * 0.87, c.y() - a / 2), QPointF(c.x() + a * 0.87, c.y() + a / 2));
        p.drawLine(QPointF(c.x() - a * 0.87, c.y() + a / 2), QPointF(c.x() + a * 0.87, c.y() - a / 2));
        break;
    }
    }
    p.restore();
}

} // namespace

void TDBGrid::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    const QPalette &pal = palette();
    const QRect vr = viewport()->rect();
    p.fillRect(vr, pal.base());
    const int rh = rowHeight();
    const int indW = indicatorWidth();
    const int nRows = int(rows_.size());
    // Ends at the last row line: with rh = 16 and 10 rows it is 17 * 11 - 1 = 186. Short tables
    // get no lines below their rows.
    const int gridBottom = (rh + 1) * (nRows + 1) - 1;
    const int dataLeft = indW + 1;
    const QColor lineColor = pal.color(QPalette::Mid);
    // The open editor counts as the grid's own focus, so it does not look abandoned while a cell
    // is edited.
    const bool focused = hasFocus() || (editor_->isVisible() && editor_->hasFocus());

    // Title row and indicator column stay put; the columns scroll under them.
    drawRaised(p, QRect(0, 0, indW, rh), pal);
    for (int r = 0; r < nRows; ++r) {
        const QRect ir = cellRect(-1, r);
        drawRaised(p, ir, pal);
        drawMark(p, ir, rowMark(r), pal.color(QPalette::ButtonText));
    }
    p.setPen(lineColor);
    p.drawLine(indW, 0, indW, gridBottom);

    p.save();
    // Keeps a half scrolled column from painting over the indicator column. The clip is lifted
    // before the indicator's own row lines are drawn.
    p.setClipRect(QRect(dataLeft, 0, qMax(0, vr.width() - dataLeft), vr.height()));
    p.setFont(font());
    for (int c = 0; c < columns_.size(); ++c) {
        const QRect tr = titleRect(c);
        if (tr.right() < dataLeft || tr.left() > vr.right())
            continue;
        drawRaised(p, tr, pal);
        p.setPen(pal.color(QPalette::ButtonText));
        p.drawText(tr.adjusted(kTextMargin, 0, -kTextMargin - titleMarksWidth(c), 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownTitle(c));
        paintTitleMarks(p, tr, c);
        for (int r = 0; r < nRows; ++r) {
            const QRect cr = cellRect(c, r);
            // With the editor open the highlight is left off, since the editor itself covers that
            // cell.
            const bool selected = rows_[r].current && c == curCol_ && focused && !editorShown();
            if (selected)
                p.fillRect(cr, pal.highlight());
            p.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
            const Qt::Alignment a = (columns_[c].rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
            p.drawText(cr.adjusted(kTextMargin, 0, -kTextMargin, 0), int(a) | Qt::TextSingleLine, shownText(c, r));
        }
        p.setPen(lineColor);
        p.drawLine(tr.right() + 1, 0, tr.right() + 1, gridBottom);
    }
    // Row lines across the columns.
    const int right = columnLeft(int(columns_.size())) - 1;
    p.setPen(lineColor);
    for (int r = 0; r <= nRows; ++r) {
        const int y = (rh + 1) * (r + 1) - 1;
        p.drawLine(0, y, right, y);
    }
    p.restore();
    // The loop above was clipped to the columns, so the same lines are continued across the
    // indicator here.
    p.setPen(lineColor);
    for (int r = 0; r <= nRows; ++r) {
        const int y = (rh + 1) * (r + 1) - 1;
        p.drawLine(0, y, indW, y);
    }
    countAfterPaint();
}

// How many rows there are and where the current one stands, when the rows
// read do not tell: asked of the engine once the screen is painted, so the
// first screen never waits for a count.
void TDBGrid::countAfterPaint()
{
    db::TADOTable *t = table();
    // One request at a time, however often the grid is painted, and none during a drag, when a
    // count would hold up the thumb.
    if (countQueued_ || !t || verticalScrollBar()->isSliderDown() || !t->countUnasked())
        return;
    countQueued_ = true;
    // A zero timer runs once control is back in the event loop, and is dropped if the grid is
    // destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the count, so that a paint coming later can queue another even if this
        // one fails.
        countQueued_ = false;
        guarded(this, [&] {
            // Fetched anew, as the dataset may have been closed between the paint and this call.
            if (db::TADOTable *t = table())
                t->countRecords();
        });
    });
}

void TDBGrid::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Another height shows another number of rows, so they must be read again, not just repainted.
    guarded(this, [&] { syncRows(); });
}

void TDBGrid::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        editor_->setFont(font());
        guarded(this, [&] {
            // Emptied so that default widths are measured in the new font. Widths the user dragged
            // survive, as they are also in chosenWidths_.
            columns_.clear();
            rebuildColumns();
            syncRows();
        });
    }
}

// ---------------------------------------------------------------- the editor

QLineEdit *TDBGrid::inplaceEditor() const
{
    return editorShown() ? editor_ : nullptr;
}

bool TDBGrid::editorShown() const
{
    // isHidden() rather than isVisible(): the editor counts as open even while the window around
    // it is not on screen.
    return !editor_->isHidden();
}

bool TDBGrid::canModify() const
{
    db::TADOTable *t = table();
    return t && t->canModify();
}

bool TDBGrid::canEditColumn(int column) const
{
    db::TADOTable *t = table();
    return t && t->canModify() && column >= 0 && column < t->fieldCount() && !t->field(column)->readOnly();
}

// Text is stored before the mode changes. If the field refuses it, the exception leaves the mode
// on and the editor open.
void TDBGrid::setEditorMode(bool on)
{
    if (on == editorMode_)
        return;
    if (!on)
        storeEditor();
    editorMode_ = on;
    updateEditor();
}

void TDBGrid::updateEditor()
{
    // The single place that opens, places and closes the editor. Callers set editorMode_ and call
    // this; a column that cannot be edited hides the editor but leaves the mode on, so it opens
    // again on the next editable one.
    const bool show = editorMode_ && currentIndex_ >= 0 && canEditColumn(curCol_);
    if (!show) {
        if (!editor_->isHidden()) {
            // Take the focus first, or hiding would pass it to the next control.
            if (editor_->hasFocus()) {
                // Without the flag focusInEvent would see an editor still open and hand the focus
                // straight back.
                hidingEditor_ = true;
                setFocus(Qt::OtherFocusReason);
                hidingEditor_ = false;
            }
            editor_->hide();
        }
        // Whatever was typed is given up here, so callers that want it kept call storeEditor
        // first.
        editorModified_ = false;
        return;
    }
    const ShownRow &row = rows_[currentIndex_];
    // A row is known by its key. A new row may have none, so its flag is compared as well.
    const bool sameCell = editorCol_ == curCol_ && editorOnNewRow_ == row.isNew && editorKey_ == row.key;
    editorCol_ = curCol_;
    editorKey_ = row.key;
    editorOnNewRow_ = row.isNew;
    // Typed text is never overwritten by a refresh. Otherwise a newly entered cell loads with all
    // its text selected, while a value that changed under an open editor is loaded without
    // selecting it.
    if (!editorModified_) {
        if (!sameCell || editor_->isHidden())
            reloadEditor(true);
        else if (editor_->text() != currentField()->displayText())
            reloadEditor(false);
    }
    editor_->setAccessibleName(columns_[curCol_].title);
    editor_->setAccessibleDescription(TDBGridAccessible::rowName(this, currentIndex_));
    editor_->setAlignment(columns_[curCol_].rightAligned ? Qt::AlignRight : Qt::AlignLeft);
    editor_->setGeometry(cellRect(curCol_, currentIndex_));
    if (editor_->isHidden()) {
        editor_->show();
        // An editor that opens in a grid without the focus must not take it from another control.
        if (hasFocus())
            editor_->setFocus(Qt::OtherFocusReason);
    }
    viewport()->update();
}

void TDBGrid::reloadEditor(bool selectAll)
{
    db::TField *f = currentField();
    // setText() does not emit textEdited, so loading a value does not pass for typing.
    editor_->setText(f ? f->displayText() : QString());
    if (selectAll)
        editor_->selectAll();
}

namespace {

const QRegularExpression &lineBreak()
{
    // The pair comes first, so that "\r\n" counts as one break and not two.
    static const QRegularExpression re(QStringLiteral("\r\n|\r|\n"));
    return re;
}

} // namespace

// A cell holds one line. A cell copied from a spreadsheet ends with a line
// break, which makes no second line.
QString TDBGrid::firstLine(const QString &text, int *lines)
{
    // "a\r\nb\r\n" splits into a, b and an empty end that is dropped: 2 lines, result "a". An
    // empty text and a lone line break both count 0 lines.
    QStringList parts = text.split(lineBreak());
    if (parts.size() > 1 && parts.constLast().isEmpty())
        parts.removeLast();
    *lines = parts.size() == 1 && parts.constFirst().isEmpty() ? 0 : int(parts.size());
    return parts.constFirst();
}

void TDBGrid::onEditorEdited()
{
    // Text pasted or dropped into the editor ends at the caret: of its
    // lines the first one stays, with the text after the caret.
    const QString text = editor_->text();
    if (const qsizetype br = text.indexOf(lineBreak()); br >= 0) {
        // Pasting "1\n2" between ab and cd gives "ab1\n2cd" with the caret after the 2. The slice
        // from the break to the caret is "\n2"; its empty first part stands for the line that
        // stays, so 2 lines are counted. "ab1cd" remains, with the caret after the 1.
        const int caret = editor_->cursorPosition();
        int lines = 0;
        firstLine(text.mid(br, qMax<qsizetype>(0, caret - br)), &lines);
        editor_->setText(text.left(br) + text.mid(qMax<qsizetype>(br, caret)).remove(lineBreak()));
        editor_->setCursorPosition(int(br));
        tellLinesLeftOut(lines);
    }
    // Set before edit() because the events that call raises lead to updateEditor, which would
    // otherwise put the old value over the typed text.
    editorModified_ = true;
    guarded(this, [&] {
        db::TADOTable *t = table();
        if (t && t->state() == db::DataSetState::Browse && dataSource_)
            dataSource_->edit();
    });
    // Without an editing row there is nowhere for the text to go.
    db::TADOTable *t = table();
    if (!t || !t->editing()) {
        editorModified_ = false;
        reloadEditor(false);
    }
}

// Writes the typed text into the row; a value the column refuses throws
// and the text stays in the editor.
void TDBGrid::storeEditor()
{
    // An editor that was opened but not typed in writes nothing, so looking at a cell does not
    // mark the row as changed.
    if (!editorModified_ || editor_->isHidden())
        return;
    db::TField *f = currentField();
    if (!f)
        return;
    // The flag is cleared only after the field has taken the text; a refusal leaves it set, and
    // the next attempt tries again.
    f->setAsString(editor_->text());
    editorModified_ = false;
    // The field may show the value in another form than it was typed, and the editor takes that
    // form over.
    if (editor_->text() != f->displayText())
        reloadEditor(false);
}

// ---------------------------------------------------------------- focus

void TDBGrid::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    // Remembered for the press that follows: a click that only brings the focus must not open the
    // editor on the current cell.
    focusedByClick_ = e->reason() == Qt::MouseFocusReason;
    if (!hidingEditor_ && !editor_->isHidden())
        editor_->setFocus(Qt::OtherFocusReason);
    viewport()->update();
    TDBGridAccessible::gridFocused(this);
}

void TDBGrid::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
    focusLeaving(e);
}

// The grid is left for another control of its window (not for a popup, an
// error box or its own editor): an untouched new row goes, typed text is
// stored in the row without posting.
void TDBGrid::focusLeaving(QFocusEvent *e)
{
    if (dying_ || e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason)
        return;
    QWidget *now = QApplication::focusWidget();
    // Qt already names the new focus widget when it sends the focus-out, so this tells where the
    // focus went.
    if (!now || now == this || isAncestorOf(now) || now->window() != window())
        return;
    bool ok = false;
    guarded(this, [&] {
        db::TADOTable *t = table();
        if (t && t->state() == db::DataSetState::Insert && !t->modified() && !editorModified_) {
            // Switched off before cancel(), whose events run updateEditor and would otherwise keep
            // the editor open on the next row.
            editorMode_ = false;
            t->cancel();
        } else {
            // If the field refuses the text, the lines after this are skipped: the mode stays on
            // and ok stays false, which sends the focus back below.
            storeEditor();
            editorMode_ = false;
        }
        updateEditor();
        ok = true;
    });
    if (!ok && !editor_->isHidden())
        editor_->setFocus(Qt::OtherFocusReason); // the refused text stays in front of the user
}

// ---------------------------------------------------------------- keys

bool TDBGrid::event(QEvent *e)
{
    // Tab walks the cells; with nothing to show it passes the focus on.
    if (e->type() == QEvent::KeyPress && isTabKey(static_cast<QKeyEvent *>(e)) && table() && !columns_.isEmpty()) {
        // Called directly, because the base class would use the key to leave the grid.
        keyPressEvent(static_cast<QKeyEvent *>(e));
        return true;
    }
    // Only a grid on screen keeps its rows current with other desks'.
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide)
        if (db::TADOTable *t = table()) {
            // Split as in syncRows: with 10 rows and the current one at 3, 3 lie above it and 6
            // below.
            const int n = visibleRowCount();
            const int s = qBound(0, screenRow_, qMax(0, n - 1));
            t->setShownRows(e->type() == QEvent::Show, s, qMax(0, n - 1 - s));
        }
    return QAbstractScrollArea::event(e);
}

bool TDBGrid::viewportEvent(QEvent *e)
{
    // A text cut short in its cell shows in full as a tooltip.
    if (e->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(e);
        const int pitch = rowHeight() + 1;
        const int column = columnAt(help->pos().x());
        // A y of 40 with a pitch of 17 is row 40 / 17 - 1 = 1. Positions over the titles are
        // turned away by the next test.
        const int row = help->pos().y() / pitch - 1;
        if (help->pos().y() >= pitch && column >= 0 && row < rows_.size()) {
            const QString full = cellText(column, row);
            if (shownText(column, row) != full) {
                // Given the cell's rectangle, Qt takes the tip away once the pointer leaves the
                // cell.
                QToolTip::showText(help->globalPos(), full, viewport(), cellRect(column, row));
                return true;
            }
        }
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void TDBGrid::keyPressEvent(QKeyEvent *e)
{
    // Starts as true so that a key whose action failed counts as used. It would otherwise go on to
    // the window, where Enter or Escape may mean something else.
    bool handled = true;
    guarded(this, [&] { handled = handleKey(e); });
    if (handled)
        e->accept();
    else
        e->ignore();
}

// Keys the editor passes on to the grid.
bool TDBGrid::isEditorKey(const QKeyEvent *e) const
{
    const Qt::KeyboardModifiers m = plainModifiers(e);
    switch (e->key()) {
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Escape:
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
    case Qt::Key_F2:
        return true;
    case Qt::Key_Tab: case Qt::Key_Backtab:
        return !(m & Qt::AltModifier);
    // With Ctrl these act on rows; without it they move the caret or delete text in the editor.
    case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Delete:
        return m == Qt::ControlModifier;
    case Qt::Key_Insert:
        return m == Qt::NoModifier;
    // The arrows leave the cell only from the edge of the text with nothing selected. A freshly
    // opened editor has its text selected, so there the first arrow merely drops the selection.
    case Qt::Key_Left:
        return m == Qt::NoModifier && !editor_->hasSelectedText() && editor_->cursorPosition() == 0;
    case Qt::Key_Right:
        return m == Qt::NoModifier && !editor_->hasSelectedText()
            && editor_->cursorPosition() == editor_->text().size();
    default:
        return false;
    }
}

// Serves both the grid and its open editor. False means the key was not used and may go on to the
// window; an exception leaves the rest of the action undone.
bool TDBGrid::handleKey(QKeyEvent *e)
{
    const Qt::KeyboardModifiers m = plainModifiers(e);
    const bool ctrl = m & Qt::ControlModifier;
    db::TADOTable *t = table();
    switch (e->key()) {
    case Qt::Key_Up:
        moveRows(-1);
        return true;
    case Qt::Key_Down:
        moveDown();
        return true;
    case Qt::Key_PageUp:
        moveRows(-visibleRowCount());
        return true;
    case Qt::Key_PageDown:
        moveRows(visibleRowCount());
        return true;
    case Qt::Key_Home:
        if (ctrl) {
            // Stored before the move, while the editor's text still belongs to the current row. A
            // refusal throws and keeps the user there.
            storeEditor();
            if (t)
                t->first();
        } else {
            selectColumn(0);
        }
        return true;
    case Qt::Key_End:
        if (ctrl) {
            storeEditor();
            if (t)
                t->last();
        } else {
            selectColumn(int(columns_.size()) - 1);
        }
        return true;
    case Qt::Key_Left:
        // At the first column this asks for -1, which selectColumn ignores; the key still counts
        // as used, so the focus stays in the grid.
        selectColumn(curCol_ - 1);
        return true;
    case Qt::Key_Right:
        selectColumn(curCol_ + 1);
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Shift+Tab can come as Backtab or as Tab with Shift, so both are tested.
        const bool back = e->key() == Qt::Key_Backtab || (m & Qt::ShiftModifier);
        if (ctrl) {
            // Ctrl+Tab leaves the grid.
            focusNextPrevChild(!back);
            return true;
        }
        if (back)
            tabBack();
        else
            tabForward();
        return true;
    }
    case Qt::Key_F2:
        if (!editorShown() && t && currentIndex_ >= 0 && canEditColumn(curCol_)) {
            editorMode_ = true;
            updateEditor();
        } else if (!editorShown() && t && currentIndex_ >= 0) {
            sayReadOnly();
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (editorShown()) {
            storeEditor();
            editorMode_ = false;
            updateEditor();
        } else if (t && currentIndex_ >= 0 && canEditColumn(curCol_)) {
            editorMode_ = true;
            updateEditor();
        } else {
            // With nothing to open or close, Enter is passed on, for instance to a default button.
            return false;
        }
        return true;
    case Qt::Key_Escape:
        // With no editor and no row being edited, Escape is left to the window.
        if (!editorShown() && !(t && t->editing()))
            return false;
        escape();
        return true;
    case Qt::Key_Insert:
        if (m != Qt::NoModifier)
            return false;
        insertRow();
        return true;
    case Qt::Key_Delete:
        if (m != Qt::ControlModifier)
            return false;
        deleteRow();
        return true;
    case Qt::Key_C:
        // A break and not a return: a plain c has to reach the typing code below.
        if (m != Qt::ControlModifier)
            break;
        copyCurrentCell();
        return true;
    case Qt::Key_V:
        if (m != Qt::ControlModifier)
            break;
        paste();
        return true;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        // In the editor these keys belong to the editor.
        if (m != (e->key() == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier) || QApplication::focusWidget() != this)
            return false;
        showMenu(QPoint());
        return true;
    default:
        break;
    }
    const QString text = e->text();
    // Shift is not among the excluded modifiers, so capitals start an edit too.
    if (!text.isEmpty() && text.at(0).isPrint() && !(m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        typeText(text);
        return true;
    }
    return false;
}

// A character typed on a cell starts editing it with that character.
void TDBGrid::typeText(const QString &text)
{
    db::TADOTable *t = table();
    if (t && !canEditColumn(curCol_)) {
        sayReadOnly();
        return;
    }
    if (!t || !dataSource_)
        return;
    if (t->state() == db::DataSetState::Browse)
        dataSource_->edit(); // on an empty table this starts a new row
    // edit() may have been refused or have left no current row; there is then no cell to type
    // into.
    if (!t->editing() || currentIndex_ < 0)
        return;
    editorMode_ = true;
    updateEditor();
    if (editor_->isHidden())
        return;
    // updateEditor has just loaded the old value, and this replaces all of it. setText() does not
    // call onEditorEdited, so the flag is set by hand.
    editor_->setText(text);
    editorModified_ = true;
}

// Nothing on screen changes: a screen reader is told why.
void TDBGrid::sayReadOnly()
{
    TDBGridAccessible::say(this, canModify() ? QStringLiteral("Столбец «%1» только для чтения").arg(columnTitle(curCol_))
                                             : QStringLiteral("Таблица только для чтения"));
}

void TDBGrid::rowInserted()
{
    TDBGridAccessible::rowAdded(this);
}

void TDBGrid::selectColumn(int column)
{
    if (column < 0 || column >= columns_.size() || column == curCol_)
        return;
    // Before curCol_ changes, since storeEditor finds its field through curCol_ and would write
    // the text into the new column.
    storeEditor();
    setColumnAfterMove(column);
}

// Moves the column without storing. Callers have stored the text and settled the row by now, and
// the editor is placed on the new cell.
void TDBGrid::setColumnAfterMove(int column)
{
    curCol_ = qBound(0, column, qMax(0, int(columns_.size()) - 1));
    ensureColumnVisible(curCol_);
    updateEditor();
    viewport()->update();
    TDBGridAccessible::gridChanged(this);
}

// Both tests are needed: text still in the editor has not yet marked the row as modified.
bool TDBGrid::untouchedNewRow() const
{
    db::TADOTable *t = table();
    return t && t->state() == db::DataSetState::Insert && !t->modified() && !editorModified_;
}

bool TDBGrid::hasRowAfter() const
{
    db::TADOTable *t = table();
    if (!t)
        return false;
    int ci = 0;
    // Asks for the current row and one below; two rows back mean there is a next one. The dataset
    // does not move.
    return t->window(0, 1, ci).size() > 1;
}

bool TDBGrid::hasRowBefore() const
{
    db::TADOTable *t = table();
    if (!t)
        return false;
    int ci = 0;
    t->window(1, 0, ci);
    // ci is the number of rows that came above the current one, at most 1 here.
    return ci > 0;
}

// Moving off a new row nobody typed into drops it; the row that takes its
// place counts as the first step.
void TDBGrid::moveRows(int distance)
{
    // First of all, so that typed text makes the new row modified and keeps it from being dropped
    // below.
    storeEditor();
    db::TADOTable *t = table();
    if (!t)
        return;
    if (untouchedNewRow()) {
        // Asked before cancel(), which removes the row. From an appended row a step of -1 becomes
        // 0, as cancel already landed above, and -5 becomes -4. From an inserted row +1 becomes 0,
        // while -1 stays, because cancel landed below it.
        const bool appended = !hasRowAfter();
        t->cancel(); // now on the row above an appended row, below an inserted one
        if (appended && distance < 0)
            ++distance;
        else if (!appended && distance > 0)
            --distance;
    }
    if (distance != 0)
        t->moveBy(distance);
}

void TDBGrid::moveDown()
{
    storeEditor();
    db::TADOTable *t = table();
    if (!t)
        return;
    if (untouchedNewRow()) {
        if (hasRowAfter())
            t->cancel(); // an inserted row: the row below becomes current
        // An untouched row at the end stays: dropping it would only lead to adding another.
        return;
    }
    // Asked before the move, which may settle the row and change what lies around it. A new row is
    // added only if this was the last one, the move went nowhere and no edit is left open.
    const bool wasLast = !hasRowAfter();
    if (t->moveBy(1) == 0 && wasLast && t->canModify() && t->state() == db::DataSetState::Browse)
        t->append();
}

void TDBGrid::tabForward()
{
    // Inside the row Tab just changes the column. From the last column it goes to the first column
    // of the next row, adding a row at the end as moveDown does.
    if (curCol_ < columns_.size() - 1) {
        selectColumn(curCol_ + 1);
        return;
    }
    storeEditor();
    db::TADOTable *t = table();
    if (!t)
        return;
    if (untouchedNewRow()) {
        if (hasRowAfter()) {
            t->cancel();
            setColumnAfterMove(0);
        }
        return;
    }
    const bool wasLast = !hasRowAfter();
    const int moved = t->moveBy(1);
    // The column changes only when the row did, so a Tab that could not move leaves the cell as it
    // was.
    if (moved == 1) {
        setColumnAfterMove(0);
    } else if (wasLast && t->canModify() && t->state() == db::DataSetState::Browse) {
        t->append();
        setColumnAfterMove(0);
    }
}

void TDBGrid::tabBack()
{
    if (curCol_ > 0) {
        selectColumn(curCol_ - 1);
        return;
    }
    storeEditor();
    db::TADOTable *t = table();
    // In the first cell of the first row Shift+Tab stays where it is.
    if (!t || !hasRowBefore())
        return;
    const int last = int(columns_.size()) - 1;
    if (untouchedNewRow()) {
        // Cancelling an appended row already lands on the row above. Cancelling an inserted one
        // lands below, so one more step up is needed.
        const bool appended = !hasRowAfter();
        t->cancel();
        if (!appended)
            t->moveBy(-1);
        setColumnAfterMove(last);
        return;
    }
    if (t->moveBy(-1) == -1)
        setColumnAfterMove(last);
}

void TDBGrid::escape()
{
    db::TADOTable *t = table();
    // Escape works in stages: the first press brings the field's value back and leaves the editor
    // open, the next closes it and cancels the row's edit.
    if (editorShown() && editorModified_) {
        editorModified_ = false;
        reloadEditor(true);
        return;
    }
    editorMode_ = false;
    updateEditor();
    if (t && t->editing())
        t->cancel();
}

void TDBGrid::insertRow()
{
    db::TADOTable *t = table();
    if (!t || !t->canModify())
        return;
    // The text belongs to the row being left, so it goes there before the new row becomes current.
    storeEditor();
    t->insert();
}

void TDBGrid::deleteRow()
{
    db::TADOTable *t = table();
    if (!t || !t->canModify() || t->isEmpty())
        return;
    // Asked before anything is given up, so a "no" leaves the editor and its text as they were.
    if (!confirmDelete())
        return;
    // Cleared before the deletion, so that an UpdateRecord event on the way finds no text to
    // store.
    editorModified_ = false; // what was typed goes with the row
    editorMode_ = false;
    updateEditor();
    t->deleteRecord();
}

// ---------------------------------------------------------------- mouse

void TDBGrid::clickCell(int column, int row)
{
    db::TADOTable *t = table();
    if (!t || row < 0 || row >= rows_.size())
        return;
    // On the current row a click in another column selects it, and a click on the current cell
    // opens the editor, unless that same click brought the focus. A click on the indicator changes
    // no column.
    if (row == currentIndex_) {
        if (column >= 0 && column != curCol_)
            selectColumn(column);
        else if (column == curCol_ && !focusedByClick_ && !editorShown() && canEditColumn(column)) {
            editorMode_ = true;
            updateEditor();
        }
        return;
    }
    storeEditor();
    // A copy, because storing and settling can rebuild rows_ and leave a reference dangling.
    const ShownRow target = rows_[row];
    // Settling the row first may drop or re-place it; find the clicked row again.
    if (t->editing())
        t->checkBrowseMode();
    int at = -1;
    // Looked up by key: if the post moved the clicked row to index 6 and the current one is at 2,
    // the dataset moves by 4. New rows are left out, as they cannot be told apart by key, and a
    // row no longer on screen causes no move.
    for (int i = 0; i < rows_.size(); ++i)
        if (!rows_[i].isNew && !target.isNew && rows_[i].key == target.key)
            at = i;
    if (at >= 0 && at != currentIndex_)
        t->moveBy(at - currentIndex_);
    if (column >= 0)
        setColumnAfterMove(column);
}

void TDBGrid::mousePressEvent(QMouseEvent *e)
{
    // The mark is good for one press only, so it is taken and cleared before the branches that
    // return early.
    const bool byClick = focusedByClick_;
    focusedByClick_ = false;
    if (e->button() == Qt::RightButton) {
        // Makes the clicked row current as a left click does, but never opens
        // the editor; the context menu follows unless the move failed.
        const QPoint pos = e->position().toPoint();
        const int pitch = rowHeight() + 1;
        const int column = columnAt(pos.x());
        menuRefused_ = false;
        if (pos.y() >= pitch && column != -2) {
            bool ok = false;
            // Borrowed to keep clickCell from opening the editor on the current cell.
            focusedByClick_ = true;
            guarded(this, [&] {
                clickCell(column, pos.y() / pitch - 1);
                ok = true;
            });
            focusedByClick_ = false;
            menuRefused_ = !ok;
        }
        return;
    }
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const QPoint pos = e->position().toPoint();
    const int border = resizeBorderAt(pos);
    if (border >= 0) {
        resizing_ = border;
        // The distance from pointer to border is kept so the border does not jump. A column at 100
        // with width 80 grabbed at 182 gives 2; at 202 its width becomes 202 - 2 - 100 = 100.
        resizeGrab_ = pos.x() - (columnLeft(border) + columns_[border].width);
        return;
    }
    const int pitch = rowHeight() + 1;
    if (pos.y() < pitch)
        return;
    const int row = pos.y() / pitch - 1;
    const int column = columnAt(pos.x());
    if (column == -2)
        return;
    focusedByClick_ = byClick;
    guarded(this, [&] { clickCell(column, row); });
    focusedByClick_ = false;
}

void TDBGrid::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    if (resizing_ >= 0 && (e->buttons() & Qt::LeftButton)) {
        const int width = pos.x() - resizeGrab_ - columnLeft(resizing_);
        columns_[resizing_].width = qMax(kMinColumnWidth, width);
        updateScrollBars();
        updateEditor();
        viewport()->update();
        return;
    }
    if (resizeBorderAt(pos) >= 0)
        viewport()->setCursor(Qt::SplitHCursor);
    else
        viewport()->unsetCursor();
}

void TDBGrid::mouseReleaseEvent(QMouseEvent *e)
{
    if (resizing_ >= 0 && e->button() == Qt::LeftButton) {
        // Entered at the end of the drag only, by table and title, so that the width can be found
        // again on reopening.
        if (const db::TADOTable *t = table(); t && resizing_ < columns_.size())
            chosenWidths_[t->tableName()][columns_[resizing_].title] = columns_[resizing_].width;
        resizing_ = -1;
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(e);
}

void TDBGrid::wheelEvent(QWheelEvent *e)
{
    e->accept();
    wheelRemainder_ += e->angleDelta().y();
    // A wheel notch is 120 units and moves one row. Finer devices add up: three turns of 50 make
    // 150, which moves one row and keeps 30. The sign is turned below, as a positive angle means
    // up.
    const int steps = wheelRemainder_ / 120;
    wheelRemainder_ %= 120;
    if (steps != 0)
        guarded(this, [&] { moveRows(-steps); });
}

void TDBGrid::contextMenuEvent(QContextMenuEvent *e)
{
    e->accept();
    // Read and cleared together, so one failed right click holds back one menu.
    if (std::exchange(menuRefused_, false))
        return;
    showMenu(e->reason() == QContextMenuEvent::Mouse ? e->globalPos() : QPoint());
}

// At `globalPos`, or under the current cell when null (from the keyboard).
void TDBGrid::showMenu(const QPoint &globalPos)
{
    QPoint at = globalPos;
    if (at.isNull()) {
        QPoint local = viewport()->rect().center();
        if (currentIndex_ >= 0) {
            // Cut to the viewport: if the current cell is scrolled out of view nothing is left of
            // it, and the middle of the grid serves instead.
            const QRect r = cellRect(curCol_, currentIndex_).intersected(viewport()->rect());
            if (!r.isEmpty())
                local = r.bottomLeft();
        }
        at = viewport()->mapToGlobal(local);
    }
    emit menuRequested(at);
}

void TDBGrid::paste()
{
    if (!table() || !canEditColumn(curCol_))
        return; // as typing does
    if (editorShown() && editor_->hasFocus()) {
        editor_->paste(); // at the caret; what came in is cut to a line as it is edited
        return;
    }
    int lines = 0;
    const QString line = firstLine(QGuiApplication::clipboard()->text(), &lines);
    if (lines == 0)
        return;
    // Replaces the whole cell, as typing on it would, and opens the editor.
    typeText(line);
    // If no edit could be started nothing was pasted, and there is nothing to tell.
    if (editorShown())
        tellLinesLeftOut(lines);
}

// Beside the cell, as a refused keystroke is told beside a text box, and
// to a screen reader: no box to close in the middle of typing.
void TDBGrid::tellLinesLeftOut(int lines)
{
    // With one line or none, nothing was left out.
    if (lines < 2)
        return;
    const QString note = QStringLiteral("Вставлена только первая строка из %1").arg(lines);
    const QRect cell = cellRect(curCol_, currentIndex_);
    QToolTip::showText(viewport()->mapToGlobal(cell.bottomLeft()), note, viewport(), cell, 5000);
    TDBGridAccessible::say(this, note);
}

void TDBGrid::copyCurrentCell() const
{
    if (!table() || currentIndex_ < 0)
        return;
    // In the editor, what it shows.
    QGuiApplication::clipboard()->setText(editorShown() ? editor_->text() : cellText(curCol_, currentIndex_));
}

bool TDBGrid::eventFilter(QObject *watched, QEvent *e)
{
    // The wheel over the bar moves rows, as over the cells.
    if (watched == verticalScrollBar() && e->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent *>(e));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, e);
}

void TDBGrid::scrollAction(int action)
{
    db::TADOTable *t = table();
    if (!t)
        return;
    QScrollBar *vb = verticalScrollBar();
    switch (action) {
    // For the steps and pages the bar's own position is not used: the dataset moves, and
    // updateScrollBars then sets the bar.
    case QAbstractSlider::SliderSingleStepAdd: moveRows(1); break;
    case QAbstractSlider::SliderSingleStepSub: moveRows(-1); break;
    case QAbstractSlider::SliderPageStepAdd: moveRows(visibleRowCount()); break;
    case QAbstractSlider::SliderPageStepSub: moveRows(-visibleRowCount()); break;
    case QAbstractSlider::SliderToMinimum: storeEditor(); t->first(); break;
    case QAbstractSlider::SliderToMaximum: storeEditor(); t->last(); break;
    case QAbstractSlider::SliderMove: {
        // Read first: storing the cell updates the bar to the current row.
        const int position = vb->sliderPosition();
        const double fraction = vb->maximum() > 0 ? double(position) / vb->maximum() : 0;
        storeEditor();
        const std::optional<qint64> count = t->recordCount(), at = t->recNo();
        // With the rows counted, the bar is in rows: the row that comes
        // to the top is the one the thumb is at.
        const int screenRow = currentIndex_;
        // With the thumb at 40, the current row at screen row 4 and number 25, the distance is 40
        // + 4 - 25 = 19. Row 44 becomes current, and row 40 is at the top.
        const qint64 distance = count && at ? position + screenRow - *at : 0;
        if (count && at && qAbs(distance) <= kWalkedRows) {
            moveRows(int(distance));
            // The move's events have shifted the screen row. Putting it back and reading again
            // leaves the current row at its old height, with the thumb's row on top.
            screenRow_ = screenRow;
            syncRows();
        } else
            t->moveToFraction(fraction);
        break;
    }
    default:
        break;
    }
}

} // namespace ui
