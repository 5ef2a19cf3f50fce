#pragma once
// The data grid's context menu: the current cell or row to the clipboard,
// and every row of the open table or report out of the program as a CSV
// file, printed pages or a PDF file.
#include <QDate>
#include <QMenu>

namespace ui {

class TDBGrid;

// Built beside a grid, as its child: it shows whenever the grid asks for
// its menu, and reads the grid for what it does.
class TDBGridMenu : public QMenu {
    Q_OBJECT
public:
    explicit TDBGridMenu(TDBGrid *grid);

    // With nothing open every item is disabled; the copy items also need a
    // current row, paste a cell that typing would edit and some text on the
    // clipboard, and a new row a table that can be changed.
    void updateItems();
    // The items, enabled as here, under the cell editor's own: they act on
    // the grid as they do from this menu.
    void addItemsTo(QMenu *editorMenu);
    void popupAt(const QPoint &globalPos);

    QAction *copyItem() const { return copy_; }
    QAction *copyRowItem() const { return copyRow_; }
    QAction *pasteItem() const { return paste_; }
    QAction *insertRowItem() const { return insertRow_; }
    QAction *csvItem() const { return csv_; }
    QAction *printItem() const { return print_; }
    QAction *pdfItem() const { return pdf_; }
    QAction *findItem() const { return find_; }
    QAction *findNextItem() const { return findNext_; }
    QAction *sortUpItem() const { return sortUp_; }
    QAction *sortDownItem() const { return sortDown_; }
    QAction *filterItem() const { return filter_; }
    QAction *excludeItem() const { return exclude_; }
    QAction *unfilterItem() const { return unfilter_; }

private:
    TDBGrid *grid_;
    QAction *copy_, *copyRow_, *paste_, *insertRow_, *csv_, *print_, *pdf_;
    QAction *find_, *findNext_, *sortUp_, *sortDown_, *filter_, *exclude_, *unfilter_;
};

// The menu's commands; each may throw and runs inside a catch point.
void copyCurrentRow(TDBGrid &grid);
void saveGridAsCsv(TDBGrid &grid);
void printGrid(TDBGrid &grid);
void saveGridAsPdf(TDBGrid &grid);
// By the current column; a filter by the current cell's value (an empty
// cell: rows where the column is empty), or keeping every row whose value
// differs, those with none included.
void sortGrid(TDBGrid &grid, bool descending);
void filterGrid(TDBGrid &grid, bool equal);

// Where a save starts: the caption and the date as the name, in the folder
// chosen last in this run, at first the documents folder.
QString defaultExportPath(const QString &caption, const QString &suffix, const QDate &date);

} // namespace ui
