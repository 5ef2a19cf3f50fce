// The tables window: choosing a table, its caption and "+", failed opens,
// and "+" opening the dialog of the open table.
#include "appfixture.h"
#include "modal.h"
#include "reports/Unit4.h"
#include "tables/Unit2.h"
#include "tables/addboss.h"
#include "tables/addbox.h"
#include "tables/addbrigads.h"
#include "tables/adddrivers.h"
#include "tables/addgruztrans.h"
#include "tables/addkatgpers.h"
#include "tables/addmasters.h"
#include "tables/addpasstrnsp.h"
#include "tables/addpersonal.h"
#include "tables/addremonts.h"

namespace {

// One menu command and what the window must show once it has run. The item is an action's object
// name, read as Latin-1; the other three fields hold Cyrillic and are read as UTF-8.
struct Command {
    const char *item;
    const char *menuText;
    const char *table;
    const char *caption;
};

// The row order is part of the tests: menuInOrder compares row i with the i-th menu entry, and the
// "+" test derives the dialog's number from i. The loops count to a literal 10, so a row added
// here needs them changed as well.
const Command kCommands[] = {
    {"N2", "Бригады", "бригады", "Информация о бригадах"},
    {"N3", "Водители", "водители", "Информация о водителях"},
    {"N4", "Грузовой транспорт", "грузовой транспорт", "Информация о грузовом транспорте"},
    {"N5", "Категории персонала", "категории персонала", "Информация о категориях персонала"},
    {"N6", "Мастера", "мастера", "Информация о мастерах"},
    {"N7", "Начальники участков", "начальники участков", "Информация о начальниках участков"},
    {"N8", "Обслуживающий персонал", "обслуживающий персонал", "Информация об обслуживающем персонаже"},
    {"N9", "Гаражное хозяйство", "объекты гаражного хозяйства", "Информация об объектах гаражного хозяйства"},
    {"N10", "Пассажирский транспорт", "пассажирский транспорт", "Информация о пассажирском транспорте"},
    {"N11", "Ремонты", "ремонты", "Информация о ремонтах транспорта"},
};

// Finds an action of the tables window by object name, at whatever depth it lies. An unknown name
// gives null, which the callers trigger without a check.
QAction *item(const QString &name)
{
    return Form2->findChild<QAction *>(name);
}

} // namespace

// Each test builds its own AppFixture before it touches Form2 or Form4, and none relies on a table
// opened by another. The _data slots only fill in rows.
class TestTables : public QObject {
    Q_OBJECT
private slots:
    void initialState();
    void menuInOrder();
    void navigatorHasTheFocusAtFirstActivation();
    void chooseTable_data();
    void chooseTable();
    void plusOpensTheDialogOfTheOpenTable_data();
    void plusOpensTheDialogOfTheOpenTable();
    void failedFirstOpenKeepsCaptionAndPlus();
    void missingTableKeepsTheEarlierCaption_data();
    void missingTableKeepsTheEarlierCaption();
    void choosingAgainRereadsAndDropsPending();
    void choosingAnotherDropsPendingInsert();
    void shutDownDropsPendingRow();
    void bothWindowsAndAnotherProgramShareTheDatabase();
    void aRowInsertedStaysWhereItWasPut();
    void aChosenWidthStaysWhenTheTableIsChosenAgain();
};

