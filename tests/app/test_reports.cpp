// The reports window: its components and menu, the fifteen reports with
// their captions, failed opens, empty reports, and editing the two vehicle
// tables through the grid.
#include <QAbstractButton>
#include <QAccessible>
#include <QLineEdit>
#include <QMenu>

#include "appfixture.h"
#include "reports/Unit4.h"
#include "tables/Unit2.h"

namespace {

// One row of the report table below, which drives the menu, opening and editing tests. The menu
// text and the caption are kept apart because they differ for some reports: N6 has a shorter
// caption, and N15's ends in a comma. The strings are compared exactly, so the trailing blanks in
// N13 and N14 count.
struct Report {
    // Object name of the menu action, which choose() looks up. It is plain ASCII, so fromLatin1 is
    // enough, while the other strings need fromUtf8.
    const char *item;
    const char *menuText;
    // Name the dataset must hold after the choice, without brackets even when it contains a blank.
    const char *opens;
    // True for the two vehicle tables, the only reports whose dataset is expected to accept
    // changes.
    bool table;
    const char *caption;
};

// In menu order: the vehicle submenu first, then the thirteen queries.
const Report kReports[] = {
    {"N16", "Сведения о грузовом транспорте", "грузовой транспорт", true,
     "Сведения об автопарке предприятия: грузовой транспорт"},
    {"N17", "Сведения о пассажирском транспорте", "пассажирский транспорт", true,
     "Сведения об автопарке предприятия: пассажирский транспорт"},
    {"N3", "Перечень и общее число водителей по предприятию", "Запрос2", false,
     "Перечень и общее число водителей по предприятию"},
    {"N4", "Распределение водителей по автомобилям", "Запрос3", false, "Распределение водителей по автомобилям"},
    {"N5", "Данные о распределении пассажирского автотранспорта по маршрутам", "Запрос4", false,
     "Данные о распределении пассажирского автотранспорта по маршрутам"},
    {"N6", "Сведения о пробеге автотранспорта определенной категории", "Запрос5", false,
     "Сведения о пробеге автотранспорта"},
    {"N7", "Данные о числе ремонтов и их стоимости для автотранспорта определенной категории", "Запрос6", false,
     "Данные о числе ремонтов и их стоимости для автотранспорта определенной категории"},
    {"N8", "Данные о подчиненности персонала", "Запрос7", false, "Данные о подчиненности персонала"},
    {"N9", "Сведения о гаражном хозяйстве", "Запрос8", false, "Сведения о гаражном хозяйстве"},
    {"N10", "Данные о распределении автотранспорта на предприятии", "Запрос9", false,
     "Данные о распределении автотранспорта на предприятии"},
    {"N11", "Сведения о грузоперевозках", "Запрос10", false, "Сведения о грузоперевозках"},
    {"N12", "Данные о ремонтах", "Запрос11", false, "Данные о ремонтах"},
    {"N13", "Сведения о полученной и списанной автотехники ", "Запрос12", false,
     "Сведения о полученной и списанной автотехники "},
    {"N14", "Состав подчиненных", "Запрос13", false, "Состав подчиненных "},
    {"N15", "Данные о работах", "Запрос14", false, "Данные о работах,"},
};

// Looks a row up by its action name and returns a reference into the static table, so the result
// stays valid for the whole run.
const Report &report(const char *item)
{
    for (const Report &r : kReports)
        if (qstrcmp(r.item, item) == 0)
            return r;
    // qFatal ends the program, so no return value is needed after it. A mistyped name in a test
    // stops the run here.
    qFatal("no report %s", item);
}

// Fires the action directly, without opening the menu. findChild searches all levels, so the
// actions of the vehicle submenu are found as well. A failed check here returns only from this
// helper: it marks the test as failed, but the caller carries on.
void choose(const char *item)
{
    QAction *a = Form4->findChild<QAction *>(QString::fromLatin1(item));
    QVERIFY2(a, item);
    a->trigger();
}

const ui::TDBNavigator::Button kBrowseButtons[] = {ui::TDBNavigator::nbFirst, ui::TDBNavigator::nbPrior,
                                                   ui::TDBNavigator::nbNext, ui::TDBNavigator::nbLast};

// How many of the four navigator buttons are enabled; -1 when one is missing.
int enabledButtons()
{
    int n = 0;
    for (auto b : kBrowseButtons) {
        QAbstractButton *w = Form4->DBNavigator1->button(b);
        if (!w)
            return -1;
        // The bool adds 0 or 1. Since a missing button gives -1 instead, a test that expects 0
        // proves that the buttons exist and are disabled.
        n += w->isEnabled();
    }
    return n;
}

// Keys go where a user's would: to the focused control of the window.
QWidget *keyTarget()
{
    QWidget *f = QApplication::focusWidget();
    // The grid is the fallback when nothing has the focus or when it lies in another window, such
    // as the tables window.
    return f && Form4->isAncestorOf(f) ? f : Form4->DBGrid1;
}

// Typed characters as a keyboard gives them: the key code of the upper-case
// letter with the character as the event's text.
void typeIntoGrid(const QString &text)
{
    for (QChar c : text) {
        // Qt's codes for letters are their upper-case Unicode values, Cyrillic included: 'р'
        // (U+0440) is sent as code U+0420 with the text "р". Digits and the hyphen have no upper
        // case and pass unchanged.
        const Qt::Key code = c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key(c.toUpper().unicode());
        // The target is looked up again for each character, because a key may move the focus, for
        // example into a cell editor, and the rest of the text must follow it. The text is given
        // explicitly since the key code alone has lost the letter's case.
        QTest::sendKeyEvent(QTest::Click, keyTarget(), code, QString(c), Qt::NoModifier);
    }
}

void press(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QTest::keyClick(keyTarget(), k, m);
}

// Column `col` of every row, from the first; leaves the last row current.
QStringList columnTexts(db::TADOTable *t, int col)
{
    QStringList out;
    // The cursor may be on any row when this is called. On an empty dataset eof() holds at once
    // and the list comes back empty. Only the rows already read are walked, which is why the tests
    // can use this to show that a report has not been reread.
    t->first();
    while (!t->eof()) {
        out << t->field(col)->asString();
        t->next();
    }
    return out;
}

// Show() can return before the window system has made the window active, and Qt reports a focus
// widget only in an active window. The wait is therefore needed before keys are sent or the focus
// is checked.
void showActive()
{
    Form4->Show();
    QVERIFY(QTest::qWaitForWindowActive(Form4));
}

} // namespace

