#include "dbgridaccessible.h"

#include <QApplication>
#include <QHash>
#include <QLineEdit>
#include <QLocale>
#include <QWindow>

#include <limits>

#include "platform/db/dataset/adotable.h"
#include "platform/ui/dbgrid.h"

namespace ui {

namespace {

// The grids that have an interface, for the grid's calls.
QHash<const TDBGrid *, TDBGridAccessible *> &registry()
{
    static QHash<const TDBGrid *, TDBGridAccessible *> r;
    return r;
}

// Null for a foreign class or object leaves Qt free to go on looking for another interface.
QAccessibleInterface *gridFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(TDBGrid::staticMetaObject.className()))
        if (auto *grid = qobject_cast<TDBGrid *>(object))
            return new TDBGridAccessible(grid);
    return nullptr;
}

QString markText(TDBGrid::RowMark mark)
{
    switch (mark) {
    case TDBGrid::RowMark::Editing: return QStringLiteral("изменяется");
    case TDBGrid::RowMark::Inserting: return QStringLiteral("новая запись");
    case TDBGrid::RowMark::None:
    case TDBGrid::RowMark::Current:
        break;
    }
    return {};
}

// Table rows are ints; a result longer than that reads as that long.
int clampedRow(qint64 row)
{
    // The lower bound is -1, so a row before the first still reads as no row after clamping.
    return int(qBound(qint64(-1), row, qint64(std::numeric_limits<int>::max())));
}

bool numericColumn(const TDBGrid *grid, int column)
{
    const db::TDataSource *ds = grid ? grid->dataSource() : nullptr;
    const db::TADOTable *t = ds ? ds->dataSet() : nullptr;
    return t && t->active() && column >= 0 && column < t->fieldCount() && t->field(column)->isNumeric();
}

void send(QAccessibleInterface *iface, QAccessible::Event type)
{
    // currentCell() gives null while the grid has no current row or no columns, and callers pass
    // its result straight in.
    if (!iface)
        return;
    QAccessibleEvent e(iface, type);
    QAccessible::updateAccessibility(&e);
}

} // namespace

// ---------------------------------------------------------------- the grid's calls

void TDBGridAccessible::install()
{
    QAccessible::installFactory(gridFactory);
}

// Finds the interface through the map, so a grid that no screen reader has asked about costs one
// lookup and creates nothing.
void TDBGridAccessible::gridChanged(TDBGrid *grid)
{
    TDBGridAccessible *t = registry().value(grid);
    if (!t)
        return;
    if (QAccessible::isActive())
        t->sync(true);
    else
        t->stale_ = true; // nobody listens: look again only when asked
}

void TDBGridAccessible::gridFocused(TDBGrid *grid)
{
    if (!QAccessible::isActive())
        return;
    // Qt announces the grid itself once this focus-in returns; the cell
    // must come after it, or the screen reader stops at the table.
    QMetaObject::invokeMethod(
        grid,
        [grid] {
            // Looked up again here, because the interface may have gone between the focus-in and
            // this queued call. With the grid as context object, Qt drops the call if the grid
            // itself is destroyed first.
            if (TDBGridAccessible *t = registry().value(grid))
                t->announceCurrent();
        },
        Qt::QueuedConnection);
}

void TDBGridAccessible::say(TDBGrid *grid, const QString &text)
{
    if (TDBGridAccessible *t = QAccessible::isActive() ? registry().value(grid) : nullptr)
        t->note_.say(text);
}

void TDBGridAccessible::rowAdded(TDBGrid *grid)
{
    if (!QAccessible::isActive())
        return;
    // After what the reader says for the focus the save leaves (the
    // closing dialog's window and button, the grid's next row).
    const auto sayLater = [g = QPointer<TDBGrid>(grid)] {
        QMetaObject::invokeMethod(
            g, [g] { say(g, QStringLiteral("Запись добавлена")); }, Qt::QueuedConnection);
    };
    if (grid->isActiveWindow()) {
        sayLater();
        return;
    }
    // Once the window is back; forgotten when another one comes instead.
    auto *wait = new QObject(grid);
    const QPointer<QWidget> savedFrom = QApplication::activeWindow();
    QObject::connect(qApp, &QApplication::focusChanged, wait, [grid, wait, savedFrom, sayLater] {
        QWidget *active = QApplication::activeWindow();
        if (active == grid->window()) {
            sayLater();
            delete wait;
        } else if (active && active != savedFrom) {
            delete wait;
        }
    });
}

