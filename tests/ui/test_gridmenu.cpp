// The grid's context menu on a shown window: opened by a right click that
// goes through the window system, by the Menu key and by Shift+F10; its
// items and when they are enabled; what the copies put on the clipboard;
// the file dialog's starting name and folder; the print dialog; a refused
// write; and the grid's own keys, which stay as they were.
#include <QClipboard>
#include <QDirIterator>
#include <QFileDialog>
#include <QMenu>
#include <QPrintDialog>
#include <QPushButton>

#include "ui/exportfixture.h"
#include "ui/gridfixture.h"

#include "platform/ui/gridmenu.h"

using db::DataSetState;

namespace {

const char *const kSchema = R"(
CREATE TABLE "ремонты" ("N" INTEGER PRIMARY KEY, "Деталь" VARCHAR(30) NOT NULL CHECK ("Деталь" <> 'брак'),
                        "Дата ремонта" DATE, "Цена" DECIMAL(10,2));
INSERT INTO "ремонты" VALUES (1, 'Сцепление', '2001-03-05', -1234.5), (2, 'Фара' || char(10) || 'левая', NULL, 17.75),
                             (3, 'Радиатор', '2024-02-29', NULL);
CREATE TABLE "пусто" ("N" INTEGER PRIMARY KEY, "Деталь" VARCHAR(30));
CREATE VIEW "вид" AS SELECT "N", "Деталь" FROM "ремонты";
)";

const QString kRepairs = QStringLiteral("ремонты");
const QString kCaption = QStringLiteral("Данные о ремонтах");
const QStringList kItems{"Копировать", "Копировать строку", "Вставить", "Вставить запись", "Сохранить в CSV...",
                         "Печать...", "Сохранить в PDF...", "Найти...", "Найти далее", "Сортировать по возрастанию",
                         "Сортировать по убыванию", "Фильтр по выделенному", "Исключить выделенное",
                         "Снять фильтр и сортировку"};
constexpr int kItemCount = 14;
// Under the cell editor's own items: the same, copy and paste named for the cell.
const QStringList kEditorItems{"Копировать ячейку", "Копировать строку", "Вставить в ячейку", "Вставить запись",
                               "Сохранить в CSV...", "Печать...", "Сохранить в PDF...", "Найти...", "Найти далее",
                               "Сортировать по возрастанию", "Сортировать по убыванию", "Фильтр по выделенному",
                               "Исключить выделенное", "Снять фильтр и сортировку"};

// A press and release of the right button as the window system delivers
// them, so the platform's own context-menu event follows.
void rightClick(DataWindow &w, QPoint inViewport)
{
    // The events go to the QWindow and not to a widget, so the point has to be in window
    // coordinates. The window must have been shown first: before that there may be no window
    // handle.
    QWindow *wh = w.window.windowHandle();
    const QPoint at = w.grid->viewport()->mapTo(&w.window, inViewport);
    QTest::mousePress(wh, Qt::RightButton, {}, at);
    QTest::mouseRelease(wh, Qt::RightButton, {}, at);
}
// Column and row count from 0, the row from the top of the view: (1, 2) in the fresh repairs table
// is "Деталь" of the row with N = 3.
void rightClickCell(DataWindow &w, int column, int row)
{
    rightClick(w, w.grid->cellRect(column, row).center());
}

// Null both when no popup is open and when the open popup is of another class, so the tests use it
// to prove that the menu is there and that it is not.
ui::TDBGridMenu *openMenu()
{
    return qobject_cast<ui::TDBGridMenu *>(QApplication::activePopupWidget());
}

