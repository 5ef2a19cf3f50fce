// The grid as Qt's accessibility layer hands it to a screen reader, on a
// real SQLite file: a table as long as the result as far as it is known,
// whose rows on screen stand at their places in it, with column titles, row
// headers that carry the row's number and the indicator's mark, the current
// cell focused and selected, the editor named after its place, cell objects
// that a screen reader can tell apart as the rows move, a description of
// only the keys that work, and a million rows that cost no more than a
// screen. (The events that go out to a screen reader are proved through the
// real accessibility bus, in tests/desktop.)
#include <QAccessible>

#include "ui/gridfixture.h"

using db::DataSetState;
using ui::TDBGrid;

static const char *kSchema = R"(
CREATE TABLE "водители" ("Код" INTEGER NOT NULL, "ФИО" VARCHAR(20) NOT NULL,
                         "Стаж" INTEGER CHECK ("Стаж" >= 0), "Принят" DATE);
INSERT INTO "водители" VALUES (1, 'Иванов', 10, '2001-03-05'), (2, 'Петров', 5, NULL), (3, 'Сидоров', 7, NULL);
CREATE TABLE "пустая" ("Код" INTEGER, "Имя" VARCHAR(10));
CREATE TABLE "много" ("N" INTEGER PRIMARY KEY, "Марка" VARCHAR(10));
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO "много" SELECT i, 'M' || i FROM n;
CREATE VIEW "стажи" AS SELECT "ФИО", "Стаж" FROM "водители";
)";

static const QString kDrivers = QStringLiteral("водители");

namespace {

QAccessibleInterface *tableOf(TDBGrid *g)
{
    return QAccessible::queryAccessibleInterface(g);
}

QAccessibleTableInterface *table(TDBGrid *g)
{
    QAccessibleInterface *t = tableOf(g);
    return t ? t->tableInterface() : nullptr;
}

QString name(QAccessibleInterface *i)
{
    return i ? i->text(QAccessible::Name) : QStringLiteral("<none>");
}

QAccessibleInterface *cell(TDBGrid *g, int row, int column)
{
    return table(g)->cellAt(row, column);
}

QAccessibleInterface *columnHeader(TDBGrid *g, int column)
{
    QAccessibleInterface *c = cell(g, 0, column);
    if (!c || !c->tableCellInterface())
        return nullptr;
    const auto headers = c->tableCellInterface()->columnHeaderCells();
    return headers.size() == 1 ? headers.first() : nullptr;
}

QAccessibleInterface *rowHeader(TDBGrid *g, int row)
{
    QAccessibleInterface *c = cell(g, row, 0);
    if (!c || !c->tableCellInterface())
        return nullptr;
    const auto headers = c->tableCellInterface()->rowHeaderCells();
    return headers.size() == 1 ? headers.first() : nullptr;
}

// "row,column" of the table's one selected cell.
QString selected(TDBGrid *g)
{
    const auto cells = table(g)->selectedCells();
    if (cells.size() != 1)
        return QStringLiteral("<%1 selected>").arg(cells.size());
    QAccessibleTableCellInterface *c = cells.first()->tableCellInterface();
    return QStringLiteral("%1,%2").arg(c->rowIndex()).arg(c->columnIndex());
}

} // namespace

class TestDBGridAccessible : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