// Each test builds its own AppFixture, which gives it a fresh set of forms and a database, and
// then reaches the windows through the globals Form2 and Form4. Tests that expect a message box,
// or expect none, create a BoxAnswerer before the step that could raise one and read its list
// afterwards. The usual order is fixture, answerer, showActive(), choose(), then checks on
// dataset, grid and database.
class TestReports : public QObject {
    Q_OBJECT
private slots:
    void initialState();
    void menuInCatalogueOrder();
    void chooseReport_data();
    void chooseReport();
    void failedOpenKeepsTheCaption_data();
    void failedOpenKeepsTheCaption();
    void missingNameIsGivenAsTheDatasetHasIt_data();
    void missingNameIsGivenAsTheDatasetHasIt();
    void reportWithNoRows_data();
    void reportWithNoRows();
    void choosingAgainRereadsFromTheFirstRow();
    void editInTableReport_data();
    void editInTableReport();
    void unsavedEditSurvivesHidingAndIsDroppedAtExit();
    void rowPostedInTablesWindowShowsAfterChoosingAgain();
    void aRowChangedMeanwhileIsNotOverwritten();
};

void TestReports::initialState()
{
    AppFixture app;
    QCOMPARE(Form4->caption(), QStringLiteral("Запросы..."));
    QCOMPARE(Form4->clientSize(), QSize(792, 542));
    QVERIFY(!Form4->sizeable());
    QVERIFY(Form4->centred());
    QVERIFY(!(Form4->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(Form4->DBGrid1->geometry(), QRect(0, 0, 792, 400));
    // The navigator covers rows 400 to 424. QRect::bottom() is inclusive, so a widget ending level
    // with it has bottom 424 and passes the "below 425" check.
    QCOMPARE(Form4->DBNavigator1->geometry(), QRect(232, 400, 284, 25));
    QCOMPARE(Form4->DBNavigator1->visibleButtonsText(), QStringLiteral("nbFirst,nbPrior,nbNext,nbLast"));
    QVERIFY(Form4->DBNavigator1->flat());
    // Nothing below the navigator.
    for (QWidget *w : Form4->centralWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        QVERIFY2(w->geometry().bottom() < 425, qPrintable(w->objectName()));
    QCOMPARE(enabledButtons(), 0);
    // button() gives null for a button the navigator does not show, so none of the editing buttons
    // may exist, not even hidden or disabled.
    for (auto b : {ui::TDBNavigator::nbInsert, ui::TDBNavigator::nbDelete, ui::TDBNavigator::nbEdit,
                   ui::TDBNavigator::nbPost, ui::TDBNavigator::nbCancel, ui::TDBNavigator::nbRefresh})
        QVERIFY(!Form4->DBNavigator1->button(b));
    // The casts give both pointers one type, which the braced list needs. A screen reader
    // announces the accessible name, so neither control may leave it empty.
    for (QWidget *w : {static_cast<QWidget *>(Form4->DBGrid1), static_cast<QWidget *>(Form4->DBNavigator1)}) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a && !a->text(QAccessible::Name).isEmpty());
    }

    // The window's own named dataset, closed until a report is chosen.
    db::TADOConnection *c = Form4->ADOConnection1;
    QVERIFY(c != Form2->ADOConnection1);
    QCOMPARE(c->connectionString(), QStringLiteral("FILE NAME=") + db::defaultDataLinkPath());
    QVERIFY(!c->connected());
    db::TADOTable *t = Form4->ADOTable1;
    QCOMPARE(t->connection(), c);
    // The other settings show in what they do: the data-link file, not the
    // stored provider, names the engine (chooseReport); the connection stays
    // open (failedOpenKeepsTheCaption); the rows are those there were when
    // the report was read (rowPostedInTablesWindowShowsAfterChoosingAgain);
    // a row is not locked while it is changed (aRowChangedMeanwhileIsNotOverwritten).
    QVERIFY(!t->active());
    QVERIFY(t->tableName().isEmpty());
    QCOMPARE(Form4->DataSource1->dataSet(), t);
    // The editing tests type straight into a cell and never call edit() on this dataset, so they
    // rely on the source to start the edit.
    QVERIFY(Form4->DataSource1->autoEdit());
    QCOMPARE(Form4->DBGrid1->dataSource(), Form4->DataSource1);
    QCOMPARE(Form4->DBNavigator1->dataSource(), Form4->DataSource1);
}

void TestReports::menuInCatalogueOrder()
{
    AppFixture app;
    const QList<QAction *> bar = Form4->MainMenu1->actions();
    QCOMPARE(bar.size(), 1);
    QCOMPARE(bar[0]->text(), QStringLiteral("Открыть запрос..."));
    QMenu *n1 = bar[0]->menu();
    QCOMPARE(n1->objectName(), QStringLiteral("N1"));
    const QList<QAction *> items = n1->actions();
    // Thirteen queries plus the entry that opens the vehicle submenu.
    QCOMPARE(items.size(), 14);
    QMenu *n2 = items[0]->menu();
    QVERIFY(n2);
    QCOMPARE(n2->objectName(), QStringLiteral("N2"));
    QCOMPARE(items[0]->text(), QStringLiteral("Данные об автопарке предприятия"));

    QList<QAction *> inOrder = n2->actions();
    QCOMPARE(inOrder.size(), 2);
    // mid(1) drops the submenu's own entry, so the two vehicle reports followed by the thirteen
    // queries line up with kReports. The size check after it keeps the loop's indexing in range.
    inOrder += items.mid(1);
    QCOMPARE(inOrder.size(), 15);
    for (int i = 0; i < 15; ++i) {
        const Report &r = kReports[i];
        QCOMPARE(inOrder[i]->objectName(), QString::fromLatin1(r.item));
        QCOMPARE(inOrder[i]->text(), QString::fromUtf8(r.menuText));
        QVERIFY(inOrder[i]->shortcut().isEmpty());
        QVERIFY(!inOrder[i]->menu());
    }
    // Qt reads an ampersand in an action's text as a mnemonic mark. The search covers every action
    // owned by the window, not just the fifteen reports.
    for (QAction *a : Form4->findChildren<QAction *>())
        QVERIFY2(!a->text().contains(QLatin1Char('&')), qPrintable(a->text()));
}

void TestReports::chooseReport_data()
{
    // Only the index is passed, and the row is tagged with the action name, so one report can be
    // run alone as chooseReport:N6.
    QTest::addColumn<int>("index");
    for (int i = 0; i < 15; ++i)
        QTest::addRow("%s", kReports[i].item) << i;
}

// Runs once for each report: opens it, compares the window and the dataset with the table row,
// then types one character to see whether an edit starts.
void TestReports::chooseReport()
{
    QFETCH(int, index);
    const Report &r = kReports[index];
    AppFixture app;
    BoxAnswerer boxes;
    showActive();
    choose(r.item);
    QCOMPARE(boxes.boxes.size(), 0);
    db::TADOTable *t = Form4->ADOTable1;
    QCOMPARE(t->tableName(), QString::fromUtf8(r.opens));
    QCOMPARE(Form4->caption(), QString::fromUtf8(r.caption));
    QVERIFY(t->active());
    QVERIFY(t->bof());
    QVERIFY2(!t->isEmpty(), "the demo data fills every report");
    QVERIFY(Form4->ADOConnection1->connected());
    QVERIFY2(!Form2->ADOConnection1->connected(), "the tables window's connection is its own");
    // The grid must show one column for each field of whatever was opened, titled with the field's
    // own name. Columns left over from another report would break this.
    QCOMPARE(Form4->DBGrid1->columnCount(), t->fieldCount());
    for (int c = 0; c < t->fieldCount(); ++c)
        QCOMPARE(Form4->DBGrid1->columnTitle(c), t->field(c)->fieldName());
    QCOMPARE(t->canModify(), r.table);

    // Typing into a cell edits only an updatable report, and Escape undoes it.
    QCOMPARE(QApplication::focusWidget(), Form4->DBGrid1);
    // In the vehicle tables column 0 is the key "N машины" and column 1 the make, so the typing
    // does not touch the key.
    Form4->DBGrid1->setSelectedIndex(1);
    typeIntoGrid(QStringLiteral("7"));
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(t->state(), r.table ? db::DataSetState::Edit : db::DataSetState::Browse);
    // Two presses allow for one that only leaves the cell and another that cancels the row. In a
    // query report no edit has begun, so both are spare, and a spare Escape must neither change
    // the state nor close the window.
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    QCOMPARE(t->state(), db::DataSetState::Browse);
    QCOMPARE(Form4->caption(), QString::fromUtf8(r.caption));
    QVERIFY(Form4->isVisible());
}

void TestReports::failedOpenKeepsTheCaption_data()
{
    QTest::addColumn<QString>("before");   // report chosen first, or empty
    QTest::addColumn<bool>("dataLink");
    QTest::addColumn<QString>("fault");    // SQL that breaks the database, or empty
    QTest::addColumn<QString>("message");  // part of the box's text
    // "@link" stands for the data-link file's path, known only inside the fixture.
    QTest::newRow("no data link, first choice") << QString() << false << QString() << QStringLiteral("@link");
    QTest::newRow("missing query, first choice")
        << QString() << true << QStringLiteral("DROP VIEW \"Запрос7\";") << QStringLiteral("Запрос7");
    // Here the connection is already open and N3's rows are on show when the view disappears, so
    // the failed choice also has to clear the old report from the grid.
    QTest::newRow("missing query after another report")
        << QStringLiteral("N3") << true << QStringLiteral("DROP VIEW \"Запрос7\";") << QStringLiteral("Запрос7");
    // SQLite accepts a view over a table that does not exist and fails only when the view is read.
    // The name is therefore found but the query cannot run, and the message names the table inside
    // it, not Запрос7.
    QTest::newRow("query that cannot run after a table report")
        << QStringLiteral("N16") << true
        << QStringLiteral("DROP VIEW \"Запрос7\"; CREATE VIEW \"Запрос7\" AS SELECT * FROM \"нет такой\";")
        << QStringLiteral("нет такой");
}

void TestReports::failedOpenKeepsTheCaption()
{
    QFETCH(QString, before);
    QFETCH(bool, dataLink);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    AppFixture app(true, dataLink);
    // The path can be asked for only now that the fixture exists, so the placeholder from the data
    // row is replaced here.
    if (message == QLatin1String("@link"))
        message = db::defaultDataLinkPath();
    BoxAnswerer boxes;
    showActive();
    QString caption = QStringLiteral("Запросы...");
    if (!before.isEmpty()) {
        choose(before.toLatin1().constData());
        caption = QString::fromUtf8(report(before.toLatin1().constData()).caption);
        QCOMPARE(Form4->caption(), caption);
    }
    // The damage is done after the first report has opened, so that report still comes from a
    // whole database.
    if (!fault.isEmpty())
        app.sql(fault);

    // N8 opens Запрос7, the view that the fault rows drop or replace.
    choose("N8");
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Avtoreestr"));
    QVERIFY2(boxes.boxes[0].text.contains(message), qPrintable(boxes.boxes[0].text));
    // The caption may change only after a successful open, while the table name changes before it.
    // In the row that starts with N16 the caption still speaks of freight transport although the
    // dataset already holds "Запрос7".
    QCOMPARE(Form4->caption(), caption);
    QVERIFY(!Form4->ADOTable1->active());
    QCOMPARE(Form4->ADOTable1->tableName(), QStringLiteral("Запрос7"));
    QCOMPARE(Form4->ADOConnection1->connected(), dataLink); // a connection once made stays open
    QCOMPARE(Form4->DBGrid1->columnCount(), 0);
    QCOMPARE(Form4->DBGrid1->shownRowCount(), 0);
    QCOMPARE(enabledButtons(), 0);
    QVERIFY(Form4->isVisible());

    // Once the fault is gone, any choice tries again.
    if (!dataLink)
        app.writeStandardDataLink();
    // N4 reads Запрос3, which the faults leave alone, so it must open although Запрос7 is still
    // broken. The box count staying at 1 shows that no second message came up.
    choose("N4");
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(Form4->caption(), QString::fromUtf8(report("N4").caption));
    QVERIFY(Form4->ADOTable1->active());
}

void TestReports::missingNameIsGivenAsTheDatasetHasIt_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("drop");
    QTest::addColumn<QString>("name");
    // Qt Test converts a plain literal streamed into a QString column from UTF-8, so these rows
    // need no QStringLiteral.
    QTest::newRow("stored query") << "N6" << "DROP VIEW \"Запрос5\";" << "Запрос5";
    // SQLite deletes a table's rows as part of dropping it, which foreign keys from other tables
    // could refuse. Switching them off first lets the drop go through.
    QTest::newRow("table with a blank in its name")
        << "N16" << "PRAGMA foreign_keys=OFF; DROP TABLE \"грузовой транспорт\";" << "грузовой транспорт";
}

