#include "gridmenu.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/db/dataset/adotable.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/finddialog.h"
#include "platform/ui/gridexport.h"
#include "platform/ui/guard.h"

namespace ui {

namespace {

// The folder of the last file chosen; the program keeps no settings, so it
// lasts for the run only.
QString lastFolder;

// Null covers three cases alike: the grid has no data source, the source has no dataset, or the
// dataset is closed. Callers need only the one test.
db::TADOTable *openTable(const TDBGrid &grid)
{
    const db::TDataSource *ds = grid.dataSource();
    db::TADOTable *t = ds ? ds->dataSet() : nullptr;
    return t && t->active() ? t : nullptr;
}

QString captionOf(const TDBGrid &grid)
{
    return grid.window()->windowTitle();
}

// The file dialogs keep their history in the user's Qt settings file, and
// the program writes no settings: while a dialog lives they go to a folder
// that goes with it.
class SettingsAside {
public:
    // QSettings::setPath works for the whole process and affects QSettings objects made
    // afterwards, so this must be constructed before the dialog it serves. Both formats are
    // redirected. If no temporary folder could be made, the path becomes one under which no file
    // can be created.
    SettingsAside()
    {
        const QString path = dir_.isValid() ? dir_.path() : QStringLiteral("/dev/null");
        for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, path);
    }
    // QSettings has no getter for the old path, so the standard configuration folder is set
    // instead of a remembered one; nesting two of these would end the redirection with the inner
    // one. The body runs before dir_ is destroyed, so the paths have moved away before the folder
    // is deleted.
    ~SettingsAside()
    {
        const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, home);
    }
    SettingsAside(const SettingsAside &) = delete;
    SettingsAside &operator=(const SettingsAside &) = delete;

private:
    QTemporaryDir dir_;
};

// Returns an empty string when the user cancels, which callers take as the sign to stop.
QString chooseFile(TDBGrid &grid, const QString &title, const QString &filter, const QString &suffix)
{
    const QString start = defaultExportPath(captionOf(grid), suffix, QDate::currentDate());
    // Declared before the dialog because locals are destroyed in reverse order: the dialog is gone
    // before the settings path is put back.
    SettingsAside aside;
    QFileDialog dialog(grid.window(), title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    // A name typed without an extension gets this one: "report" comes back as "report.csv" when
    // the suffix is "csv".
    dialog.setDefaultSuffix(suffix);
    dialog.setDirectory(QFileInfo(start).absolutePath());
    dialog.selectFile(QFileInfo(start).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString path = dialog.selectedFiles().constFirst();
    // Reached only after an accepted choice, so a cancelled dialog leaves the remembered folder as
    // it was.
    lastFolder = QFileInfo(path).absolutePath();
    return path;
}

} // namespace

// With "Orders: May, ", "csv" and 3 May 2024, the colon becomes a blank, simplified() leaves
// "Orders May,", the comma is chopped, and the file name is "Orders May 2024-05-03.csv".
QString defaultExportPath(const QString &caption, const QString &suffix, const QDate &date)
{
    // Characters no file name may hold on some desktop go; so do the
    // captions' trailing blanks and commas.
    QString base = caption;
    for (QChar &c : base)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.category() == QChar::Other_Control)
            c = u' ';
    base = base.simplified();
    // Blanks are tested again although simplified() trimmed them, since chopping a comma can
    // expose one: "Orders ," first becomes "Orders ".
    while (base.endsWith(u',') || base.endsWith(u'.') || base.endsWith(u' '))
        base.chop(1);
    // A caption that was empty or held nothing but removed characters, such as "***", still needs
    // a name.
    if (base.isEmpty())
        base = QStringLiteral("Таблица");
    QString folder = lastFolder;
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // The documents folder may be configured without existing on disk; the home folder then
        // takes its place.
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
    }
    return QDir(folder).filePath(base + u' ' + date.toString(Qt::ISODate) + u'.' + suffix);
}

void copyCurrentRow(TDBGrid &grid)
{
    if (!openTable(grid) || grid.currentRow() < 0)
        return;
    QStringList texts;
    // Tabs separate the cells, so oneLine must take tabs and line breaks out of each text;
    // otherwise one cell would paste as several cells or rows.
    for (int c = 0; c < grid.columnCount(); ++c)
        texts << oneLine(grid.cellText(c, grid.currentRow()));
    QGuiApplication::clipboard()->setText(texts.join(u'\t'));
}