// The state before a table is chosen. The controls are stacked without gaps: the grid ends at 400,
// the navigator takes 400 to 425, and "+" begins at 425, centred by (792 - 88) / 2 = 352.
void TestTables::initialState()
{
    AppFixture app;
    QCOMPARE(Form2->caption(), QStringLiteral("Таблицы..."));
    QVERIFY(!Form2->Button1->isEnabled());
    QVERIFY(!Form2->ADOTable1->active());
    QVERIFY(Form2->ADOTable1->tableName().isEmpty());
    QCOMPARE(Form2->clientSize(), QSize(792, 542));
    QCOMPARE(Form2->DBGrid1->geometry(), QRect(0, 0, 792, 400));
    QCOMPARE(Form2->DBNavigator1->geometry(), QRect(0, 400, 792, 25));
    QCOMPARE(Form2->Button1->geometry(), QRect(352, 425, 88, 25));
    QCOMPARE(Form2->Button1->text(), QStringLiteral("+"));
    QCOMPARE(Form2->Button1->font().pixelSize(), 21);
    QVERIFY(Form2->Button1->font().bold());
    QCOMPARE(Form2->DataSource1->dataSet(), Form2->ADOTable1);
    QVERIFY(Form2->DataSource1->autoEdit());
    QCOMPARE(Form2->ADOTable1->connection(), Form2->ADOConnection1);
    // The connection's settings show in what they do: see
    // bothWindowsAndAnotherProgramShareTheDatabase.
}

// The sizes are compared before the indexing: a failed QCOMPARE leaves the function, which keeps
// bar[0] and items[i] within range.
void TestTables::menuInOrder()
{
    AppFixture app;
    const QList<QAction *> bar = Form2->MainMenu1->actions();
    QCOMPARE(bar.size(), 1);
    QCOMPARE(bar[0]->text(), QStringLiteral("Открыть таблицу..."));
    QCOMPARE(bar[0]->menu()->objectName(), QStringLiteral("N1"));
    const QList<QAction *> items = bar[0]->menu()->actions();
    QCOMPARE(items.size(), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(items[i]->objectName(), QString::fromLatin1(kCommands[i].item));
        QCOMPARE(items[i]->text(), QString::fromUtf8(kCommands[i].menuText));
        QVERIFY(items[i]->shortcut().isEmpty());
    }
}

void TestTables::navigatorHasTheFocusAtFirstActivation()
{
    AppFixture app;
    Form2->Show();
    QVERIFY(QTest::qWaitForWindowActive(Form2));
    QCOMPARE(Form2->focusWidget(), static_cast<QWidget *>(Form2->DBNavigator1));
    QCOMPARE(Form2->DBNavigator1->focusedButton(), ui::TDBNavigator::nbFirst);
    // Tab order: grid, navigator, "+" (a grid with no table lets Tab go).
    Form2->DBGrid1->setFocus();
    QTest::keyClick(Form2->DBGrid1, Qt::Key_Tab);
    QCOMPARE(Form2->focusWidget(), static_cast<QWidget *>(Form2->DBNavigator1));
}

void TestTables::chooseTable_data()
{
    // Only the index travels as data; the row is named after the action, so a failure names the
    // command, such as chooseTable(N4).
    QTest::addColumn<int>("index");
    for (int i = 0; i < 10; ++i)
        QTest::addRow("%s", kCommands[i].item) << i;
}

void TestTables::chooseTable()
{
    QFETCH(int, index);
    const Command &c = kCommands[index];
    AppFixture app;
    BoxAnswerer boxes;
    Form2->Show();
    item(QString::fromLatin1(c.item))->trigger();
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(Form2->ADOTable1->tableName(), QString::fromUtf8(c.table));
    QCOMPARE(Form2->caption(), QString::fromUtf8(c.caption));
    QVERIFY(Form2->Button1->isEnabled());
    QVERIFY(Form2->ADOTable1->active());
    QVERIFY(Form2->ADOTable1->fieldCount() >= 2);
    QVERIFY(Form2->ADOTable1->bof());
}

// The dialog column is the number in the dialog's object name: row 0 (N2) gives 5 and Form5, row 9
// (N11) gives 14 and Form14.
void TestTables::plusOpensTheDialogOfTheOpenTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("dialog");
    for (int i = 0; i < 10; ++i)
        QTest::addRow("%s", kCommands[i].item) << i << i + 5;
}

