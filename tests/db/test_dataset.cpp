// The named dataset over a real SQLite file: naming, opening, states and
// marks, posting and its refusals, two connections, reading on demand.
#include "fixture.h"

using db::DataSetState;

// Names with a blank, a dot and Cyrillic letters test quoting and lookup. SQLite accepts a view on
// a missing table and complains only when the view is used, which gives a broken view to open. The
// tests rely on the three rows of "мастера" with keys 1 to 3 and values 10, 5 and 7, and on
// "грузовой транспорт" starting empty.
static const char *kSchema = R"(
PRAGMA foreign_keys = ON;
CREATE TABLE "мастера" ("N" INTEGER PRIMARY KEY, "ФИО" VARCHAR(20) NOT NULL UNIQUE,
                        "Стаж" INTEGER CHECK ("Стаж" >= 0));
CREATE TABLE "бригады" ("N" INTEGER PRIMARY KEY, "Название" VARCHAR(30), "Бригадир" VARCHAR(30),
                        "Мастер" INTEGER REFERENCES "мастера"("N"));
CREATE TABLE "грузовой транспорт" ("N" INTEGER PRIMARY KEY, "Марка" VARCHAR(10));
CREATE TABLE "a.b" ("N" INTEGER PRIMARY KEY, "x" TEXT);
CREATE INDEX "индекс мастеров" ON "мастера"("Стаж");
CREATE VIEW "Запрос2" AS SELECT "ФИО", count(*) OVER () AS "Всего" FROM "мастера";
CREATE VIEW "сломанный" AS SELECT * FROM "нет такой";
INSERT INTO "мастера" VALUES (1, 'Иванов', 10), (2, 'Петров', 5), (3, 'Сидоров', 7);
INSERT INTO "бригады" VALUES (1, 'Первая', 'Орлов', 1);
)";

// Each test gets a new database with the schema above and drives the dataset as a form would. What
// reached the file is checked through the fixture's own SQL, so that a value merely held in the
// dataset is not mistaken for a saved one.
class TestDataset : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