QString TDBGridAccessible::rowName(const TDBGrid *grid, int row)
{
    // A number counted from the top of the screen would be a wrong one.
    const std::optional<qint64> top = grid->firstRowPlace();
    // Places count from 0 and names from 1: with the top row at place 90, screen row 3 is named
    // with the number 94.
    QString name = top ? QStringLiteral("Строка %1").arg(*top + row + 1) : QStringLiteral("Строка");
    const QString mark = markText(grid->rowMark(row));
    if (!mark.isEmpty())
        name += QStringLiteral(", ") + mark;
    return name;
}

// ---------------------------------------------------------------- the table

TDBGridAccessible::TDBGridAccessible(TDBGrid *grid)
    : QAccessibleWidget(grid, QAccessible::Table), key_(grid), note_(grid)
{
    registry().insert(key_, this);
}

TDBGridAccessible::~TDBGridAccessible()
{
    // The key is the stored address, not grid(), because the widget may already be gone when its
    // interface is destroyed. The parts go last, while the table they point back to still exists.
    registry().remove(key_);
    dropParts();
}

TDBGrid *TDBGridAccessible::grid() const
{
    return static_cast<TDBGrid *>(widget());
}

int TDBGridAccessible::columnCount() const
{
    return grid()->columnCount();
}

QString TDBGridAccessible::keysHelp(const TDBGrid *grid)
{
    if (grid->columnCount() == 0)
        return {};
    if (grid->canModify())
        return QStringLiteral("F2 — изменить ячейку, Insert — вставить строку, Ctrl+Delete — удалить строку.");
    return QStringLiteral("Стрелки, Page Up, Page Down, Ctrl+Home, Ctrl+End — переход по ячейкам и строкам, "
                          "Ctrl+C — копировать ячейку.");
}

int TDBGridAccessible::shownRows() const
{
    return columnCount() > 0 ? grid()->shownRowCount() : 0;
}

// Turns a screen row into a table row: with the top at place 90, screen row 3 becomes 93. While
// the top's place is unknown, both numberings are the same.
int TDBGridAccessible::placeOf(int shownRow) const
{
    const std::optional<qint64> top = grid()->firstRowPlace();
    return top ? clampedRow(*top + shownRow) : shownRow;
}

// The inverse of placeOf(): with the top at 90, row 93 gives 3, and row 89 gives -1 because it
// lies above the screen. The subtraction is done in 64 bits, so a distant top cannot overflow.
int TDBGridAccessible::shownRowAt(int row) const
{
    const std::optional<qint64> top = grid()->firstRowPlace();
    const qint64 at = top ? row - *top : row;
    return at >= 0 && at < shownRows() ? int(at) : -1;
}

int TDBGridAccessible::rowCount() const
{
    const int shown = shownRows();
    const std::optional<qint64> top = grid()->firstRowPlace();
    if (shown == 0 || !top)
        return shown;
    // The count once the dataset knows it, else the rows read so far; never
    // fewer than reach the bottom of the screen.
    const qint64 known = grid()->resultRowCount().value_or(grid()->rowsReadSoFar());
    // With the top at 90, ten rows shown and only 95 known, this gives 100, so each row on screen
    // has a valid index below the count.
    return clampedRow(qMax(known, *top + shown));
}

int TDBGridAccessible::childCount() const
{
    const int columns = columnCount();
    // One extra row for the titles and one extra column for the indicator: five rows of three
    // columns make 6 * 4 = 24 children.
    return columns > 0 ? (shownRows() + 1) * (columns + 1) : 0;
}

QAccessibleInterface *TDBGridAccessible::child(int index) const
{
    const int columns = columnCount();
    if (index < 0 || index >= childCount())
        return nullptr;
    // Children run row by row, titles first, indicator first in each row. With three columns,
    // index 6 gives row 6 / 4 - 1 = 0 and column 6 % 4 - 1 = 1. indexOfChild() must stay the exact
    // inverse: (0 + 1) * 4 + 1 + 1 = 6.
    return part(index / (columns + 1) - 1, index % (columns + 1) - 1);
}

int TDBGridAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const auto *p = dynamic_cast<const TDBGridPartAccessible *>(child);
    // A part of another table, or the stand-alone cell from gonePlace(), has no index among the
    // children.
    if (!p || p->table_ != this || p->gone_)
        return -1;
    return (p->row_ + 1) * (columnCount() + 1) + p->column_ + 1;
}

QAccessibleInterface *TDBGridAccessible::childAt(int x, int y) const
{
    TDBGrid *g = grid();
    const QPoint at = g->viewport()->mapFromGlobal(QPoint(x, y));
    if (!g->viewport()->rect().contains(at))
        return nullptr;
    // -2 means no row found yet, since -1 already stands for the title row.
    int row = -2;
    if (at.y() >= g->titleRect(0).top() && at.y() <= g->titleRect(0).bottom())
        row = -1;
    for (int r = 0; r < shownRows() && row == -2; ++r)
        if (at.y() >= g->cellRect(0, r).top() && at.y() <= g->cellRect(0, r).bottom())
            row = r;
    if (row == -2 || columnCount() == 0)
        return nullptr;
    for (int c = -1; c < columnCount(); ++c) {
        // On the title row the first data row's rectangles serve for the horizontal test only. The
        // indicator, column -1, is tried first and so wins over a column whose rectangle overlaps
        // it.
        const QRect r = g->cellRect(c, qMax(row, 0));
        if (at.x() >= r.left() && at.x() <= r.right())
            return part(row, c);
    }
    return nullptr;
}

QAccessibleInterface *TDBGridAccessible::focusChild() const
{
    // The open editor takes the keys in place of the cell, so its own interface is the focus; the
    // current cell counts only while the grid itself has the focus.
    if (QLineEdit *editor = grid()->inplaceEditor(); editor && editor->hasFocus())
        return QAccessible::queryAccessibleInterface(editor);
    return gridHasFocus() ? currentCell() : nullptr;
}

void *TDBGridAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

// Takes a row of the whole result, not of the screen. Rows that are scrolled out have no cell
// object and are answered by gonePlace().
QAccessibleInterface *TDBGridAccessible::cellAt(int row, int column) const
{
    const int shown = shownRowAt(row);
    if (shown < 0 || column < 0 || column >= columnCount())
        return gonePlace(row, column);
    return part(shown, column);
}

// A screen reader may still ask about a place that has just gone (an
// untouched new row dropped, the rows re-read), and the platform bridge
// takes whatever cellAt() returns for a cell: an empty, unseen cell that
// is no part of the table answers instead of a null it would trip over.
QAccessibleInterface *TDBGridAccessible::gonePlace(int row, int column) const
{
    if (!gone_) {
        auto *p = new TDBGridPartAccessible(this, row, column);
        p->gone_ = true;
        gone_ = QAccessible::registerAccessibleInterface(p);
    }
    auto *p = static_cast<TDBGridPartAccessible *>(QAccessible::accessibleInterface(gone_));
    // One object serves all such questions, so asking about a second place also changes what an
    // earlier returned pointer reports.
    p->row_ = row;
    p->column_ = column;
    return p;
}

int TDBGridAccessible::selectedCellCount() const
{
    return currentCell() ? 1 : 0;
}

QList<QAccessibleInterface *> TDBGridAccessible::selectedCells() const
{
    if (QAccessibleInterface *c = currentCell())
        return {c};
    return {};
}

QString TDBGridAccessible::columnDescription(int column) const
{
    return grid()->columnTitle(column);
}

QString TDBGridAccessible::rowDescription(int row) const
{
    const int shown = shownRowAt(row);
    return shown >= 0 ? rowName(grid(), shown) : QString();
}

void TDBGridAccessible::modelChange(QAccessibleTableModelChangeEvent *event)
{
    // A reset discards the part objects at once. Other changes only mark the snapshot as old, and
    // the objects stay until sync() has compared the records.
    if (event->modelChangeType() == QAccessibleTableModelChangeEvent::ModelReset)
        dropParts();
    stale_ = true;
}

bool TDBGridAccessible::gridHasFocus() const
{
    return grid()->hasFocus();
}

TDBGridAccessible::Place TDBGridAccessible::currentPlace() const
{
    TDBGrid *g = grid();
    const int row = g->currentRow();
    if (row < 0 || g->columnCount() == 0)
        return {};
    // The record's key goes along with row and column, because scrolling can leave the current row
    // at the same screen row while another record moves into it.
    return {row, g->selectedIndex(), g->rowKey(row)};
}