void saveGridAsCsv(TDBGrid &grid)
{
    if (!openTable(grid))
        return;
    const QString path = chooseFile(grid, QStringLiteral("Сохранить в CSV"), QStringLiteral("Файлы CSV (*.csv)"),
                                    QStringLiteral("csv"));
    db::TADOTable *t = openTable(grid);
    if (path.isEmpty() || !t)
        return;
    ExportProgress run(grid.window(), captionOf(grid));
    // The result is not needed: false means the user cancelled, and a failure throws past this
    // call.
    saveCsv(*t, path, &run);
}

void saveGridAsPdf(TDBGrid &grid)
{
    if (!openTable(grid))
        return;
    const QString path = chooseFile(grid, QStringLiteral("Сохранить в PDF"),
                                    QStringLiteral("Документы PDF (*.pdf)"), QStringLiteral("pdf"));
    db::TADOTable *t = openTable(grid);
    if (path.isEmpty() || !t)
        return;
    ExportProgress run(grid.window(), captionOf(grid));
    // No layout or page range is given, so savePdf uses its defaults and writes all pages.
    savePdf(*t, PageHeading{captionOf(grid), QDate::currentDate()}, path, &run);
}

void printGrid(TDBGrid &grid)
{
    if (!openTable(grid))
        return;
    const QString caption = captionOf(grid);
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(caption);
    printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    // The print dialog proposes a printer's file name when it has one, else
    // its own from the caption in the home folder. The format this sets
    // goes back to a printer's as the dialog chooses one, and a printer
    // chosen clears the name.
    printer.setOutputFileName(defaultExportPath(caption, QStringLiteral("pdf"), QDate::currentDate()));
    {
        SettingsAside aside; // its file chooser is a file dialog too
        QPrintDialog dialog(&printer, grid.window());
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    db::TADOTable *t = openTable(grid);
    if (!t)
        return;
    const PageHeading heading{caption, QDate::currentDate()};
    const QPageRanges pages = printer.printRange() == QPrinter::PageRange ? printer.pageRanges() : QPageRanges();
    ExportProgress run(grid.window(), captionOf(grid));
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        // A file named in the print dialog is written as safely as one chosen here.
        lastFolder = QFileInfo(printer.outputFileName()).absolutePath();
        savePdf(*t, heading, printer.outputFileName(), &run, printer.pageLayout(), pages);
        return;
    }
    paintTable(*t, heading, printer, &run, pages);
}

void sortGrid(TDBGrid &grid, bool descending)
{
    if (db::TADOTable *t = openTable(grid))
        t->setOrder(grid.selectedIndex(), descending);
}

void filterGrid(TDBGrid &grid, bool equal)
{
    db::TADOTable *t = openTable(grid);
    if (!t || grid.currentRow() < 0)
        return;
    t->checkBrowseMode(); // the value filtered by is the one saved
    const int column = grid.selectedIndex();
    t->addFilter({column, equal, t->field(column)->value()});
}

// ---------------------------------------------------------------- the menu