private slots:
    void init()
    {
        fx = std::make_unique<DbFixture>();
        fx->sql(QString::fromUtf8(kSchema));
        fx->writeStandardDataLink();
        rtl::setFormatSettings(russianSettings());
    }

    // A name without a blank, or one that starts with '[', stays as it is. Otherwise the brackets
    // enclose what lies after the first dot and before the semicolon: "x.y z;w" is split into
    // "x.", "y z" and ";w" and becomes "x.[y z];w".
    void bracketRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << "водители" << "водители";
        QTest::newRow("query") << "Запрос2" << "Запрос2";
        QTest::newRow("blank") << "грузовой транспорт" << "[грузовой транспорт]";
        QTest::newRow("dot, no blank") << "a.b" << "a.b";
        QTest::newRow("dot and blank") << "main.грузовой транспорт" << "main.[грузовой транспорт]";
        QTest::newRow("semicolon") << "a b;c" << "[a b];c";
        QTest::newRow("dot and semicolon") << "x.y z;w" << "x.[y z];w";
        QTest::newRow("second dot untouched") << "a.b.c d" << "a.[b.c d]";
        // An opening bracket alone switches the rule off, even when it is never closed. Opening
        // such a name is refused later, as failedOpenLeavesClosedWithNewName shows.
        QTest::newRow("leading bracket") << "[a b" << "[a b";
        QTest::newRow("already bracketed") << "[a b]" << "[a b]";
        // The trailing blank counts as a blank and stays inside the brackets, as part of the name.
        QTest::newRow("trailing blank") << "ремонты " << "[ремонты ]";
        QTest::newRow("empty") << "" << "";
    }
    void bracketRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, command);
        QCOMPARE(db::TADOTable::bracketed(name), command);
        NamedDataset ds;
        ds.table.setTableName(name);
        QCOMPARE(ds.table.tableName(), name); // never the bracketed form
    }

    void opensTablesViewsAndDottedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("updatable");
        QTest::newRow("table") << "мастера" << 3 << true;
        QTest::newRow("table with blank") << "грузовой транспорт" << 2 << true;
        QTest::newRow("schema and blank") << "main.грузовой транспорт" << 2 << true;
        // No brackets are added here, as the name has no blank, so the command looks like table b
        // in schema a. It must still find the table whose own name contains the dot.
        QTest::newRow("name with a dot") << "a.b" << 2 << true;
        // The view can be opened and read, but its rows cannot be changed.
        QTest::newRow("view") << "Запрос2" << 2 << false;
    }
    void opensTablesViewsAndDottedNames()
    {
        QFETCH(QString, name);
        QFETCH(int, columns);
        QFETCH(bool, updatable);
        NamedDataset ds;
        ds.open(name);
        QCOMPARE(ds.table.state(), DataSetState::Browse);
        QCOMPARE(ds.table.fieldCount(), columns);
        QCOMPARE(ds.table.canModify(), updatable);
    }

    // The kind column tells where an open fails: a name that cannot be resolved or run raises
    // EOleException, while an object that is found but yields no rows raises EDatabaseError with
    // the component's name in front. The first message quotes the command with its brackets, not
    // the name that was set.
    void failedOpenLeavesClosedWithNewName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing table") << "нет такой" << "EOleException"
                                       << "The database has no table or query named '[нет такой]'";
        QTest::newRow("missing view") << "Запрос99" << "EOleException"
                                      << "The database has no table or query named 'Запрос99'";
        QTest::newRow("broken view") << "сломанный" << "EOleException" << "no such table: main.нет такой";
        QTest::newRow("index: no row set") << "индекс мастеров" << "EDatabaseError"
                                           << "ADOTable1: CommandText does not return a result set";
        QTest::newRow("unbalanced bracket") << "[a b" << "EOleException"
                                            << "The table command '[a b' is not the name of a table or query";
    }
    void failedOpenLeavesClosedWithNewName()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        NamedDataset ds;
        // A good table is opened first, so the failing open has something to lose: afterwards the
        // old rows must be gone and the new name kept.
        ds.open(QStringLiteral("мастера"));
        const auto f = failure([&] { ds.open(name); });
        QCOMPARE(f.first, kind);
        QCOMPARE(f.second, message);
        QVERIFY(!ds.table.active());
        QCOMPARE(ds.table.tableName(), name);
        QVERIFY(ds.conn.connected()); // the connection stays open
        ds.open(QStringLiteral("мастера")); // and the next open works
        QCOMPARE(ds.table.fieldCount(), 3);
    }

    // The name may change only while the dataset is closed, and moving or adding needs it open.
    void namingRules()
    {
        NamedDataset ds;
        ds.open(QStringLiteral("мастера"));
        ds.table.setTableName(QStringLiteral("мастера")); // same name: nothing
        // The names differ only in the case of the first letter, yet this counts as a change and
        // is refused, while setting the identical name above passes.
        auto f = failure([&] { ds.table.setTableName(QStringLiteral("Мастера")); }); // exact comparison
        QCOMPARE(f.second, QStringLiteral("ADOTable1: Cannot perform this operation on an open dataset"));
        ds.table.close();
        f = failure([&] { ds.table.next(); });
        QCOMPARE(f.second, QStringLiteral("ADOTable1: Cannot perform this operation on a closed dataset"));
        f = failure([&] { ds.table.append(); });
        QCOMPARE(f.second, QStringLiteral("ADOTable1: Cannot perform this operation on a closed dataset"));
    }

    // Creating the dataset does not connect; the first open does, and closing the table leaves the
    // connection up for the next one.
    void connectionOpensOnFirstOpenAndStaysOpen()
    {
        NamedDataset ds;
        QVERIFY(!ds.conn.connected());
        ds.open(QStringLiteral("мастера"));
        QVERIFY(ds.conn.connected());
        ds.table.close();
        QVERIFY(ds.conn.connected());
    }

    // Navigator marks: the Prior/First case and the empty table.
    void marks()
    {
        NamedDataset ds;
        ds.open(QStringLiteral("мастера"));
        auto &t = ds.table;
        // After opening, the first row is current and bof is already set.
        QVERIFY(t.bof() && !t.eof());
        t.next();
        QVERIFY(!t.bof() && !t.eof());
        // bof is set by a move that finds no row, not by arriving at the first one. It therefore
        // takes a second prior to set it.
        t.prior(); // back on the first row, but the move found a row
        QCOMPARE(ds.text(1), QStringLiteral("Иванов"));
        QVERIFY(!t.bof());
        t.prior(); // now there is none further
        QVERIFY(t.bof());
        // last sets eof at once, unlike reaching the last row with next.
        t.last();
        QVERIFY(t.eof() && !t.bof());
        QCOMPARE(ds.text(1), QStringLiteral("Сидоров"));
        t.prior();
        QVERIFY(!t.eof());
        t.next();
        QVERIFY(!t.eof());
        // The next before this one found the last row and left eof clear. This one finds nothing,
        // sets eof and keeps the last row current.
        t.next();
        QVERIFY(t.eof());
        QCOMPARE(ds.text(1), QStringLiteral("Сидоров"));
        t.first();
        QVERIFY(t.bof() && !t.eof());
        // moveBy returns the rows really moved: from the first of three rows only 2 of the 10
        // steps are possible, and running out sets eof.
        QCOMPARE(t.moveBy(10), 2);
        QVERIFY(t.eof());

        fx->sql(QStringLiteral("DELETE FROM \"грузовой транспорт\""));
        ds.open(QStringLiteral("грузовой транспорт"));
        // With no rows both marks are set together, and a move changes neither.
        QVERIFY(t.bof() && t.eof() && t.isEmpty());
        t.next();
        QVERIFY(t.bof() && t.eof());
        auto f = failure([&] { t.deleteRecord(); });
        QCOMPARE(f.second, QStringLiteral("ADOTable1: Cannot perform this operation on an empty dataset"));
    }

    void appendPostLetsTheDatabaseNumberColumnZero()
    {
        NamedDataset ds;
        ds.open(QStringLiteral("мастера"));
        auto &t = ds.table;
        t.append();
        QCOMPARE(t.state(), DataSetState::Insert);
        // A new row counts as modified only once a field is assigned. editCancelDeleteRefresh
        // relies on this when it leaves an untouched row.
        QVERIFY(!t.modified());
        t.field(1)->setAsString(QStringLiteral("Кузнецов"));
        t.field(2)->setAsInteger(3);
        QVERIFY(t.modified());
        t.post();
        QCOMPARE(t.state(), DataSetState::Browse);
        // SQLite gives an INTEGER PRIMARY KEY left empty the largest key plus one, here 3 + 1. The
        // dataset has to fetch that number back to show it without a refresh.
        QCOMPARE(ds.text(0), QStringLiteral("4")); // numbered by the database, shown at once
        QCOMPARE(ds.text(1), QStringLiteral("Кузнецов"));
        // typeof gives the storage class beside the value, so text in the column would show up
        // here.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT typeof(\"Стаж\") || ':' || \"Стаж\" FROM \"мастера\" WHERE \"N\"=4")),
                 QStringLiteral("integer:3"));
        // The edit succeeds and only the assignment is refused, so the dataset is still in edit
        // state for the next check.
        auto f = failure([&] { t.edit(); t.field(0)->setAsInteger(9); });
        QCOMPARE(f, std::make_pair(QStringLiteral("EDatabaseError"), QStringLiteral("Field 'N' cannot be modified")));
        f = failure([&] { t.field(0)->setAsString(QStringLiteral("x")); }); // the integer check comes first
        QCOMPARE(f.second, QStringLiteral("'x' is not a valid integer value for field 'N'"));
        t.cancel();
        f = failure([&] { t.field(1)->setAsString(QStringLiteral("x")); });
        QCOMPARE(f.second, QStringLiteral("ADOTable1: Dataset not in edit or insert mode"));
    }

    // Columns are counted from 0. Each row breaks one constraint by setting a single field, except
    // CHECK, which also needs a name.
    void refusedPostKeepsThePendingRow_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        // Only the third column is filled in; the name is left empty, and that is what the
        // database refuses.
        QTest::newRow("NOT NULL") << "мастера" << 2 << "4" << "NOT NULL constraint failed: мастера.ФИО";
        QTest::newRow("UNIQUE") << "мастера" << 1 << "Иванов" << "UNIQUE constraint failed: мастера.ФИО";
        QTest::newRow("CHECK") << "мастера" << 2 << "-1" << "CHECK constraint failed: Стаж";
        // There is no row with key 77 in "мастера", whose keys are 1 to 3.
        QTest::newRow("FOREIGN KEY") << "бригады" << 3 << "77" << "FOREIGN KEY constraint failed";
    }
    // A refusal by the database must cost the user nothing: the state, the modified mark and the
    // typed value all remain, and the table has as many rows as before.
    void refusedPostKeepsThePendingRow()
    {
        QFETCH(QString, table);
        QFETCH(int, column);
        QFETCH(QString, value);
        QFETCH(QString, message);
        NamedDataset ds;
        ds.open(table);
        const QString before = fx->scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table));
        ds.table.append();
        // Without a name the row would break NOT NULL as well, and that message could come in
        // place of the expected one.
        if (QTest::currentDataTag() == QLatin1String("CHECK"))
            ds.table.field(1)->setAsString(QStringLiteral("Новиков"));
        ds.table.field(column)->setAsString(value);
        const auto f = failure([&] { ds.table.post(); });
        QCOMPARE(f.first, QStringLiteral("EDatabaseError"));
        QCOMPARE(f.second, message);
        QCOMPARE(ds.table.state(), DataSetState::Insert);
        QVERIFY(ds.table.modified());
        QCOMPARE(ds.text(column), value);
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)), before);
        // Every later move posts again and fails the same way, until cancelled.
        QCOMPARE(failure([&] { ds.table.first(); }).second, message);
        // Only cancel gives up the pending row. After it the same call to first that failed above
        // goes through.
        ds.table.cancel();
        QCOMPARE(ds.table.state(), DataSetState::Browse);
        ds.table.first();
    }

    void textIsCutToTheColumnSize()
    {
        NamedDataset ds;
        ds.open(QStringLiteral("грузовой транспорт"));
        ds.table.append();
        ds.table.field(1)->setAsString(QStringLiteral("КамАЗ-5320-длинное"));
        // The column is VARCHAR(10), and SQLite does not enforce that length, so the field cuts
        // the text itself on assignment, before any post. It counts characters, not bytes: these
        // 10 characters take 15 bytes in UTF-8.
        QCOMPARE(ds.text(1), QStringLiteral("КамАЗ-5320"));
        ds.table.post();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Марка\" FROM \"грузовой транспорт\"")), QStringLiteral("КамАЗ-5320"));
    }

    // One long walk through the row states. Every step starts from the row and the count that the
    // previous one left, so inserting a step in the middle changes what follows.
    void editCancelDeleteRefresh()
    {
        NamedDataset ds;
        ds.open(QStringLiteral("мастера"));
        auto &t = ds.table;
        t.next();
        t.edit();
        t.field(2)->setAsInteger(50);
        t.cancel();
        // Row 2 started with 5, and cancel brings that value back over the 50.
        QCOMPARE(ds.text(2), QStringLiteral("5"));
        t.edit();
        t.field(2)->setAsInteger(51);
        t.next(); // moving posts
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Стаж\" FROM \"мастера\" WHERE \"N\"=2")), QStringLiteral("51"));
        QCOMPARE(ds.text(1), QStringLiteral("Сидоров"));
        // The post moved on to row 3, so this returns to row 2, which is then deleted.
        t.prior();
        t.deleteRecord();
        QCOMPARE(ds.text(1), QStringLiteral("Сидоров")); // the next row becomes current
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\"")), QStringLiteral("2"));
        // An untouched new row is only dropped; a pending new row is discarded by delete.
        t.insert();
        // Leaving the untouched row must not post it; a post would fail here because the name may
        // not be NULL.
        t.next();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\"")), QStringLiteral("2"));
        t.append();
        t.field(1)->setAsString(QStringLiteral("Временный"));
        // For a row that was never saved, delete drops the pending values and sends nothing to the
        // database, so the count stays at 2.
        t.deleteRecord();
        QCOMPARE(t.state(), DataSetState::Browse);
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\"")), QStringLiteral("2"));
        // Refresh shows another program's change of a row already read.
        fx->sql(QStringLiteral("UPDATE \"мастера\" SET \"ФИО\"='Смирнов' WHERE \"N\"=3"));
        t.last();
        // The row had been read before the other change, so moving to it shows the held value
        // until refresh.
        QCOMPARE(ds.text(1), QStringLiteral("Сидоров"));
        t.refresh();
        QCOMPARE(ds.text(1), QStringLiteral("Смирнов"));
        // Closing drops a pending row without saving it.
        t.edit();
        t.field(1)->setAsString(QStringLiteral("Потерянный"));
        // Unlike a move, close does not post the pending edit.
        t.close();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\" WHERE \"ФИО\"='Потерянный'")), QStringLiteral("0"));
    }

    void viewsAndReadOnlyFilesRefuseChanges()
    {
        NamedDataset ds;
        ds.open(QStringLiteral("Запрос2"));
        QCOMPARE(failure([&] { ds.table.append(); }).second, QStringLiteral("ADOTable1: Cannot modify a read-only dataset"));
        QCOMPARE(failure([&] { ds.table.edit(); }).second, QStringLiteral("ADOTable1: Cannot modify a read-only dataset"));
        // The view's second column counts all rows of "мастера", which is 3. Reading still works
        // after the two refused calls.
        QCOMPARE(ds.text(1), QStringLiteral("3"));

        fx->writeStandardDataLink(QStringLiteral(";Mode=Read"));
        // The link file is read when a connection opens, and the one above is already open, so the
        // read-only mode needs a new dataset.
        NamedDataset ro;
        ro.open(QStringLiteral("мастера"));
        QVERIFY(!ro.table.canModify());
        QCOMPARE(failure([&] { ro.table.insert(); }).second, QStringLiteral("ADOTable1: Cannot modify a read-only dataset"));
    }

    // Two windows or two programs on one file.
    void twoConnections()
    {
        NamedDataset a, b;
        a.open(QStringLiteral("мастера"));
        b.open(QStringLiteral("мастера"));
        a.table.append();
        a.table.field(1)->setAsString(QStringLiteral("Новый"));
        a.table.post();
        b.table.last();
        // The second dataset keeps to the set of rows it had at opening. Moving to the end does
        // not look for rows added since.
        QCOMPARE(b.text(1), QStringLiteral("Сидоров")); // not seen until opened again
        b.open(QStringLiteral("мастера"));
        b.table.last();
        QCOMPARE(b.text(1), QStringLiteral("Новый"));
    }

    // The second dataset still holds 10 for row 1 after the first has saved 11. Its post has to
    // notice that the stored row no longer matches what it read, or the 99 would silently
    // overwrite the 11.
    void lostUpdatesAreRefused()
    {
        NamedDataset a, b;
        a.open(QStringLiteral("мастера"));
        b.open(QStringLiteral("мастера"));
        a.table.edit();
        a.table.field(2)->setAsInteger(11);
        a.table.post();
        b.table.edit();
        b.table.field(2)->setAsInteger(99);
        auto f = failure([&] { b.table.post(); });
        QCOMPARE(f.first, QStringLiteral("EDatabaseError"));
        QVERIFY2(f.second.startsWith(QStringLiteral("The row was changed by another user")), qPrintable(f.second));
        // The refused edit stays pending with its 99, while the database keeps 11.
        QCOMPARE(b.table.state(), DataSetState::Edit);
        QCOMPARE(b.text(2), QStringLiteral("99"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Стаж\" FROM \"мастера\" WHERE \"N\"=1")), QStringLiteral("11"));
        // The pending edit is dropped first, and refresh then reads the 11 saved by the other
        // connection.
        b.table.cancel();
        b.table.refresh();
        QCOMPARE(b.text(2), QStringLiteral("11"));
        // A delete of a row someone else deleted is refused too.
        fx->sql(QStringLiteral("DELETE FROM \"мастера\" WHERE \"N\"=3"));
        // The deleted row is still among the rows this dataset knows, so it can become current and
        // be deleted a second time.
        b.table.last();
        f = failure([&] { b.table.deleteRecord(); });
        QCOMPARE(f.second, QStringLiteral("The row was already deleted by another user"));
        // The refused delete leaves the row current, so it can still be edited; the post then
        // reports the missing row with a different text from that of the delete.
        b.table.edit();
        b.table.field(2)->setAsInteger(1);
        QVERIFY(failure([&] { b.table.post(); }).second.startsWith(QStringLiteral("The row was deleted by another user")));
    }

    void aWriteWaitsForALockThenFails()
    {
        NamedDataset ds;
        // A short wait for locks keeps the test quick; the post below has to run into this limit.
        ds.conn.setCommandTimeout(1);
        ds.open(QStringLiteral("мастера"));
        sqlite3 *other = nullptr;
        sqlite3_open(fx->dbPath.toUtf8().constData(), &other);
        // BEGIN IMMEDIATE takes the write lock at once without changing anything. Other
        // connections can go on reading but cannot write, which is the mix this test needs.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        ds.table.append();
        ds.table.field(1)->setAsString(QStringLiteral("Ждущий"));
        const auto f = failure([&] { ds.table.post(); });
        QVERIFY2(f.second.contains(QStringLiteral("is locked by another user")), qPrintable(f.second));
        QCOMPARE(ds.table.state(), DataSetState::Insert);
        // Reading goes on while another writes.
        NamedDataset reader;
        reader.open(QStringLiteral("мастера"));
        QCOMPARE(reader.text(1), QStringLiteral("Иванов"));
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // The row kept through the failed attempt is posted unchanged once the lock is gone;
        // nothing has to be typed again.
        ds.table.post();
        QCOMPARE(ds.text(1), QStringLiteral("Ждущий"));
    }

    // Rows are read on demand; walking both ways through gaps gives every
    // row once, in order.
    void readsOnDemandInBothDirections()
    {
        fx->sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<57) "
                               "INSERT INTO \"грузовой транспорт\" SELECT i, 'M' || i FROM n"));
        // Removes 7, 14 and so on up to 56, which is 8 rows, so that the keys have gaps and cannot
        // be used as row numbers. Key 57 remains as the last one.
        fx->sql(QStringLiteral("DELETE FROM \"грузовой транспорт\" WHERE \"N\" % 7 = 0"));
        const int expected = 57 - 8;
        NamedDataset ds;
        // Far fewer than the 49 rows, so both walks must cross the edges of many fetched portions,
        // where rows could be lost or repeated.
        ds.table.setFetchSize(5);
        ds.open(QStringLiteral("грузовой транспорт"));
        auto &t = ds.table;
        t.last();
        QCOMPARE(ds.text(0), QStringLiteral("57"));
        QStringList back;
        while (true) {
            // The row is recorded before the move, and bof is set only by a move that finds
            // nothing, so the first row is taken once before the loop ends.
            back.prepend(ds.text(0));
            t.prior();
            if (t.bof())
                break;
        }
        QCOMPARE(back.size(), expected);
        t.first();
        QStringList fwd;
        // eof is set only after a next that fails on the last row, so that row is still added.
        while (!t.eof()) {
            fwd.append(ds.text(0));
            t.next();
        }
        QCOMPARE(fwd, back);
        // A jump to the middle, then walking back over the gap it left.
        ds.open(QStringLiteral("грузовой транспорт"));
        t.moveToFraction(0.5);
        const int mid = ds.text(0).toInt();
        // The landing place is approximate, so the test accepts any key from 21 to 39.
        QVERIFY(mid > 20 && mid < 40);
        // Starts at 1 for the middle row itself; the two walks add the rows on either side. From
        // key 29, for example, there are 24 rows before and 24 after, and 1 + 24 + 24 gives 49.
        int count = 1;
        while (t.moveBy(-1) == -1)
            ++count;
        QCOMPARE(ds.text(0), QStringLiteral("1"));
        // The sum comes out only if the same fraction lands on the same row as before, although
        // the first half has been read by now.
        t.moveToFraction(0.5);
        while (t.moveBy(1) == 1)
            ++count;
        QCOMPARE(count, expected);
        int ci;
        // Asks for up to 3 rows before and 3 after the current one and gets the current row's
        // index in ci. The walk ended on the last row, so there are 3 before it and none after:
        // index 3 of 4 rows.
        const auto w = t.window(3, 3, ci);
        QCOMPARE(ci, 3);
        QCOMPARE(w.size(), 4);
        // Rows added by someone else appear only after opening again.
        fx->sql(QStringLiteral("INSERT INTO \"грузовой транспорт\" VALUES (100, 'поздний')"));
        // Reading on demand must not let key 100 slip in, even though last looks for the end of
        // the table again.
        t.last();
        QCOMPARE(ds.text(0), QStringLiteral("57"));
        ds.open(QStringLiteral("грузовой транспорт"));
        t.last();
        QCOMPARE(ds.text(0), QStringLiteral("100"));
    }

    // A new row shows where it was inserted while it is pending, but after it is saved its place
    // in a walk follows its key.
    void insertBeforeCurrentAndPost()
    {
        NamedDataset ds;
        ds.table.setFetchSize(2);
        ds.open(QStringLiteral("мастера"));
        auto &t = ds.table;
        t.next();
        t.insert();
        int ci;
        auto w = t.window(5, 5, ci);
        // Row 2 was current, so the pending row stands between rows 1 and 2: one row before it,
        // hence index 1, with the old current row right after.
        QCOMPARE(ci, 1);
        QVERIFY(w[ci].isNew);
        QCOMPARE(t.rowValue(w[ci + 1], 1).toString(), QStringLiteral("Петров"));
        t.field(1)->setAsString(QStringLiteral("Вставленный"));
        t.post();
        // The saved row stays current, although its place among the rows has changed.
        QCOMPARE(ds.text(1), QStringLiteral("Вставленный"));
        t.first();
        QStringList names;
        while (!t.eof()) {
            names << ds.text(1);
            t.next();
        }
        // The new row received key 4, so the walk meets it last and not before "Петров", where it
        // was inserted. It must also appear just once.
        QCOMPARE(names, (QStringList{"Иванов", "Петров", "Сидоров", "Вставленный"}));
    }
};

// These tests need no window either, so they too run on a QCoreApplication without a display.
QTEST_GUILESS_MAIN(TestDataset)
#include "test_dataset.moc"
