/*
 * Runs text searches over a grid's open dataset and keeps one set of search choices for all grids.
 * Those choices sit in a file-wide record: showing the window copies them into the controls, and
 * pressing the find button or dismissing the window copies the controls back. The search itself
 * reads only that record, never the controls, so it can repeat while the window is hidden. A hit
 * moves the grid's selected column to the matching field.
 */
#include "finddialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/db/dataset/adotable.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/guard.h"

namespace ui {

namespace {

constexpr int kGap = 8;
// The window manager's frame, not known before the window is shown.
constexpr int kFrameAllowance = 8;

// The last search, for every grid of the run.
struct LastFind {
    QString pattern;
    int where = 0; // the current column
    // Stored as the combo box index and later cast straight to the engine's match enum, so the
    // order of the entries in the box must agree with that enum.
    int match = 0; // any part of the field
    bool caseSensitive = false;
    bool used = false;
};
LastFind last;

db::TADOTable *openTable(const TDBGrid *grid)
{
    const db::TDataSource *ds = grid ? grid->dataSource() : nullptr;
    db::TADOTable *t = ds ? ds->dataSet() : nullptr;
    return t && t->active() ? t : nullptr;
}

} // namespace

TFindDialog::TFindDialog(TDBGrid *grid) : QDialog(grid->window()), grid_(grid)
{
    setWindowTitle(QStringLiteral("Поиск"));
    setModal(false);
    pattern_ = new QLineEdit(this);
    pattern_->setAccessibleName(QStringLiteral("Образец"));
    where_ = new QComboBox(this);
    where_->addItems({QStringLiteral("В текущем столбце"), QStringLiteral("Во всех столбцах")});
    match_ = new QComboBox(this);
    match_->addItems({QStringLiteral("С любой частью поля"), QStringLiteral("Поле целиком"),
                      QStringLiteral("С начала поля")});
    case_ = new QCheckBox(QStringLiteral("С учётом регистра"), this);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Образец:"), pattern_);
    form->addRow(QStringLiteral("Где искать:"), where_);
    form->addRow(QStringLiteral("Совпадение:"), match_);
    form->addRow(case_);
    auto *buttons = new QDialogButtonBox(this);
    find_ = buttons->addButton(QStringLiteral("Найти далее"), QDialogButtonBox::ActionRole);
    QPushButton *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    find_->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The choices must be stored before the search, which would otherwise run with the previous
    // pattern.
    connect(find_, &QPushButton::clicked, this, [this] { guarded(this, [this] { remember(); findNext(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

TFindDialog *TFindDialog::forGrid(TDBGrid *grid)
{
    // Only direct children are looked at, so a new window has to be reparented from the grid's
    // window to the grid; otherwise each call would miss it and make another.
    auto *d = grid->findChild<TFindDialog *>(QString(), Qt::FindDirectChildrenOnly);
    if (!d) {
        d = new TFindDialog(grid);
        // Owned by the grid, shown as a window of its own beside the grid's.
        d->setParent(grid, Qt::Dialog);
    }
    return d;
}

void TFindDialog::showForGrid()
{
    pattern_->setText(last.pattern);
    where_->setCurrentIndex(last.where);
    match_->setCurrentIndex(last.match);
    case_->setChecked(last.caseSensitive);
    // A window already on screen stays where the user put it.
    if (!isVisible() && grid_) {
        // Beside the grid's window, not over the rows: on its right, or on
        // its left where the screen has no room on the right.
        const QRect w = grid_->window()->frameGeometry();
        adjustSize();
        const QRect room = grid_->window()->screen()->availableGeometry();
        // With a screen spanning 0 to 1919, a grid window from 400 to 1700 and a dialog 280 wide,
        // width is 296. On the right, 1708 + 296 passes 1919; on the left, 400 - 8 - 296 = 96
        // fits, so x becomes 96. If neither side fits, the right-hand position stands.
        const int width = frameGeometry().width() + 2 * kFrameAllowance;
        int x = w.right() + kGap;
        if (x + width > room.right() && w.left() - kGap - width >= room.left())
            x = w.left() - kGap - width;
        move(x, w.top());
    }
    show();
    raise();
    activateWindow();
    pattern_->setFocus(Qt::OtherFocusReason);
    pattern_->selectAll();
}

void TFindDialog::remember() const
{
    last.pattern = pattern_->text();
    last.where = where_->currentIndex();
    last.match = match_->currentIndex();
    last.caseSensitive = case_->isChecked();
    last.used = true;
}

void TFindDialog::findNext()
{
    db::TADOTable *t = openTable(grid_);
    if (!t)
        return;
    // An empty pattern opens the window instead of searching, even when it was stored by the find
    // button.
    if (!last.used || last.pattern.isEmpty()) {
        showForGrid();
        return;
    }
    db::FindRequest req;
    req.pattern = last.pattern;
    req.match = db::FindRequest::Match(last.match);
    req.caseSensitive = last.caseSensitive;
    if (last.where == 0) {
        req.columns = {grid_->selectedIndex()};
    } else {
        for (int c = 0; c < t->fieldCount(); ++c)
            req.columns << c;
    }
    if (!t->findNext(req)) {
        QMessageBox::information(isVisible() ? static_cast<QWidget *>(this) : grid_->window(),
                                 QStringLiteral("Avtoreestr"),
                                 QStringLiteral("Образец «%1» не найден.").arg(last.pattern));
        return;
    }
    const int column = t->matchingColumn(req);
    // A negative column leaves the selection as it was.
    if (column >= 0)
        grid_->setSelectedIndex(column);
}

void TFindDialog::reject()
{
    // Dismissing the window also keeps a pattern that was typed but not yet searched for, so the
    // next repeat uses it.
    remember();
    QDialog::reject();
    if (grid_) {
        grid_->window()->activateWindow();
        grid_->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace ui
