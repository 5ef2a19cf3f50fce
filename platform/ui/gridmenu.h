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
    // current row.
    void updateItems();
    void popupAt(const QPoint &globalPos);

    QAction *copyItem() const { return copy_; }
    QAction *copyRowItem() const { return copyRow_; }
    QAction *csvItem() const { return csv_; }
    QAction *printItem() const { return print_; }
    QAction *pdfItem() const { return pdf_; }

private:
    TDBGrid *grid_;
    QAction *copy_, *copyRow_, *csv_, *print_, *pdf_;
};

// The menu's commands; each may throw and runs inside a catch point.
void copyCurrentRow(TDBGrid &grid);
void saveGridAsCsv(TDBGrid &grid);
void printGrid(TDBGrid &grid);
void saveGridAsPdf(TDBGrid &grid);

// Where a save starts: the caption and the date as the name, in the folder
// chosen last in this run, at first the documents folder.
QString defaultExportPath(const QString &caption, const QString &suffix, const QDate &date);

} // namespace ui