// The same message in both windows: the name as the dataset holds it,
// though a name with a blank reaches the engine in brackets.
void TestReports::missingNameIsGivenAsTheDatasetHasIt()
{
    QFETCH(QString, item);
    QFETCH(QString, drop);
    QFETCH(QString, name);
    AppFixture app;
    BoxAnswerer boxes;
    app.sql(drop);
    showActive();
    choose(item.toLatin1().constData());
    // The whole text is compared, so brackets left around "грузовой транспорт" would fail the
    // test.
    QCOMPARE(boxes.only(), QStringLiteral("The database has no table or query named '%1'").arg(name));
    QCOMPARE(Form4->ADOTable1->tableName(), name);
}

void TestReports::reportWithNoRows_data()
{
    QTest::addColumn<QString>("item");
    // A table and a stored query are both tried, since an empty result must still supply its
    // fields in either case.
    QTest::newRow("table report") << QStringLiteral("N16");
    QTest::newRow("query report") << QStringLiteral("N3");
}

void TestReports::reportWithNoRows()
{
    QFETCH(QString, item);
    AppFixture app(false); // the tables are empty
    BoxAnswerer boxes;
    showActive();
    choose(item.toLatin1().constData());
    QCOMPARE(boxes.boxes.size(), 0);
    db::TADOTable *t = Form4->ADOTable1;
    QVERIFY(t->active());
    QVERIFY(t->isEmpty());
    // With no row to stand on, the dataset is at its beginning and its end at once. That is why
    // all four navigator buttons are expected to be disabled below.
    QVERIFY(t->bof() && t->eof());
    QCOMPARE(Form4->caption(), QString::fromUtf8(report(item.toLatin1().constData()).caption));
    // The columns come from the fields, not from the rows, so an empty report still shows its
    // headings.
    QVERIFY(Form4->DBGrid1->columnCount() > 0);
    QCOMPARE(Form4->DBGrid1->shownRowCount(), 0);
    QCOMPARE(enabledButtons(), 0);
}

