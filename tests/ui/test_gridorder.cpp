// What a grid shows of the order and the filters its rows are in: the
// marks on the column titles and the words of its accessible description,
// through sorting, filtering, Refresh, clearing and the next open.
#include <QAccessible>
#include <QImage>

#include "ui/gridfixture.h"

namespace {

// Each case gets a new database of four rows and opens it in a window. A data-driven case first
// keeps pictures of the unmarked titles, then plays its steps on the table and compares the
// accessible description, the sort and filter state of each column and the title pixels with what
// its row expects. The pictures must come before the steps, since they are the measure for a mark
// being there or not. A second test compares the marks with one another on a single title.
const char *const kSchema = R"(
CREATE TABLE "ремонты" ("N" INTEGER PRIMARY KEY, "Деталь" VARCHAR(30), "Дата ремонта" DATE, "Цена" DECIMAL(10,2));
INSERT INTO "ремонты" VALUES (1, 'Сцепление', '2001-03-05', 1234.5), (2, 'Фара', NULL, 17.75),
                             (3, 'Радиатор', '2024-02-29', NULL), (4, '', '2001-03-05', 2);
)";

const QString kRepairs = QStringLiteral("ремонты");
// The description ends with this text whether or not an order or filter stands before it, and it
// is compared whole, so a change of wording in the grid must be made here too.
const QString kKeysHelp = QStringLiteral("F2 — изменить ячейку, Insert — вставить строку, Ctrl+Delete — удалить строку.");

QImage titleImage(ui::TDBGrid *grid, int column)
{
    QImage all = grid->viewport()->grab().toImage();
    return all.copy(grid->titleRect(column));
}

// Without an interface the placeholder comes back, so the comparison fails with readable words
// instead of a null pointer being followed.
QString description(ui::TDBGrid *grid)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(grid);
    return a ? a->text(QAccessible::Description) : QStringLiteral("<no interface>");
}

// One step of a case: a row to stand on (by its key) and what to do there.
struct Step {
    enum Kind { SortUp, SortDown, Equal, Differs, Clear, Refresh, Reopen } kind;
    int column = 0;
    // A key in column 0, not a position, so it finds the same record after a sort or a filter. The
    // row must still be in view after the earlier steps.
    int row = 1;
};

} // namespace

class TestGridOrder : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

    // Stands on the row and column before acting, because a filter step takes its value from the
    // current record. Steps that need neither still move there, by default to key 1 and column 0.
    static void run(DataWindow &w, const Step &s)
    {
        db::TADOTable &t = w.ds.table;
        for (t.first(); !t.eof() && t.field(0)->asString() != QString::number(s.row); t.next()) {
        }
        w.grid->setSelectedIndex(s.column);
        switch (s.kind) {
        case Step::SortUp: t.setOrder(s.column, false); break;
        case Step::SortDown: t.setOrder(s.column, true); break;
        // The flag is true for equal and false for differs. With {Equal, 3, 2} the loop stops at
        // key 2 and the filter value is its price, 17.75.
        case Step::Equal: t.addFilter({s.column, true, t.field(s.column)->value()}); break;
        case Step::Differs: t.addFilter({s.column, false, t.field(s.column)->value()}); break;
        case Step::Clear: t.clearOrderAndFilters(); break;
        case Step::Refresh: t.refresh(); break;
        case Step::Reopen: w.ds.open(kRepairs); break;
        }
    }

