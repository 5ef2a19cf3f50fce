#pragma once
// What a screen reader sees of the data grid: a table as long as the result
// (as far as the dataset knows it), headed by the column titles, of which
// the rows on screen (the pending new row among them) can be read, each at
// its place in the result; the indicator column gives the row headers and
// the current cell is the focused, selected cell. It reads only what the
// grid already holds, so a table of a million rows costs a screen reader
// what it costs the screen.
#include <QAccessibleWidget>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "platform/ui/spokennote.h"

namespace ui {

class TDBGrid;
class TDBGridPartAccessible;

class TDBGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // Gives every grid this interface; safe to call again.
    static void install();
    // Calls from the grid; cheap while no assistive technology listens.
    static void gridChanged(TDBGrid *grid); // rows, columns or the current cell may have moved
    static void gridFocused(TDBGrid *grid); // the grid itself took the keyboard focus
    // Said where no focus or value change tells it: a new row saved (once
    // the grid's window is the active one: an entry dialog saves from its
    // own), a key that cannot change the cell.
    static void rowAdded(TDBGrid *grid);
    static void say(TDBGrid *grid, const QString &text);
    // "Строка 25, изменяется": a shown row as the row header and the cell
    // editor name it, by its place in the result ("Строка" while unknown).
    static QString rowName(const TDBGrid *grid, int row);
    // What the keys do in the grid, for its description: only what works
    // for the open result.
    static QString keysHelp(const TDBGrid *grid);

    explicit TDBGridAccessible(TDBGrid *grid);
    ~TDBGridAccessible() override;

    TDBGrid *grid() const;

    // QAccessibleInterface: the children are the parts on screen, laid out
    // as the grid paints them, row by row, the indicator column first and
    // the title row on top.
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleTableInterface: rows by their place in the result while
    // the dataset knows it; otherwise the rows on screen, counted from the
    // top of the screen.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *event) override;

private:
    friend class TDBGridPartAccessible;
    // What was on screen at the last look, position by position.
    struct ShownRow {
        QVariant key;
        QStringList texts;
        QString name;
        QAccessible::Id header = 0;
        QVector<QAccessible::Id> cells;
    };
    struct Place {
        int row = -1, column = -1;
        QVariant key;
        bool operator==(const Place &o) const { return row == o.row && column == o.column && key == o.key; }
    };

    void announceOpened() const;
    // `notify`: tell listeners what changed; otherwise only look again.
    void sync(bool notify) const;
    void ensureSynced() const { if (stale_) sync(false); }
    void dropParts() const;
    void dropRow(ShownRow &row) const;
    QAccessibleInterface *part(int row, int column) const; // -1: title row / indicator column
    QAccessibleInterface *currentCell() const;
    Place currentPlace() const;
    bool gridHasFocus() const;
    void announceCurrent() const;
    QAccessibleInterface *gonePlace(int row, int column) const;
    int shownRows() const;
    int placeOf(int shownRow) const; // the table row of a row on screen
    int shownRowAt(int row) const;    // and back; -1 when not on screen

    TDBGrid *key_; // the grid as the registry knows it, valid until this goes
    mutable QStringList titles_;
    mutable QVector<ShownRow> rows_;
    mutable QAccessible::Id corner_ = 0;
    mutable QAccessible::Id gone_ = 0;
    mutable QVector<QAccessible::Id> columnHeaders_;
    mutable Place current_;
    mutable std::optional<qint64> top_; // the first row's place when last looked at
    mutable bool stale_ = true;
    mutable TSpokenNote note_;
};

// A cell, a column title, a row's indicator or the corner above the
// indicators, named by its place in the grid.
class TDBGridPartAccessible : public QAccessibleInterface,
                              public QAccessibleTableCellInterface,
                              public QAccessibleValueInterface {
public:
    TDBGridPartAccessible(const TDBGridAccessible *table, int row, int column);

    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleTableCellInterface
    bool isSelected() const override;
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override;
    int columnIndex() const override { return column_; }
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override;

    // QAccessibleValueInterface, for number cells only: the number shown;
    // it changes through the grid, not from here.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return {}; }
    QVariant minimumValue() const override { return {}; }
    QVariant minimumStepSize() const override { return {}; }

private:
    friend class TDBGridAccessible;
    bool isCell() const { return gone_ || (row_ >= 0 && column_ >= 0); }
    TDBGrid *grid() const { return grid_; }

    QPointer<TDBGrid> grid_;
    const TDBGridAccessible *table_;
    int row_, column_;
    bool gone_ = false; // stands for a place not on screen (any more)
};

} // namespace ui