void TestReports::choosingAgainRereadsFromTheFirstRow()
{
    AppFixture app;
    showActive();
    choose("N16");
    db::TADOTable *t = Form4->ADOTable1;
    const QString firstKey = t->field(0)->asString();
    QCOMPARE(enabledButtons(), 2); // at the first row: Next and Last
    QAbstractButton *lastButton = Form4->DBNavigator1->button(ui::TDBNavigator::nbLast);
    QVERIFY(lastButton);
    QTest::mouseClick(lastButton, Qt::LeftButton);
    QVERIFY(t->eof());
    QCOMPARE(enabledButtons(), 2); // at the last row: First and Prior

    // Another program changes the first row; reading again shows it.
    app.sql(QStringLiteral("UPDATE \"грузовой транспорт\" SET \"Марка машины\" = 'ЗИЛ-130' WHERE \"N машины\" = %1;")
                .arg(firstKey));
    // Choosing the report that is already open must read it again. Skipping the work because the
    // name is unchanged would leave the old make and the last row on show.
    choose("N16");
    QVERIFY(t->bof());
    QCOMPARE(t->field(0)->asString(), firstKey);
    QCOMPARE(t->field(1)->asString(), QStringLiteral("ЗИЛ-130"));
    QCOMPARE(Form4->DBGrid1->currentRow(), 0);
    // The arguments are column, then row: column 1 is the make, the same value just read through
    // field(1).
    QCOMPARE(Form4->DBGrid1->cellText(1, 0), QStringLiteral("ЗИЛ-130"));
}

