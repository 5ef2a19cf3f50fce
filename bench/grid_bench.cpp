// Speed report for the data grid on a big table: the grid must ask the
// dataset only for the rows on screen, so every step below should cost
// about the same on 1,000 rows as on 1,000,000.
//   grid_bench [rows]
// Then the same steps again with a screen reader's questions after each: the
// current cell, its row and row header, and the table's size.
// Runs on the offscreen platform; always exits 0 once the figures are printed.
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/datasetbench.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/datalink.h"
#include "platform/db/dataset/datasource.h"
#include "platform/ui/dbgrid.h"

namespace {

using namespace bench;

// SQLite makes the rows itself through a recursive query, so no row is bound from C++, and the
// single INSERT is one transaction. An error prints SQLite's message and ends the process with
// status 1, before any figure is measured.
void buildTable(const QString &path, int rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The recursion begins at 1 and stops when i reaches `rows`, so the keys run from 1 without
    // gaps. Row 12345 gets machine 2345, part 26 (12345 % 97), the date 2345 days after 1995-01-01
    // and price 3450 (345 * 10). The WAL mode is kept in the file, so later connections use it
    // too.
    const QByteArray sql = QByteArrayLiteral(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE \"ремонты\" (\"N ремонта\" INTEGER PRIMARY KEY, \"N машины\" INTEGER, "
        "\"Деталь\" VARCHAR(30), \"Дата ремонта\" DATE, \"Цена\" INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ")
        + QByteArray::number(rows)
        + ") INSERT INTO \"ремонты\" SELECT i, i % 5000, 'Деталь ' || (i % 97), "
          "date('1995-01-01', '+' || (i % 10000) || ' days'), (i % 2000) * 10 FROM n;";
    char *err = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "grid_bench: %s\n", err);
        std::exit(1);
    }
    // Closing the last connection moves the write-ahead log into the database file, so the dataset
    // starts from a finished file.
    sqlite3_close(db);
}

// Runs `step`, then paints the grid at once, and returns the time of both.
template <class F>
double timed(ui::TDBGrid &grid, F &&step)
{
    // The clock covers the step and the paint after it; whatever a caller does before calling
    // `timed` stays out of the figure.
    const auto t0 = Clock::now();
    step();
    // `repaint` paints before it returns, while `update` would only queue a paint and leave it
    // outside the measured time.
    grid.viewport()->repaint();
    return ms(Clock::now() - t0);
}

