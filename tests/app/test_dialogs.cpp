// The ten record entry dialogs: their layouts, their boxes and button, and
// Add writing into the tables window's dataset, on the demo database.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <functional>
#include <vector>

#include "appfixture.h"
#include "modal.h"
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

// Drives the ten entry dialogs as a user would and compares the outcome with what the database
// then holds. One table of expected values, kDialogs, feeds the tests; the helpers find a dialog,
// box or button by number and run steps inside the dialog's modal loop. A typical test builds an
// AppFixture, chooses a table in Form2, opens the dialog with "+", types, presses Add, and reads
// the rows back by SQL. The table must be chosen before the dialog opens, because Add writes into
// the dataset of Form2. Anything that depends on the dialog being open has to be noted inside the
// loop and compared after it.
struct RowInfo {
    const char *caption;
    int labelLeft, labelTop, labelWidth;
    int boxLeft, boxTop;
};

// The k-th entry of rows describes the box Edit<k>, and the k-th entry of columns names the table
// column at field index k. The two lists must keep the same length and order, since the tests
// address both with one k.
struct DialogInfo {
    // Serves as lookup key and as position: dialog() takes the window at index form - 1, so form 5
    // is the fifth window created.
    int form;
    // The object name of the QAction in Form2, which openTable() looks up and triggers.
    const char *item; // the tables window's menu item
    const char *table;
    int clientHeight;
    int buttonLeft, buttonTop;
    std::vector<RowInfo> rows;
    // Kept apart from the captions because the two can differ: the box "Пробег" fills the column
    // "Пробег, км". Field 0, the row's own number, has no box and is left out.
    std::vector<const char *> columns; // the demo database's names for columns 1..n
};

// The box size of 121 by 21, the label height of 13 and the button size of 75 by 25 are the same
// in each dialog, so layout() holds them and the rows here give just what varies.
const DialogInfo kDialogs[] = {
    {5, "N2", "бригады", 150, 272, 56,
     {{"Название бригады", 40, 24, 96, 144, 16},
      {"Фамилия бригадира", 32, 64, 105, 144, 56},
      {"Номер мастера", 48, 104, 80, 144, 96}},
     {"Название бригады", "Фамилия бригадира", "N мастера"}},
    {6, "N3", "водители", 78, 232, 24, {{"ФИО водителя", 16, 32, 77, 104, 24}}, {"ФИО водителя"}},
    {7, "N4", "грузовой транспорт", 234, 280, 104,
     {{"Марка машины", 72, 16, 78, 152, 8},
      {"N водителя", 88, 48, 58, 152, 40},
      {"Пробег", 112, 80, 37, 152, 72},
      {"Дата поступления", 56, 112, 93, 152, 104},
      {"Дата списания", 72, 144, 77, 152, 136},
      {"Государственный номер", 24, 176, 125, 152, 168},
      {"Заводской номер", 56, 208, 90, 152, 200}},
     {"Марка машины", "N водителя", "Пробег, км", "Дата поступления", "Дата списания", "Государственный номер",
      "Заводской номер"}},
    {8, "N5", "категории персонала", 49, 256, 16, {{"Должность", 64, 24, 58, 128, 16}}, {"Должность"}},
    {9, "N6", "мастера", 83, 264, 32,
     {{"ФИО мастера", 56, 24, 73, 136, 16}, {"N начальника", 64, 56, 70, 136, 48}},
     {"ФИО мастера", "N начальника"}},
    {10, "N7", "начальники участков", 55, 288, 16,
     {{"ФИО начальника участка", 16, 24, 131, 152, 16}},
     {"ФИО начальника участка"}},
    {11, "N8", "обслуживающий персонал", 108, 280, 40,
     {{"ФИО работника", 64, 16, 83, 152, 8}, {"Категория", 96, 48, 53, 152, 40}, {"Бригада", 104, 80, 42, 152, 72}},
     {"ФИО работника", "N категории", "N бригады"}},
    {12, "N9", "объекты гаражного хозяйства", 57, 256, 16,
     {{"Название гаража", 32, 24, 90, 128, 16}},
     {"Название гаража"}},
    {13, "N10", "пассажирский транспорт", 247, 296, 112,
     {{"Марка машины", 88, 24, 78, 168, 16},
      {"N водителя", 104, 56, 58, 168, 48},
      {"N маршрута", 104, 88, 61, 168, 80},
      {"Число пассажиров", 64, 120, 97, 168, 112},
      {"Пробег", 128, 152, 37, 168, 144},
      {"Государственный номер", 40, 184, 125, 168, 176},
      {"Заводской номер", 72, 216, 90, 168, 208}},
     {"Марка машины", "N водителя", "N маршрута", "Число пассажиров", "Пробег, км", "Государственный номер",
      "Заводской номер"}},
    {14, "N11", "ремонты", 200, 296, 88,
     {{"N машины", 104, 16, 53, 160, 8},
      {"N бригады", 104, 48, 54, 160, 40},
      {"N сооружения", 80, 80, 72, 160, 72},
      {"Отремонтированная деталь", 16, 112, 142, 160, 104},
      {"Дата ремонта", 80, 144, 72, 160, 136},
      {"Цена ремонта", 80, 176, 72, 160, 168}},
     {"N машины", "N бригады", "N сооружения", "Отремонтированная деталь", "Дата ремонта", "Цена ремонта, руб."}},
};

// The reference points into kDialogs, which lives as long as the program, so callers may keep it.
const DialogInfo &info(int form)
{
    for (const DialogInfo &d : kDialogs)
        if (d.form == form)
            return d;
    // Ends the test program, so a wrong number in a test's data cannot go on with the wrong
    // dialog, and no return value is needed after it.
    qFatal("no dialog %d", form);
}

