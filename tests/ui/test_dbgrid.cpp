// The data grid on a real SQLite file, driven by keys and the mouse on a
// shown window: showing rows, moving, appending and inserting, editing in
// place, refused values and posts, deleting, leaving the grid, read-only
// data, and a table of a million rows.
#include <QClipboard>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QToolTip>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include "ui/gridfixture.h"

using db::DataSetState;
using ui::TDBGrid;

// The constraints here feed the refusal tests: NOT NULL and CHECK on "водители" make posts fail,
// the INTEGER PRIMARY KEY of "гаражи" gives a column that cannot be edited, and the view gives
// data that cannot be changed at all. "водители" must keep exactly these three rows in this order,
// because row indexes, counts and strings such as 10,5,7 are written into the cases.
static const char *kSchema = R"(
CREATE TABLE "водители" ("Код" INTEGER NOT NULL, "ФИО" VARCHAR(20) NOT NULL,
                         "Стаж" INTEGER CHECK ("Стаж" >= 0), "Принят" DATE);
INSERT INTO "водители" VALUES (1, 'Иванов', 10, '2001-03-05'), (2, 'Петров', 5, NULL), (3, 'Сидоров', 7, NULL);
CREATE TABLE "пустая" ("Код" INTEGER, "Имя" VARCHAR(10));
CREATE TABLE "гаражи" ("N" INTEGER PRIMARY KEY, "Адрес" VARCHAR(30));
INSERT INTO "гаражи" VALUES (1, 'Заводская, 1');
CREATE VIEW "стажи" AS SELECT "ФИО", "Стаж" FROM "водители";
)";

static const QString kDrivers = QStringLiteral("водители");

// Test data columns are stored by meta type, and the date test's data table has a column of this
// type.
Q_DECLARE_METATYPE(rtl::FormatSettings)

class TestDBGrid : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

    // Counts by a query on the database, not through the window's dataset, so a row that is
    // pending in the grid is not included. This is how the cases tell shown from posted: the grid
    // may show 4 rows while this still answers 3. The table name goes inside double quotes, so it
    // may be Cyrillic but must not contain a quote itself.
    QString rows(const QString &table = kDrivers) const
    {
        return fx->scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table));
    }
    // Like rows(), this reads what is stored, so a name typed but not yet posted does not appear.
    // The cases expect the names in insertion order, as in Иванов,Петров,Сидоров.
    QString names() const
    {
        return fx->scalar(QStringLiteral("SELECT group_concat(\"ФИО\", ',') FROM \"водители\""));
    }