TDBGridMenu::TDBGridMenu(TDBGrid *grid) : QMenu(grid), grid_(grid)
{
    auto item = [this](const QString &text, void (*command)(TDBGrid &)) {
        QAction *a = addAction(text);
        connect(a, &QAction::triggered, this, [this, command] { guarded(grid_, [&] { command(*grid_); }); });
        return a;
    };
    copy_ = item(QStringLiteral("Копировать"), [](TDBGrid &g) { g.copyCurrentCell(); });
    // Shown beside the item; the grid's own key does the work.
    copy_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    copy_->setShortcutContext(Qt::WidgetShortcut);
    copyRow_ = item(QStringLiteral("Копировать строку"), copyCurrentRow);
    paste_ = item(QStringLiteral("Вставить"), [](TDBGrid &g) { g.paste(); });
    paste_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    paste_->setShortcutContext(Qt::WidgetShortcut);
    // Insert is the screen reader's own key in its desktop layout.
    insertRow_ = item(QStringLiteral("Вставить запись"), [](TDBGrid &g) { g.insertRow(); });
    insertRow_->setShortcut(QKeySequence(Qt::Key_Insert));
    insertRow_->setShortcutContext(Qt::WidgetShortcut);
    addSeparator();
    csv_ = item(QStringLiteral("Сохранить в CSV..."), saveGridAsCsv);
    print_ = item(QStringLiteral("Печать..."), printGrid);
    pdf_ = item(QStringLiteral("Сохранить в PDF..."), saveGridAsPdf);
    addSeparator();
    find_ = item(QStringLiteral("Найти..."), [](TDBGrid &g) { TFindDialog::forGrid(&g)->showForGrid(); });
    findNext_ = item(QStringLiteral("Найти далее"), [](TDBGrid &g) { TFindDialog::forGrid(&g)->findNext(); });
    addSeparator();
    sortUp_ = item(QStringLiteral("Сортировать по возрастанию"), [](TDBGrid &g) { sortGrid(g, false); });
    sortDown_ = item(QStringLiteral("Сортировать по убыванию"), [](TDBGrid &g) { sortGrid(g, true); });
    addSeparator();
    filter_ = item(QStringLiteral("Фильтр по выделенному"), [](TDBGrid &g) { filterGrid(g, true); });
    exclude_ = item(QStringLiteral("Исключить выделенное"), [](TDBGrid &g) { filterGrid(g, false); });
    unfilter_ = item(QStringLiteral("Снять фильтр и сортировку"), [](TDBGrid &g) {
        if (db::TADOTable *t = openTable(g))
            t->clearOrderAndFilters();
    });
    // The keys work while the grid itself has the keyboard; in the cell
    // editor they stay the editor's.
    find_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    findNext_->setShortcut(QKeySequence(Qt::Key_F3));
    const std::pair<QAction *, void (*)(TDBGrid &)> keys[] = {
        {find_, [](TDBGrid &g) { TFindDialog::forGrid(&g)->showForGrid(); }},
        {findNext_, [](TDBGrid &g) { TFindDialog::forGrid(&g)->findNext(); }},
    };
    for (const auto &[a, command] : keys) {
        a->setShortcutContext(Qt::WidgetShortcut);
        // The grid's own copy of the key, enabled whatever the menu showed
        // last: the command itself looks at what is open.
        auto *key = new QAction(grid);
        key->setShortcut(a->shortcut());
        key->setShortcutContext(Qt::WidgetShortcut);
        connect(key, &QAction::triggered, this, [this, command = command] {
            if (openTable(*grid_))
                guarded(grid_, [&] { command(*grid_); });
        });
        grid->addAction(key);
    }
    connect(this, &QMenu::aboutToShow, this, &TDBGridMenu::updateItems);
    connect(grid, &TDBGrid::menuRequested, this, &TDBGridMenu::popupAt);
    connect(grid, &TDBGrid::editorMenuRequested, this, &TDBGridMenu::addItemsTo);
}

void TDBGridMenu::updateItems()
{
    const bool open = openTable(*grid_) != nullptr;
    const bool row = open && grid_->currentRow() >= 0;
    copy_->setEnabled(row);
    copyRow_->setEnabled(row);
    paste_->setEnabled(open && grid_->canEditCurrentCell() && !QGuiApplication::clipboard()->text().isEmpty());
    insertRow_->setEnabled(open && grid_->canModify());
    csv_->setEnabled(open);
    print_->setEnabled(open);
    pdf_->setEnabled(open);
    for (QAction *a : {find_, findNext_, sortUp_, sortDown_, unfilter_})
        a->setEnabled(open);
    filter_->setEnabled(row);
    exclude_->setEnabled(row);
}

void TDBGridMenu::addItemsTo(QMenu *editorMenu)
{
    updateItems();
    editorMenu->addSeparator();
    for (QAction *a : actions()) {
        if (a->isSeparator()) {
            editorMenu->addSeparator();
            continue;
        }
        // The editor's own copy and paste keep their names and keys; these
        // act on the whole cell. No keys here: in the editor they are the editor's.
        QString text = a->text();
        if (a == copy_)
            text = QStringLiteral("Копировать ячейку");
        else if (a == paste_)
            text = QStringLiteral("Вставить в ячейку");
        QAction *item = editorMenu->addAction(text);
        item->setEnabled(a->isEnabled());
        connect(item, &QAction::triggered, a, &QAction::trigger);
    }
}

void TDBGridMenu::popupAt(const QPoint &globalPos)
{
    updateItems();
    popup(globalPos);
    // From the keyboard (no button held) the first item is current, as in
    // a menu bar's menus: a screen reader says the menu and where it is.
    if (QGuiApplication::mouseButtons() == Qt::NoButton)
        for (QAction *a : actions())
            if (a->isEnabled() && !a->isSeparator()) {
                setActiveAction(a);
                break;
            }
}

} // namespace ui