QAccessibleInterface *TDBGridAccessible::currentCell() const
{
    const Place p = currentPlace();
    return p.row >= 0 ? part(p.row, p.column) : nullptr;
}

void TDBGridAccessible::announceCurrent() const
{
    if (!gridHasFocus())
        return;
    ensureSynced();
    send(currentCell(), QAccessible::Focus);
}

QAccessibleInterface *TDBGridAccessible::part(int row, int column) const
{
    // Must come before the bounds check, which relies on the sizes of rows_ and titles_ that a
    // sync may change.
    ensureSynced();
    if (row >= rows_.size() || column >= titles_.size() || row < -1 || column < -1)
        return nullptr;
    QAccessible::Id *slot = nullptr;
    if (row < 0 && column < 0)
        slot = &corner_;
    else if (row < 0)
        slot = &columnHeaders_[column];
    else if (column < 0)
        slot = &rows_[row].header;
    else
        slot = &rows_[row].cells[column];
    // Qt's accessibility cache owns the registered object and the slot keeps just its id, where 0
    // means not made yet. Deletion therefore goes through deleteAccessibleInterface(), and the
    // slot must be zeroed along with it.
    if (!*slot)
        *slot = QAccessible::registerAccessibleInterface(new TDBGridPartAccessible(this, row, column));
    return QAccessible::accessibleInterface(*slot);
}

void TDBGridAccessible::dropRow(ShownRow &row) const
{
    if (row.header)
        QAccessible::deleteAccessibleInterface(row.header);
    row.header = 0;
    for (QAccessible::Id &id : row.cells) {
        if (id)
            QAccessible::deleteAccessibleInterface(id);
        id = 0;
    }
}

// Deletes the objects but keeps the rows, titles and texts of the snapshot, so part() can make new
// objects in the same slots.
void TDBGridAccessible::dropParts() const
{
    for (ShownRow &r : rows_)
        dropRow(r);
    for (QAccessible::Id &id : columnHeaders_) {
        if (id)
            QAccessible::deleteAccessibleInterface(id);
        id = 0;
    }
    if (corner_)
        QAccessible::deleteAccessibleInterface(corner_);
    corner_ = 0;
    if (gone_)
        QAccessible::deleteAccessibleInterface(gone_);
    gone_ = 0;
}