// Valid while an AppFixture is alive, because the fixture creates the windows and destroys them at
// its end. It relies on the windows being created in the order of their numbers.
ui::TForm *dialog(int form) { return ui::Application->forms().at(form - 1); }
// Boxes are numbered from 1. The result is null if the dialog has no such box, which layout()
// checks before it uses one.
QLineEdit *box(ui::TForm *d, int k) { return d->findChild<QLineEdit *>(QStringLiteral("Edit%1").arg(k)); }
QLabel *label(ui::TForm *d, int k) { return d->findChild<QLabel *>(QStringLiteral("Label%1").arg(k)); }
QPushButton *addButton(ui::TForm *d) { return d->findChild<QPushButton *>(QStringLiteral("Button1")); }
// Asked anew on each call, since every fixture builds its own set of windows and a kept pointer
// would outlive them.
db::TADOTable *table() { return Form2->ADOTable1; }

// A dialog's layout as designed, before the dialog adapts it to the font.
template <class Layout> std::unique_ptr<QMainWindow> designedAs()
{
    // A plain main window gets the bare layout, so none of the dialog class's own code has run on
    // it. The caller owns the window and, through it, the widgets that findChild() returns.
    auto w = std::make_unique<QMainWindow>();
    Layout().setupUi(w.get());
    return w;
}

std::unique_ptr<QMainWindow> designed(int form)
{
    // The layout is a compile-time type, so the number has to be mapped by hand. A further dialog
    // needs a case here as well as its entry in kDialogs.
    switch (form) {
    case 5: return designedAs<Ui::TForm5>();
    case 6: return designedAs<Ui::TForm6>();
    case 7: return designedAs<Ui::TForm7>();
    case 8: return designedAs<Ui::TForm8>();
    case 9: return designedAs<Ui::TForm9>();
    case 10: return designedAs<Ui::TForm10>();
    case 11: return designedAs<Ui::TForm11>();
    case 12: return designedAs<Ui::TForm12>();
    case 13: return designedAs<Ui::TForm13>();
    case 14: return designedAs<Ui::TForm14>();
    }
    // Reached for a number without a case; layout() uses the result without a null check.
    return nullptr;
}

// Double quotes mark an SQL identifier, needed because the table and column names contain blanks
// and commas. The name is inserted as it stands, so it must not contain a double quote itself.
QString quoted(const char *name) { return u'"' + QString::fromUtf8(name) + u'"'; }

// Chooses the dialog's table in the tables window.
void openTable(const DialogInfo &d)
{
    // Choosing goes through the menu action rather than a direct call, so the link from menu item
    // to table is tested too.
    Form2->Show();
    Form2->findChild<QAction *>(QString::fromLatin1(d.item))->trigger();
}

QString rowCount(const AppFixture &app, const DialogInfo &d)
{
    // Counts posted rows. A row still pending in the dataset is not included, which is how the
    // failure tests tell a kept pending row from a written one.
    return app.scalar(QStringLiteral("SELECT count(*) FROM ") + quoted(d.table));
}

// The rows added after `afterRowid`, as the engine holds them: each row's
// columns 1..n quoted (texts in apostrophes, numbers bare), rows split by ';'.
QString rowsAfter(const AppFixture &app, const DialogInfo &d, const QString &afterRowid)
{
    // quote() turns each value into its SQL text, and NULL into the word NULL. Without it a single
    // NULL would make the whole || chain NULL and the row would vanish from the result. For a
    // brigade the pieces join to 'Бригада Тест','Петров',3.
    QStringList cols;
    for (const char *c : d.columns)
        cols << QStringLiteral("quote(%1)").arg(quoted(c));
    // The inner ORDER BY puts the rows in the order they were added before they are joined.
    // group_concat over no rows gives NULL, which coalesce turns into an empty text, so "nothing
    // added" compares equal to an empty QString.
    return app.scalar(QStringLiteral("SELECT coalesce(group_concat(r, ';'), '') FROM (SELECT %1 AS r FROM %2 "
                                     "WHERE rowid > %3 ORDER BY rowid)")
                          .arg(cols.join(QStringLiteral(" || ',' || ")), quoted(d.table), afterRowid));
}

QString lastRowid(const AppFixture &app, const DialogInfo &d)
{
    // Taken before an add as the mark for rowsAfter(). An empty table gives 0, so the first row
    // added still counts as new.
    return app.scalar(QStringLiteral("SELECT coalesce(max(rowid), 0) FROM ") + quoted(d.table));
}

// Shows the open table's dialog with "+" and runs `inside` in its modal
// loop; whatever modal window is still open afterwards is closed. When the
// dialog closes, the tables window has the keyboard again.
void inDialog(ui::TForm *d, const std::function<void()> &inside)
{
    // The user is back in the tables window to press "+". (The offscreen
    // platform does not pass the activation on when a window hides.)
    Form2->windowHandle()->requestActivate();
    // A failed check here returns from inDialog() alone and the calling test carries on. That is
    // why callers start their results at values such as -1 or false, which their later comparisons
    // reject.
    QVERIFY(QTest::qWaitFor([] { return QApplication::activeWindow() == Form2; }));
    // The click returns when the dialog has closed. Meanwhile a timer in modal::run() calls inside
    // once d is the active window, then closes what is still open by giving it mrCancel. A modal
    // result read after this call therefore says nothing about what Add did.
    const QString problem = modal::run(d, [] { Form2->Button1->click(); }, inside);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(!d->isVisible());
    QVERIFY2(QTest::qWaitFor([] { return QApplication::activeWindow() == Form2; }),
             "the tables window is not active again after the dialog");
}