void TestReports::editInTableReport_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saved");
    QTest::newRow("freight make saved") << QStringLiteral("N16") << QStringLiteral("грузовой транспорт")
                                        << QStringLiteral("Урал-4320") << true;
    QTest::newRow("passenger make saved") << QStringLiteral("N17") << QStringLiteral("пассажирский транспорт")
                                          << QStringLiteral("ЛиАЗ-5292") << true;
    // A single blank is typed as the make. The grid takes it, and the refusal comes from the
    // database when the row is saved.
    QTest::newRow("blank make refused") << QStringLiteral("N16") << QStringLiteral("грузовой транспорт")
                                        << QStringLiteral(" ") << false;
}

void TestReports::editInTableReport()
{
    QFETCH(QString, item);
    QFETCH(QString, table);
    QFETCH(QString, typed);
    QFETCH(bool, saved);
    AppFixture app;
    BoxAnswerer boxes;
    showActive();
    choose(item.toLatin1().constData());
    db::TADOTable *t = Form4->ADOTable1;
    const QString key = t->field(0)->asString();
    const QString before = t->field(1)->asString();
    // The stored value is read through the fixture, so it shows what the database holds and not
    // what the window's dataset has pending.
    const QString stored = QStringLiteral("SELECT \"Марка машины\" FROM \"%1\" WHERE \"N машины\" = %2").arg(table, key);

    Form4->DBGrid1->setFocus();
    Form4->DBGrid1->setSelectedIndex(1);
    typeIntoGrid(typed);
    QCOMPARE(t->state(), db::DataSetState::Edit);
    QCOMPARE(app.scalar(stored), before); // nothing saved while the row is current
    // Moving to another row is what saves the edit; there is no Post button on this window.
    press(Qt::Key_Down);

    if (saved) {
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(t->state(), db::DataSetState::Browse);
        QCOMPARE(app.scalar(stored), typed);
        QCOMPARE(Form4->DBGrid1->currentRow(), 1);
    } else {
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(!boxes.boxes[0].text.isEmpty(), "the database's own message");
        QCOMPARE(t->state(), db::DataSetState::Edit);
        // A refused save must leave the user on the same row, still editing and with the typed
        // text kept, so that it can be corrected or cancelled.
        QCOMPARE(t->field(0)->asString(), key); // still on the refused row
        QCOMPARE(t->field(1)->asString(), typed);
        QCOMPARE(app.scalar(stored), before);
        press(Qt::Key_Escape);
        press(Qt::Key_Escape);
        QCOMPARE(t->state(), db::DataSetState::Browse);
        QCOMPARE(t->field(1)->asString(), before);
    }
}