void TestTables::plusOpensTheDialogOfTheOpenTable()
{
    QFETCH(int, index);
    QFETCH(int, dialog);
    AppFixture app;
    Form2->Show();
    item(QString::fromLatin1(kCommands[index].item))->trigger();
    QVERIFY(QTest::qWaitForWindowActive(Form2)); // where the user presses "+"
    // The list counts from 0 and the form names from 1, so Form5 is expected at position 4. This
    // needs the forms listed in the order of their numbers.
    ui::TForm *expected = ui::Application->forms().at(dialog - 1);
    QString shown;
    // The second function runs while the dialog is up: it gathers the name of each form showing
    // modally, then closes the expected one. Names are appended, so a second modal form would give
    // something like Form5Form6 and fail the comparison.
    const QString problem = modal::run(expected, [] { Form2->Button1->click(); }, [&] {
        for (ui::TForm *f : ui::Application->forms())
            if (f->showingModal())
                shown += f->objectName();
        expected->Close();
    });
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(shown, QStringLiteral("Form%1").arg(dialog));
    QVERIFY(!expected->isVisible());
    QVERIFY2(QTest::qWaitFor([] { return QApplication::activeWindow() == Form2; }),
             "the tables window is not active again after the dialog");
}

// The first open fails, so caption and "+" must stay as they were at the start. The table name
// does change: it stays on the chosen table although the dataset is closed.
void TestTables::failedFirstOpenKeepsCaptionAndPlus()
{
    AppFixture app(true, false); // no data-link file
    BoxAnswerer boxes;
    Form2->Show();
    item(QStringLiteral("N3"))->trigger();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Avtoreestr"));
    QVERIFY2(boxes.boxes[0].text.contains(db::defaultDataLinkPath()), qPrintable(boxes.boxes[0].text));
    QCOMPARE(Form2->caption(), QStringLiteral("Таблицы..."));
    QVERIFY(!Form2->Button1->isEnabled());
    QVERIFY(!Form2->ADOTable1->active());
    QCOMPARE(Form2->ADOTable1->tableName(), QStringLiteral("водители"));
    QVERIFY(Form2->isVisible());
}

void TestTables::missingTableKeepsTheEarlierCaption_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("table");
    QTest::newRow("one word") << "N3" << "водители";
    // The name reaches the engine in brackets; the message names it as the
    // dataset does, without them.
    QTest::newRow("with a blank") << "N7" << "начальники участков";
}

// Opens N2 first so that there is an earlier caption to keep, then drops the other table from
// outside. Caption and "+" still belong to N2 afterwards, while the closed dataset carries the
// missing table's name.
void TestTables::missingTableKeepsTheEarlierCaption()
{
    // This local hides the function of the same name, hence ::item in the calls below.
    QFETCH(QString, item);
    QFETCH(QString, table);
    AppFixture app;
    BoxAnswerer boxes;
    Form2->Show();
    ::item(QStringLiteral("N2"))->trigger();
    // With foreign keys on, SQLite deletes a table's rows before dropping it and can refuse when
    // other rows refer to them; switching them off lets the DROP go through.
    app.sql(QStringLiteral("PRAGMA foreign_keys=OFF; DROP TABLE \"%1\";").arg(table));
    ::item(item)->trigger();
    QCOMPARE(boxes.only(), QStringLiteral("The database has no table or query named '%1'").arg(table));
    QCOMPARE(Form2->caption(), QStringLiteral("Информация о бригадах"));
    QVERIFY(Form2->Button1->isEnabled());
    QVERIFY(!Form2->ADOTable1->active());
    QCOMPARE(Form2->ADOTable1->tableName(), table);
}