// Types `text` key by key; a letter outside ASCII comes as a key event that
// carries only its text, as a keyboard layout sends it.
void typeText(QWidget *w, const QString &text)
{
    // In "Гараж №99" the blank and the two digits go as ordinary key clicks, the letters and the
    // sign № as events with text. The keys are sent straight to w, so the focus stays where it
    // was.
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(w, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void typeInto(ui::TForm *d, const QStringList &texts)
{
    // Types at the cursor without clearing first, so it suits boxes that are still empty. The list
    // may be shorter than the dialog but not longer, as box() would then give null.
    for (int k = 1; k <= texts.size(); ++k)
        typeText(box(d, k), texts[k - 1]);
}

// Replaces a box's text as a user would: select everything, type over it.
void retype(QLineEdit *b, const QString &text)
{
    b->setFocus(Qt::TabFocusReason);
    // The first typed key replaces the selection. With an empty text nothing is typed and the old
    // text would stay, merely selected.
    QTest::keyClick(b, Qt::Key_A, Qt::ControlModifier);
    typeText(b, text);
}

void pressAdd(ui::TForm *d)
{
    // Runs the whole add, including any error box it shows, before it returns, so the state can be
    // read on the next line.
    QTest::mouseClick(addButton(d), Qt::LeftButton);
}

bool stillOpen(ui::TForm *d)
{
    // Has to be called inside the modal loop: once inDialog() returns, the dialog is hidden
    // whatever Add did. The modal result is checked too, because a form told to close stays
    // visible until its loop gets to run again.
    return d->isVisible() && d->showingModal() && d->modalResult() == ui::mrNone;
}

QStringList textsOf(ui::TForm *d, int n)
{
    // Works on a hidden dialog as well, since the boxes live until the fixture destroys the
    // windows.
    QStringList out;
    for (int k = 1; k <= n; ++k)
        out << box(d, k)->text();
    return out;
}

// The pending row's columns 1..n: the text of each, "<null>" for one not
// assigned, "<none>" past the table's last column.
QStringList pendingRow(int n)
{
    QStringList out;
    for (int k = 1; k <= n; ++k) {
        if (k >= table()->fieldCount())
            out << QStringLiteral("<none>");
        else if (table()->field(k)->isNull())
            out << QStringLiteral("<null>");
        else
            out << table()->field(k)->asString();
    }
    return out;
}

rtl::FormatSettings dayMonthYear()
{
    // Fixes the formats so the tests do not depend on the machine's regional settings. With them
    // "05.03.2004" is 5 March, and the comma is the decimal sign.
    rtl::FormatSettings fs = rtl::FormatSettings::neutral();
    fs.shortDateFormat = QStringLiteral("dd.mm.yyyy");
    fs.dateSeparator = u'.';
    fs.longTimeFormat = QStringLiteral("h:nn:ss");
    fs.timeSeparator = u':';
    fs.decimalSeparator = u',';
    return fs;
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot named with _data first to
// supply the rows of its test. Each test builds its own AppFixture, so no rows or texts carry over
// from one to the next.
class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void layout_data();
    void layout();
    void boxesAreNamedAfterTheirLabels();
    void tabOrderIsBoxesThenButton_data();
    void tabOrderIsBoxesThenButton();

    void addWritesEveryColumn_data();
    void addWritesEveryColumn();
    void failedAddKeepsDialogAndPendingRow_data();
    void failedAddKeepsDialogAndPendingRow();
    void closedDatasetAfterAFailedOpen();
    void refusedGridRowStopsAddAndStays();
    void nextAddAfterAFailedOne_data();
    void nextAddAfterAFailedOne();
    void reopeningKeepsTextsAndAddsTheSameRowAgain();
    void closeBoxWritesNothing();

    void focusOnFirstAndLaterShowings();
    void boxSelectsAllUnlessLeftClicked_data();
    void boxSelectsAllUnlessLeftClicked();
    void onlyAFocusedAddTakesEnter();
    void longTextIsKeptWhole();

private:
    // The format settings found at the start, put back after the last test.
    rtl::FormatSettings saved_;
};

void TestDialogs::initTestCase()
{
    // Saved before the change, as the settings are shared by the whole program and not held by a
    // fixture.
    saved_ = rtl::formatSettings();
    rtl::setFormatSettings(dayMonthYear());
}

void TestDialogs::cleanupTestCase()
{
    rtl::setFormatSettings(saved_);
}

// ------------------------------------------------------------------ layout

void TestDialogs::layout_data()
{
    // One run per dialog, named TForm5 to TForm14, so a failure names the dialog at once.
    QTest::addColumn<int>("form");
    for (const DialogInfo &d : kDialogs)
        QTest::addRow("TForm%d", d.form) << d.form;
}

void TestDialogs::layout()
{
    QFETCH(int, form);
    const DialogInfo &s = info(form);
    AppFixture app;
    ui::TForm *d = dialog(form);
    QCOMPARE(d->caption(), QStringLiteral("Добавить..."));
    QCOMPARE(d->clientSize(), QSize(387, s.clientHeight));
    QVERIFY(!d->menuWidget());

    // Holds the layout before the dialog adapts its labels, so a wrong design and a wrong
    // adaptation fail at different checks.
    const std::unique_ptr<QMainWindow> plan = designed(form);
    const int n = int(s.rows.size());
    // The exact counts catch a stray or missing control, which the loop over the expected rows
    // alone would not notice.
    QCOMPARE(d->findChildren<QLineEdit *>().size(), n);
    QCOMPARE(d->findChildren<QLabel *>().size(), n);
    QCOMPARE(d->findChildren<QPushButton *>().size(), 1);
    for (int k = 1; k <= n; ++k) {
        const RowInfo &r = s.rows[size_t(k - 1)];
        const QString caption = QString::fromUtf8(r.caption);
        QLineEdit *b = box(d, k);
        QVERIFY(b);
        QCOMPARE(b->geometry(), QRect(r.boxLeft, r.boxTop, 121, 21));
        QVERIFY(b->text().isEmpty());

        const QRect designedLabel(r.labelLeft, r.labelTop, r.labelWidth, 13);
        QCOMPARE(plan->findChild<QLabel *>(QStringLiteral("Label%1").arg(k))->geometry(), designedLabel);
        QLabel *l = label(d, k);
        QVERIFY(l);
        QCOMPARE(l->text(), caption);
        QCOMPARE(l->buddy(), b);
        // In the font in use the caption ends where it was designed to end,
        // left of its box, and starts at its designed place if it fits.
        QCOMPARE(l->y(), r.labelTop);
        QCOMPARE(l->height(), 13);
        // QRect::right() is the last column inside the rectangle, hence the + 1. The first brigade
        // label starts at 40 and is 96 wide, so it must end at 136, 8 pixels before its box at
        // 144, whatever the font.
        QCOMPARE(l->x() + l->width(), designedLabel.right() + 1);
        const int needed = l->fontMetrics().horizontalAdvance(caption);
        // A caption that is too wide grows to the left until it reaches the window's edge. "ФИО
        // начальника участка" is designed at 16 with width 131, ending at 147: if it needs 140 it
        // must start at 7 or less; if it needs 160 it starts at 0 and a width of 147 is accepted.
        if (needed <= r.labelWidth)
            QCOMPARE(l->x(), r.labelLeft);
        else
            QVERIFY2(l->width() >= needed || l->x() == 0, qPrintable(caption));
    }
    QPushButton *add = addButton(d);
    QCOMPARE(add->text(), QStringLiteral("add"));
    QCOMPARE(add->geometry(), QRect(s.buttonLeft, s.buttonTop, 75, 25));
    // With either property on, Enter in a box could press the button. onlyAFocusedAddTakesEnter()
    // checks the same rule with real keys.
    QVERIFY(!add->autoDefault());
    QVERIFY(!add->isDefault());
}

void TestDialogs::boxesAreNamedAfterTheirLabels()
{
    AppFixture app;
    for (const DialogInfo &s : kDialogs) {
        ui::TForm *d = dialog(s.form);
        for (int k = 1; k <= int(s.rows.size()); ++k) {
            const QString caption = QString::fromUtf8(s.rows[size_t(k - 1)].caption);
            QCOMPARE(box(d, k)->accessibleName(), caption);
            // Asks the accessibility interface as well as the property, since the interface is
            // what a screen reader gets.
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(box(d, k));
            QVERIFY(iface);
            QCOMPARE(iface->text(QAccessible::Name), caption);
        }
        QCOMPARE(addButton(d)->accessibleName(), QStringLiteral("add"));
    }
}

void TestDialogs::tabOrderIsBoxesThenButton_data()
{
    layout_data();
}

void TestDialogs::tabOrderIsBoxesThenButton()
{
    QFETCH(int, form);
    const DialogInfo &s = info(form);
    AppFixture app;
    openTable(s);
    ui::TForm *d = dialog(form);
    QStringList seen;
    inDialog(d, [&] {
        QWidget *w = QApplication::focusWidget();
        // Makes one pass more than there are boxes, so the button is visited too, and the widget
        // reached after it is noted below. For three boxes this gives Edit1, Edit2, Edit3, Button1
        // and then Edit1 again, which proves that the order wraps round. If the focus is lost, the
        // list ends early and the comparison fails.
        for (size_t i = 0; i <= s.rows.size() && w; ++i) {
            seen << w->objectName();
            QTest::keyClick(w, Qt::Key_Tab);
            w = QApplication::focusWidget();
        }
        if (w)
            seen << w->objectName();
    });
    QStringList expected;
    for (size_t k = 1; k <= s.rows.size(); ++k)
        expected << QStringLiteral("Edit%1").arg(k);
    expected << QStringLiteral("Button1") << QStringLiteral("Edit1");
    QCOMPARE(seen, expected);
}

// -------------------------------------------------------------------- add

void TestDialogs::addWritesEveryColumn_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("stored");

    QTest::newRow("brigade") << 5 << QStringList{"Бригада Тест", "Петров", "3"} << "'Бригада Тест','Петров',3";
    QTest::newRow("driver") << 6 << QStringList{"Водитель Новый"} << "'Водитель Новый'";
    // Covers the accepted spellings: leading blanks before a number, a date with single digits and
    // a two-digit year ("1.2.10" is stored as 2010-02-01), and hexadecimal with 0x, where 1F is 1
    // * 16 + 15 = 31.
    QTest::newRow("freight vehicle")
        << 7 << QStringList{"Тестовый грузовик", "3", "  1200", "05.03.2004", "1.2.10", "Т001ТТ99", "0x1F"}
        << "'Тестовый грузовик',3,1200,'2004-03-05','2010-02-01','Т001ТТ99',31";
    QTest::newRow("staff category") << 8 << QStringList{"Контролёр ОТК"} << "'Контролёр ОТК'";
    // A bare x also introduces hexadecimal, so "x2" is 2, whereas "x" with no digit after it is
    // refused in the failure tests.
    QTest::newRow("master") << 9 << QStringList{"Мастер Новый", "x2"} << "'Мастер Новый',2";
    // Texts are stored as typed: neither the outer blanks nor the double one inside are trimmed.
    QTest::newRow("section chief") << 10 << QStringList{" Начальник  Новый "} << "' Начальник  Новый '";
    // A plus sign and leading zeros are accepted, and "005" is decimal 5.
    QTest::newRow("service staff") << 11 << QStringList{"Сидоров Пётр", "+2", "005"} << "'Сидоров Пётр',2,5";
    QTest::newRow("garage") << 12 << QStringList{"Гараж №99"} << "'Гараж №99'";
    // "$1F" is another spelling of 31, and 2147483647 is the largest signed 32-bit integer.
    QTest::newRow("passenger vehicle")
        << 13 << QStringList{"Тестовый автобус", "4", "12", "$1F", "007", "Т002ТТ99", "2147483647"}
        << "'Тестовый автобус',4,12,31,7,'Т002ТТ99',2147483647";
    // Blanks around the parts of a date are ignored, although the same blanks in a text column
    // would be kept.
    QTest::newRow("repair") << 14 << QStringList{"1", "2", "3", "Стартер", " 5 . 3 . 2004 ", "1500"}
                            << "1,2,3,'Стартер','2004-03-05',1500";
}

void TestDialogs::addWritesEveryColumn()
{
    QFETCH(int, form);
    QFETCH(QStringList, texts);
    QFETCH(QString, stored);
    const DialogInfo &s = info(form);
    AppFixture app;
    BoxAnswerer boxes;
    openTable(s);
    const QString before = lastRowid(app, s);
    ui::TForm *d = dialog(form);
    int result = -1;
    inDialog(d, [&] {
        typeInto(d, texts);
        pressAdd(d);
        // Read while the loop still runs, because the clean-up in modal::run() would give a dialog
        // left open the same mrCancel.
        result = d->modalResult();
    });
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.only()));
    QCOMPARE(result, int(ui::mrCancel));
    QCOMPARE(rowsAfter(app, s, before), stored);
    // The tables window shows the new row as its current row.
    QCOMPARE(table()->state(), db::DataSetState::Browse);
    // Field 0 is the row's number and equals SQLite's rowid here, so this shows that the dataset
    // stands on the row just added.
    QCOMPARE(table()->field(0)->asString(), lastRowid(app, s));
    // A successful add leaves the texts in the boxes.
    QCOMPARE(textsOf(d, texts.size()), texts);
}