void TestReports::unsavedEditSurvivesHidingAndIsDroppedAtExit()
{
    auto app = std::make_unique<AppFixture>();
    showActive();
    choose("N17");
    db::TADOTable *t = Form4->ADOTable1;
    const QString key = t->field(0)->asString();
    const QString stored =
        QStringLiteral("SELECT \"Марка машины\" FROM \"пассажирский транспорт\" WHERE \"N машины\" = %1").arg(key);
    const QString before = app->scalar(stored);
    Form4->DBGrid1->setFocus();
    Form4->DBGrid1->setSelectedIndex(1);
    typeIntoGrid(QStringLiteral("Не сохранять"));
    QCOMPARE(t->state(), db::DataSetState::Edit);

    // Closing this window only hides it. The edit must be neither saved nor cancelled, so the same
    // row is still in Edit when the window comes back.
    Form4->Close();
    QVERIFY(!Form4->isVisible());
    showActive();
    QCOMPARE(t->state(), db::DataSetState::Edit);
    QCOMPARE(t->field(0)->asString(), key);
    QCOMPARE(app->scalar(stored), before);

    // The forms go while the fixture still lives, so the database can be read once more. Form4 and
    // t must not be used after this call.
    ui::Application->destroyForms();
    QCOMPARE(app->scalar(stored), before);
}