// What a screen reader asks of the grid when the current cell moves.
void askLikeAScreenReader(ui::TDBGrid &grid)
{
    QAccessibleInterface *t = QAccessible::queryAccessibleInterface(&grid);
    QAccessibleTableInterface *table = t ? t->tableInterface() : nullptr;
    if (!table)
        return;
    sink(table->rowCount() + table->columnCount() + t->childCount());
    // The questions start from the selected cells and not from a walk over the table, so their
    // number follows the selection and not the row count.
    for (QAccessibleInterface *cell : table->selectedCells()) {
        sink(digest(cell->text(QAccessible::Name)));
        if (QAccessibleTableCellInterface *c = cell->tableCellInterface()) {
            sink(c->rowIndex() + c->columnIndex());
            // Both header lists are joined, so a cell's row header and column header are each
            // asked for their name.
            for (QAccessibleInterface *h : c->rowHeaderCells() + c->columnHeaderCells())
                sink(digest(h->text(QAccessible::Name)));
            // This is the way back from a cell to its place among the table's children. An answer
            // found by searching the children would show here as a cost growing with the table.
            sink(t->indexOfChild(cell));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, since the platform plugin is chosen there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // `atoi` gives 0 for text that is no number, and `max` turns that into 1: "abc" means one row,
    // no argument a million.
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;

    // Declared before the connection, the table and the grid, so it is destroyed after them, and
    // the files go only when nothing here uses them.
    QTemporaryDir dir;
    // Set before the data link path is first asked for, so a path that follows this variable falls
    // in the temporary directory and not in the user's own settings.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString path = dir.filePath(QStringLiteral("grid.db"));
    const auto b0 = Clock::now();
    buildTable(path, rows);
    const double built = ms(Clock::now() - b0);
    db::writeDataLinkFile(db::defaultDataLinkPath(), QStringLiteral("SQLite"), path);

    // Connection, table, source and grid are declared in the order in which they refer to each
    // other. Destruction runs the other way, so none outlives what it points to.
    db::TADOConnection conn;
    conn.setConnectionString(QStringLiteral("FILE NAME=") + db::defaultDataLinkPath());
    conn.setLoginPrompt(false);
    db::TADOTable table;
    table.setObjectName(QStringLiteral("ADOTable1"));
    table.setConnection(&conn);
    table.setTableName(QStringLiteral("ремонты"));
    db::TDataSource source;
    source.setDataSet(&table);
    ui::TDBGrid grid;
    // The heading printed below spells this size out as text, so a change here needs the same
    // change there.
    grid.resize(792, 400);
    grid.setDataSource(&source);
    grid.show();
    // A widget that is not exposed paints nothing on `repaint`, and the figures would then leave
    // the paint out. The run still goes on, with this warning.
    if (!QTest::qWaitForWindowExposed(&grid))
        std::fprintf(stderr, "grid_bench: the grid was never shown; paints are not counted\n");
    int paints = 0;
    // Counts paint events and returns false, so each one still reaches the viewport. It is
    // installed after the window is shown, so the paints made while showing it are not in the
    // count.
    struct PaintCounter : QObject {
        int *n;
        explicit PaintCounter(int *c) : n(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++*n;
            return false;
        }
    } counter(&paints);
    grid.viewport()->installEventFilter(&counter);

    std::printf("grid_bench: %d rows, grid 792 x 400 (%d rows on screen); table built in %.0f ms\n", rows,
                grid.visibleRowCount(), built);
    std::printf("  best of 5, each step followed by a full paint       ms\n");
    auto line = [](const char *what, double v) { std::printf("  %-48s %8.3f\n", what, v); };

    // `close` is inside the timed step, so every round opens from a closed table and the figure
    // includes the closing.
    line("open and first paint", bestOf(5, [&] {
             return timed(grid, [&] {
                 table.close();
                 table.open();
             });
         }));
    // The exact count comes from the event loop once the first screen is
    // painted: the first figure is what the user waits for, the second what
    // follows it; then the place asked after a jump, the same way.
    auto untilCounted = [&] {
        // Waits for both the count and the row's place, for at most 5 seconds, so a figure near
        // 5000 means that one of them did not come. The loop spins without sleeping, so no pause
        // is added to the time.
        const auto t0 = Clock::now();
        while ((!table.recordCount() || !table.recNo()) && ms(Clock::now() - t0) < 5000)
            QCoreApplication::processEvents();
        return ms(Clock::now() - t0);
    };
    // One round yields three figures, so the best of each is kept by hand. The huge start value
    // makes the first round always replace it.
    double firstScreen = 1e9, counted = 1e9, placed = 1e9;
    for (int i = 0; i < 5; ++i) {
        table.close();
        const auto t0 = Clock::now();
        table.open();
        grid.viewport()->repaint();
        firstScreen = std::min(firstScreen, ms(Clock::now() - t0));
        counted = std::min(counted, untilCounted());
        // The jump and its paint are not timed: `untilCounted` starts its own clock, so this
        // figure is only the wait that follows them.
        table.moveToFraction(0.5);
        grid.viewport()->repaint();
        placed = std::min(placed, untilCounted());
    }
    line("open and first paint, the count not waited for", firstScreen);
    line("then the exact count, after the first screen", counted);
    line("the place after a jump to the middle", placed);
    std::printf("  counted: %lld rows\n", static_cast<long long>(table.recordCount().value_or(-1)));
    // Returns the key press as a step to be run later inside `timed`. The key and modifiers are
    // copied, as the parameters are gone by then.
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [&grid, k, m] { QTest::keyClick(&grid, k, m); };
    };
    grid.setFocus();
    // Going back to the first row is untimed, and it gives every round the whole jump; without it
    // rounds two to five would start on the last row.
    line("Ctrl+End (last row)", bestOf(5, [&] {
             table.first();
             return timed(grid, key(Qt::Key_End, Qt::ControlModifier));
         }));
    line("Ctrl+Home (first row)", bestOf(5, [&] {
             table.last();
             return timed(grid, key(Qt::Key_Home, Qt::ControlModifier));
         }));
    // There is no reset here: the five presses go on from the first row, where Ctrl+Home left the
    // grid, and Down continues from there.
    line("Page Down", bestOf(5, [&] { return timed(grid, key(Qt::Key_PageDown)); }));
    line("Down", bestOf(5, [&] { return timed(grid, key(Qt::Key_Down)); }));
    line("scroll bar dragged to the middle", bestOf(5, [&] {
             table.first();
             return timed(grid, [&] { table.moveToFraction(0.5); });
         }));
    double hundred = 0;
    {
        // One run and not a best of five; the figure is the total for all hundred presses.
        table.first();
        const auto t0 = Clock::now();
        for (int i = 0; i < 100; ++i) {
            QTest::keyClick(&grid, Qt::Key_PageDown);
            grid.viewport()->repaint();
        }
        hundred = ms(Clock::now() - t0);
    }
    line("100 x Page Down, painted each time", hundred);
    std::printf("  current row after all that: %s; %d paints\n", qPrintable(table.field(0)->asString()), paints);

    std::printf("  the same, a screen reader asking after each step    ms\n");
    // The questions come after the step but before the paint that `timed` adds, so they fall
    // inside the measured time.
    auto asked = [&](auto &&step) {
        return [&grid, step] {
            step();
            askLikeAScreenReader(grid);
        };
    };
    line("open, first paint, questions", bestOf(5, [&] {
             return timed(grid, asked([&] {
                 table.close();
                 table.open();
             }));
         }));
    grid.setFocus();
    line("Ctrl+End, questions", bestOf(5, [&] {
             table.first();
             return timed(grid, asked(key(Qt::Key_End, Qt::ControlModifier)));
         }));
    line("Ctrl+Home, questions", bestOf(5, [&] {
             table.last();
             return timed(grid, asked(key(Qt::Key_Home, Qt::ControlModifier)));
         }));
    line("Page Down, questions", bestOf(5, [&] { return timed(grid, asked(key(Qt::Key_PageDown))); }));
    line("Down, questions", bestOf(5, [&] { return timed(grid, asked(key(Qt::Key_Down))); }));
    line("scroll bar to the middle, questions", bestOf(5, [&] {
             table.first();
             return timed(grid, asked([&] { table.moveToFraction(0.5); }));
         }));
    {
        table.first();
        const auto t0 = Clock::now();
        for (int i = 0; i < 100; ++i) {
            QTest::keyClick(&grid, Qt::Key_PageDown);
            askLikeAScreenReader(grid);
            grid.viewport()->repaint();
        }
        hundred = ms(Clock::now() - t0);
    }
    line("100 x Page Down, questions each time", hundred);
    return 0;
}