// Add assigns the boxes to the columns in order and stops at the first failure, so the pending
// column shows exactly how far it got. In the later rows all boxes are assigned and it is the
// database that refuses the finished row.
void TestDialogs::failedAddKeepsDialogAndPendingRow_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("prepare"); // SQL run on the file first
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("message"); // as the error box shows it
    QTest::addColumn<QStringList>("pending");
    QTest::addColumn<QString>("said"); // to a screen reader beside it: the box, the message in Russian

    const QString null = QStringLiteral("<null>");
    const QString none = QStringLiteral("<none>");
    // The table has the fields 0 to 2, so the third box finds no field at index 3. Foreign keys
    // are switched off because SQLite otherwise checks the rows that refer to a table when it is
    // dropped.
    const QString fewerBrigadeColumns = QStringLiteral(
        "PRAGMA foreign_keys=OFF; DROP TABLE \"бригады\"; CREATE TABLE \"бригады\" (\"N бригады\" INTEGER PRIMARY "
        "KEY, \"Название бригады\" VARCHAR(40), \"Фамилия бригадира\" VARCHAR(30));");

    QTest::newRow("empty integer box")
        << 5 << QString() << QStringList{"Бригада Тест", "Петров", ""} << "'' is not a valid integer value."
        << QStringList{"Бригада Тест", "Петров", null}
        << QStringLiteral("Ошибка. Поле «Номер мастера»: Значение «» не является целым числом");
    // A trailing blank is refused although leading ones are accepted. The third box holds a valid
    // 1 but stays "<null>", as Add has stopped before it.
    QTest::newRow("integer with a trailing blank")
        << 11 << QString() << QStringList{"Сидоров Пётр", "42 ", "1"} << "'42 ' is not a valid integer value."
        << QStringList{"Сидоров Пётр", null, null}
        << QStringLiteral("Ошибка. Поле «Категория»: Значение «42 » не является целым числом");
    QTest::newRow("31 February")
        << 14 << QString() << QStringList{"1", "2", "3", "Стартер", "31.02.2004", "1500"}
        << "'31.02.2004' is not a valid date." << QStringList{"1", "2", "3", "Стартер", null, null}
        << QStringLiteral("Ошибка. Поле «Дата ремонта»: Значение «31.02.2004» не является датой");
    QTest::newRow("date with a time")
        << 7 << QString() << QStringList{"Грузовик", "3", "1200", "5.3.2004 12:00", "", "Т001ТТ99", "1"}
        << "'5.3.2004 12:00' is not a valid date." << QStringList{"Грузовик", "3", "1200", null, null, null, null}
        << QStringLiteral("Ошибка. Поле «Дата поступления»: Значение «5.3.2004 12:00» не является датой");
    // Every freight vehicle added here carries a write-off date: an empty
    // box is no date, as anywhere else.
    QTest::newRow("empty write-off date")
        << 7 << QString() << QStringList{"Грузовик", "3", "1200", "05.03.2004", "", "Т001ТТ99", "1"}
        << "'' is not a valid date." << QStringList{"Грузовик", "3", "1200", "05.03.2004", null, null, null}
        << QStringLiteral("Ошибка. Поле «Дата списания»: Значение «» не является датой");
    // The comma is the decimal sign in the settings used here, so "150,50" is a well-formed
    // number; it fails because the box takes integers.
    QTest::newRow("price in whole numbers only")
        << 14 << QString() << QStringList{"1", "2", "3", "Стартер", "05.03.2004", "150,50"}
        << "'150,50' is not a valid integer value." << QStringList{"1", "2", "3", "Стартер", "05.03.2004", null}
        << QStringLiteral("Ошибка. Поле «Цена ремонта»: Значение «150,50» не является целым числом");
    // 40000 converts without trouble but exceeds 32767, the top of a SMALLINT, so the error comes
    // from assigning the field and not from reading the box.
    QTest::newRow("beyond a narrow column's range")
        << 9
        << "PRAGMA foreign_keys=OFF; DROP TABLE \"мастера\"; CREATE TABLE \"мастера\" (\"N мастера\" INTEGER PRIMARY "
           "KEY, \"ФИО мастера\" VARCHAR(60), \"N начальника\" SMALLINT);"
        << QStringList{"Мастер Новый", "40000"}
        << "40000 is not a valid value for field 'N начальника'. The allowed range is -32768 to 32767."
        << QStringList{"Мастер Новый", null}
        << QStringLiteral("Ошибка. Поле «N начальника»: Значение 40000 недопустимо для поля «N начальника». "
           "Допустимы значения от -32768 до 32767");
    // The rebuilt table has its INTEGER PRIMARY KEY at index 2, where the second box writes. The
    // spoken text therefore names both the box's label and a differently named field.
    QTest::newRow("auto-number column")
        << 9
        << "PRAGMA foreign_keys=OFF; DROP TABLE \"мастера\"; CREATE TABLE \"мастера\" (\"Код\" INTEGER, \"ФИО "
           "мастера\" VARCHAR(60), \"N мастера\" INTEGER PRIMARY KEY);"
        << QStringList{"Мастер Новый", "7"} << "Field 'N мастера' cannot be modified."
        << QStringList{"Мастер Новый", null}
        << QStringLiteral("Ошибка. Поле «N начальника»: Поле «N мастера» нельзя изменить");
    QTest::newRow("fewer columns than boxes")
        << 5 << fewerBrigadeColumns << QStringList{"Бригада Тест", "Петров", "3"} << "List index out of bounds (3)"
        << QStringList{"Бригада Тест", "Петров", none}
        << QStringLiteral("Ошибка. Поле «Номер мастера»: Номер поля за пределами списка (3)");
    // Both the text and the column are wrong here, and the message about the text wins: the box is
    // converted before its field is looked up. The row above has a valid 3 and so gets as far as
    // the index error.
    QTest::newRow("conversion before the column lookup")
        << 5 << fewerBrigadeColumns << QStringList{"Бригада Тест", "Петров", "x"} << "'x' is not a valid integer value."
        << QStringList{"Бригада Тест", "Петров", none}
        << QStringLiteral("Ошибка. Поле «Номер мастера»: Значение «x» не является целым числом");
    // From here on the post fails, after every box has been assigned. No single box is to blame,
    // so nothing extra is expected to be said.
    QTest::newRow("foreign key refused at the post")
        << 5 << QString() << QStringList{"Бригада Тест", "Петров", "999"} << "нет мастера с таким номером (N мастера)"
        << QStringList{"Бригада Тест", "Петров", "999"}
        << QString();
    QTest::newRow("a driver number no driver has")
        << 7 << QString() << QStringList{"Тестовый грузовик", "999", "1200", "05.03.2004", "01.02.2010", "Т002ТТ99", "31"}
        << "нет водителя с таким номером (N водителя)"
        << QStringList{"Тестовый грузовик", "999", "1200", "05.03.2004", "01.02.2010", "Т002ТТ99", "31"}
        << QString();
    // The empty text arrives in the column as an empty text and not as NULL, which is why the
    // CHECK refuses it and the pending value is "".
    QTest::newRow("empty text refused at the post")
        << 6 << QString() << QStringList{""} << "CHECK constraint failed: ФИО водителя не пустое."
        << QStringList{""}
        << QString();
    QTest::newRow("duplicate refused at the post")
        << 8 << QString() << QStringList{"Моторист"} << "UNIQUE constraint failed: категории персонала.Должность."
        << QStringList{"Моторист"}
        << QString();
    QTest::newRow("required extra column refused at the post")
        << 6
        << "PRAGMA foreign_keys=OFF; DROP TABLE \"водители\"; CREATE TABLE \"водители\" (\"N водителя\" INTEGER "
           "PRIMARY KEY, \"ФИО водителя\" VARCHAR(60), \"Стаж\" INTEGER NOT NULL);"
        << QStringList{"Водитель Новый"} << "NOT NULL constraint failed: водители.Стаж."
        << QStringList{"Водитель Новый"}
        << QString();
}