// A pending edit on the third row must be thrown away, not posted, when the same table is chosen
// again.
void TestTables::choosingAgainRereadsAndDropsPending()
{
    AppFixture app;
    Form2->Show();
    item(QStringLiteral("N2"))->trigger();
    db::TADOTable *t = Form2->ADOTable1;
    const QString firstName = t->field(1)->asString();
    t->moveBy(2);
    t->edit();
    t->field(1)->setAsString(QStringLiteral("Изменено"));
    item(QStringLiteral("N2"))->trigger();
    QCOMPARE(t->state(), db::DataSetState::Browse);
    QVERIFY(t->bof());
    QCOMPARE(t->field(1)->asString(), firstName);
    // The field compared above is the first row's, which was never edited, so a change posted to
    // the third row would show only here.
    QCOMPARE(app.scalar(QStringLiteral("SELECT count(*) FROM \"бригады\" WHERE \"Название бригады\" = 'Изменено'")),
             QStringLiteral("0"));
}

// The insert is still unposted when another table is opened; the first table's row count, taken
// before, must not have grown.
void TestTables::choosingAnotherDropsPendingInsert()
{
    AppFixture app;
    Form2->Show();
    item(QStringLiteral("N3"))->trigger();
    const QString before = app.scalar(QStringLiteral("SELECT count(*) FROM \"водители\""));
    Form2->ADOTable1->append();
    Form2->ADOTable1->field(1)->setAsString(QStringLiteral("Новый водитель"));
    item(QStringLiteral("N2"))->trigger();
    QCOMPARE(Form2->ADOTable1->state(), db::DataSetState::Browse);
    QCOMPARE(app.scalar(QStringLiteral("SELECT count(*) FROM \"водители\"")), before);
}

// Closing down with an unposted row must not save it. The forms are gone after destroyForms, so
// the last count is asked of the fixture, which lives to the end of the function.
void TestTables::shutDownDropsPendingRow()
{
    auto app = std::make_unique<AppFixture>();
    Form2->Show();
    item(QStringLiteral("N3"))->trigger();
    const QString before = app->scalar(QStringLiteral("SELECT count(*) FROM \"водители\""));
    Form2->ADOTable1->append();
    Form2->ADOTable1->field(1)->setAsString(QStringLiteral("Не сохранять"));
    ui::Application->destroyForms();
    QCOMPARE(app->scalar(QStringLiteral("SELECT count(*) FROM \"водители\"")), before);
}

// The connections share the database (no exclusive mode): the tables window
// and the reports window hold the same table open at once, another program
// writes to it meanwhile, and each saves its own change. No login prompt or
// other window comes up on the way.
void TestTables::bothWindowsAndAnotherProgramShareTheDatabase()
{
    AppFixture app;
    BoxAnswerer boxes;
    Form2->Show();
    Form4->Show();
    item(QStringLiteral("N4"))->trigger();
    Form4->findChild<QAction *>(QStringLiteral("N16"))->trigger();
    QVERIFY(Form2->ADOTable1->active());
    QVERIFY(Form4->ADOTable1->active());
    QVERIFY(Form2->ADOConnection1->connected() && Form4->ADOConnection1->connected());
    // Written while both datasets are open, so an exclusive lock held by either window would make
    // it fail. The tables window then edits its first row and the reports window its second.
    app.sql(QStringLiteral("UPDATE \"грузовой транспорт\" SET \"Пробег, км\" = 777 WHERE rowid = 3"));

    db::TADOTable *tables = Form2->ADOTable1, *reports = Form4->ADOTable1;
    // The key is read before the edit and later put unquoted into the query on "N машины", so it
    // has to be a number.
    const QString first = tables->field(0)->asString();
    tables->edit();
    tables->field(1)->setAsString(QStringLiteral("КамАЗ-5320"));
    tables->post();
    reports->next();
    const QString second = reports->field(0)->asString();
    reports->edit();
    reports->field(1)->setAsString(QStringLiteral("ГАЗ-53"));
    reports->post();
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.only()));
    const QString make = QStringLiteral("SELECT \"Марка машины\" FROM \"грузовой транспорт\" WHERE \"N машины\" = %1");
    QCOMPARE(app.scalar(make.arg(first)), QStringLiteral("КамАЗ-5320"));
    QCOMPARE(app.scalar(make.arg(second)), QStringLiteral("ГАЗ-53"));
    QCOMPARE(app.scalar(QStringLiteral("SELECT \"Пробег, км\" FROM \"грузовой транспорт\" WHERE rowid = 3")),
             QStringLiteral("777"));
    QWidgetList shown;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shown << w;
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown.contains(Form2) && shown.contains(Form4));
}