QStringList itemTexts(const QMenu *m)
{
    QStringList out;
    for (const QAction *a : m->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}
// Skips separators just as itemTexts() does, so a state and a text at the same index belong to the
// same item.
QList<bool> itemStates(const QMenu *m)
{
    QList<bool> out;
    for (const QAction *a : m->actions())
        if (!a->isSeparator())
            out << a->isEnabled();
    return out;
}

// Does nothing when no popup is open, so cleanup() can call it after tests that have already
// closed theirs.
void closeMenu()
{
    if (QWidget *m = QApplication::activePopupWidget())
        m->close();
}

QString clipboard()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

class TestGridMenu : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;
    // Lives as long as the test object, so its path is the same in each test, unlike the database.
    QTemporaryDir documents;

    // Opens the menu from the keyboard on the current cell and chooses an item.
    void runItem(DataWindow &w, const std::function<QAction *(ui::TDBGridMenu *)> &item)
    {
        // Back from a dialog the window manager would activate the window again.
        w.window.activateWindow();
        // A failed check in here leaves only runItem(), not the test that called it. That is why
        // callers go on to check answer.seen().
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QCOMPARE(focusWidget(), static_cast<QWidget *>(w.grid));
        press(Qt::Key_Menu);
        ui::TDBGridMenu *m = openMenu();
        QVERIFY(m);
        QAction *a = item(m);
        // The menu is closed before the item runs, so that no popup is open when a dialog comes
        // up. The action is still used after this, so closing must not delete the menu on the
        // spot.
        m->close();
        a->trigger();
    }

private slots:
    void init()
    {
        // Runs before each test and each data row, so rows changed by one test never reach the
        // next.
        fx = databaseWith(kSchema);
        // The documents folder the desktop names, under the test's own XDG_CONFIG_HOME.
        QFile dirs(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("user-dirs.dirs")));
        // WriteOnly empties an existing file, so writing it again for each test leaves one entry.
        // The folder itself must exist, as open() does not create it.
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documents.path()) + "\"\n");
    }
    void cleanup()
    {
        // Also runs after a failed check, which may have left the menu open. By then the test's
        // own DataWindow is gone, so the database is dropped after the window that used it.
        closeMenu();
        fx.reset();
    }

    void rightClickMakesTheRowCurrentThenShowsTheMenu()
    {
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
        rightClickCell(w, 1, 2);
        QCOMPARE(w.ds.text(0), QStringLiteral("3"));
        QCOMPARE(w.grid->selectedIndex(), 1);
        ui::TDBGridMenu *m = openMenu();
        QVERIFY2(m, "no context menu");
        QCOMPARE(itemTexts(m), kItems);
        QCOMPARE(itemStates(m), QList<bool>(kItemCount, true));
        QCOMPARE(clipboard(), QStringLiteral("прежнее")); // the release chose no item
        QTest::keyClick(m, Qt::Key_Escape);
        QVERIFY(!openMenu());
        // On the current cell the right button never opens the editor.
        rightClickCell(w, 1, 2);
        closeMenu();
        QVERIFY(!w.grid->inplaceEditor());
        QCOMPARE(w.state(), DataSetState::Browse);
    }

    void rightClickPostsThePendingRowFirst()
    {
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        press(Qt::Key_Right);
        typeText(QStringLiteral("Карбюратор"));
        QCOMPARE(w.state(), DataSetState::Edit);
        // The click lands on the third row while the first is still being edited, so the grid has
        // to post before it can move.
        rightClickCell(w, 1, 2);
        QVERIFY(openMenu());
        QCOMPARE(w.state(), DataSetState::Browse);
        // Read from the database and not from the grid, which would show the typed text even if
        // nothing had been stored.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Деталь\" FROM \"ремонты\" WHERE \"N\" = 1")),
                 QStringLiteral("Карбюратор"));
        QCOMPARE(w.ds.text(0), QStringLiteral("3"));
    }

    void aRefusedPostKeepsTheRowAndOpensNoMenu()
    {
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        press(Qt::Key_Right);
        // The one value the table's CHECK refuses, so the post that the click sets off must fail.
        typeText(QStringLiteral("брак"));
        BoxAnswerer boxes;
        rightClickCell(w, 1, 2);
        // The click arrives through the window system, so the box may come a little later; this
        // waits up to five seconds for it.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 5000);
        QVERIFY2(boxes.only().contains(QStringLiteral("CHECK")), qPrintable(boxes.only()));
        QVERIFY(!openMenu());
        QCOMPARE(w.state(), DataSetState::Edit);
        // Still on row 1 and still in Edit: the refused text is neither lost nor stored, and the
        // click did not move the row.
        QCOMPARE(w.ds.text(0), QStringLiteral("1"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Деталь\" FROM \"ремонты\" WHERE \"N\" = 1")),
                 QStringLiteral("Сцепление"));
    }

    void theItemsFollowWhatIsOpen_data()
    {
        QTest::addColumn<QString>("table"); // empty: nothing open
        QTest::addColumn<QList<bool>>("enabled");
        QTest::newRow("nothing open") << QString() << QList<bool>(kItemCount, false);
        // Paste is off on the auto-number column the click chose.
        QTest::newRow("an empty table") << QStringLiteral("пусто")
                                        << QList<bool>{false, false, false, true, true, true, true, true, true,
                                                       true, true, false, false, true};
        QList<bool> rows(kItemCount, true);
        rows[2] = false;
        QTest::newRow("rows") << kRepairs << rows;
    }
    void theItemsFollowWhatIsOpen()
    {
        QFETCH(QString, table);
        QFETCH(QList<bool>, enabled);
        QGuiApplication::clipboard()->setText(QStringLiteral("вставка"));
        DataWindow w;
        if (table.isEmpty()) {
            w.window.show();
            QVERIFY(QTest::qWaitForWindowActive(&w.window));
            w.grid->setFocus(Qt::OtherFocusReason);
        } else {
            QVERIFY(w.open(table));
        }
        rightClick(w, w.grid->viewport()->rect().center());
        ui::TDBGridMenu *m = openMenu();
        QVERIFY(m);
        QCOMPARE(itemTexts(m), kItems);
        QCOMPARE(itemStates(m), enabled);
        closeMenu();
        // The same from the keyboard.
        press(Qt::Key_Menu);
        QVERIFY(openMenu());
        QCOMPARE(itemStates(openMenu()), enabled);
    }

    // Sort and filter by the current cell through the menu's items; the
    // last item brings every row back, the current one kept.
    void sortAndFilterItems()
    {
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        auto ids = [&] {
            QStringList out;
            for (w.ds.table.first(); !w.ds.table.eof(); w.ds.table.next())
                out << w.ds.text(0);
            return out.join(u',');
        };
        w.grid->setSelectedIndex(1);
        w.menu->sortUpItem()->trigger();
        QCOMPARE(ids(), QStringLiteral("3,1,2"));
        w.menu->sortDownItem()->trigger();
        QCOMPARE(ids(), QStringLiteral("2,1,3"));
        w.grid->setSelectedIndex(2); // the date; row 2 has none
        w.ds.table.first();
        w.ds.table.next();
        w.menu->excludeItem()->trigger(); // not 2001-03-05
        QCOMPARE(ids(), QStringLiteral("2,3")); // 2 has no date: kept
        w.ds.table.first();
        w.menu->filterItem()->trigger();
        QCOMPARE(ids(), QStringLiteral("2"));
        w.ds.table.first();
        w.menu->unfilterItem()->trigger();
        QCOMPARE(w.ds.text(0), QStringLiteral("2"));
        QCOMPARE(ids(), QStringLiteral("1,2,3"));
    }

    // Ctrl+F on the grid opens «Поиск» with the keyboard in the pattern;
    // «Найти далее» moves the row and keeps the window; F3 goes on; a miss
    // says so and keeps the row; Escape gives the keyboard back to the grid.
    void findWindow()
    {
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        w.grid->setSelectedIndex(1);
        QTest::keyClick(w.grid, Qt::Key_F, Qt::ControlModifier);
        QWidget *find = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((find = QApplication::activeWindow()) && find->windowTitle() == QStringLiteral("Поиск"),
                                 5000);
        auto *pattern = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(pattern);
        QCOMPARE(pattern->accessibleName(), QStringLiteral("Образец"));
        pattern->setText(QStringLiteral("РАДИ"));
        QTest::keyClick(pattern, Qt::Key_Return); // the default button
        QCOMPARE(w.ds.text(0), QStringLiteral("3"));
        QVERIFY(find->isVisible());
        QTest::keyClick(find, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget *>(w.grid), 5000);
        QVERIFY(!find->isVisible());
        w.ds.table.first();
        QTest::keyClick(w.grid, Qt::Key_F3);
        QCOMPARE(w.ds.text(0), QStringLiteral("3"));
        BoxAnswerer boxes;
        QTest::keyClick(w.grid, Qt::Key_F3); // round to the first row, which is 3 again
        QCOMPARE(w.ds.text(0), QStringLiteral("3"));
        QCOMPARE(boxes.boxes.size(), 0);
        QTest::keyClick(w.grid, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() == pattern, 5000);
        QCOMPARE(pattern->text(), QStringLiteral("РАДИ")); // kept from the last time
        pattern->setText(QStringLiteral("тормоз"));
        QTest::keyClick(pattern, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 5000);
        QCOMPARE(boxes.boxes.first().title, QStringLiteral("Avtoreestr"));
        QCOMPARE(boxes.boxes.first().icon, QMessageBox::Information);
        QCOMPARE(boxes.only(), QStringLiteral("Образец «тормоз» не найден."));
        QCOMPARE(w.ds.text(0), QStringLiteral("3"));
    }

    // In the cell editor Ctrl+F and F3 stay the editor's.
    void findKeysInTheEditorStayTheEditors()
    {
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        w.grid->setSelectedIndex(1);
        QTest::keyClick(w.grid, Qt::Key_F2);
        QLineEdit *editor = w.grid->inplaceEditor();
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_F3);
        QApplication::processEvents();
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible() || top->windowTitle() != QStringLiteral("Поиск"), "the find window opened");
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor));
    }

    void menuKeysOpenTheMenuOnTheGridOnly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Menu") << "Menu";
        QTest::newRow("Shift+F10") << "Shift+F10";
    }
    void menuKeysOpenTheMenuOnTheGridOnly()
    {
        QFETCH(QString, key);
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        // Off the first row, so that a menu placed at the top of the grid, or a jump back to row
        // 1, would be noticed.
        press(Qt::Key_Down);
        pressNamed(key);
        ui::TDBGridMenu *m = openMenu();
        QVERIFY2(m, "no context menu");
        // Beside the current cell.
        const QRect cell(w.grid->viewport()->mapToGlobal(w.grid->cellRect(0, w.grid->currentRow()).topLeft()),
                         w.grid->cellRect(0, w.grid->currentRow()).size());
        // QRect::bottom() is top + height - 1. For a cell at 100 that is 20 high it gives 119, so
        // a menu opened right below at 120 is 1 off and passes.
        QVERIFY(qAbs(m->pos().y() - cell.bottom()) <= 2);
        QCOMPARE(w.ds.text(0), QStringLiteral("2"));
        closeMenu();
        // In the cell editor the key is the editor's.
        press(Qt::Key_Right);
        press(Qt::Key_F2);
        QVERIFY(w.grid->inplaceEditor());
        pressNamed(key);
        QVERIFY(!openMenu());
        // Opening the editor alone does not start an edit, and the menu key did not change that.
        QCOMPARE(w.state(), DataSetState::Browse);
    }

    // «Вставить» needs a cell that typing would edit and text to paste;
    // «Вставить запись» a table that can be changed, as the Insert key does.
    void pasteAndNewRowFollowWhatCanBeChanged_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<bool>("newRow");
        QTest::newRow("a text cell") << kRepairs << "" << 1 << "Фара" << true << true;
        QTest::newRow("the auto-number column") << kRepairs << "" << 0 << "7" << false << true;
        QTest::newRow("an empty clipboard") << kRepairs << "" << 1 << "" << false << true;
        QTest::newRow("a view") << "вид" << "" << 1 << "Фара" << false << false;
        QTest::newRow("a read-only data link") << kRepairs << ";Mode=Read" << 1 << "Фара" << false << false;
    }
    void pasteAndNewRowFollowWhatCanBeChanged()
    {
        QFETCH(QString, table);
        QFETCH(QString, link);
        QFETCH(int, column);
        QFETCH(QString, clipboard);
        QFETCH(bool, paste);
        QFETCH(bool, newRow);
        fx->writeStandardDataLink(link);
        DataWindow w;
        QVERIFY(w.open(table));
        press(Qt::Key_Down);
        w.grid->setSelectedIndex(column);
        QGuiApplication::clipboard()->setText(clipboard);
        press(Qt::Key_Menu);
        ui::TDBGridMenu *m = openMenu();
        QVERIFY(m);
        QCOMPARE(m->pasteItem()->isEnabled(), paste);
        QCOMPARE(m->insertRowItem()->isEnabled(), newRow);
        QCOMPARE(m->pasteItem()->shortcut(), QKeySequence(QStringLiteral("Ctrl+V")));
        QCOMPARE(m->insertRowItem()->shortcut(), QKeySequence(QStringLiteral("Ins")));
        QAction *pasteItem = m->pasteItem();
        closeMenu();
        BoxAnswerer boxes;
        pasteItem->trigger();
        QCOMPARE(w.state(), paste ? DataSetState::Edit : DataSetState::Browse);
        QCOMPARE(w.editorText(), paste ? clipboard : QStringLiteral("<no editor>"));
        press(Qt::Key_Escape);
        press(Qt::Key_Escape);
        QCOMPARE(w.state(), DataSetState::Browse);
        // The new row comes before the current one, as Insert puts it.
        runItem(w, [](ui::TDBGridMenu *menu) { return menu->insertRowItem(); });
        QCOMPARE(w.state(), newRow ? DataSetState::Insert : DataSetState::Browse);
        QCOMPARE(w.grid->shownRowCount(), newRow ? 4 : 3);
        QCOMPARE(w.grid->currentRow(), 1);
        QCOMPARE(w.grid->cellText(1, 2), newRow ? QStringLiteral("Фара\nлевая") : QStringLiteral("Радиатор"));
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"ремонты\"")), QStringLiteral("3"));
    }

    // With the cell editor open the menu keys open the editor's own text
    // menu, the grid's items under a separator, enabled as in the grid's
    // menu; they act on the grid.
    void theEditorsMenuCarriesTheGridsItems_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Menu") << "Menu";
        QTest::newRow("Shift+F10") << "Shift+F10";
    }
    void theEditorsMenuCarriesTheGridsItems()
    {
        QFETCH(QString, key);
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        press(Qt::Key_Down);
        press(Qt::Key_Right);
        QGuiApplication::clipboard()->setText(QStringLiteral("Фара"));
        press(Qt::Key_F2);
        QLineEdit *editor = w.grid->inplaceEditor();
        QVERIFY(editor);
        pressNamed(key);
        auto *m = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY2(m, "no menu");
        QVERIFY(!openMenu()); // not the grid's own
        const QRect caret = editor->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        QVERIFY(qAbs(m->pos().y() - editor->mapToGlobal(caret.bottomLeft()).y()) <= 2); // under the caret
        const std::unique_ptr<QMenu> own(editor->createStandardContextMenu());
        const QList<QAction *> ownItems = own->actions(), items = m->actions();
        QVERIFY(items.size() > ownItems.size());
        for (int i = 0; i < ownItems.size(); ++i)
            QCOMPARE(items[i]->text(), ownItems[i]->text());
        QVERIFY(items[ownItems.size()]->isSeparator());
        QStringList texts;
        QList<bool> states;
        for (qsizetype i = ownItems.size() + 1; i < items.size(); ++i) {
            if (items[i]->isSeparator())
                continue;
            texts << items[i]->text();
            states << items[i]->isEnabled();
            QVERIFY2(items[i]->shortcut().isEmpty(), qPrintable(items[i]->text())); // the keys are the editor's
        }
        QCOMPARE(texts, kEditorItems);
        w.menu->updateItems();
        QCOMPARE(states, itemStates(w.menu));
        QCOMPARE(states, QList<bool>(kItemCount, true));
        // They act on the grid: the row to the clipboard, then a new row.
        QAction *copyRow = items[ownItems.size() + 2];
        QCOMPARE(copyRow->text(), QStringLiteral("Копировать строку"));
        m->close();
        copyRow->trigger();
        QCOMPARE(clipboard(), QStringLiteral("2\tФара левая\t\t17,75"));
        pressNamed(key);
        m = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(m);
        QAction *newRow = nullptr;
        for (QAction *a : m->actions())
            if (a->text() == QStringLiteral("Вставить запись"))
                newRow = a;
        QVERIFY(newRow);
        m->close();
        newRow->trigger();
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(w.grid->currentRow(), 1);
        QCOMPARE(w.grid->cellText(1, 2), QStringLiteral("Фара\nлевая"));
    }

    void copiesPutTheShownTexts()
    {
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        // Takes the action while the menu is open and triggers it after the close, as runItem()
        // does, but with no window activation in between.
        const auto copyRow = [&] {
            press(Qt::Key_Menu);
            QVERIFY(openMenu());
            QAction *a = openMenu()->copyRowItem();
            closeMenu();
            a->trigger();
        };
        press(Qt::Key_End); // the date column
        press(Qt::Key_Left);
        press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard(), QStringLiteral("05.03.2001")); // as the grid shows it
        copyRow();
        // Fields are parted by tabs and have the grid's form: the stored -1234.5 comes out as
        // -1234,5, with no grouping and no added zero.
        QCOMPARE(clipboard(), QStringLiteral("1\tСцепление\t05.03.2001\t-1234,5"));
        press(Qt::Key_Down);
        press(Qt::Key_C, Qt::ControlModifier);
        // The null replaces what was there: the row copied just before is gone from the clipboard.
        QCOMPARE(clipboard(), QString()); // a null
        press(Qt::Key_Left);
        press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard(), QStringLiteral("Фара\nлевая")); // one cell, whole
        copyRow();
        // In a row copy the line break turns into a space, so the row stays one line, and the null
        // date leaves an empty field, seen as two tabs in a row.
        QCOMPARE(clipboard(), QStringLiteral("2\tФара левая\t\t17,75")); // one line
        // An unposted change is what the grid shows.
        typeText(QStringLiteral("Фильтр"));
        press(Qt::Key_Return);
        // Return ends the typing but does not post, so the copy below has to take the pending
        // value.
        QCOMPARE(w.state(), DataSetState::Edit);
        press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard(), QStringLiteral("Фильтр"));
        // In the editor Ctrl+C copies the editor's selection.
        press(Qt::Key_F2);
        QVERIFY(w.grid->inplaceEditor());
        // Three of the six letters, so a copy of the whole cell could not pass for a copy of the
        // selection.
        w.grid->inplaceEditor()->setSelection(0, 3);
        press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard(), QStringLiteral("Фил"));
        QCOMPARE(w.state(), DataSetState::Edit);
    }

    // None of the keys the grid already has opens the menu or copies.
    void theGridsOwnKeysStayAsTheyWere_data()
    {
        QTest::addColumn<QString>("key");
        // Near misses are in the list on purpose: F10 without Shift, C without Ctrl, and
        // Ctrl+Insert, which must not copy here.
        for (const char *k : {"F2", "Return", "Escape", "Tab", "Shift+Tab", "Down", "Up", "PgDown", "PgUp", "Home",
                              "End", "Left", "Right", "Ctrl+Home", "Ctrl+End", "Insert", "Ctrl+Delete", "F10",
                              "Ctrl+Insert", "C", "Shift+C"})
            QTest::newRow(k) << QString::fromLatin1(k);
    }
    void theGridsOwnKeysStayAsTheyWere()
    {
        QFETCH(QString, key);
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        press(Qt::Key_Down);
        BoxAnswerer boxes({Qt::Key_Escape}); // Ctrl+Delete asks; keep the row
        QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
        pressNamed(key);
        QVERIFY(!openMenu());
        QCOMPARE(clipboard(), QStringLiteral("прежнее"));
        // Three is what the schema inserts: Insert stored no row and the declined Ctrl+Delete
        // removed none.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"ремонты\"")), QStringLiteral("3"));
        if (key == QLatin1String("Ctrl+Delete"))
            QCOMPARE(boxes.only(), QStringLiteral("Delete record?"));
        else
            QCOMPARE(boxes.boxes.size(), 0);
    }

    // First of the file-dialog cases: the remembered folder is still unset.
    void filesStartInTheDocumentsFolderThenInTheLastOne()
    {
        DataWindow w;
        w.window.setWindowTitle(kCaption);
        QVERIFY(w.open(kRepairs));
        // An unposted change: the file has the saved row, the change stays pending.
        press(Qt::Key_Right);
        typeText(QStringLiteral("Карбюратор"));
        press(Qt::Key_Return);
        QTemporaryDir other;
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QString start, title;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        {
            ModalAnswer<QFileDialog> answer([&](QFileDialog *d) {
                start = d->selectedFiles().value(0);
                title = d->windowTitle();
                mode = d->acceptMode();
                QVERIFY(saveAs(d, QDir(other.path()).filePath(QStringLiteral("выгрузка"))));
            });
            runItem(w, [](ui::TDBGridMenu *m) { return m->csvItem(); });
            QVERIFY(answer.seen());
        }
        QCOMPARE(start, QDir(documents.path()).filePath(kCaption + u' ' + today + QStringLiteral(".csv")));
        QCOMPARE(title, QStringLiteral("Сохранить в CSV"));
        QCOMPARE(mode, QFileDialog::AcceptSave);
        // A name typed without its suffix gets it.
        const QString written = QDir(other.path()).filePath(QStringLiteral("выгрузка.csv"));
        const QByteArray csv = readFile(written);
        QVERIFY(csv.startsWith("\xEF\xBB\xBFN;"));
        QVERIFY(csv.contains("\r\n1;Сцепление;2001-03-05;\"-1234,5\"\r\n"));
        QVERIFY(!csv.contains("Карбюратор"));
        QCOMPARE(w.state(), DataSetState::Edit);
        QCOMPARE(w.ds.text(0), QStringLiteral("1"));
        QCOMPARE(w.currentText(1), QStringLiteral("Карбюратор"));
        QCOMPARE(w.grid->selectedIndex(), 1);

        // The next file starts in the folder chosen last, named anew.
        {
            ModalAnswer<QFileDialog> answer([&](QFileDialog *d) {
                start = d->selectedFiles().value(0);
                static_cast<QDialog *>(d)->accept();
            });
            runItem(w, [](ui::TDBGridMenu *m) { return m->pdfItem(); });
            QVERIFY(answer.seen());
        }
        const QString pdf = QDir(other.path()).filePath(kCaption + u' ' + today + QStringLiteral(".pdf"));
        QCOMPARE(start, pdf);
        QVERIFY(pdfText(pdf).contains(QStringLiteral("Радиатор")));
        QVERIFY(pdfText(pdf).contains(kCaption));
        QCOMPARE(filesIn(other.path()), (QStringList{QFileInfo(pdf).fileName(), "выгрузка.csv"}));
        // The dialogs kept nothing of theirs: the program writes no settings.
        QDirIterator settings(qEnvironmentVariable("XDG_CONFIG_HOME"), {QStringLiteral("QtProject*")}, QDir::Files,
                              QDirIterator::Subdirectories);
        QVERIFY2(!settings.hasNext(), qPrintable(settings.hasNext() ? settings.next() : QString()));
    }

    void cancellingTheFileDialogWritesNothing()
    {
        DataWindow w;
        w.window.setWindowTitle(kCaption);
        QVERIFY(w.open(kRepairs));
        QString start;
        ModalAnswer<QFileDialog> answer([&](QFileDialog *d) {
            start = d->selectedFiles().value(0);
            d->reject();
        });
        runItem(w, [](ui::TDBGridMenu *m) { return m->csvItem(); });
        QVERIFY(answer.seen());
        // Without this an empty name would let the next check pass while proving nothing.
        QVERIFY(!start.isEmpty());
        QVERIFY(!QFile::exists(start));
    }

    void aReadOnlyFolderGivesTheErrorBox()
    {
        DataWindow w;
        w.window.setWindowTitle(kCaption);
        QVERIFY(w.open(kRepairs));
        press(Qt::Key_Right);
        typeText(QStringLiteral("Генератор")); // a pending change stays pending
        press(Qt::Key_Return);
        QTemporaryDir parent;
        const QString dir = readOnlyFolder(parent.path());
        const QString path = QDir(dir).filePath(QStringLiteral("отчёт.csv"));
        // Declared outside the block below, since its boxes are read after that block has ended.
        BoxAnswerer boxes;
        {
            AsSecondUser nobody;
            // euidaccess() asks for the effective user, where access() would ask for the real one.
            // If the folder could be written to after all, the test would stop here and not go on
            // to a refusal that never comes.
            QVERIFY2(euidaccess(QFile::encodeName(dir).constData(), W_OK) != 0, "the folder does not refuse");
            ModalAnswer<QFileDialog> answer([&](QFileDialog *d) {
                QVERIFY(saveAs(d, path));
            });
            runItem(w, [](ui::TDBGridMenu *m) { return m->csvItem(); });
            QVERIFY(answer.seen());
        }
        QCOMPARE(boxes.boxes.size(), 1);
        const QString text = boxes.boxes[0].text;
        // Only the start with the path and the closing full stop are fixed; the reason between
        // them is left open.
        QVERIFY2(text.startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(path)) && text.endsWith(u'.'),
                 qPrintable(text));
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(filesIn(dir), QStringList());
        QCOMPARE(w.state(), DataSetState::Edit);
        QCOMPARE(w.currentText(1), QStringLiteral("Генератор"));
    }

    // The platform's print dialog; with no printer here, its file output.
    void printGoesThroughThePrintDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("printed") << true;
        QTest::newRow("cancelled") << false;
    }
    void printGoesThroughThePrintDialog()
    {
        QFETCH(bool, accept);
        DataWindow w;
        w.window.setWindowTitle(kCaption);
        QVERIFY(w.open(kRepairs));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("печать.pdf"));
        QString proposed;
        ModalAnswer<QPrintDialog> answer([&](QPrintDialog *d) {
            auto *file = d->findChild<QLineEdit *>(QStringLiteral("filename"));
            QVERIFY(file);
            proposed = file->text();
            file->setText(path);
            if (!accept) {
                d->reject();
                return;
            }
            for (QPushButton *b : d->findChildren<QPushButton *>())
                if (b->text().remove(u'&') == QLatin1String("Print"))
                    b->click();
        });
        const QString pdfWouldStart = ui::defaultExportPath(kCaption, QStringLiteral("pdf"), QDate::currentDate());
        runItem(w, [](ui::TDBGridMenu *m) { return m->printItem(); });
        QVERIFY(answer.seen());
        QCOMPARE(proposed, pdfWouldStart); // the file «Сохранить в PDF...» would propose
        if (!accept) {
            QCOMPARE(filesIn(dir.path()), QStringList());
            return;
        }
        // The folder printed into is where the next file starts.
        QCOMPARE(QFileInfo(ui::defaultExportPath(kCaption, QStringLiteral("pdf"), QDate::currentDate())).absolutePath(),
                 QFileInfo(path).absolutePath());
        QCOMPARE(filesIn(dir.path()), QStringList{"печать.pdf"});
        const QString text = pdfText(path);
        for (const QString &s : {kCaption, QStringLiteral("Дата ремонта"), QStringLiteral("Радиатор"),
                                 QStringLiteral("29.02.2024"), QStringLiteral("Страница 1 из 1")})
            QVERIFY2(text.contains(s), qPrintable(s));
    }
};

// The slots run in the order they are declared. The file dialog test that expects the documents
// folder relies on this, so no test that saves a file may be placed before it.
QTEST_MAIN(TestGridMenu)
#include "test_gridmenu.moc"