void TestDialogs::failedAddKeepsDialogAndPendingRow()
{
    QFETCH(int, form);
    QFETCH(QString, prepare);
    QFETCH(QStringList, texts);
    QFETCH(QString, message);
    QFETCH(QStringList, pending);
    QFETCH(QString, said);
    const DialogInfo &s = info(form);
    AppFixture app;
    // Has to run before openTable(), so that the dataset opens on the changed columns.
    if (!prepare.isEmpty())
        app.sql(prepare);
    BoxAnswerer boxes;
    openTable(s);
    // Makes sure that opening the changed table raised no error, so the box examined below comes
    // from the add.
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.only()));
    const QString before = rowCount(app, s);
    ui::TForm *d = dialog(form);
    bool open = false;
    inDialog(d, [&] {
        typeInto(d, texts);
        pressAdd(d);
        open = stillOpen(d);
    });
    QCOMPARE(boxes.only(), message);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Avtoreestr"));
    QCOMPARE(boxes.boxes[0].said, said);
    QVERIFY(open);
    QCOMPARE(textsOf(d, texts.size()), texts);
    // The dataset stays in Insert with the half-filled row, while the count below shows that
    // nothing reached the database.
    QCOMPARE(table()->state(), db::DataSetState::Insert);
    QCOMPARE(pendingRow(texts.size()), pending);
    QCOMPARE(rowCount(app, s), before);
}