// Insert on the third staff category, a name typed, Down: the new row
// stays above the third, which is current, and Down goes on from there.
void TestTables::aRowInsertedStaysWhereItWasPut()
{
    AppFixture app;
    Form2->Show();
    QVERIFY(QTest::qWaitForWindowActive(Form2));
    item(QStringLiteral("N5"))->trigger();
    ui::TDBGrid *g = Form2->DBGrid1;
    // The open leaves the cursor on the first row, so two Downs put it on the third. Insert then
    // opens a row above that one, and Right steps to column 1, the name.
    g->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Insert);
    QTest::keyClick(g, Qt::Key_Right);
    for (const QChar ch : QStringLiteral("Диспетчер")) {
        // Into whatever has the keyboard: the first letter opens the cell editor.
        QKeyEvent down(QEvent::KeyPress, int(ch.toUpper().unicode()), Qt::NoModifier, QString(ch));
        QApplication::sendEvent(QApplication::focusWidget(), &down);
    }
    // Down posts the new row and moves to the one after it. It goes to the focus widget because
    // the cell editor, not the grid, may have the keyboard now.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(Form2->ADOTable1->state(), db::DataSetState::Browse);
    QCOMPARE(app.scalar(QStringLiteral("SELECT count(*) FROM \"категории персонала\" WHERE \"Должность\" = 'Диспетчер'")),
             QStringLiteral("1"));
    QCOMPARE(Form2->ADOTable1->field(1)->asString(), QStringLiteral("Автоэлектрик"));
    // The arguments are column, then row, both from 0: the new row is at 2 and the old third row
    // has moved to 3.
    QCOMPARE(g->cellText(1, 2), QStringLiteral("Диспетчер"));
    QCOMPARE(g->cellText(1, 3), QStringLiteral("Автоэлектрик"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(Form2->ADOTable1->field(1)->asString(), QStringLiteral("Сварщик"));
    // Chosen again, the table is read afresh: the new row is last.
    item(QStringLiteral("N5"))->trigger();
    Form2->ADOTable1->last();
    QCOMPARE(Form2->ADOTable1->field(1)->asString(), QStringLiteral("Диспетчер"));
}

// A width dragged in the grid stays when another table is chosen and then
// this one again.
void TestTables::aChosenWidthStaysWhenTheTableIsChosenAgain()
{
    AppFixture app;
    Form2->Show();
    QVERIFY(QTest::qWaitForWindowActive(Form2));
    item(QStringLiteral("N3"))->trigger();
    ui::TDBGrid *g = Form2->DBGrid1;
    const int width = g->columnWidth(1);
    // Just past the right edge of column 1's title, at half its height: the place where a drag
    // resizes the column. The events go to the viewport, whose coordinates titleRect uses.
    const QPoint border(g->titleRect(1).right() + 1, g->titleRect(1).center().y());
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, border);
    QTest::mouseMove(g->viewport(), border + QPoint(60, 0));
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, border + QPoint(60, 0));
    QCOMPARE(g->columnWidth(1), width + 60);
    item(QStringLiteral("N2"))->trigger();
    // Here column 1 has another width, so the last comparison proves that the dragged width came
    // back and was not merely left in place.
    QVERIFY(g->columnWidth(1) != width + 60);
    item(QStringLiteral("N3"))->trigger();
    QCOMPARE(g->columnWidth(1), width + 60);
}

AV_APP_TEST_MAIN(TestTables)
#include "test_tables.moc"