void TestReports::rowPostedInTablesWindowShowsAfterChoosingAgain()
{
    AppFixture app;
    BoxAnswerer boxes;
    showActive();
    choose("N16");
    const QStringList before = columnTexts(Form4->ADOTable1, 6);

    // A row saved through the tables window's own connection.
    Form2->Show();
    // Action names are unique only within a window: this N4 belongs to the tables window and opens
    // the freight table, whereas N4 in the reports window is a query.
    Form2->findChild<QAction *>(QStringLiteral("N4"))->trigger();
    db::TADOTable *t2 = Form2->ADOTable1;
    t2->append();
    t2->field(1)->setAsString(QStringLiteral("МАЗ-5337"));
    t2->field(6)->setAsString(QStringLiteral("А001АА77"));
    t2->post();
    QCOMPARE(boxes.boxes.size(), 0);

    // Neither the other window's save nor hiding and showing this one rereads the report; only a
    // new choice does.
    QCOMPARE(columnTexts(Form4->ADOTable1, 6), before);
    Form4->Close();
    showActive();
    QCOMPARE(columnTexts(Form4->ADOTable1, 6), before);
    choose("N16");
    const QStringList after = columnTexts(Form4->ADOTable1, 6);
    QCOMPARE(after.size(), before.size() + 1);
    QVERIFY(after.contains(QStringLiteral("А001АА77")));
}

// Rows are not locked while they are changed: the tables window saves a
// row the reports window is changing, and when the reports window saves it
// after, the database refuses that, keeping the first change.
void TestReports::aRowChangedMeanwhileIsNotOverwritten()
{
    AppFixture app;
    BoxAnswerer boxes;
    showActive();
    choose("N16");
    db::TADOTable *t = Form4->ADOTable1;
    const QString key = t->field(0)->asString();
    Form4->DBGrid1->setFocus();
    Form4->DBGrid1->setSelectedIndex(1);
    typeIntoGrid(QStringLiteral("Урал"));
    QCOMPARE(t->state(), db::DataSetState::Edit);

    Form2->Show();
    Form2->findChild<QAction *>(QStringLiteral("N4"))->trigger();
    db::TADOTable *t2 = Form2->ADOTable1;
    // Both windows must stand on the same row, otherwise the two changes would not collide and the
    // test would prove nothing.
    QCOMPARE(t2->field(0)->asString(), key);
    t2->edit();
    t2->field(1)->setAsString(QStringLiteral("МАЗ-500"));
    t2->post();
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.only()));

    showActive();
    Form4->DBGrid1->setFocus();
    // Leaving the row tries to save "Урал" over a row that no longer matches what was read, so the
    // save is refused and the edit stays open.
    press(Qt::Key_Down);
    QCOMPARE(boxes.only(), QStringLiteral("The row was changed by another user after it was read; your change was not "
                                          "saved. Refresh to see the other change, then edit again."));
    QCOMPARE(t->state(), db::DataSetState::Edit);
    QCOMPARE(app.scalar(QStringLiteral("SELECT \"Марка машины\" FROM \"грузовой транспорт\" WHERE \"N машины\" = %1")
                            .arg(key)),
             QStringLiteral("МАЗ-500"));
}

// The class with Q_OBJECT is declared in this .cpp, so its moc output has to be included after it.
AV_APP_TEST_MAIN(TestReports)
#include "test_reports.moc"