void TestDialogs::closedDatasetAfterAFailedOpen()
{
    const DialogInfo &s = info(6);
    AppFixture app;
    BoxAnswerer boxes;
    openTable(s);
    app.sql(QStringLiteral("PRAGMA foreign_keys=OFF; DROP TABLE \"водители\";"));
    // The table is gone, so choosing it again fails with one error box and leaves the dataset
    // closed.
    openTable(s);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(!table()->active());
    // Drops the box from the failed opening, leaving just the add's own message to compare.
    boxes.clear();
    ui::TForm *d = dialog(6);
    bool open = false;
    inDialog(d, [&] {
        typeInto(d, {"Водитель Новый"});
        pressAdd(d);
        open = stillOpen(d);
    });
    QCOMPARE(boxes.only(), QStringLiteral("ADOTable1: Cannot perform this operation on a closed dataset."));
    QVERIFY(open);
    QCOMPARE(box(d, 1)->text(), QStringLiteral("Водитель Новый"));
}

// A row the grid was editing is posted first; when the database refuses it,
// nothing is appended, and the next add does not drop the user's row.
void TestDialogs::refusedGridRowStopsAddAndStays()
{
    const DialogInfo &s = info(5);
    AppFixture app;
    BoxAnswerer boxes;
    openTable(s);
    const QString before = lastRowid(app, s);
    // This name belongs to another brigade, and names are unique, so writing it into the current
    // row makes the post fail.
    const QString taken = app.scalar(QStringLiteral("SELECT \"Название бригады\" FROM \"бригады\" WHERE rowid = 2"));
    // Leaves the change unposted, as when a user is still typing in the grid.
    table()->edit();
    table()->field(1)->setAsString(taken);
    ui::TForm *d = dialog(5);
    bool open = false;
    inDialog(d, [&] {
        typeInto(d, {"Бригада Тест", "Петров", "3"});
        pressAdd(d);
        // Pressed twice because the second press must again try to post the user's row, not
        // discard it as a leftover of the first. Two equal error boxes show that it did.
        pressAdd(d);
        open = stillOpen(d);
    });
    QCOMPARE(boxes.boxes.size(), 2);
    for (const SeenBox &b : boxes.boxes)
        QCOMPARE(b.text, QStringLiteral("UNIQUE constraint failed: бригады.Название бригады."));
    QVERIFY(open);
    QCOMPARE(table()->state(), db::DataSetState::Edit);
    QCOMPARE(table()->field(1)->asString(), taken);
    QCOMPARE(rowsAfter(app, s, before), QString());
}

