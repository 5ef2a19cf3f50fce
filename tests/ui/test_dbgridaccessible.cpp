// The grid as Qt's accessibility layer hands it to a screen reader, on a
// real SQLite file: a table of the rows on screen with column titles, row
// headers that carry the indicator's mark, the current cell focused and
// selected, the editor named after its place, cell objects that a screen
// reader can tell apart as the rows move, and a million rows that cost no
// more than a screen. (The events that go out to a screen reader are proved
// through the real accessibility bus, in tests/desktop.)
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
        QVERIFY(w.open(QStringLiteral("много")));
        TDBGrid *g = w.grid;
        QVERIFY2(table(g), "the grid offers no table");
        const int n = g->visibleRowCount();
        QVERIFY(n > 3);
        QCOMPARE(table(g)->rowCount(), n);
        for (int i = 1; i < n; ++i)
            press(Qt::Key_Down);
        QCOMPARE(g->currentRow(), n - 1);
        press(Qt::Key_Right);
        QAccessibleInterface *bottom = cell(g, n - 1, 1);
        const QAccessible::Id bottomId = QAccessible::uniqueId(bottom);
        const QAccessible::Id aboveId = QAccessible::uniqueId(cell(g, n - 2, 1));
        QCOMPARE(name(bottom), QStringLiteral("M%1").arg(n));

        press(Qt::Key_Down); // the rows scroll; the current cell stays at the bottom
        QCOMPARE(g->currentRow(), n - 1);
        QAccessibleInterface *next = cell(g, n - 1, 1);
        QVERIFY(QAccessible::uniqueId(next) != bottomId);
        QVERIFY(QAccessible::uniqueId(cell(g, n - 2, 1)) != aboveId);
        QCOMPARE(name(next), QStringLiteral("M%1").arg(n + 1));
        QCOMPARE(tableOf(g)->focusChild(), next);
        QVERIFY(!QAccessible::accessibleInterface(bottomId)); // gone, not left dangling

        // Typed and stored: the same cell, now with the new value.
        const QAccessible::Id nextId = QAccessible::uniqueId(next);
        press(Qt::Key_F2);
        g->inplaceEditor()->selectAll();
        typeText(QStringLiteral("Z"));
        press(Qt::Key_Return);
        QCOMPARE(w.state(), DataSetState::Edit);
        QCOMPARE(QAccessible::uniqueId(cell(g, n - 1, 1)), nextId);
        QCOMPARE(name(cell(g, n - 1, 1)), QStringLiteral("Z"));
        QCOMPARE(cell(g, n - 1, 1)->valueInterface()->currentValue().toString(), QStringLiteral("Z"));
        press(Qt::Key_Escape);
        QCOMPARE(name(cell(g, n - 1, 1)), QStringLiteral("M%1").arg(n + 1));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Марка\" FROM \"много\" WHERE \"N\" = %1").arg(n + 1)),
                 QStringLiteral("M%1").arg(n + 1));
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

    // A million rows: the table is the screen's rows, read from what the
    // grid already holds.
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
        QCOMPARE(table(g)->rowCount(), n);
        QCOMPARE(tableOf(g)->childCount(), (n + 1) * 3);
        press(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(table(g)->rowCount(), n);
        QCOMPARE(name(cell(g, n - 1, 0)), QStringLiteral("1000000"));
        QCOMPARE(name(cell(g, 0, 1)), QStringLiteral("M%1").arg(1000000 - n + 1));
        QCOMPARE(selected(g), QStringLiteral("%1,0").arg(n - 1));
    }
};

QTEST_MAIN(TestDBGridAccessible)
#include "test_dbgridaccessible.moc"