private slots:
    // Qt Test calls this before each data row as well, so no order or filter passes from one case
    // to the next.
    void init() { fx = databaseWith(kSchema); }
    void cleanup() { fx.reset(); }

    // The description names the order and the filters, values as the grid
    // shows them (the date in the Russian settings the fixture sets), and
    // the titles carry the marks; with neither it is what it always was.
    void descriptionAndMarks_data()
    {
        QTest::addColumn<QVector<Step>>("steps");
        // Only the part before the keys help; empty means that the help stands alone.
        QTest::addColumn<QString>("said");
        // -1 means that no column is sorted, and the descending flag is then not looked at.
        QTest::addColumn<int>("sortedColumn");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QList<int>>("filteredColumns");
        using S = Step;
        QTest::newRow("none") << QVector<S>{} << QString() << -1 << false << QList<int>{};
        QTest::newRow("ascending") << QVector<S>{{S::SortUp, 2}} << QStringLiteral("Сортировка: Дата ремонта, по возрастанию.")
                                   << 2 << false << QList<int>{};
        QTest::newRow("descending replaces it")
            << QVector<S>{{S::SortUp, 1}, {S::SortDown, 2}} << QStringLiteral("Сортировка: Дата ремонта, по убыванию.") << 2
            << true << QList<int>{};
        QTest::newRow("a date as shown") << QVector<S>{{S::Equal, 2, 1}} << QStringLiteral("Фильтр: Дата ремонта = 05.03.2001.")
                                         << -1 << false << QList<int>{2};
        QTest::newRow("a number as shown") << QVector<S>{{S::Equal, 3, 2}} << QStringLiteral("Фильтр: Цена = 17,75.") << -1
                                           << false << QList<int>{3};
        // Row 2 has a NULL date, which the description words as (пусто).
        QTest::newRow("differs from empty") << QVector<S>{{S::Differs, 2, 2}}
                                            << QStringLiteral("Фильтр: Дата ремонта ≠ (пусто).") << -1 << false << QList<int>{2};
        // Row 4 holds an empty string, shown as a pair of quotes to tell it from NULL.
        QTest::newRow("an empty text is not NULL") << QVector<S>{{S::Equal, 1, 4}} << QStringLiteral("Фильтр: Деталь = \"\".")
                                                   << -1 << false << QList<int>{1};
        // The sort is set last but named first. Row 1 survives the first filter, as its part is
        // not Фара, so the second step can still take its date.
        QTest::newRow("two filters and a sort")
            << QVector<S>{{S::Differs, 1, 2}, {S::Equal, 2, 1}, {S::SortDown, 0, 1}}
            << QStringLiteral("Сортировка: N, по убыванию. Фильтр: Деталь ≠ Фара; Дата ремонта = 05.03.2001.") << 0 << true
            << QList<int>{1, 2};
        QTest::newRow("Refresh keeps them") << QVector<S>{{S::SortUp, 1}, {S::Equal, 2, 1}, {S::Refresh}}
                                            << QStringLiteral("Сортировка: Деталь, по возрастанию. Фильтр: Дата ремонта = 05.03.2001.")
                                            << 1 << false << QList<int>{2};
        QTest::newRow("cleared") << QVector<S>{{S::SortUp, 1}, {S::Equal, 2, 1}, {S::Clear}} << QString() << -1 << false
                                 << QList<int>{};
        QTest::newRow("the next open starts with none")
            << QVector<S>{{S::SortUp, 1}, {S::Differs, 3, 1}, {S::Reopen}} << QString() << -1 << false << QList<int>{};
    }
    void descriptionAndMarks()
    {
        QFETCH(QVector<Step>, steps);
        QFETCH(QString, said);
        QFETCH(int, sortedColumn);
        QFETCH(bool, descending);
        QFETCH(QList<int>, filteredColumns);
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        QVector<QImage> plain;
        for (int c = 0; c < w.grid->columnCount(); ++c)
            plain << titleImage(w.grid, c);
        for (const Step &s : steps)
            run(w, s);
        QCOMPARE(description(w.grid), said.isEmpty() ? kKeysHelp : said + u' ' + kKeysHelp);
        for (int c = 0; c < w.grid->columnCount(); ++c) {
            const std::optional<Qt::SortOrder> expected =
                c == sortedColumn ? std::optional(descending ? Qt::DescendingOrder : Qt::AscendingOrder) : std::nullopt;
            QCOMPARE(w.grid->sortOrder(c), expected);
            QCOMPARE(w.grid->filtered(c), filteredColumns.contains(c));
            // The title keeps its text; the marks show beside it.
            QCOMPARE(w.grid->columnTitle(c), w.ds.table.field(c)->displayName());
            w.grid->viewport()->repaint();
            const bool marked = c == sortedColumn || filteredColumns.contains(c);
            // This checks both ways: a marked title must differ from its first picture, and an
            // unmarked one must match it pixel for pixel, even though the steps moved the selected
            // column.
            QVERIFY2((titleImage(w.grid, c) != plain[c]) == marked, qPrintable(QString::number(c)));
        }
    }

    // Each mark looks its own: the two directions, a filter, and both.
    void theMarksDiffer()
    {
        DataWindow w;
        QVERIFY(w.open(kRepairs));
        QVector<QImage> seen{titleImage(w.grid, 1)};
        w.ds.table.setOrder(1, false);
        seen << titleImage(w.grid, 1);
        w.ds.table.setOrder(1, true);
        seen << titleImage(w.grid, 1);
        w.ds.table.addFilter({1, false, QVariant()});
        seen << titleImage(w.grid, 1);
        // Sorting by column 0 takes the order mark off column 1, so its title now shows the filter
        // mark alone.
        w.ds.table.setOrder(0, true);
        seen << titleImage(w.grid, 1);
        // Five pictures give ten pairs. A failure reading "2 and 3" means that descending looks
        // the same with and without the filter.
        for (int i = 0; i < seen.size(); ++i)
            for (int j = i + 1; j < seen.size(); ++j)
                QVERIFY2(seen[i] != seen[j], qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
    }
};

QTEST_MAIN(TestGridOrder)
#include "test_gridorder.moc"