// An untouched row left by a failed add is replaced by the next add, so one row results. Once the
// user has changed that row or begun another, it is the user's: it is posted first, and two rows
// result.
void TestDialogs::nextAddAfterAFailedOne_data()
{
    QTest::addColumn<QStringList>("first");  // the texts of the failed add
    QTest::addColumn<QString>("meanwhile");  // what the user does between the two adds
    QTest::addColumn<QString>("added");

    const QStringList emptyMaster{"Бригада Тест", "Петров", ""};
    const QStringList wrongMaster{"Бригада Тест", "Петров", "999"};
    const QString once = QStringLiteral("'Бригада Тест','Петров',3");
    QTest::newRow("again at once after a failed conversion") << emptyMaster << "" << once;
    QTest::newRow("again at once after a refused post") << wrongMaster << "" << once;
    QTest::newRow("after closing and opening the dialog") << wrongMaster << "reopen" << once;
    // The failed add never reached the master number, so the user's row is stored with NULL there.
    QTest::newRow("after the user changed the row in the grid")
        << emptyMaster << "grid edit"
        << "'Бригада из таблицы','Петров',NULL;'Бригада Тест','Петров',3";
    QTest::newRow("after the user began a row of his own")
        << wrongMaster << "own row" << "'Своя бригада',NULL,NULL;'Бригада Тест','Петров',3";
    QTest::newRow("after the user cancelled the row") << wrongMaster << "cancel" << once;
}

void TestDialogs::nextAddAfterAFailedOne()
{
    QFETCH(QStringList, first);
    QFETCH(QString, meanwhile);
    QFETCH(QString, added);
    const DialogInfo &s = info(5);
    AppFixture app;
    BoxAnswerer boxes;
    openTable(s);
    const QString before = lastRowid(app, s);
    ui::TForm *d = dialog(5);
    int result = -1;
    // Corrects the third box alone, as the other two keep their texts. It runs either in the same
    // showing or in a second one, and both must end the same way.
    const auto secondAdd = [&] {
        retype(box(d, 3), QStringLiteral("3"));
        pressAdd(d);
        result = d->modalResult();
    };
    inDialog(d, [&] {
        typeInto(d, first);
        pressAdd(d);
        if (meanwhile.isEmpty())
            secondAdd();
    });
    QCOMPARE(boxes.boxes.size(), 1);
    if (!meanwhile.isEmpty()) {
        // The edits go straight to the pending row while the dialog is closed. "reopen" needs no
        // branch, since closing and opening is all it does.
        if (meanwhile == QLatin1String("grid edit")) {
            table()->field(1)->setAsString(QStringLiteral("Бригада из таблицы"));
        } else if (meanwhile == QLatin1String("own row")) {
            // The leftover row is dropped before a new one begins; otherwise the text would go
            // into the failed add's row.
            table()->cancel();
            table()->append();
            table()->field(1)->setAsString(QStringLiteral("Своя бригада"));
        } else if (meanwhile == QLatin1String("cancel")) {
            table()->cancel();
        }
        inDialog(d, secondAdd);
    }
    // Still the one box of the first add, so the second add raised no error.
    QVERIFY2(boxes.boxes.size() == 1, qPrintable(boxes.boxes.last().text));
    QCOMPARE(result, int(ui::mrCancel));
    QCOMPARE(rowsAfter(app, s, before), added);
    QCOMPARE(table()->state(), db::DataSetState::Browse);
}