private slots:
    // Runs before each test function and again before each of its data rows, so no case sees rows
    // changed by another. It also puts the process-wide date settings back to the Russian ones,
    // which the date test replaces.
    void init() { fx = databaseWith(kSchema); }
    // Runs after the test function has returned, when its local DataWindow is already gone, so the
    // database outlives the window that reads it.
    void cleanup() { fx.reset(); }

    // Follows one grid through open, close and reopen on the same data source. Closing must drop
    // columns as well as rows, and reopening must fill the grid again without connecting it anew.
    void showsTheTableAndEmptiesWhenClosed()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        QCOMPARE(g->columnCount(), 4);
        const QStringList titles{"Код", "ФИО", "Стаж", "Принят"};
        const QFontMetrics fm(g->font());
        for (int c = 0; c < titles.size(); ++c) {
            QCOMPARE(g->columnTitle(c), titles[c]);
            // Strictly wider than the title's text, so a title is never cut or flush with the
            // border at the default width.
            QVERIFY(g->columnWidth(c) > fm.horizontalAdvance(titles[c]));
        }
        QCOMPARE(g->shownRowCount(), 3);
        QCOMPARE(g->cellText(1, 0), QStringLiteral("Иванов"));
        QCOMPARE(g->cellText(3, 0), QStringLiteral("05.03.2001")); // the column kind's own text
        // Петров has NULL in this column, and a NULL is shown as empty text.
        QCOMPARE(g->cellText(3, 1), QString());
        QCOMPARE(g->cellText(1, 2), QStringLiteral("Сидоров"));
        QCOMPARE(g->currentRow(), 0);
        QCOMPARE(g->rowMark(0), TDBGrid::RowMark::Current);
        QCOMPARE(g->rowMark(1), TDBGrid::RowMark::None);

        w.ds.table.close();
        QCOMPARE(g->shownRowCount(), 0);
        QCOMPARE(g->columnCount(), 0);
        // With no rows there is no current one, and -1 stands for that.
        QCOMPARE(g->currentRow(), -1);
        press(Qt::Key_Down); // nothing to move on a closed dataset
        QVERIFY(!w.ds.table.active());
        w.ds.open(kDrivers);
        QCOMPARE(g->shownRowCount(), 3);
    }

    // A click sets both the dataset's record and the grid's column. The first click goes to the
    // last row, which matters for the next step: Down appends only from there.
    void clickSelectsRowAndColumn()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        w.clickCell(2, 2);
        QCOMPARE(w.ds.text(1), QStringLiteral("Сидоров"));
        QCOMPARE(w.grid->selectedIndex(), 2);
        QCOMPARE(w.grid->currentRow(), 2);
        // Off a fresh new row the click still lands on the row clicked,
        // though the new row goes.
        press(Qt::Key_Down);
        QCOMPARE(w.state(), DataSetState::Insert);
        // The untouched row is at index 3, below the row clicked, and it is dropped as part of the
        // click. The click must still end on Петров at index 1, and nothing may have been written.
        w.clickCell(1, 1);
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(w.ds.text(1), QStringLiteral("Петров"));
        QCOMPARE(w.grid->selectedIndex(), 1);
        QCOMPARE(rows(), QStringLiteral("3"));
        // A second click on the current cell opens its editor.
        w.clickCell(1, 1);
        QCOMPARE(w.editorText(), QStringLiteral("Петров"));
        // Opening the editor alone does not put the dataset into Edit; that waits until something
        // is typed.
        QCOMPARE(w.state(), DataSetState::Browse);
    }

    // Down means two things: a move while there is a row below, an append on the last row. The
    // appended row exists only in the dataset until it is posted, so Up from an untouched one
    // removes it and the table's count stays at 3 throughout.
    void downAppendsAndUpDropsTheUntouchedRow()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        press(Qt::Key_Down);
        QCOMPARE(w.ds.text(1), QStringLiteral("Петров")); // not the last row: just a move
        press(Qt::Key_End, Qt::ControlModifier);
        press(Qt::Key_Down);
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(g->shownRowCount(), 4);
        QCOMPARE(g->currentRow(), 3);
        QCOMPARE(g->rowMark(3), TDBGrid::RowMark::Inserting);
        QCOMPARE(g->cellText(1, 3), QString());
        press(Qt::Key_Down); // nothing more below a fresh new row
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(g->shownRowCount(), 4);
        QCOMPARE(rows(), QStringLiteral("3"));
        press(Qt::Key_Up);
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(g->shownRowCount(), 3);
        QCOMPARE(w.ds.text(1), QStringLiteral("Сидоров"));
        QCOMPARE(g->rowMark(2), TDBGrid::RowMark::Current);
        QCOMPARE(rows(), QStringLiteral("3"));
    }

    void insertKeyInsertsBeforeTheCurrentRow_data()
    {
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<QString>("landsOn");
        QTest::newRow("up: the row above") << "Up" << "Иванов";
        QTest::newRow("down: the row below") << "Down" << "Петров";
    }
    // Down first makes Петров current at index 1, so the inserted row takes index 1 and pushes
    // Петров to 2. When the untouched row goes, Up lands on Иванов and Down on Петров, the row
    // that was just below the new one, not on Сидоров.
    void insertKeyInsertsBeforeTheCurrentRow()
    {
        QFETCH(QString, arrow);
        QFETCH(QString, landsOn);
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        press(Qt::Key_Down);
        press(Qt::Key_Insert);
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(g->shownRowCount(), 4);
        QCOMPARE(g->currentRow(), 1);
        QCOMPARE(g->rowMark(1), TDBGrid::RowMark::Inserting);
        QCOMPARE(g->cellText(1, 0), QStringLiteral("Иванов"));
        QCOMPARE(g->cellText(1, 2), QStringLiteral("Петров"));
        // Untouched, it goes with either arrow.
        pressNamed(arrow);
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(g->shownRowCount(), 3);
        QCOMPARE(w.ds.text(1), landsOn);
        QCOMPARE(rows(), QStringLiteral("3"));
    }

    // A row added with Insert stays where it was put once saved, and Down
    // goes on from there; an appended one stays at the end. Refresh puts
    // them in the rows' order. The same with a sort and a filter set.
    void addedRowsKeepTheirPlace_data()
    {
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<QStringList>("refreshed");
        QTest::newRow("the table's order") << false << false
                                           << QStringList{"Иванов", "Петров", "Сидоров", "Яковлев", "Аверин"};
        QTest::newRow("sorted by name") << true << false
                                        << QStringList{"Аверин", "Иванов", "Петров", "Сидоров", "Яковлев"};
        QTest::newRow("sorted, filtered") << true << true << QStringList{"Аверин", "Иванов", "Петров", "Яковлев"};
    }
    void addedRowsKeepTheirPlace()
    {
        QFETCH(bool, sorted);
        QFETCH(bool, filtered);
        QFETCH(QStringList, refreshed);
        DataWindow w;
        w.ds.table.setFetchSize(1); // reads leave gaps, read later with the added rows in them
        QVERIFY(w.open(kDrivers));
        BoxAnswerer boxes;
        auto *g = w.grid;
        if (filtered)
            w.ds.table.addFilter({2, false, 7}); // no Сидоров
        if (sorted)
            w.ds.table.setOrder(1, false); // by name
        const auto shown = [&] {
            QStringList out;
            for (int r = 0; r < g->shownRowCount(); ++r)
                out << g->cellText(1, r);
            return out;
        };
        QStringList rowsBefore = filtered ? QStringList{"Иванов", "Петров"} : QStringList{"Иванов", "Петров", "Сидоров"};
        QCOMPARE(shown(), rowsBefore);
        press(Qt::Key_Down);
        press(Qt::Key_Insert);
        typeText(QStringLiteral("9"));
        press(Qt::Key_Tab);
        typeText(QStringLiteral("Яковлев"));
        press(Qt::Key_Down);
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.only()));
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(rows(), QStringLiteral("4"));
        QCOMPARE(w.ds.text(1), QStringLiteral("Петров")); // the row below the insertion point
        QCOMPARE(g->currentRow(), 2);
        rowsBefore.insert(1, QStringLiteral("Яковлев"));
        QCOMPARE(shown(), rowsBefore);
        press(Qt::Key_Up);
        QCOMPARE(w.ds.text(1), QStringLiteral("Яковлев"));
        press(Qt::Key_Up);
        QCOMPARE(w.ds.text(1), QStringLiteral("Иванов"));
        // Appended: it stays at the end.
        press(Qt::Key_End, Qt::ControlModifier);
        press(Qt::Key_Down);
        g->setSelectedIndex(0);
        typeText(QStringLiteral("10"));
        press(Qt::Key_Tab);
        typeText(QStringLiteral("Аверин"));
        press(Qt::Key_Up);
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.only()));
        QCOMPARE(w.state(), DataSetState::Browse);
        rowsBefore << QStringLiteral("Аверин");
        QCOMPARE(shown(), rowsBefore);
        // Each row is there once, walked by the dataset.
        QStringList walked;
        for (w.ds.table.first(); !w.ds.table.eof(); w.ds.table.next())
            walked << w.ds.text(1);
        QCOMPARE(walked, rowsBefore);
        w.ds.table.refresh();
        walked.clear();
        for (w.ds.table.first(); !w.ds.table.eof(); w.ds.table.next())
            walked << w.ds.text(1);
        QCOMPARE(walked, refreshed);
    }

    // Tab reads the grid as one line of cells: column 3 of a row is followed by column 0 of the
    // next. Only the two ends differ: Shift+Tab at the very first cell does nothing and keeps the
    // focus in the grid, while Tab at the very last one starts a row.
    void tabWalksCellsAndEntersRows()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        press(Qt::Key_Tab);
        QCOMPARE(g->selectedIndex(), 1);
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        QCOMPARE(g->selectedIndex(), 3);
        press(Qt::Key_Tab); // last cell: first cell of the next row
        QCOMPARE(g->selectedIndex(), 0);
        QCOMPARE(w.ds.text(1), QStringLiteral("Петров"));
        press(Qt::Key_Tab, Qt::ShiftModifier); // and back
        QCOMPARE(g->selectedIndex(), 3);
        QCOMPARE(w.ds.text(1), QStringLiteral("Иванов"));
        press(Qt::Key_Home);
        QCOMPARE(g->selectedIndex(), 0);
        press(Qt::Key_Tab, Qt::ShiftModifier); // first cell of the first row: nothing
        QCOMPARE(g->selectedIndex(), 0);
        QCOMPARE(w.ds.text(1), QStringLiteral("Иванов"));
        QCOMPARE(focusWidget(), g);

        // Tab at the last cell of the last row starts a new row; a typed
        // row is posted when Tab leaves it, and the next one begins.
        press(Qt::Key_End, Qt::ControlModifier);
        // Ctrl+End chooses the last row and End the last column; both are needed, since the new
        // row starts only from the last cell.
        press(Qt::Key_End);
        press(Qt::Key_Tab);
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(g->selectedIndex(), 0);
        QCOMPARE(g->currentRow(), 3);
        typeText(QStringLiteral("4"));
        press(Qt::Key_Tab);
        typeText(QStringLiteral("Орлов"));
        press(Qt::Key_Tab);
        typeText(QStringLiteral("3"));
        QCOMPARE(rows(), QStringLiteral("3"));
        // The first Tab goes from "Стаж" to "Принят", which stays empty and may be NULL. The
        // second leaves the last cell, so it posts the row and starts another. That is why the
        // count is still 3 before this pair and 4 after it.
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        QCOMPARE(rows(), QStringLiteral("4"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Код\" || '/' || \"Стаж\" FROM \"водители\" WHERE \"ФИО\"='Орлов'")),
                 QStringLiteral("4/3"));
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(g->selectedIndex(), 0);
        press(Qt::Key_Up); // the next, untouched row goes again
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(w.ds.text(1), QStringLiteral("Орлов"));
        QCOMPARE(rows(), QStringLiteral("4"));
    }

    // Follows a text through its three places: the cell editor, the dataset's pending row and the
    // table. Enter carries it from the first to the second, leaving the row carries it to the
    // third, and the checks look at names() each time to see that no step goes further than it
    // should.
    void typingEditsTheCellInPlace()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        press(Qt::Key_Right);
        QVERIFY(!g->inplaceEditor());
        typeText(QStringLiteral("Смирнов"));
        QCOMPARE(w.editorText(), QStringLiteral("Смирнов")); // the first character replaced the text
        QCOMPARE(w.state(), DataSetState::Edit);
        QCOMPARE(g->rowMark(0), TDBGrid::RowMark::Editing);
        QCOMPARE(g->inplaceEditor()->accessibleName(), QStringLiteral("ФИО"));
        // The first character opened the editor and gave it the focus, so the other letters were
        // typed straight into it. typeText looks up the focus anew for each character for this
        // reason.
        QCOMPARE(focusWidget(), g->inplaceEditor());
        press(Qt::Key_Return); // stored, not posted
        QVERIFY(!g->inplaceEditor());
        QCOMPARE(focusWidget(), g);
        QCOMPARE(w.ds.text(1), QStringLiteral("Смирнов"));
        QCOMPARE(w.state(), DataSetState::Edit);
        QCOMPARE(names(), QStringLiteral("Иванов,Петров,Сидоров"));
        press(Qt::Key_Down); // leaving the row posts it
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(names(), QStringLiteral("Смирнов,Петров,Сидоров"));

        // F2 opens the cell as it is; arrows take the open editor along.
        press(Qt::Key_F2);
        QCOMPARE(w.editorText(), QStringLiteral("Петров"));
        QCOMPARE(w.state(), DataSetState::Browse);
        press(Qt::Key_Down);
        QCOMPARE(w.editorText(), QStringLiteral("Сидоров"));
        // With the editor open, End moves the caret inside the text instead of going to the last
        // column. The letter typed next is therefore added at the end and does not replace the
        // name.
        press(Qt::Key_End);
        typeText(QStringLiteral("а"));
        QCOMPARE(w.editorText(), QStringLiteral("Сидорова"));
        press(Qt::Key_Right); // at the end of the text: the next cell, text stored first
        QCOMPARE(g->selectedIndex(), 2);
        QCOMPARE(w.currentText(1), QStringLiteral("Сидорова"));
        QCOMPARE(w.editorText(), QStringLiteral("7"));
        // The editor for "7" is untouched, so a single Escape reaches the row. It undoes
        // "Сидорова" too, which was stored in the pending row but never posted.
        press(Qt::Key_Escape); // nothing typed here: the row's edit is cancelled
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(w.currentText(1), QStringLiteral("Сидоров"));
        QCOMPARE(names(), QStringLiteral("Смирнов,Петров,Сидоров"));
    }

    // Numbers stand right-aligned, texts and dates left, in the cell's editor as in the cell.
    void numbersStandRight()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        // One entry per column in table order: "Код" and "Стаж" are numbers, "ФИО" is text and
        // "Принят" a date.
        const Qt::Alignment expected[] = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignRight, Qt::AlignLeft};
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(g->selectedIndex(), c);
            press(Qt::Key_F2);
            QVERIFY(g->inplaceEditor());
            // The mask drops the vertical bits, which alignment() returns together with the
            // horizontal ones and which would make the comparison fail.
            QCOMPARE(g->inplaceEditor()->alignment() & Qt::AlignHorizontal_Mask, expected[c]);
            // The editor has to be closed before Right is pressed; otherwise the key could move
            // the caret in the text and the loop would not reach the next column.
            press(Qt::Key_Escape);
            QVERIFY(!g->inplaceEditor());
            press(Qt::Key_Right);
        }
    }

    void escapeRevertsTheCellThenCancelsTheRow_data()
    {
        QTest::addColumn<bool>("newRow");
        QTest::newRow("row being edited") << false;
        QTest::newRow("new row") << true;
    }
    // Escape works in two stages once something has been typed. The first puts back the text the
    // cell had, "Иванов" or nothing on a new row, and leaves the editor open and the row pending.
    // The second closes the editor and cancels the row, after which a new row is gone and the last
    // stored one, Сидоров, is current.
    void escapeRevertsTheCellThenCancelsTheRow()
    {
        QFETCH(bool, newRow);
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        if (newRow) {
            press(Qt::Key_End, Qt::ControlModifier);
            press(Qt::Key_Down);
        }
        press(Qt::Key_Right);
        typeText(QStringLiteral("Новое"));
        QCOMPARE(w.editorText(), QStringLiteral("Новое"));
        QCOMPARE(w.state(), newRow ? DataSetState::Insert : DataSetState::Edit);
        press(Qt::Key_Escape);
        QCOMPARE(w.editorText(), newRow ? QString() : QStringLiteral("Иванов"));
        QCOMPARE(w.state(), newRow ? DataSetState::Insert : DataSetState::Edit);
        press(Qt::Key_Escape);
        QCOMPARE(w.state(), DataSetState::Browse);
        QVERIFY(!g->inplaceEditor());
        QCOMPARE(g->shownRowCount(), 3);
        QCOMPARE(w.ds.text(1), newRow ? QStringLiteral("Сидоров") : QStringLiteral("Иванов"));
        QCOMPARE(names(), QStringLiteral("Иванов,Петров,Сидоров"));
    }

    // "boxes" is how many questions are expected and "answer" the key that answers them. A pending
    // new row is asked about as well, but confirming drops just that row, so all 3 stored ones
    // remain. On an empty table there is nothing to ask, and the answer goes unused.
    void ctrlDeleteAsksFirst_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("pendingRow");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("rowsLeft");
        QTest::addColumn<QString>("current");
        QTest::newRow("OK deletes") << kDrivers << false << int(Qt::Key_Return) << 1 << "2" << "Петров";
        QTest::newRow("Cancel keeps") << kDrivers << false << int(Qt::Key_Escape) << 1 << "3" << "Иванов";
        QTest::newRow("pending new row only goes") << kDrivers << true << int(Qt::Key_Return) << 1 << "3" << "Сидоров";
        QTest::newRow("empty table: nothing") << "пустая" << false << int(Qt::Key_Return) << 0 << "0" << "";
    }
    void ctrlDeleteAsksFirst()
    {
        QFETCH(QString, table);
        QFETCH(bool, pendingRow);
        QFETCH(int, answer);
        QFETCH(int, boxes);
        QFETCH(QString, rowsLeft);
        QFETCH(QString, current);
        DataWindow w;
        QVERIFY(w.open(table));
        if (pendingRow) {
            press(Qt::Key_End, Qt::ControlModifier);
            press(Qt::Key_Down);
            press(Qt::Key_Right);
            // The text is left in the open editor, so in this case Ctrl+Delete is sent to the
            // editor and not to the grid. It must still act on the row.
            typeText(QStringLiteral("Лишний"));
        }
        // Has to be in place before the key that opens the box, because the checks right after the
        // press expect the question to have been answered already.
        BoxAnswerer answerer({answer});
        press(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(answerer.boxes.size(), boxes);
        if (boxes) {
            QCOMPARE(answerer.boxes[0].title, QStringLiteral("Confirm"));
            QCOMPARE(answerer.boxes[0].text, QStringLiteral("Delete record?"));
        }
        QCOMPARE(rows(table), rowsLeft);
        QCOMPARE(w.state(), DataSetState::Browse);
        QVERIFY(!w.grid->inplaceEditor());
        // After a deletion the row that followed becomes current: with Иванов gone, Петров. After
        // Cancel the current row has not moved.
        QCOMPARE(w.currentText(1), current);
    }

    // A value the column cannot take stops the step that stores it.
    void refusedValueStaysInTheEditor_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("Down") << "Down";
        QTest::newRow("Up") << "Up";
        QTest::newRow("Tab") << "Tab";
        QTest::newRow("Shift+Tab") << "Shift+Tab";
        QTest::newRow("Enter") << "Return";
        QTest::newRow("PgDn") << "PgDown";
        QTest::newRow("Insert") << "Ins";
        QTest::newRow("click on another row") << "click";
    }
    // Each step would first store the editor's text, and "abc" does not fit the integer column
    // "Код". The step must then not happen at all: same row, same column, the editor open with the
    // typed text and the focus in it, and exactly one message.
    void refusedValueStaysInTheEditor()
    {
        QFETCH(QString, step);
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        // The middle row is used so that Down, Up and the click each have another row to go to;
        // staying on row 1 then proves the step was stopped.
        press(Qt::Key_Down);
        typeText(QStringLiteral("abc"));
        BoxAnswerer answerer;
        // "click" is not a key name, so it is handled here and not passed to pressNamed, which
        // fails on names it cannot read.
        if (step == QLatin1String("click"))
            w.clickCell(1, 2);
        else
            pressNamed(step);
        QCOMPARE(answerer.only(), QStringLiteral("'abc' is not a valid integer value for field 'Код'"));
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(w.editorText(), QStringLiteral("abc"));
        QVERIFY(QTest::qWaitForWindowActive(&w.window)); // back from the box
        QCOMPARE(focusWidget(), g->inplaceEditor());
        QCOMPARE(w.state(), DataSetState::Edit);
        QCOMPARE(w.ds.text(1), QStringLiteral("Петров"));
        QCOMPARE(g->currentRow(), 1);
        QCOMPARE(g->selectedIndex(), 0);
        QCOMPARE(g->shownRowCount(), 3);
        // Put right, the same step goes through.
        press(Qt::Key_A, Qt::ControlModifier);
        typeText(QStringLiteral("22"));
        answerer.clear();
        press(Qt::Key_Return);
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(w.currentText(0), QStringLiteral("22"));
        // Return stored 22 in the pending row but did not post it, so the table still has 2.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Код\" FROM \"водители\" WHERE \"ФИО\"='Петров'")), QStringLiteral("2"));
    }

    // The provider refuses the row when the move posts it: the move does
    // not happen and the row keeps what was typed.
    void refusedPostKeepsTheRowPending_data()
    {
        QTest::addColumn<bool>("newRow");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("engineSays");
        // Only the columns typed into have values. A new row with just a name lacks "Код", one
        // with just a date lacks "Код" and "ФИО", and both break NOT NULL. The edited rows break
        // the check that "Стаж" is at least 0.
        QTest::newRow("NOT NULL on a new row, Up") << true << 1 << "Новый" << "Up" << "NOT NULL";
        QTest::newRow("NOT NULL on a new row, Tab out") << true << 3 << "01.02.2003" << "Tab" << "NOT NULL";
        QTest::newRow("CHECK on an edited row, Down") << false << 2 << "-1" << "Down" << "CHECK";
        QTest::newRow("CHECK on an edited row, Ctrl+Home") << false << 2 << "-1" << "Ctrl+Home" << "CHECK";
    }
    void refusedPostKeepsTheRowPending()
    {
        QFETCH(bool, newRow);
        QFETCH(int, column);
        QFETCH(QString, value);
        QFETCH(QString, step);
        QFETCH(QString, engineSays);
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        press(Qt::Key_Down);
        if (newRow) {
            press(Qt::Key_End, Qt::ControlModifier);
            press(Qt::Key_Down);
        }
        // Sets the column directly, so the data row decides which cell is typed into without
        // counting arrow presses.
        g->setSelectedIndex(column);
        typeText(value);
        // Index 3 for the appended row and 1 for the edited Петров. It is taken before the step,
        // to be compared after the refusal.
        const int row = g->currentRow();
        BoxAnswerer answerer;
        pressNamed(step);
        QCOMPARE(answerer.boxes.size(), 1);
        // Looks for the constraint's kind within the message, so the rest of the engine's wording
        // is left open.
        QVERIFY2(answerer.boxes[0].text.contains(engineSays), qPrintable(answerer.boxes[0].text));
        QCOMPARE(w.state(), newRow ? DataSetState::Insert : DataSetState::Edit);
        QCOMPARE(g->currentRow(), row);
        QCOMPARE(g->selectedIndex(), column);
        QCOMPARE(w.currentText(column), value);
        QCOMPARE(g->rowMark(row), newRow ? TDBGrid::RowMark::Inserting : TDBGrid::RowMark::Editing);
        QCOMPARE(rows(), QStringLiteral("3"));
        // All three stored values are asked for at once, which shows that neither the -1 nor a new
        // row got through.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT group_concat(\"Стаж\", ',') FROM \"водители\"")), QStringLiteral("10,5,7"));
    }

    void readOnlyDataIgnoresEditingKeys_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("link");
        QTest::newRow("view") << "стажи" << "";
        QTest::newRow("read-only data link") << kDrivers << ";Mode=Read";
    }
    // Sends the keys that edit, insert, delete or append on other data, one after another, and
    // checks once at the end that none had an effect. Asking for no boxes matters too: Ctrl+Delete
    // must not even put its question.
    void readOnlyDataIgnoresEditingKeys()
    {
        QFETCH(QString, table);
        QFETCH(QString, link);
        // Must come before open(), so that the window's dataset reads the table through the
        // changed data link. For the view the suffix is empty and the link stays the standard one.
        fx->writeStandardDataLink(link);
        DataWindow w;
        QVERIFY(w.open(table));
        QVERIFY(!w.ds.table.canModify());
        BoxAnswerer answerer;
        auto *g = w.grid;
        press(Qt::Key_Right);
        // Column 1 is "Стаж" in the view and "ФИО" in the table, so the text is remembered here
        // and not written out as a constant.
        const QString before = w.currentText(1);
        typeText(QStringLiteral("x"));
        press(Qt::Key_F2);
        press(Qt::Key_Return);
        press(Qt::Key_Insert);
        press(Qt::Key_Delete, Qt::ControlModifier);
        press(Qt::Key_End, Qt::ControlModifier);
        press(Qt::Key_Down);
        press(Qt::Key_Tab);
        QVERIFY(!g->inplaceEditor());
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(g->shownRowCount(), 3);
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(g->currentRow(), 2); // Down on the last row only stayed there
        press(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(w.currentText(1), before); // moving still works
        QCOMPARE(rows(), QStringLiteral("3"));
    }

    // One column refusing edits does not make the table read-only: "Адрес" still opens its editor.
    // When an open editor is carried by an arrow into the column that cannot be edited, it closes
    // and the focus returns to the grid, with the column still changed.
    void readOnlyColumnDoesNotEdit()
    {
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("гаражи")));
        auto *g = w.grid;
        QVERIFY(w.ds.table.field(0)->readOnly());
        press(Qt::Key_F2);
        QVERIFY(!g->inplaceEditor());
        typeText(QStringLiteral("5"));
        QVERIFY(!g->inplaceEditor());
        QCOMPARE(w.state(), DataSetState::Browse);
        press(Qt::Key_Right);
        press(Qt::Key_F2);
        QCOMPARE(w.editorText(), QStringLiteral("Заводская, 1"));
        press(Qt::Key_Left); // the caret is not at the start: it stays in the text
        QCOMPARE(g->selectedIndex(), 1);
        press(Qt::Key_Home);
        press(Qt::Key_Left); // now the editor would move to the number column, which it cannot edit
        QCOMPARE(g->selectedIndex(), 0);
        QVERIFY(!g->inplaceEditor());
        QCOMPARE(focusWidget(), g);
    }

    // Leaving for another control of the window settles the cell, not the row.
    void leavingTheGrid_data()
    {
        QTest::addColumn<bool>("newRow");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<DataSetState>("state");
        QTest::addColumn<int>("shownRows");
        QTest::addColumn<QString>("current");
        QTest::newRow("untouched new row goes") << true << "" << DataSetState::Browse << 3 << "Сидоров";
        QTest::newRow("typed new row stays") << true << "Орлов" << DataSetState::Insert << 4 << "Орлов";
        QTest::newRow("typed text stored") << false << "Смирнов" << DataSetState::Edit << 3 << "Смирнов";
    }
    // A mouse click on the field below the grid takes the focus away. An untouched new row is
    // dropped, while typed text is moved from the editor into the row, which stays pending in
    // Insert or Edit. Nothing is posted in any of the cases, so the count and the names in the
    // table are unchanged.
    void leavingTheGrid()
    {
        QFETCH(bool, newRow);
        QFETCH(QString, typed);
        QFETCH(DataSetState, state);
        QFETCH(int, shownRows);
        QFETCH(QString, current);
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        if (newRow) {
            press(Qt::Key_End, Qt::ControlModifier);
            press(Qt::Key_Down);
        }
        press(Qt::Key_Right);
        // For the untouched row the text is empty, so no key is sent and no editor opens.
        typeText(typed);
        QTest::mouseClick(w.after, Qt::LeftButton);
        QCOMPARE(focusWidget(), w.after);
        QCOMPARE(w.state(), state);
        QCOMPARE(w.grid->shownRowCount(), shownRows);
        QCOMPARE(w.ds.text(1), current);
        QVERIFY(!w.grid->inplaceEditor());
        QCOMPARE(rows(), QStringLiteral("3"));
        QCOMPARE(names(), QStringLiteral("Иванов,Петров,Сидоров"));
    }

    void leavingWithARefusedValueKeepsTheFocus()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        typeText(QStringLiteral("abc"));
        BoxAnswerer answerer;
        QTest::mouseClick(w.after, Qt::LeftButton);
        QCOMPARE(answerer.only(), QStringLiteral("'abc' is not a valid integer value for field 'Код'"));
        QCOMPARE(w.editorText(), QStringLiteral("abc"));
        // The message box took the activation from the window, and the focus can be compared only
        // once the window has it back.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QCOMPARE(focusWidget(), w.grid->inplaceEditor());
        QCOMPARE(w.state(), DataSetState::Edit);
        // The boxes themselves took the focus away and back: no second box.
        QCOMPARE(answerer.boxes.size(), 1);
    }

    void columnsResizeByTheTitleBorder()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        const int width0 = g->columnWidth(0);
        const int left1 = g->titleRect(1).left();
        // QRect::right() is the last pixel inside the title, so one more is the border itself:
        // with left 10 and width 50 it is 59, and the press goes to 60.
        const QPoint border(g->titleRect(0).right() + 1, g->titleRect(0).center().y());
        QTest::mousePress(g->viewport(), Qt::LeftButton, {}, border);
        QTest::mouseMove(g->viewport(), border + QPoint(30, 0));
        QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, border + QPoint(30, 0));
        // The column grows by exactly the distance dragged, and the next title moves along by the
        // same 30 pixels.
        QCOMPARE(g->columnWidth(0), width0 + 30);
        QCOMPARE(g->titleRect(1).left(), left1 + 30);
        QCOMPARE(w.ds.text(1), QStringLiteral("Иванов")); // a title press is no row click

        // Bad calls say so and change nothing.
        auto f = failure([&] { g->setColumnWidth(9, 50); });
        // The grid has columns 0 to 3, so 9 is out of range. failure() gives back the error's
        // class name and its text as a pair.
        QCOMPARE(f.first, QStringLiteral("EListError"));
        QCOMPARE(f.second, QStringLiteral("List index out of bounds (9)"));
        QCOMPARE(g->columnWidth(0), width0 + 30);
    }

    void saysWhatItIs()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        QCOMPARE(w.grid->accessibleName(), QStringLiteral("Строки таблицы"));
        w.grid->setSelectedIndex(2);
        press(Qt::Key_F2);
        // The editor is named after its column's title, so what is being edited can be announced
        // by assistive tools.
        QCOMPARE(w.grid->inplaceEditor()->accessibleName(), QStringLiteral("Стаж"));
    }

    void wheelMovesRows()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        const QPoint at = g->cellRect(1, 0).center();
        // One wheel notch is 120 units of angle. So -240 is two rows down, from Иванов to Сидоров,
        // and the +120 further on is one row up, to Петров. The second event goes to the scroll
        // bar and not to the viewport, as both must move the current row.
        QWheelEvent down(at, g->viewport()->mapToGlobal(at), {}, QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(g->viewport(), &down);
        QCOMPARE(w.ds.text(1), QStringLiteral("Сидоров"));
        QWheelEvent up(at, g->viewport()->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(g->verticalScrollBar(), &up);
        QCOMPARE(w.ds.text(1), QStringLiteral("Петров"));
    }

    // A million rows: the grid reads only what it shows.
    void aMillionRows()
    {
        // The recursive query makes the rows inside SQLite, keys 1 to 1000000 with "M" and the key
        // as text, so the text expected in a row follows from its number.
        fx->sql(QStringLiteral("CREATE TABLE big (\"N\" INTEGER PRIMARY KEY, \"Марка\" VARCHAR(10));"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000000) "
                               "INSERT INTO big SELECT i, 'M' || i FROM n;"));
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("big")));
        auto *g = w.grid;
        // How many rows fit depends on the font and the style, so the expected keys are worked out
        // from n and not written as constants.
        const int n = g->visibleRowCount();
        QVERIFY(n > 3);
        QCOMPARE(g->shownRowCount(), n);
        QCOMPARE(g->cellText(0, 0), QStringLiteral("1"));
        QScrollBar *vb = g->verticalScrollBar();
        QCOMPARE(vb->value(), vb->minimum());

        press(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(w.ds.text(0), QStringLiteral("1000000"));
        QCOMPARE(g->currentRow(), n - 1); // the last row at the bottom, a full screen above it
        // With n = 15 the screen at the end shows keys 999986 to 1000000. Page Up then takes the
        // current row n keys back, to 999985.
        QCOMPARE(g->cellText(0, 0), QString::number(1000000 - n + 1));
        QCOMPARE(vb->value(), vb->maximum());
        press(Qt::Key_PageUp);
        QCOMPARE(w.ds.text(0), QString::number(1000000 - n));
        press(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(w.ds.text(0), QStringLiteral("1"));
        press(Qt::Key_PageDown);
        QCOMPARE(w.ds.text(0), QString::number(1 + n));

        // Another program changes rows in the middle; rows the grid has not
        // read show the change when it gets there.
        fx->sql(QStringLiteral("UPDATE big SET \"Марка\" = 'позже' WHERE \"N\" BETWEEN 400000 AND 600000 OR \"N\" <= 10"));

        // Drag the slider to about the middle of its groove.
        QStyleOptionSlider opt;
        // QScrollBar's own initStyleOption is protected, so the option is filled by hand. The
        // style needs the range, the position and the page step to work out where the slider is;
        // without them the mouse would press beside it.
        opt.initFrom(vb);
        opt.orientation = Qt::Vertical;
        opt.minimum = vb->minimum();
        opt.maximum = vb->maximum();
        opt.sliderPosition = opt.sliderValue = vb->value();
        opt.pageStep = vb->pageStep();
        opt.singleStep = vb->singleStep();
        opt.subControls = QStyle::SC_All;
        const QRect handle = vb->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, vb);
        const QRect groove = vb->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, vb);
        QVERIFY(handle.isValid());
        const QPoint from = handle.center();
        const QPoint to(from.x(), groove.center().y());
        // The rows follow the thumb while it is dragged.
        auto followsThumb = [&] {
            // Turns the thumb's position into a key: a share of 0.25 gives 1 + 249999 = 250000.
            // One key either way is allowed for rounding. The grid's current cell must show the
            // same key as the dataset, so the rows on screen are checked along with the record.
            const qint64 want = 1 + qint64(double(vb->sliderPosition()) / vb->maximum() * 999999);
            const qint64 shown = w.ds.text(0).toLongLong();
            return qAbs(shown - want) <= 1 && w.currentText(0) == QString::number(shown);
        };
        QTest::mousePress(vb, Qt::LeftButton, {}, from);
        // The drag is done in two moves, so that the rows can be checked on the way and again
        // farther down; a grid that moved only on release would fail here.
        QTest::mouseMove(vb, QPoint(from.x(), (from.y() + to.y()) / 2));
        QVERIFY(vb->sliderPosition() > vb->minimum());
        QVERIFY2(followsThumb(), qPrintable(w.ds.text(0)));
        const qint64 halfway = w.ds.text(0).toLongLong();
        QTest::mouseMove(vb, to);
        QVERIFY2(followsThumb(), qPrintable(w.ds.text(0)));
        QVERIFY(w.ds.text(0).toLongLong() > halfway);
        QTest::mouseRelease(vb, Qt::LeftButton, {}, to);
        // From here value() is used, not sliderPosition(), because the thumb has been let go. The
        // middle is taken roughly, since the pixel the slider ends on depends on the style.
        const double fraction = double(vb->value()) / vb->maximum();
        QVERIFY2(fraction > 0.3 && fraction < 0.7, qPrintable(QString::number(fraction)));
        const qint64 expected = 1 + qint64(fraction * 999999);
        const qint64 at = w.ds.text(0).toLongLong();
        QVERIFY2(qAbs(at - expected) <= 1, qPrintable(QStringLiteral("%1 vs %2").arg(at).arg(expected)));
        QCOMPARE(w.currentText(0), QString::number(at));
        QCOMPARE(w.currentText(1), QStringLiteral("позже"));
        QCOMPARE(g->shownRowCount(), n);
        // The screen must be one unbroken run of keys around the current row. If key 500000 is
        // current at index 7, then index 0 shows 499993.
        for (int r = 0; r < n; ++r)
            QCOMPARE(g->cellText(0, r).toLongLong(), at - g->currentRow() + r);
        // A few hundred rows further on nothing has been read yet either:
        // each screen asks only for the rows it shows.
        fx->sql(QStringLiteral("UPDATE big SET \"Марка\" = 'ещё' WHERE \"N\" BETWEEN %1 AND %2").arg(at + 250).arg(at + 5000));
        // The changed rows begin 250 keys ahead and the paging stops at 300 or more, so it ends
        // inside them. Had the grid read 300 rows ahead when the thumb was let go, the old text
        // would show here.
        while (w.ds.text(0).toLongLong() < at + 300)
            press(Qt::Key_PageDown);
        QCOMPARE(w.currentText(1), QStringLiteral("ещё"));
        // A click in the bar below the slider moves a screen down.
        const qint64 here = w.ds.text(0).toLongLong();
        // The slider has moved since the option was filled. Its position is brought up to date so
        // that the area below it is computed for where it is now.
        opt.sliderPosition = opt.sliderValue = vb->value();
        const QRect below = vb->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddPage, vb);
        QVERIFY(below.isValid());
        QTest::mouseClick(vb, Qt::LeftButton, {}, below.center());
        QCOMPARE(w.ds.text(0).toLongLong(), here + n);
        // The rows read at the start were not read again.
        press(Qt::Key_Home, Qt::ControlModifier);
        // Row 1 was changed in the table together with the middle rows, yet the grid still shows
        // "M1". That proves it used the row it had read and did not ask again.
        QCOMPARE(w.currentText(1), QStringLiteral("M1"));
        QCOMPARE(vb->value(), vb->minimum());
    }

    // The vertical bar shows only while rows are hidden. Once the row count
    // is known it steps a row at a time and its thumb covers the rows on
    // screen; a table too big to read at once is counted by a walk to its
    // end, and until then the thumb covers the share of the key range on
    // screen.
    void scrollBarOnlyWhenRowsAreHidden_data()
    {
        // The sizes are given relative to a screenful, since the number of visible rows is not
        // known until the window is shown. With 15 visible rows the cases make tables of 13, 15,
        // 16, 75 and 5015 rows.
        QTest::addColumn<int>("extra"); // rows beyond a screenful; -2: two fewer
        QTest::addColumn<bool>("bar");
        QTest::newRow("two rows fewer than fit") << -2 << false;
        QTest::newRow("as many as fit") << 0 << false;
        QTest::newRow("one more than fits") << 1 << true;
        QTest::newRow("a few screens") << 60 << true;
        QTest::newRow("more than one read") << 5000 << true;
    }
    void scrollBarOnlyWhenRowsAreHidden()
    {
        QFETCH(int, extra);
        QFETCH(bool, bar);
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        QScrollBar *vb = g->verticalScrollBar();
        QApplication::processEvents(); // the area shows or hides its bars on a posted call
        QVERIFY2(!vb->isVisible(), "three drivers fit");
        const int n = g->visibleRowCount();
        const int total = n + extra;
        fx->sql(QStringLiteral("CREATE TABLE \"строки\" (\"N\" INTEGER PRIMARY KEY, \"Текст\" VARCHAR(10));"
                               "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<%1) "
                               "INSERT INTO \"строки\" SELECT i, 'строка ' || i FROM k;")
                    .arg(total));
        // The same window changes tables here, so the bar, hidden for three drivers, has to be
        // worked out again for the new row count.
        w.ds.open(QStringLiteral("строки"));
        QCOMPARE(g->shownRowCount(), qMin(n, total));
        QApplication::processEvents();
        QCOMPARE(vb->isVisible(), bar);
        if (!bar)
            return;
        // Below the fetch size one read brings the whole table and comes back short, which shows
        // that the end was reached. A read that is exactly full does not tell that, hence the
        // strict comparison.
        const bool counted = total < w.ds.table.fetchSize();
        if (counted) {
            // The value is the index of the top row, so its maximum is the last possible top row:
            // 75 rows with 15 on screen give 60.
            QCOMPARE(vb->maximum(), total - n);
            QCOMPARE(vb->pageStep(), n);
        } else {
            // The keys 1..total, of which the screen shows 1..n.
            QCOMPARE(vb->pageStep(), qRound(double(n - 1) / (total - 1) * 10000));
            // While the rows are uncounted, the bar's range and thumb together make 10000 steps.
            // For 5015 keys with 15 on screen the thumb is 14 / 5014 of that, rounded to 28, which
            // leaves a maximum of 9972.
            QCOMPARE(vb->maximum(), 10000 - vb->pageStep());
        }
        QCOMPARE(vb->value(), 0);
        press(Qt::Key_PageDown); // the current row to the bottom, then a screen on
        // With n = 15 the first press makes key 16 current and the second key 31, at the bottom of
        // the screen. The top row is then key 17, index 16, which is n + 1. In a table one row too
        // long the end comes first, and the value stops at total - n.
        press(Qt::Key_PageDown);
        if (counted) // the first row on screen
            QCOMPARE(vb->value(), qMin(n + 1, total - n));
        while (!w.ds.table.eof())
            press(Qt::Key_PageDown);
        // At the end the rows are counted, whichever way they were read.
        QCOMPARE(w.ds.text(0), QString::number(total));
        // Reaching the end gives the row count, so the bar of the large table now works in rows as
        // well and the same values hold for every size.
        QCOMPARE(vb->maximum(), total - n);
        QCOMPARE(vb->pageStep(), n);
        QCOMPARE(vb->value(), vb->maximum());
        press(Qt::Key_Up);
        QCOMPARE(vb->value(), vb->maximum()); // the screen did not move
        // One Up was already made, so n in all: from index 74 of 75 to index 59 when 15 rows show.
        // The top row was index 60, so the screen has to move by exactly one.
        for (int i = 0; i < n - 1; ++i) // to one row above the screen
            press(Qt::Key_Up);
        QCOMPARE(vb->value(), vb->maximum() - 1);
        // An appended row counts; dropped, it no longer does.
        press(Qt::Key_End, Qt::ControlModifier);
        press(Qt::Key_Down);
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(vb->maximum(), total + 1 - n);
        QCOMPARE(vb->value(), vb->maximum());
        press(Qt::Key_Up);
        QCOMPARE(vb->maximum(), total - n);
        // Dragged to the top, the bar brings the first row back.
        vb->setSliderDown(true);
        // While the slider is down this counts as dragging. Letting it go on the next line ends
        // the drag, and the grid must then be on its first row.
        vb->setSliderPosition(0);
        vb->setSliderDown(false);
        QCOMPARE(vb->value(), 0);
        QCOMPARE(g->cellText(0, 0), QStringLiteral("1"));
    }

    // A text longer than its column ends in an ellipsis; one that fits is
    // shown whole.
    void longTextEndsInAnEllipsis()
    {
        fx->sql(QStringLiteral("INSERT INTO \"гаражи\" VALUES (2, 'Топливный насос высокого давления')"));
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("гаражи")));
        auto *g = w.grid;
        const QString whole = QStringLiteral("Топливный насос высокого давления");
        QCOMPARE(g->cellText(1, 1), whole);
        // Half the width the text needs guarantees that it is cut, whatever the font.
        g->setColumnWidth(1, g->fontMetrics().horizontalAdvance(whole) / 2);
        const QString shown = g->shownText(1, 1);
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // Without the ellipsis, what is left must be the beginning of the text, unchanged.
        QVERIFY(whole.startsWith(shown.chopped(1)));
        QVERIFY(shown.size() > 3);
        // The 4 pixels are a margin of 2 on each side of the text; the picture drawn for
        // comparison below leaves the same margins.
        QVERIFY(g->fontMetrics().horizontalAdvance(shown) <= g->columnWidth(1) - 4);
        QCOMPARE(g->shownText(1, 0), QStringLiteral("Заводская, 1"));
        // The title too, when its column is made narrower than it.
        g->setColumnWidth(0, g->fontMetrics().horizontalAdvance(QStringLiteral("N")) + 4);
        // Exactly the text's width plus the margins still counts as fitting, so nothing is cut at
        // the limit.
        QCOMPARE(g->shownTitle(0), QStringLiteral("N"));
        g->setColumnWidth(1, g->fontMetrics().horizontalAdvance(QStringLiteral("Адрес")) / 2 + 4);
        QVERIFY2(g->shownTitle(1).endsWith(QChar(0x2026)), qPrintable(g->shownTitle(1)));
        // The painted cell shows the ellipsis, not the cut word.
        QImage painted = g->viewport()->grab(g->cellRect(1, 1)).toImage();
        // Size and format are copied from the grabbed cell, so that the two images can match pixel
        // by pixel. Row 1 is not the current row, so the plain base and text colours are expected.
        QImage expected(painted.size(), painted.format());
        expected.fill(g->palette().color(QPalette::Base));
        {
            // The painter lives in a block of its own and so has finished with the image before
            // the comparison reads it.
            QPainter p(&expected);
            p.setFont(g->font());
            p.setPen(g->palette().color(QPalette::Text));
            p.drawText(QRect(QPoint(2, 0), QSize(painted.width() - 4, painted.height())),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, g->shownText(1, 1));
        }
        QCOMPARE(painted, expected);
    }

    // A row being edited is settled once, when the thumb is let go: posted
    // and left, or, refused, kept with one message, the rows where they were.
    void draggingTheThumbSettlesAPendingRowOnRelease_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("posted") << "Новое" << false;
        QTest::newRow("refused") << "нет" << true;
    }
    void draggingTheThumbSettlesAPendingRowOnRelease()
    {
        QFETCH(QString, typed);
        QFETCH(bool, refused);
        // The check forbids the single word "нет", so the same steps end in a post or in a refusal
        // depending only on what is typed.
        fx->sql(QStringLiteral("CREATE TABLE many (\"N\" INTEGER PRIMARY KEY, \"Имя\" VARCHAR(10) CHECK (\"Имя\" <> 'нет'));"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
                               "INSERT INTO many SELECT i, 'И' || i FROM n;"));
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("many")));
        auto *g = w.grid;
        press(Qt::Key_Right);
        press(Qt::Key_F2);
        QLineEdit *editor = g->inplaceEditor();
        QVERIFY(editor);
        // The cell's old text is selected and deleted first, so that the row ends up with exactly
        // the typed word and the check sees nothing else.
        editor->selectAll();
        press(Qt::Key_Delete);
        typeText(typed);
        QCOMPARE(w.state(), DataSetState::Edit);

        QScrollBar *vb = g->verticalScrollBar();
        QStyleOptionSlider opt;
        opt.initFrom(vb);
        opt.orientation = Qt::Vertical;
        opt.minimum = vb->minimum();
        opt.maximum = vb->maximum();
        opt.sliderPosition = opt.sliderValue = vb->value();
        opt.pageStep = vb->pageStep();
        opt.subControls = QStyle::SC_All;
        const QRect handle = vb->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, vb);
        const QRect groove = vb->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, vb);
        const QPoint from = handle.center(), to(from.x(), groove.center().y());
        BoxAnswerer answerer;
        QTest::mousePress(vb, Qt::LeftButton, {}, from);
        QTest::mouseMove(vb, QPoint(from.x(), (from.y() + to.y()) / 2));
        QTest::mouseMove(vb, to);
        QCOMPARE(w.ds.text(0), QStringLiteral("1")); // nothing is settled during the drag
        QCOMPARE(w.state(), DataSetState::Edit);
        QVERIFY(answerer.boxes.isEmpty());
        QTest::mouseRelease(vb, Qt::LeftButton, {}, to);
        // The message may come up only after the mouse release has returned, so the test waits for
        // it for up to 5 seconds. In the posted case the condition is true at once and there is no
        // wait.
        QTRY_VERIFY_WITH_TIMEOUT(!refused || !answerer.boxes.isEmpty(), 5000);
        if (refused) {
            QCOMPARE(answerer.boxes.size(), 1);
            QVERIFY2(answerer.only().startsWith(QStringLiteral("CHECK constraint failed")), qPrintable(answerer.only()));
            QCOMPARE(w.state(), DataSetState::Edit);
            // The refusal leaves the current record at key 1 although the thumb was let go near
            // the middle, and the table still has the old name.
            QCOMPARE(w.ds.text(0), QStringLiteral("1"));
            QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Имя\" FROM many WHERE \"N\" = 1")), QStringLiteral("И1"));
        } else {
            QVERIFY(answerer.boxes.isEmpty());
            QCOMPARE(w.state(), DataSetState::Browse);
            const qint64 at = w.ds.text(0).toLongLong();
            // The drag ended about halfway along 1000 keys. The bounds are wide because the exact
            // key depends on the slider's size in the style in use.
            QVERIFY2(at > 300 && at < 700, qPrintable(w.ds.text(0)));
            // Row 1 was posted before the grid left it for the middle of the table.
            QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Имя\" FROM many WHERE \"N\" = 1")), typed);
        }
    }

    void scrollsSidewaysToTheCurrentColumn()
    {
        DataWindow w;
        // Too narrow for four columns, so there is something to scroll sideways. It replaces the
        // size set by DataWindow and comes before open(), which shows the window.
        w.window.resize(160, 300);
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        QScrollBar *hb = g->horizontalScrollBar();
        QCOMPARE(hb->value(), 0);
        QVERIFY(hb->maximum() > 0);
        press(Qt::Key_End);
        QCOMPARE(g->selectedIndex(), 3);
        QVERIFY(hb->value() > 0);
        QVERIFY(g->viewport()->rect().contains(g->cellRect(3, 0)));
        press(Qt::Key_F2);
        // The editor has to lie on the cell where it is after scrolling, not where it would be at
        // scroll position 0.
        QCOMPARE(g->inplaceEditor()->geometry(), g->cellRect(3, 0));
        // Closes the editor, so that Home goes to the first column and not to the start of the
        // text.
        press(Qt::Key_Escape);
        press(Qt::Key_Home);
        QCOMPARE(hb->value(), 0);
        QVERIFY(g->cellRect(0, 0).left() > 0); // right of the indicator
    }

    // Typing into an empty table starts its first row; Down on a typed
    // last row posts it and starts the next.
    void typingIntoAnEmptyTable()
    {
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("пустая")));
        auto *g = w.grid;
        QCOMPARE(g->shownRowCount(), 0);
        typeText(QStringLiteral("7"));
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(w.editorText(), QStringLiteral("7"));
        press(Qt::Key_Tab);
        typeText(QStringLiteral("Семь"));
        // One key does three things here: it stores "Семь" from the editor, posts the row and
        // starts the next one. That is why the table has 1 row while the grid shows 2.
        press(Qt::Key_Down);
        QCOMPARE(rows(QStringLiteral("пустая")), QStringLiteral("1"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Код\" || \"Имя\" FROM \"пустая\"")), QStringLiteral("7Семь"));
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(g->shownRowCount(), 2);
        press(Qt::Key_Up);
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(g->shownRowCount(), 1);
        QCOMPARE(w.currentText(1), QStringLiteral("Семь"));
    }

    // Ctrl+V puts the clipboard's first line into the cell as if typed: the
    // row goes into editing and the column's conversion, in the user's
    // settings, comes when the row is saved. More lines are told beside the cell.
    void pasteTypesIntoTheCell_data()
    {
        QTest::addColumn<rtl::FormatSettings>("fs");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("saved"); // of row 2; empty: refused
        QTest::addColumn<QString>("note");
        const rtl::FormatSettings c = rtl::FormatSettings::neutral();
        const rtl::FormatSettings ru = rtl::FormatSettings::fromLocale(QLocale(QStringLiteral("ru_RU")));
        const rtl::FormatSettings us = rtl::FormatSettings::fromLocale(QLocale(QStringLiteral("en_US")));
        QTest::newRow("a name") << ru << 1 << "Орлов" << "Орлов" << "";
        QTest::newRow("a spreadsheet's cell") << ru << 1 << "Орлов\n" << "Орлов" << "";
        QTest::newRow("lines of a letter") << ru << 1 << "Орлов\r\nул. Заводская, 1\r\nг. Тула" << "Орлов"
                                           << "Вставлена только первая строка из 3";
        QTest::newRow("old Mac lines") << c << 1 << "Орлов\rТула" << "Орлов" << "Вставлена только первая строка из 2";
        QTest::newRow("a number") << c << 2 << "12" << "12" << "";
        QTest::newRow("a date, ru_RU") << ru << 3 << "29.02.2024" << "2024-02-29" << "";
        QTest::newRow("a date, C") << c << 3 << "02/29/2024" << "2024-02-29" << "";
        QTest::newRow("a date, en_US") << us << 3 << "2/29/2024\n" << "2024-02-29" << "";
        QTest::newRow("not a date") << ru << 3 << "вчера" << "" << "";
        QTest::newRow("a ru_RU date in C") << c << 3 << "29.02.2024" << "" << "";
    }
    void pasteTypesIntoTheCell()
    {
        QFETCH(rtl::FormatSettings, fs);
        QFETCH(int, column);
        QFETCH(QString, clipboard);
        QFETCH(QString, saved);
        QFETCH(QString, note);
        rtl::setFormatSettings(fs);
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        press(Qt::Key_Down);
        g->setSelectedIndex(column);
        QToolTip::hideText();
        QGuiApplication::clipboard()->setText(clipboard);
        press(Qt::Key_V, Qt::ControlModifier);
        const QString line = clipboard.split(QRegularExpression(QStringLiteral("[\r\n]"))).constFirst();
        QCOMPARE(w.state(), DataSetState::Edit);
        QCOMPARE(w.editorText(), line);
        QCOMPARE(focusWidget(), g->inplaceEditor());
        QCOMPARE(g->inplaceEditor()->cursorPosition(), line.size()); // typing goes on after it
        if (note.isEmpty()) {
            QVERIFY(!QToolTip::isVisible());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 2000);
            QCOMPARE(QToolTip::text(), note);
        }
        QCOMPARE(rows(), QStringLiteral("3")); // nothing saved yet
        BoxAnswerer boxes;
        press(Qt::Key_Down);
        const QString stored = fx->scalar(
            QStringLiteral("SELECT \"%1\" FROM \"водители\" WHERE \"Код\" = 2").arg(w.ds.table.field(column)->fieldName()));
        if (saved.isEmpty()) {
            QCOMPARE(boxes.only(), QStringLiteral("'%1' is not a valid date.").arg(line));
            QCOMPARE(w.state(), DataSetState::Edit);
            QCOMPARE(w.editorText(), line);
            QCOMPARE(stored, QString());
            return;
        }
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(stored, saved);
    }

    // In the open editor Ctrl+V goes in at the caret; read-only data and
    // columns refuse it as they refuse typing.
    void pasteInTheEditorAndWhereNothingCanBeTyped()
    {
        {
            DataWindow w;
            QVERIFY(w.open(kDrivers));
            press(Qt::Key_Right);
            press(Qt::Key_F2);
            press(Qt::Key_End);
            QGuiApplication::clipboard()->setText(QStringLiteral("ов\nещё"));
            press(Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(w.editorText(), QStringLiteral("Ивановов"));
            QCOMPARE(w.state(), DataSetState::Edit);
            QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 2000);
            QCOMPARE(QToolTip::text(), QStringLiteral("Вставлена только первая строка из 2"));
            // The editor's own Paste, mid-text, the same.
            QLineEdit *editor = w.grid->inplaceEditor();
            editor->setCursorPosition(2);
            QToolTip::hideText();
            QGuiApplication::clipboard()->setText(QStringLiteral("X\r\nY\r\nZ"));
            const std::unique_ptr<QMenu> own(editor->createStandardContextMenu());
            for (QAction *a : own->actions())
                if (a->text().startsWith(QLatin1String("&Paste")))
                    a->trigger();
            QCOMPARE(w.editorText(), QStringLiteral("ИвXановов"));
            QCOMPARE(editor->cursorPosition(), 3);
            QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 2000);
            QCOMPARE(QToolTip::text(), QStringLiteral("Вставлена только первая строка из 3"));
            press(Qt::Key_Up);
            QCOMPARE(fx->scalar(QStringLiteral("SELECT \"ФИО\" FROM \"водители\" WHERE \"Код\" = 1")),
                     QStringLiteral("ИвXановов"));
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("5"));
        for (const QString &table : {QStringLiteral("стажи"), QStringLiteral("гаражи")}) {
            DataWindow w;
            QVERIFY(w.open(table)); // a view; the auto-number column of a table
            BoxAnswerer boxes;
            press(Qt::Key_V, Qt::ControlModifier);
            QVERIFY(!w.grid->inplaceEditor());
            QCOMPARE(w.state(), DataSetState::Browse);
            QCOMPARE(boxes.boxes.size(), 0);
        }
        QCOMPARE(rows(QStringLiteral("гаражи")), QStringLiteral("1"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"N\" FROM \"гаражи\"")), QStringLiteral("1"));
    }

    // A width the user drags stays for that table while the program runs:
    // closing it, another table and opening it again keep it.
    void aChosenWidthOutlastsReopening()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *g = w.grid;
        const int width1 = g->columnWidth(1), width2 = g->columnWidth(2);
        const QPoint border(g->titleRect(1).right() + 1, g->titleRect(1).center().y());
        QTest::mousePress(g->viewport(), Qt::LeftButton, {}, border);
        QTest::mouseMove(g->viewport(), border + QPoint(40, 0));
        QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, border + QPoint(40, 0));
        QCOMPARE(g->columnWidth(1), width1 + 40);
        w.ds.table.close();
        QCOMPARE(g->columnCount(), 0);
        w.ds.open(QStringLiteral("пустая"));
        const int other = g->columnWidth(1); // a column of another table, with a title of its own
        w.ds.table.close();
        w.ds.open(kDrivers);
        QCOMPARE(g->columnWidth(1), width1 + 40);
        QCOMPARE(g->columnWidth(2), width2); // untouched columns keep their defaults
        w.ds.table.close();
        w.ds.open(QStringLiteral("пустая"));
        QCOMPARE(g->columnWidth(1), other);
    }

    // The text a date cell shows, which its editor starts from, reads back
    // as the same date: changing only the month keeps the century.
    void datesReadBackInTheLocalesFormat_data()
    {
        QTest::addColumn<rtl::FormatSettings>("fs");
        QTest::addColumn<QString>("shown");  // 1965-05-10
        QTest::addColumn<int>("rights");     // Home, then this many Right to the month
        QTest::addColumn<int>("deletes");    // and this many Delete
        QTest::addColumn<QString>("month");  // typed in their place
        QTest::addColumn<QString>("second"); // 1999-08-11
        // The key counts follow from the format. In 05/10/1965 the month comes first, so no Right
        // and two Delete; in 10.05.1965 three Right pass over "10."; in 5/10/1965 the month is one
        // digit, so one Delete and "6" typed back.
        QTest::newRow("C") << rtl::FormatSettings::neutral() << "05/10/1965" << 0 << 2 << "06" << "08/11/1999";
        QTest::newRow("ru_RU") << rtl::FormatSettings::fromLocale(QLocale(QStringLiteral("ru_RU"))) << "10.05.1965"
                               << 3 << 2 << "06" << "11.08.1999";
        QTest::newRow("en_US") << rtl::FormatSettings::fromLocale(QLocale(QStringLiteral("en_US"))) << "5/10/1965"
                               << 0 << 1 << "6" << "8/11/1999";
    }
    void datesReadBackInTheLocalesFormat()
    {
        QFETCH(rtl::FormatSettings, fs);
        QFETCH(QString, shown);
        QFETCH(int, rights);
        QFETCH(int, deletes);
        QFETCH(QString, month);
        QFETCH(QString, second);
        // Day 10000-01-01 as julianday() would store it.
        fx->sql(QStringLiteral("CREATE TABLE \"даты\" (\"N\" INTEGER PRIMARY KEY, \"Дата\" DATE);"
                               "INSERT INTO \"даты\" VALUES (1, '1965-05-10'), (2, '1999-08-11'), (3, %1 - 0.5);")
                    .arg(QDate(10000, 1, 1).toJulianDay()));
        // Has to follow init(), which sets the Russian formats, and come before the window opens,
        // so that the cells are shown and read in the format under test.
        rtl::setFormatSettings(fs);
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("даты")));
        auto *g = w.grid;
        QCOMPARE(g->cellText(1, 0), shown);
        QCOMPARE(g->cellText(1, 1), second);
        // A year the kind cannot show is shown whole, never as a year in range.
        QCOMPARE(g->cellText(1, 2), QStringLiteral("10000-01-01"));

        press(Qt::Key_Right);
        press(Qt::Key_F2);
        QCOMPARE(w.editorText(), shown);
        press(Qt::Key_Home);
        for (int i = 0; i < rights; ++i)
            press(Qt::Key_Right);
        for (int i = 0; i < deletes; ++i)
            press(Qt::Key_Delete);
        typeText(month);
        press(Qt::Key_Return);
        press(Qt::Key_Down); // posts the row
        QCOMPARE(w.state(), DataSetState::Browse);
        // The table keeps the date as ISO text whatever format it was typed in. The year 1965
        // shows that the century survived being shown and read back.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Дата\" FROM \"даты\" WHERE \"N\" = 1")),
                 QStringLiteral("1965-06-10"));

        // Opening and leaving the far cell's editor writes nothing.
        press(Qt::Key_Down);
        press(Qt::Key_F2);
        QCOMPARE(w.editorText(), QStringLiteral("10000-01-01"));
        // The text was not touched, so Enter and the move up must leave the row alone. Writing
        // "10000-01-01" back would turn the stored number into text.
        press(Qt::Key_Return);
        press(Qt::Key_Up);
        // typeof shows that the value is still a number, and the expected string has one decimal,
        // as in real:5373484.5.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT typeof(\"Дата\") || ':' || \"Дата\" FROM \"даты\" WHERE \"N\" = 3")),
                 QStringLiteral("real:%1").arg(QDate(10000, 1, 1).toJulianDay() - 0.5, 0, 'f', 1));
    }
};

// Makes the application object and runs the private slots as tests, each with the rows of the slot
// of the same name ending in _data, if there is one. The moc include that follows is needed
// because the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestDBGrid)
#include "test_dbgrid.moc"