// Compares what the grid shows now with the last look. A place whose row
// is another record now gets new cell objects, so a screen reader that
// stays on the same place on screen still hears the new row; a record that
// changed in place keeps its objects and says its new value.
void TDBGridAccessible::sync(bool notify) const
{
    TDBGrid *g = grid();
    stale_ = false;

    QStringList titles;
    titles.reserve(g->columnCount());
    for (int c = 0; c < g->columnCount(); ++c)
        titles.append(g->columnTitle(c));
    const bool newColumns = titles != titles_;
    if (newColumns) {
        dropParts();
        rows_.clear();
        titles_ = titles;
        columnHeaders_.fill(0, titles_.size());
    }

    const int columns = int(titles_.size());
    const int shown = columns > 0 ? g->shownRowCount() : 0;
    QVector<QAccessibleInterface *> changedValues, changedNames;
    // Other records at the same places (another desk's rows came or went):
    // the reader hears that the rows on screen changed.
    const std::optional<qint64> top = g->firstRowPlace();
    bool otherRecords = !newColumns && top == top_ && shown != rows_.size();
    for (int r = 0; r < qMin(shown, int(rows_.size())) && !newColumns && top == top_; ++r)
        otherRecords |= !rows_[r].cells.isEmpty() && g->rowKey(r) != rows_[r].key;
    top_ = top;
    for (int r = int(rows_.size()) - 1; r >= shown; --r)
        dropRow(rows_[r]);
    rows_.resize(shown);
    for (int r = 0; r < shown; ++r) {
        ShownRow &row = rows_[r];
        const QVariant key = g->rowKey(r);
        const bool sameRecord = row.cells.size() == columns && key == row.key;
        if (!sameRecord) {
            for (QAccessible::Id id : std::as_const(row.cells))
                if (id)
                    QAccessible::deleteAccessibleInterface(id);
            row.cells.fill(0, columns);
            row.texts.clear();
            row.key = key;
        }
        QStringList texts;
        texts.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            texts.append(g->cellText(c, r));
            if (sameRecord && row.cells[c] && texts[c] != row.texts.value(c))
                changedValues.append(QAccessible::accessibleInterface(row.cells[c]));
        }
        row.texts = texts;
        const QString name = rowName(g, r);
        if (row.header && name != row.name)
            changedNames.append(QAccessible::accessibleInterface(row.header));
        row.name = name;
    }

    const Place was = current_;
    current_ = currentPlace();
    if (!notify)
        return;
    if (newColumns && columns > 0)
        announceOpened();
    for (QAccessibleInterface *cell : std::as_const(changedValues)) {
        send(cell, QAccessible::NameChanged);
        if (QAccessibleValueInterface *v = cell->valueInterface()) {
            QAccessibleValueChangeEvent e(cell, v->currentValue());
            QAccessible::updateAccessibility(&e);
        }
    }
    for (QAccessibleInterface *header : std::as_const(changedNames))
        send(header, QAccessible::NameChanged);
    if (otherRecords && shown > 0) {
        QAccessibleTableModelChangeEvent e(g, QAccessibleTableModelChangeEvent::DataChanged);
        e.setFirstRow(placeOf(0));
        e.setLastRow(placeOf(shown - 1));
        e.setFirstColumn(0);
        e.setLastColumn(columns - 1);
        QAccessible::updateAccessibility(&e);
    }
    if (current_ == was && !newColumns)
        return;
    if (gridHasFocus()) {
        send(currentCell(), QAccessible::Focus);
        // A reader reading a row passes over its empty cells: a new row, or
        // one left pending, would say nothing of itself.
        if (current_.row >= 0 && (current_.row != was.row || current_.key != was.key) && g->rowMark(current_.row) != TDBGrid::RowMark::None
            && g->rowMark(current_.row) != TDBGrid::RowMark::Current)
            note_.say(rowName(g, current_.row));
        return;
    }
    // The editor stays open across rows and keeps the focus: a reader
    // hears only its new text, so the cell it moved to is said.
    if (QLineEdit *editor = g->inplaceEditor(); editor && editor->hasFocus() && current_.row >= 0) {
        QStringList parts{g->columnTitle(current_.column), rowName(g, current_.row)};
        if (const QString value = g->cellText(current_.column, current_.row); !value.isEmpty())
            parts << value;
        note_.say(parts.join(QStringLiteral(", ")));
    }
    // The keys go elsewhere: only the selection moves.
    if (!newColumns && was.row >= 0 && was.row < rows_.size() && was.column < columns)
        if (QAccessible::Id id = rows_[was.row].cells[was.column])
            send(QAccessible::accessibleInterface(id), QAccessible::SelectionRemove);
    send(currentCell(), QAccessible::SelectionAdd);
}