void TestDialogs::reopeningKeepsTextsAndAddsTheSameRowAgain()
{
    const DialogInfo &s = info(9);
    AppFixture app;
    BoxAnswerer boxes;
    openTable(s);
    const QString before = lastRowid(app, s);
    ui::TForm *d = dialog(9);
    const QStringList texts{"Мастер Новый", "2"};
    inDialog(d, [&] {
        typeInto(d, texts);
        pressAdd(d);
    });
    QStringList shown;
    QString focused;
    inDialog(d, [&] {
        shown = textsOf(d, 2);
        focused = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        // Nothing is retyped: the space bar presses the button with the texts kept from the first
        // showing, and an identical second row is stored.
        QTest::keyClick(addButton(d), Qt::Key_Space);
    });
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.only()));
    QCOMPARE(shown, texts);
    QCOMPARE(focused, QStringLiteral("Button1"));
    QCOMPARE(rowsAfter(app, s, before), QStringLiteral("'Мастер Новый',2;'Мастер Новый',2"));
    QCOMPARE(textsOf(d, 2), texts);
}

void TestDialogs::closeBoxWritesNothing()
{
    const DialogInfo &s = info(14);
    AppFixture app;
    BoxAnswerer boxes;
    openTable(s);
    const QString before = rowCount(app, s);
    ui::TForm *d = dialog(14);
    const QStringList texts{"1", "2", "3", "Стартер", "05.03.2004", "1500"};
    inDialog(d, [&] {
        typeInto(d, texts);
        // Closes the dialog from inside its loop without pressing Add, so no row is begun and the
        // dataset stays in Browse.
        d->close();
    });
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(rowCount(app, s), before);
    QCOMPARE(table()->state(), db::DataSetState::Browse);
    QCOMPARE(textsOf(d, 6), texts);
}

// ------------------------------------------------------- boxes and button

void TestDialogs::focusOnFirstAndLaterShowings()
{
    const DialogInfo &s = info(14);
    AppFixture app;
    openTable(s);
    ui::TForm *d = dialog(14);
    QString first, later;
    inDialog(d, [&] {
        first = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        // Two Tabs move from Edit1 to Edit3. The next showing must start there, so a dialog
        // remembers its focus and goes to the first box just on its first showing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    });
    inDialog(d, [&] {
        later = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    });
    QCOMPARE(first, QStringLiteral("Edit1"));
    QCOMPARE(later, QStringLiteral("Edit3"));
}

void TestDialogs::boxSelectsAllUnlessLeftClicked_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("selected");
    QTest::newRow("tab") << "tab" << true;
    QTest::newRow("back-tab") << "backtab" << true;
    QTest::newRow("left click") << "left" << false;
    QTest::newRow("right click") << "right" << true;
    QTest::newRow("middle click") << "middle" << true;
}

void TestDialogs::boxSelectsAllUnlessLeftClicked()
{
    QFETCH(QString, how);
    QFETCH(bool, selected);
    const DialogInfo &s = info(9);
    AppFixture app;
    openTable(s);
    ui::TForm *d = dialog(9);
    const QString text = QStringLiteral("Мастер Новый");
    QString selection, focused;
    inDialog(d, [&] {
        // Fills the second box without moving the focus to it, so the step below is what brings
        // the focus in.
        typeText(box(d, 2), text);
        if (how == QLatin1String("tab")) {
            QTest::keyClick(box(d, 1), Qt::Key_Tab);
        } else if (how == QLatin1String("backtab")) {
            // Backtab from the button leads to the last box, which is Edit2 in this dialog.
            addButton(d)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(addButton(d), Qt::Key_Backtab, Qt::ShiftModifier);
        } else {
            const Qt::MouseButton button = how == QLatin1String("left")    ? Qt::LeftButton
                                           : how == QLatin1String("right") ? Qt::RightButton
                                                                           : Qt::MiddleButton;
            QTest::mouseClick(box(d, 2), button, {}, QPoint(20, 10));
        }
        focused = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        selection = box(d, 2)->selectedText();
    });
    QCOMPARE(focused, QStringLiteral("Edit2"));
    // A left click places the cursor and selects nothing; each other way in selects the whole
    // text, so that typing replaces it.
    QCOMPARE(selection, selected ? text : QString());
}

void TestDialogs::onlyAFocusedAddTakesEnter()
{
    const DialogInfo &s = info(6);
    AppFixture app;
    BoxAnswerer boxes;
    openTable(s);
    const QString before = lastRowid(app, s);
    ui::TForm *d = dialog(6);
    bool openAfterKeysInBox = false;
    int result = -1;
    inDialog(d, [&] {
        typeText(box(d, 1), QStringLiteral("Водитель Новый"));
        // Neither kind of Enter nor Escape may do anything while a box has the focus, and Escape
        // sent to the form itself must not close it either.
        QTest::keyClick(box(d, 1), Qt::Key_Return);
        QTest::keyClick(box(d, 1), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(box(d, 1), Qt::Key_Escape);
        QTest::keyClick(d, Qt::Key_Escape);
        openAfterKeysInBox = stillOpen(d);
        QTest::keyClick(box(d, 1), Qt::Key_Tab);
        // Escape on the button must do nothing. Had it closed the dialog, the modal result might
        // look the same, but the row expected below would be missing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        result = d->modalResult();
    });
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.only()));
    QVERIFY(openAfterKeysInBox);
    QCOMPARE(result, int(ui::mrCancel));
    QCOMPARE(rowsAfter(app, s, before), QStringLiteral("'Водитель Новый'"));
}

// No length limit beyond the column's own: the box keeps all it is given.
void TestDialogs::longTextIsKeptWhole()
{
    AppFixture app;
    ui::TForm *d = dialog(14);
    // Longer than QLineEdit's default limit of 32767 characters, so the test fails if a box keeps
    // that default.
    const QString text(40000, u'ж');
    box(d, 4)->setText(text);
    QCOMPARE(box(d, 4)->text().size(), text.size());
}

// Expands to main(), which creates the application object and initialises the shell before the
// tests run, since the fixtures build their windows on both. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
AV_APP_TEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