private slots:
    void init() { fx = databaseWith(kSchema); }
    void cleanup() { fx.reset(); }

    void readsAsATableOfTheRowsShown()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        QAccessibleInterface *t = tableOf(g);
        QVERIFY(t);
        QCOMPARE(t->role(), QAccessible::Table);
        QCOMPARE(t->text(QAccessible::Name), QStringLiteral("Строки таблицы"));
        QVERIFY(t->text(QAccessible::Description).contains(QStringLiteral("F2")));
        QAccessibleTableInterface *ti = t->tableInterface();
        QVERIFY(ti);
        QCOMPARE(ti->rowCount(), 3);
        QCOMPARE(ti->columnCount(), 4);

        const QStringList titles{"Код", "ФИО", "Стаж", "Принят"};
        for (int c = 0; c < titles.size(); ++c) {
            QAccessibleInterface *h = columnHeader(g, c);
            QCOMPARE(name(h), titles[c]);
            QCOMPARE(h->role(), QAccessible::ColumnHeader);
            QCOMPARE(ti->columnDescription(c), titles[c]);
        }
        // Each cell says what the grid paints there, in the column kind's own text.
        const QStringList first{"1", "Иванов", "10", "05.03.2001"};
        for (int c = 0; c < first.size(); ++c) {
            QAccessibleInterface *x = cell(g, 0, c);
            QCOMPARE(x->role(), QAccessible::Cell);
            QCOMPARE(name(x), first[c]);
            QCOMPARE(x->tableCellInterface()->rowIndex(), 0);
            QCOMPARE(x->tableCellInterface()->columnIndex(), c);
            QCOMPARE(x->tableCellInterface()->table(), t);
            QCOMPARE(x->parent(), t);
        }
        QCOMPARE(name(cell(g, 2, 1)), QStringLiteral("Сидоров"));
        QCOMPARE(name(cell(g, 1, 3)), QString()); // a null shows nothing
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(name(rowHeader(g, r)), QStringLiteral("Строка %1").arg(r + 1));
            QCOMPARE(rowHeader(g, r)->role(), QAccessible::RowHeader);
            QCOMPARE(ti->rowDescription(r), QStringLiteral("Строка %1").arg(r + 1));
        }
        // Past the edges (a row that has just gone, say) stands an empty,
        // unseen cell that is no part of the table: the platform bridge
        // takes any answer for a cell and would fall over a null.
        for (auto [row, column] : {std::pair{3, 0}, {0, 4}, {-1, 0}, {100, -5}}) {
            QAccessibleInterface *gone = ti->cellAt(row, column);
            QVERIFY(gone && gone->tableCellInterface());
            QCOMPARE(name(gone), QString());
            QVERIFY(gone->state().invisible);
            QVERIFY(!gone->tableCellInterface()->isSelected());
            QVERIFY(gone->tableCellInterface()->rowHeaderCells().isEmpty());
            QVERIFY(gone->tableCellInterface()->columnHeaderCells().isEmpty());
            QCOMPARE(gone->tableCellInterface()->rowIndex(), row);
            QCOMPARE(t->indexOfChild(gone), -1);
        }

        // The children are laid out as painted: title row, then each row
        // with its indicator first; each finds its own place again.
        QCOMPARE(t->childCount(), (3 + 1) * (4 + 1));
        QCOMPARE(name(t->child(0)), QStringLiteral("Состояние строки"));
        QCOMPARE(name(t->child(2)), QStringLiteral("ФИО"));
        QCOMPARE(name(t->child(5)), QStringLiteral("Строка 1"));
        QCOMPARE(name(t->child(7)), QStringLiteral("Иванов"));
        for (int i = 0; i < t->childCount(); ++i)
            QCOMPARE(t->indexOfChild(t->child(i)), i);
        QVERIFY(!t->child(t->childCount()));
        QCOMPARE(t->indexOfChild(QAccessible::queryAccessibleInterface(w.after)), -1);

        // Where a cell is on screen, and what is at a point.
        const QRect r = g->cellRect(1, 2);
        QCOMPARE(cell(g, 2, 1)->rect(), QRect(g->viewport()->mapToGlobal(r.topLeft()), r.size()));
        const QPoint at = g->viewport()->mapToGlobal(r.center());
        QCOMPARE(t->childAt(at.x(), at.y()), cell(g, 2, 1));
        const QPoint title = g->viewport()->mapToGlobal(g->titleRect(3).center());
        QCOMPARE(t->childAt(title.x(), title.y()), columnHeader(g, 3));
    }

    // The current cell is the one selected cell and, while the grid has the
    // keys, the focused one; it follows every way the current cell moves.
    void theCurrentCellIsFocusedAndSelected()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        QCOMPARE(selected(g), QStringLiteral("0,0"));
        QAccessibleInterface *c = cell(g, 0, 0);
        QVERIFY(c->state().focused);
        QVERIFY(c->state().selected);
        QVERIFY(c->tableCellInterface()->isSelected());
        QVERIFY(!cell(g, 1, 0)->state().selected);
        QVERIFY(!cell(g, 1, 0)->state().focused);
        QVERIFY(rowHeader(g, 0)->state().selected);
        QCOMPARE(tableOf(g)->focusChild(), c);

        press(Qt::Key_Down);
        QCOMPARE(selected(g), QStringLiteral("1,0"));
        QVERIFY(!cell(g, 0, 0)->state().focused);
        QVERIFY(cell(g, 1, 0)->state().focused);
        press(Qt::Key_Right);
        press(Qt::Key_Right);
        QCOMPARE(selected(g), QStringLiteral("1,2"));
        w.clickCell(1, 2);
        QCOMPARE(selected(g), QStringLiteral("2,1"));
        w.nav->btnClick(ui::TDBNavigator::nbFirst);
        QCOMPARE(selected(g), QStringLiteral("0,1"));
        QCOMPARE(name(tableOf(g)->focusChild()), QStringLiteral("Иванов"));

        // Elsewhere with the keys, it stays selected but is not focused.
        w.after->setFocus(Qt::OtherFocusReason);
        QVERIFY(cell(g, 0, 1)->state().selected);
        QVERIFY(!cell(g, 0, 1)->state().focused);
        QVERIFY(!tableOf(g)->focusChild());
        w.nav->btnClick(ui::TDBNavigator::nbLast);
        QCOMPARE(selected(g), QStringLiteral("2,1"));
    }

    // The indicator's marks, as the row header says them.
    void rowHeadersSayTheMark()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        press(Qt::Key_Right);
        typeText(QStringLiteral("Ю"));
        QCOMPARE(w.state(), DataSetState::Edit);
        QCOMPARE(name(rowHeader(g, 0)), QStringLiteral("Строка 1, изменяется"));
        QCOMPARE(name(rowHeader(g, 1)), QStringLiteral("Строка 2"));
        press(Qt::Key_Escape);
        press(Qt::Key_Escape);
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(name(rowHeader(g, 0)), QStringLiteral("Строка 1"));

        // An inserted row is a row of the table, with nothing in it yet.
        press(Qt::Key_Down);
        press(Qt::Key_Insert);
        QCOMPARE(table(g)->rowCount(), 4);
        QCOMPARE(name(rowHeader(g, 1)), QStringLiteral("Строка 2, новая запись"));
        QCOMPARE(name(cell(g, 1, 1)), QString());
        QCOMPARE(name(cell(g, 2, 1)), QStringLiteral("Петров"));
        QCOMPARE(selected(g), QStringLiteral("1,1"));
        press(Qt::Key_Up);
        QCOMPARE(table(g)->rowCount(), 3);
        // So is one appended below the last.
        press(Qt::Key_End, Qt::ControlModifier);
        press(Qt::Key_Down);
        QCOMPARE(table(g)->rowCount(), 4);
        QCOMPARE(name(rowHeader(g, 3)), QStringLiteral("Строка 4, новая запись"));
        QCOMPARE(selected(g), QStringLiteral("3,1"));
    }

    // The editor is named after its column and describes its row.
    void theEditorSaysWhereItIs()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        g->setSelectedIndex(2);
        press(Qt::Key_F2);
        QLineEdit *e = g->inplaceEditor();
        QVERIFY(e);
        QCOMPARE(focusWidget(), e);
        QAccessibleInterface *ei = QAccessible::queryAccessibleInterface(e);
        QCOMPARE(ei->text(QAccessible::Name), QStringLiteral("Стаж"));
        QCOMPARE(ei->text(QAccessible::Description), QStringLiteral("Строка 1"));
        QCOMPARE(tableOf(g)->focusChild(), ei);
        QVERIFY(!cell(g, 0, 2)->state().focused); // the keys go to the editor
        typeText(QStringLiteral("4"));
        QCOMPARE(ei->text(QAccessible::Description), QStringLiteral("Строка 1, изменяется"));
        press(Qt::Key_Down); // the editor stays open and moves with the row
        QCOMPARE(w.ds.text(1), QStringLiteral("Петров"));
        QCOMPARE(ei->text(QAccessible::Description), QStringLiteral("Строка 2"));
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(ei->text(QAccessible::Name), QStringLiteral("ФИО"));
        press(Qt::Key_Escape);
        QVERIFY(!g->inplaceEditor());
        QCOMPARE(name(cell(g, 0, 2)), QStringLiteral("4")); // posted on the way down
    }

    // A screen reader takes an object it already stands on for no news. A
    // place on screen that shows another record is a new object; a record
    // changed in place is the same object with a new value.
    void cellObjectsFollowTheRecords()
    {
        DataWindow w;
        w.ds.table.setFetchSize(50);
        QVERIFY(w.open(QStringLiteral("много")));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        const int n = g->visibleRowCount();
        QVERIFY(n > 3);
        QCOMPARE(table(g)->rowCount(), 50); // the rows read so far
        for (int i = 1; i < n; ++i)
            press(Qt::Key_Down);
        QCOMPARE(g->currentRow(), n - 1);
        press(Qt::Key_Right);
        QAccessibleInterface *bottom = cell(g, n - 1, 1);
        const QAccessible::Id bottomId = QAccessible::uniqueId(bottom);
        const QAccessible::Id aboveId = QAccessible::uniqueId(cell(g, n - 2, 1));
        QCOMPARE(name(bottom), QStringLiteral("M%1").arg(n));

        // The rows scroll; the current cell stays at the bottom of the
        // screen, one row further down the table.
        press(Qt::Key_Down);
        QCOMPARE(g->currentRow(), n - 1);
        QAccessibleInterface *next = cell(g, n, 1);
        QVERIFY(QAccessible::uniqueId(next) != bottomId);
        QVERIFY(QAccessible::uniqueId(cell(g, n - 1, 1)) != aboveId); // another record there on screen
        QCOMPARE(name(next), QStringLiteral("M%1").arg(n + 1));
        QCOMPARE(name(cell(g, n - 1, 1)), QStringLiteral("M%1").arg(n));
        QCOMPARE(tableOf(g)->focusChild(), next);
        QVERIFY(!QAccessible::accessibleInterface(bottomId)); // gone, not left dangling

        // Typed and stored: the same cell, now with the new value.
        const QAccessible::Id nextId = QAccessible::uniqueId(next);
        press(Qt::Key_F2);
        g->inplaceEditor()->selectAll();
        typeText(QStringLiteral("Z"));
        press(Qt::Key_Return);
        QCOMPARE(w.state(), DataSetState::Edit);
        QCOMPARE(QAccessible::uniqueId(cell(g, n, 1)), nextId);
        QCOMPARE(name(cell(g, n, 1)), QStringLiteral("Z"));
        // A text is read as the cell's value text, never as a number (a
        // reader's value interface holds numbers only); a number cell has one.
        QCOMPARE(cell(g, n, 1)->text(QAccessible::Value), QStringLiteral("Z"));
        QVERIFY(!cell(g, n, 1)->valueInterface());
        QVERIFY(cell(g, n, 0)->valueInterface());
        QCOMPARE(cell(g, n, 0)->valueInterface()->currentValue(), QVariant(double(n + 1)));
        press(Qt::Key_Escape);
        QCOMPARE(name(cell(g, n, 1)), QStringLiteral("M%1").arg(n + 1));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Марка\" FROM \"много\" WHERE \"N\" = %1").arg(n + 1)),
                 QStringLiteral("M%1").arg(n + 1));
    }

    // Rows are numbered by their place in the result, not on screen: after
    // the rows scroll, the current row is row 25 of the table, its header
    // says so, and a row scrolled away is no cell of the screen any more.
    // The table is as long as the rows read so far until the count is
    // known, then exactly as long.
    void rowsStandAtTheirPlaceInTheResult()
    {
        DataWindow w;
        w.ds.table.setFetchSize(50);
        QVERIFY(w.open(QStringLiteral("много")));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        QAccessibleInterface *t = tableOf(g);
        const int n = g->visibleRowCount();
        QVERIFY(n > 3 && n < 49);
        QCOMPARE(table(g)->rowCount(), 50);

        for (int i = 0; i < n; ++i)
            press(Qt::Key_Down); // the last one scrolls by a row
        QCOMPARE(g->currentRow(), n - 1);
        QCOMPARE(selected(g), QStringLiteral("%1,0").arg(n));
        QAccessibleInterface *current = cell(g, n, 0);
        QCOMPARE(name(current), QString::number(n + 1));
        QCOMPARE(current->tableCellInterface()->rowIndex(), n);
        QCOMPARE(name(rowHeader(g, n)), QStringLiteral("Строка %1").arg(n + 1));
        QCOMPARE(table(g)->rowDescription(n), QStringLiteral("Строка %1").arg(n + 1));
        QCOMPARE(name(cell(g, 1, 0)), QStringLiteral("2")); // the top row on screen
        QCOMPARE(name(rowHeader(g, 1)), QStringLiteral("Строка 2"));
        // The way the platform bridge finds a cell's row: its child index.
        const int index = t->indexOfChild(current);
        QCOMPARE(index, n * 3 + 1);
        QCOMPARE(t->child(index), current);
        QCOMPARE(t->child(index)->tableCellInterface()->rowIndex(), n);
        QCOMPARE(t->childCount(), (n + 1) * 3);
        // The first row has scrolled away: an empty, unseen stand-in.
        QAccessibleInterface *gone = table(g)->cellAt(0, 0);
        QVERIFY(gone && gone->tableCellInterface());
        QCOMPARE(name(gone), QString());
        QVERIFY(gone->state().invisible);
        QCOMPARE(gone->tableCellInterface()->rowIndex(), 0);
        QCOMPARE(t->indexOfChild(gone), -1);
        QCOMPARE(table(g)->rowDescription(0), QString());
        QCOMPARE(table(g)->rowCount(), 50);
        // Its column still has a title (the bridge asks row 0 for it); a
        // place past the last row has none.
        for (int c = 0; c < 2; ++c) {
            const auto headers = table(g)->cellAt(0, c)->tableCellInterface()->columnHeaderCells();
            QCOMPARE(headers.size(), 1);
            QCOMPARE(headers.first()->role(), QAccessible::ColumnHeader);
            QCOMPARE(name(headers.first()), g->columnTitle(c));
            QVERIFY(!name(headers.first()).isEmpty());
        }
        QVERIFY(table(g)->cellAt(50, 0)->tableCellInterface()->columnHeaderCells().isEmpty());
        QVERIFY(table(g)->cellAt(0, 2)->tableCellInterface()->columnHeaderCells().isEmpty());

        // The editor moving down with a scroll says the next number.
        press(Qt::Key_Right);
        press(Qt::Key_F2);
        QLineEdit *e = g->inplaceEditor();
        QVERIFY(e);
        QAccessibleInterface *ei = QAccessible::queryAccessibleInterface(e);
        QCOMPARE(ei->text(QAccessible::Description), QStringLiteral("Строка %1").arg(n + 1));
        press(Qt::Key_Down);
        QCOMPARE(g->currentRow(), n - 1);
        QCOMPARE(ei->text(QAccessible::Description), QStringLiteral("Строка %1").arg(n + 2));
        press(Qt::Key_Escape);
        press(Qt::Key_Left);

        // Past the rows read at first, the table reaches as far as the rows
        // read since: the bottom of the screen.
        for (int i = 0; i < 4; ++i)
            press(Qt::Key_PageDown);
        const int at = n + 1 + 4 * n;
        QVERIFY(at + 1 > 50 && at + 1 < 200);
        QCOMPARE(selected(g), QStringLiteral("%1,0").arg(at));
        QCOMPARE(name(cell(g, at, 0)), QString::number(at + 1));
        QCOMPARE(table(g)->rowCount(), at + 1);
        press(Qt::Key_PageUp); // and stays as long going back
        QCOMPARE(table(g)->rowCount(), at + 1);

        // A walk to the end counts the rows: the table is exactly that long.
        press(Qt::Key_PageDown);
        while (w.ds.table.field(0)->asString() != QStringLiteral("200"))
            press(Qt::Key_Down);
        QCOMPARE(table(g)->rowCount(), 200);
        QCOMPARE(selected(g), QStringLiteral("199,0"));
        QCOMPARE(name(rowHeader(g, 199)), QStringLiteral("Строка 200"));
        // A row appended below the last is one more, and goes again.
        press(Qt::Key_Down);
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(table(g)->rowCount(), 201);
        QCOMPARE(selected(g), QStringLiteral("200,0"));
        QCOMPARE(name(rowHeader(g, 200)), QStringLiteral("Строка 201, новая запись"));
        press(Qt::Key_Up);
        QCOMPARE(table(g)->rowCount(), 200);
        QCOMPARE(selected(g), QStringLiteral("199,0"));
        // A deleted row is one fewer.
        BoxAnswerer ok; // OK to "Delete record?"
        press(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"много\"")), QStringLiteral("199"));
        QCOMPARE(table(g)->rowCount(), 199);
        QCOMPARE(selected(g), QStringLiteral("198,0"));
        QCOMPARE(name(cell(g, 198, 0)), QStringLiteral("199"));
        QCOMPARE(name(rowHeader(g, 198)), QStringLiteral("Строка 199"));
        w.nav->btnClick(ui::TDBNavigator::nbFirst);
        QCOMPARE(selected(g), QStringLiteral("0,0"));
        QCOMPARE(name(rowHeader(g, 0)), QStringLiteral("Строка 1"));
        QCOMPARE(table(g)->rowCount(), 199);
    }

    // Ctrl+End: the last row's place when the dataset learns it on the way
    // (its last read meets its first), else no number at all.
    void theLastRowsPlaceOnceKnown_data()
    {
        QTest::addColumn<int>("fetch");
        QTest::addColumn<bool>("known");
        QTest::newRow("read whole") << 500 << true;
        QTest::newRow("first and last reads meet") << 150 << true;
        QTest::newRow("a gap between them") << 50 << false;
    }
    void theLastRowsPlaceOnceKnown()
    {
        QFETCH(int, fetch);
        QFETCH(bool, known);
        DataWindow w;
        w.ds.table.setFetchSize(fetch);
        QVERIFY(w.open(QStringLiteral("много")));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        const int n = g->visibleRowCount();
        press(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(w.ds.table.field(0)->asString(), QStringLiteral("200"));
        QCOMPARE(g->currentRow(), n - 1);
        const int last = known ? 199 : n - 1;
        QCOMPARE(table(g)->rowCount(), known ? 200 : n);
        QCOMPARE(selected(g), QStringLiteral("%1,0").arg(last));
        QCOMPARE(name(cell(g, last, 1)), QStringLiteral("M200"));
        QCOMPARE(name(rowHeader(g, last)), known ? QStringLiteral("Строка 200") : QStringLiteral("Строка"));
        QCOMPARE(name(cell(g, last - n + 1, 1)), QStringLiteral("M%1").arg(200 - n + 1));
        QCOMPARE(tableOf(g)->childCount(), (n + 1) * 3);
    }

    // A jump by the scroll bar lands among rows whose places nobody knows:
    // they count from the top of the screen and say no number, the editor
    // neither; going back to the first row brings the numbers back.
    void aJumpLeavesNoNumbers()
    {
        DataWindow w;
        w.ds.table.setFetchSize(50);
        QVERIFY(w.open(QStringLiteral("много")));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        const int n = g->visibleRowCount();
        w.ds.table.moveToFraction(0.5);
        const QString at = w.ds.table.field(0)->asString();
        QVERIFY(at.toInt() > 50);
        QCOMPARE(table(g)->rowCount(), n);
        const int row = g->currentRow();
        QCOMPARE(selected(g), QStringLiteral("%1,0").arg(row));
        QCOMPARE(name(cell(g, row, 0)), at);
        QCOMPARE(name(rowHeader(g, row)), QStringLiteral("Строка"));
        press(Qt::Key_Right);
        press(Qt::Key_F2);
        QAccessibleInterface *ei = QAccessible::queryAccessibleInterface(g->inplaceEditor());
        QVERIFY(ei);
        QCOMPARE(ei->text(QAccessible::Description), QStringLiteral("Строка"));
        typeText(QStringLiteral("Q"));
        QCOMPARE(ei->text(QAccessible::Description), QStringLiteral("Строка, изменяется"));
        press(Qt::Key_Escape);
        press(Qt::Key_Escape);
        press(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(selected(g), QStringLiteral("0,1"));
        QCOMPARE(name(rowHeader(g, 0)), QStringLiteral("Строка 1"));
        QCOMPARE(table(g)->rowCount(), 50);
    }

    // The description tells only the keys that work for the open result.
    void describesOnlyTheKeysThatWork()
    {
        DataWindow w;
        TDBGrid *g = w.grid;
        QAccessibleInterface *t = tableOf(g);
        QCOMPARE(t->text(QAccessible::Description), QString()); // nothing open: no key does anything
        QVERIFY(w.open(QStringLiteral("стажи")));
        const QString browse = t->text(QAccessible::Description);
        QVERIFY2(browse.contains(QStringLiteral("Ctrl+End")), qPrintable(browse));
        for (const char *editing : {"F2", "Insert", "Delete", "измен", "удал", "встав"})
            QVERIFY2(!browse.contains(QString::fromUtf8(editing)), qPrintable(browse));
        w.ds.open(kDrivers);
        const QString edit = t->text(QAccessible::Description);
        for (const char *key : {"F2", "Insert", "Ctrl+Delete"})
            QVERIFY2(edit.contains(QString::fromUtf8(key)), qPrintable(edit));
        w.ds.table.close();
        QCOMPARE(t->text(QAccessible::Description), QString());
    }

    void emptyClosedAndReopened()
    {
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("пустая")));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        QAccessibleInterface *t = tableOf(g);
        QCOMPARE(table(g)->rowCount(), 0);
        QCOMPARE(table(g)->columnCount(), 2);
        QCOMPARE(table(g)->selectedCellCount(), 0);
        QCOMPARE(t->childCount(), 3); // the titles stay readable
        QCOMPARE(name(t->child(1)), QStringLiteral("Код"));
        QCOMPARE(name(t->child(2)), QStringLiteral("Имя"));
        QCOMPARE(t->indexOfChild(table(g)->cellAt(0, 0)), -1);

        w.ds.table.close();
        QCOMPARE(t->childCount(), 0);
        QCOMPARE(table(g)->rowCount(), 0);
        QCOMPARE(table(g)->columnCount(), 0);
        QVERIFY(!t->focusChild());

        // Another table in the same grid: its own titles, no old objects.
        w.ds.open(kDrivers);
        QCOMPARE(table(g)->columnCount(), 4);
        QCOMPARE(name(columnHeader(g, 1)), QStringLiteral("ФИО"));
        QCOMPARE(name(cell(g, 0, 1)), QStringLiteral("Иванов"));
    }

    // Objects a screen reader still holds go with the grid.
    void partsGoWithTheGrid()
    {
        QAccessible::Id cellId = 0, headerId = 0;
        {
            DataWindow w;
            QVERIFY(w.open(kDrivers));
            QVERIFY2(table(w.grid), "the grid offers no table");
            cellId = QAccessible::uniqueId(cell(w.grid, 1, 1));
            headerId = QAccessible::uniqueId(columnHeader(w.grid, 1));
            QVERIFY(QAccessible::accessibleInterface(cellId));
        }
        QVERIFY(!QAccessible::accessibleInterface(cellId));
        QVERIFY(!QAccessible::accessibleInterface(headerId));
    }

    // A million rows: as long as the rows read so far, read from what the
    // grid already holds; the children are the parts on screen only. At
    // the end, reached without counting, nobody knows the places: the
    // table is the screen's rows and no row says a number.
    void aMillionRowsCostAScreen()
    {
        fx->sql(QStringLiteral("CREATE TABLE big (\"N\" INTEGER PRIMARY KEY, \"Марка\" VARCHAR(10));"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000000) "
                               "INSERT INTO big SELECT i, 'M' || i FROM n;"));
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("big")));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        const int n = g->visibleRowCount();
        QCOMPARE(table(g)->rowCount(), w.ds.table.fetchSize()); // the first read
        QCOMPARE(tableOf(g)->childCount(), (n + 1) * 3);
        press(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(table(g)->rowCount(), n);
        QCOMPARE(tableOf(g)->childCount(), (n + 1) * 3);
        QCOMPARE(name(cell(g, n - 1, 0)), QStringLiteral("1000000"));
        QCOMPARE(name(cell(g, 0, 1)), QStringLiteral("M%1").arg(1000000 - n + 1));
        QCOMPARE(selected(g), QStringLiteral("%1,0").arg(n - 1));
        QCOMPARE(name(rowHeader(g, n - 1)), QStringLiteral("Строка"));
        press(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(name(rowHeader(g, 0)), QStringLiteral("Строка 1"));
        QCOMPARE(table(g)->rowCount(), w.ds.table.fetchSize());
    }
};

QTEST_MAIN(TestDBGridAccessible)
#include "test_dbgridaccessible.moc"