// A table or report opened: the focus stays where it was (on the
// navigator, say), so a reader would repeat only that. Said once the
// command is done and the window has its new caption.
void TDBGridAccessible::announceOpened() const
{
    QMetaObject::invokeMethod(
        grid(),
        [g = QPointer<TDBGrid>(grid())] {
            TDBGridAccessible *t = g ? registry().value(g) : nullptr;
            if (!t || !g->isActiveWindow() || g->columnCount() == 0)
                return;
            QString rows;
            if (const std::optional<qint64> n = g->resultRowCount()) {
                const qint64 ten = *n % 10, hundred = *n % 100;
                const char16_t *word = ten == 1 && hundred != 11 ? u"строка"
                                       : ten >= 2 && ten <= 4 && (hundred < 12 || hundred > 14) ? u"строки"
                                                                                                 : u"строк";
                rows = QStringLiteral("%1 %2").arg(*n).arg(QString::fromUtf16(word));
            } else {
                rows = QStringLiteral("не менее %1 строк").arg(g->rowsReadSoFar());
            }
            t->note_.say(QStringLiteral("%1, %2").arg(g->window()->windowTitle(), rows));
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------- its parts

TDBGridPartAccessible::TDBGridPartAccessible(const TDBGridAccessible *table, int row, int column)
    : grid_(table->grid()), table_(table), row_(row), column_(column)
{
}

bool TDBGridPartAccessible::isValid() const
{
    return grid_ && table_->isValid();
}

QWindow *TDBGridPartAccessible::window() const
{
    return grid_ ? grid_->window()->windowHandle() : nullptr;
}

QAccessibleInterface *TDBGridPartAccessible::parent() const
{
    return const_cast<TDBGridAccessible *>(table_);
}

int TDBGridPartAccessible::rowIndex() const
{
    // A gone place holds the table row the caller asked about, so it is returned unconverted, and
    // a title keeps -1. Other parts hold a screen row and convert it on each call, which follows
    // the grid as it scrolls.
    return gone_ || row_ < 0 ? row_ : table_->placeOf(row_);
}

QAccessibleInterface *TDBGridPartAccessible::table() const
{
    return const_cast<TDBGridAccessible *>(table_);
}

QString TDBGridPartAccessible::text(QAccessible::Text t) const
{
    if (!grid_ || gone_ || (t != QAccessible::Name && t != QAccessible::Value))
        return {};
    if (isCell())
        return grid_->cellText(column_, row_);
    // Headers have a name but no value.
    if (t != QAccessible::Name)
        return {};
    if (row_ < 0 && column_ < 0)
        return QStringLiteral("Состояние строки");
    if (row_ < 0)
        return grid_->columnTitle(column_);
    return TDBGridAccessible::rowName(grid_, row_);
}

QRect TDBGridPartAccessible::rect() const
{
    if (!grid_ || gone_ || !grid_->isVisible())
        return {};
    const QRect r = row_ < 0 ? grid_->titleRect(column_) : grid_->cellRect(column_, row_);
    if (r.isEmpty())
        return {};
    return QRect(grid_->viewport()->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::Role TDBGridPartAccessible::role() const
{
    if (isCell())
        return QAccessible::Cell;
    return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::RowHeader;
}

QAccessible::State TDBGridPartAccessible::state() const
{
    QAccessible::State s;
    if (!grid_ || gone_) {
        s.invisible = true;
        s.offscreen = true;
        return s;
    }
    if (!grid_->isEnabled())
        s.disabled = true;
    const QRect r = row_ < 0 ? grid_->titleRect(column_) : grid_->cellRect(column_, row_);
    if (!grid_->isVisible() || !r.intersects(grid_->viewport()->rect())) {
        s.invisible = true;
        s.offscreen = true;
    }
    // Selection follows the grid's current cell, and the current row's header counts as selected
    // too. When the keys go elsewhere, focused drops while selected and active stay.
    if (row_ >= 0 && row_ == grid_->currentRow()) {
        if (column_ < 0)
            s.selected = true;
        else if (column_ == grid_->selectedIndex()) {
            s.selected = true;
            s.focused = grid_->hasFocus();
            s.active = true;
        }
    }
    if (isCell()) {
        s.focusable = true;
        s.selectable = true;
    }
    return s;
}

void *TDBGridPartAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (!isCell())
        return nullptr;
    if (t == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface *>(this);
    // A text has no value a reader could read as a number.
    if (t == QAccessible::ValueInterface && !gone_ && numericColumn(grid_, column_))
        return static_cast<QAccessibleValueInterface *>(this);
    return nullptr;
}

bool TDBGridPartAccessible::isSelected() const
{
    return grid_ && !gone_ && row_ == grid_->currentRow() && column_ == grid_->selectedIndex();
}

QList<QAccessibleInterface *> TDBGridPartAccessible::columnHeaderCells() const
{
    // The platform bridge finds a column's title through the cell of the
    // table's first row, scrolled away or not: a row of the table that is
    // off screen still has its column's title; a place past the edges none.
    if (gone_ && (row_ < 0 || row_ >= table_->rowCount()))
        return {};
    if (QAccessibleInterface *h = table_->part(-1, column_))
        return {h};
    return {};
}

QList<QAccessibleInterface *> TDBGridPartAccessible::rowHeaderCells() const
{
    if (QAccessibleInterface *h = gone_ ? nullptr : table_->part(row_, -1))
        return {h};
    return {};
}

QVariant TDBGridPartAccessible::currentValue() const
{
    const QString shown = text(QAccessible::Value);
    bool ok = false;
    double value = QLocale::c().toDouble(shown, &ok);
    if (!ok)
        value = QLocale().toDouble(shown, &ok);
    return ok ? QVariant(value) : QVariant();
}

} // namespace ui
