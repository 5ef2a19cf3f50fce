#pragma once
// The data-aware grid: shows the rows of its data source's dataset around
// the current row and edits them in place. It asks the dataset only for the
// rows on screen.
#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QVector>

#include <optional>

#include "platform/db/dataset/datasource.h"

class QLineEdit;
class QMenu;
class QPainter;

namespace db {
class TADOTable;
class TField;
}

namespace ui {

class TDBGridEditor;

class TDBGrid : public QAbstractScrollArea, private db::DataObserver {
    Q_OBJECT
public:
    // What the indicator column shows for a row.
    enum class RowMark { None, Current, Editing, Inserting };

    explicit TDBGrid(QWidget *parent = nullptr);
    ~TDBGrid() override;

    db::TDataSource *dataSource() const { return dataSource_; }
    void setDataSource(db::TDataSource *ds);

    // One column per dataset column, in the dataset's order.
    int columnCount() const { return int(columns_.size()); }
    QString columnTitle(int column) const;
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width); // bad index: EListError
    // The selected column; the current cell is (current row, this column).
    int selectedIndex() const { return curCol_; }
    void setSelectedIndex(int column);

    // Full data rows that fit below the title row, and those shown now.
    int visibleRowCount() const;
    int shownRowCount() const { return int(rows_.size()); }
    int rowHeight() const;
    // Screen row of the dataset's current row, or -1 with no rows.
    int currentRow() const { return currentIndex_; }
    // The text painted in a cell and the row's indicator; rows count from
    // the first data row on screen.
    QString cellText(int column, int row) const;
    // The same as painted: cut to the column's width, with an ellipsis.
    QString shownText(int column, int row) const;
    QString shownTitle(int column) const;
    // The marks on a column's title: the sort's direction when the rows are
    // sorted by it (the style's own sort indicator), and whether a filter
    // narrows it.
    std::optional<Qt::SortOrder> sortOrder(int column) const;
    bool filtered(int column) const;
    RowMark rowMark(int row) const;
    // What tells a shown row's record from another's: its key; none for
    // the pending new row.
    QVariant rowKey(int row) const;
    // Where the rows on screen stand in the whole result, as the dataset
    // knew it when they were read: the first one's place from 0, while
    // known; the number of rows, once known; the rows known so far.
    std::optional<qint64> firstRowPlace() const { return firstPlace_; }
    std::optional<qint64> resultRowCount() const { return resultRows_; }
    qint64 rowsReadSoFar() const { return rowsRead_; }
    // Whether the open result can be changed here.
    bool canModify() const;
    // Viewport rectangles.
    QRect cellRect(int column, int row) const;
    QRect titleRect(int column) const;

    // The in-place editor while it is shown, else null.
    QLineEdit *inplaceEditor() const;
    // While on, the editor stays open as the current cell moves (F2,
    // Enter or typing turn it on; Enter, Esc and leaving the grid off).
    // Turning it off stores the typed text, which may be refused.
    bool editorMode() const { return editorMode_; }
    void setEditorMode(bool on);

    // The current cell's text to the clipboard (Ctrl+C); nothing without a
    // current row.
    void copyCurrentCell() const;
    // Whether typing into the current cell would edit it.
    bool canEditCurrentCell() const { return canEditColumn(curCol_); }
    // The clipboard's text into the current cell as if typed (Ctrl+V): the
    // first line only, and a note says so when there were more.
    void paste();
    // A new empty row before the current one (Insert).
    void insertRow();

signals:
    // The context menu is asked for: a right click, the Menu key or
    // Shift+F10. At the click, or under the current cell from the keyboard.
    // Whoever built the grid's menu beside it shows it here.
    void menuRequested(const QPoint &globalPos);
    // The cell editor's own text menu is about to show; whoever built the
    // grid's menu adds the grid's items to it.
    void editorMenuRequested(QMenu *menu);

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    bool viewportEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TDBGridEditor;
    void sayReadOnly();
    void rowInserted();

    struct Column {
        QString title;
        int width = 64;
        bool rightAligned = false;
    };
    struct ShownRow {
        QVariant key; // invalid for a pending new row
        bool isNew = false;
        bool current = false;
        QStringList texts;
    };

    void dataEvent(db::DataEvent event, int info) override;
    db::TADOTable *table() const;
    db::TField *currentField() const;

    void rebuildColumns();
    int defaultWidth(const db::TField *f) const;
    void syncRows();
    void updateScrollBars();
    void updateEditor();
    void ensureColumnVisible(int column);
    int columnLeft(int column) const; // viewport x
    int indicatorWidth() const;
    int columnAt(int x) const;        // -1: indicator, -2: right of the columns
    int resizeBorderAt(QPoint pos) const;
    int titleMarksWidth(int column) const;
    void paintTitleMarks(QPainter &p, const QRect &title, int column) const;
    void updateDescription();
    void countAfterPaint();

    bool canEditColumn(int column) const;
    bool editorShown() const;
    void storeEditor();
    void reloadEditor(bool selectAll);
    void focusLeaving(QFocusEvent *e);
    void onEditorEdited();

    // Key handling; each may throw and runs inside a catch point.
    bool isEditorKey(const QKeyEvent *e) const;
    bool handleKey(QKeyEvent *e);
    void typeText(const QString &text);
    void selectColumn(int column);
    void setColumnAfterMove(int column);
    bool untouchedNewRow() const;
    bool hasRowAfter() const;
    bool hasRowBefore() const;
    void moveRows(int distance);
    void moveDown();
    void tabForward();
    void tabBack();
    void escape();
    void deleteRow();
    static QString firstLine(const QString &text, int *lines);
    void tellLinesLeftOut(int lines);
    void clickCell(int column, int row);
    void scrollAction(int action);
    void showMenu(const QPoint &globalPos);

    QPointer<db::TDataSource> dataSource_;
    QVector<Column> columns_;
    QVector<ShownRow> rows_;
    int currentIndex_ = -1;
    std::optional<qint64> firstPlace_, resultRows_;
    qint64 rowsRead_ = 0;
    int screenRow_ = 0; // where the current row should stand on screen
    int curCol_ = 0;
    int hOffset_ = 0;

    TDBGridEditor *editor_ = nullptr;
    bool editorMode_ = false;
    bool editorModified_ = false;
    QVariant editorKey_;
    int editorCol_ = -1;
    bool editorOnNewRow_ = false;

    // Widths the user chose, by table and column title: they outlast a
    // close and open, for the run only.
    QHash<QString, QHash<QString, int>> chosenWidths_;
    int resizing_ = -1;
    int resizeGrab_ = 0;
    int wheelRemainder_ = 0;
    bool focusedByClick_ = false;
    bool hidingEditor_ = false;
    bool dying_ = false;
    bool menuRefused_ = false; // the right click's row change failed
    bool countQueued_ = false;
};

} // namespace ui
