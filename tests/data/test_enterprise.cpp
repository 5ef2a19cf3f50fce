// The demo database meets the contract the windows rely on, and the check
// names every shortfall of a database that does not.
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

#include "data/enterprise.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/rtl/exceptions.h"

// Builds SQLite databases in one temporary directory, alters them with plain SQL, and compares
// what data::checkDatabase reports with the shortfall each change should cause. The functions
// ending in _data supply rows, and Qt Test runs the matching test once per row, on a database file
// of its own. A hand-written contract serves twice: it is compared with the program's own list,
// and it generates the rows that break one listed item at a time. The SQL helpers open the file by
// its bare path, while the program's code reaches it through the connection string built here.
static QString cs(const QString &path) { return QStringLiteral("Provider=SQLite;Data Source=") + path; }

namespace {

// What the windows need of the database, written out here rather than taken
// from the code under test: each table's columns by ordinal, with the kind
// and the entry dialog's label, and the stored queries.
struct Column {
    // Counted from 0. The lists below start at 1 because column 0 is the row's number, which the
    // database fills in.
    int ordinal;
    char kind; // t text, i integer, d date
    const char *label;
};
// Columns must stand in ascending ordinal order: the last one's ordinal plus one is taken as the
// number of columns the table needs.
struct Table {
    const char *name;
    QVector<Column> columns;
};
// The order of tables, and of columns within each, matters: contractIsTheListedOne compares by
// position, not by name.
const QVector<Table> kContract{
    {"бригады", {{1, 't', "Название бригады"}, {2, 't', "Фамилия бригадира"}, {3, 'i', "Номер мастера"}}},
    {"водители", {{1, 't', "ФИО водителя"}}},
    {"грузовой транспорт",
     {{1, 't', "Марка машины"}, {2, 'i', "N водителя"}, {3, 'i', "Пробег"}, {4, 'd', "Дата поступления"},
      {5, 'd', "Дата списания"}, {6, 't', "Государственный номер"}, {7, 'i', "Заводской номер"}}},
    {"категории персонала", {{1, 't', "Должность"}}},
    {"мастера", {{1, 't', "ФИО мастера"}, {2, 'i', "N начальника"}}},
    {"начальники участков", {{1, 't', "ФИО начальника участка"}}},
    {"обслуживающий персонал", {{1, 't', "ФИО работника"}, {2, 'i', "Категория"}, {3, 'i', "Бригада"}}},
    {"объекты гаражного хозяйства", {{1, 't', "Название гаража"}}},
    {"пассажирский транспорт",
     {{1, 't', "Марка машины"}, {2, 'i', "N водителя"}, {3, 'i', "N маршрута"}, {4, 'i', "Число пассажиров"},
      {5, 'i', "Пробег"}, {6, 't', "Государственный номер"}, {7, 'i', "Заводской номер"}}},
    {"ремонты",
     {{1, 'i', "N машины"}, {2, 'i', "N бригады"}, {3, 'i', "N сооружения"}, {4, 't', "Отремонтированная деталь"},
      {5, 'd', "Дата ремонта"}, {6, 'i', "Цена ремонта"}}},
};
// Compared as a whole list with data::storedQueries(), so order counts here too.
const QStringList kQueries{"Запрос2", "Запрос3", "Запрос4", "Запрос5", "Запрос6", "Запрос7", "Запрос8",
                           "Запрос9", "Запрос10", "Запрос11", "Запрос12", "Запрос13", "Запрос14"};

// These are the words the check uses in its messages, so expected shortfalls can be built from
// them. Whatever is neither 't' nor 'i' comes out as "date".
const char *kindWord(char k) { return k == 't' ? "text" : k == 'i' ? "integer" : "date"; }

// Runs one or more statements, stopping at the first that fails. QVERIFY2 returns from this helper
// only: a failure is recorded, but the calling test goes on to its next line.
void exec(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    // Copied before sqlite3_free releases the buffer; err stays null on success. The handle is
    // also closed before the verdict, since a failing QVERIFY2 returns at once.
    const QString msg = QString::fromUtf8(err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(msg));
}

// The table's columns as the database names and declares them.
QVector<QPair<QString, QString>> columnsOf(const QString &path, const QString &table)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid", -1, &st, nullptr);
    const QByteArray t = table.toUtf8();
    sqlite3_bind_text(st, 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    QVector<QPair<QString, QString>> out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out.append({QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))),
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)))});
    // The statement goes first: sqlite3_close refuses to close a connection that still has an
    // unfinalized one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Makes an SQL identifier, doubling quotes inside it: a"b becomes "a""b". The names in the
// contract hold spaces and Cyrillic letters, so they are quoted in every statement.
QString quoted(QString name) { return u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"'; }

// Replaces `table` by one with the same column names, the first `keep` of
// them, the column at `broken` declared as `type`; the queries still run.
void rebuild(const QString &path, const QString &table, int keep, int broken = -1, const QString &type = QString())
{
    // Read before the DROP below, after which the old names and types are gone.
    const auto cols = columnsOf(path, table);
    QStringList defs;
    // A `keep` beyond the table's width means all columns. Column 0 is declared INTEGER PRIMARY
    // KEY whatever `broken` says, so the database still numbers the rows and no second shortfall
    // appears. With `broken` at -1 no column matches and the declared types are kept. Rows, other
    // constraints and triggers are not carried over.
    for (int i = 0; i < qMin(keep, int(cols.size())); ++i)
        defs << quoted(cols[i].first) + u' '
                + (i == 0 ? QStringLiteral("INTEGER PRIMARY KEY") : i == broken ? type : cols[i].second);
    exec(path, QStringLiteral("PRAGMA foreign_keys=OFF; DROP TABLE %1; CREATE TABLE %1 (%2)")
                   .arg(quoted(table), defs.join(QStringLiteral(", "))));
}

} // namespace

// The directory is shared by all the tests and removed with the object. Since creating over an
// existing file is refused, each test and each data row needs a file name of its own.
class TestEnterprise : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void demoDatabaseMeetsTheContract()
    {
        const QString path = dir.filePath(QStringLiteral("demo.db"));
        data::createSqliteDatabase(path);
        QCOMPARE(data::checkDatabase(cs(path)), QStringList());
        // Every report has something to show.
        db::TADOConnection conn;
        conn.setConnectionString(cs(path));
        db::TADOTable t;
        t.setConnection(&conn);
        // A stored query is opened by name just as a table is. One object serves them all, so it
        // is closed before it takes the next name.
        for (const QString &q : data::storedQueries()) {
            t.close();
            t.setTableName(q);
            t.open();
            QVERIFY2(!t.isEmpty(), qPrintable(q));
        }
        // Creating over an existing file is refused and leaves it alone.
        bool refused = false;
        // The flag is set only by an exception with the expected text. No exception, or one with
        // another message, leaves it false and fails the test below.
        try {
            data::createSqliteDatabase(path);
        } catch (const rtl::Exception &e) {
            refused = e.message().contains(QStringLiteral("already exists"));
        }
        QVERIFY(refused);
        QCOMPARE(data::checkDatabase(cs(path)), QStringList());
    }

    void shortfallsAreListed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shortfall");
        QString dropViews; // so tables can be dropped or replaced
        for (const QString &q : data::storedQueries())
            dropViews += QStringLiteral("DROP VIEW \"%1\";").arg(q);
        QTest::newRow("missing table") << dropViews + "PRAGMA foreign_keys=OFF; DROP TABLE \"ремонты\";"
                                       << "ремонты: cannot be opened";
        QTest::newRow("missing query") << "DROP VIEW \"Запрос12\"" << "Запрос12: cannot be opened";
        // The table's only contract column has ordinal 1, so two columns are needed, and the
        // replacement has just its key.
        QTest::newRow("too few columns") << dropViews + "PRAGMA foreign_keys=OFF; CREATE TABLE x (n INTEGER PRIMARY KEY, a VARCHAR(9));"
                                            "DROP TABLE \"начальники участков\"; CREATE TABLE \"начальники участков\"(n INTEGER PRIMARY KEY)"
                                         << "has 1 columns, needs at least 2";
        QTest::newRow("wrong kind") << "PRAGMA foreign_keys=OFF; DROP TABLE \"категории персонала\";"
                                       "CREATE TABLE \"категории персонала\" (n INTEGER PRIMARY KEY, d DATE)"
                                    << "does not take text values";
        // SQLite numbers rows by itself only through an INTEGER PRIMARY KEY; a VARCHAR first
        // column stays null unless a value is given.
        QTest::newRow("no auto-number") << "PRAGMA foreign_keys=OFF; DROP TABLE \"объекты гаражного хозяйства\";"
                                           "CREATE TABLE \"объекты гаражного хозяйства\" (n VARCHAR(5), d VARCHAR(9))"
                                        << "is not filled by the database";
    }
    void shortfallsAreListed()
    {
        QFETCH(QString, change);
        QFETCH(QString, shortfall);
        // The row's tag names the file, so tags must differ and be usable in a file name.
        const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".db"));
        data::createSqliteDatabase(path, false);
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        char *err = nullptr;
        const int rc = sqlite3_exec(db, change.toUtf8().constData(), nullptr, nullptr, &err);
        QVERIFY2(rc == SQLITE_OK, err);
        sqlite3_close(db);
        const QStringList found = data::checkDatabase(cs(path));
        // At least one match, not exactly one: a change that drops the views makes every stored
        // query a shortfall as well.
        QVERIFY2(found.filter(shortfall).size() >= 1, qPrintable(found.join(u'\n')));
    }

    // The program's own list is the one written above, name for name.
    void contractIsTheListedOne()
    {
        // A failing QCOMPARE leaves the test, so equal sizes here and at the columns below keep
        // the indexing within both lists.
        QCOMPARE(data::tables().size(), kContract.size());
        for (int t = 0; t < kContract.size(); ++t) {
            const data::TableContract &got = data::tables()[t];
            QCOMPARE(got.name, QString::fromUtf8(kContract[t].name));
            QCOMPARE(got.columns.size(), kContract[t].columns.size());
            for (int c = 0; c < got.columns.size(); ++c) {
                const Column &want = kContract[t].columns[c];
                QCOMPARE(got.columns[c].ordinal, want.ordinal);
                // Both sides are turned into words so that a mismatch prints as, say, "text"
                // against "date".
                QCOMPARE(QLatin1String(got.columns[c].kind == data::Kind::Text      ? "text"
                                       : got.columns[c].kind == data::Kind::Integer ? "integer"
                                                                                    : "date"),
                         QLatin1String(kindWord(want.kind)));
                QCOMPARE(got.columns[c].label, QString::fromUtf8(want.label));
            }
        }
        QCOMPARE(data::storedQueries(), kQueries);
    }

    // Every listed column of the wrong kind, every table one column short,
    // every query missing: each is the one shortfall named.
    void everyListedItemIsChecked_data()
    {
        QTest::addColumn<QString>("table");   // the table to rebuild, or empty
        QTest::addColumn<int>("keep");        // its columns kept
        QTest::addColumn<int>("broken");      // the column given the wrong kind, or -1
        QTest::addColumn<QString>("type");    // that kind
        QTest::addColumn<QString>("query");   // the query to drop, or empty
        QTest::addColumn<QString>("shortfall");
        for (const Table &t : kContract) {
            const QString name = QString::fromUtf8(t.name);
            // Ordinals count from 0: "бригады" ends at ordinal 3, so it needs 4 columns.
            const int needed = t.columns.back().ordinal + 1;
            // The wrong type is INTEGER for text and date columns and DATE for integer ones; 99
            // keeps every column. The contract holds no column names, so {name} stands in until
            // the test reads the real one. Column 3 of "бригады" expects: бригады: column 3
            // ({name}, "Номер мастера") does not take integer values.
            for (const Column &c : t.columns)
                QTest::addRow("%s, column %d", t.name, c.ordinal)
                    << name << 99 << c.ordinal << QString::fromLatin1(c.kind == 'd' ? "INTEGER" : c.kind == 't' ? "INTEGER" : "DATE")
                    << QString() << QStringLiteral("%1: column %2 (%4, \"%3\") does not take %5 values")
                                        .arg(name).arg(c.ordinal).arg(QString::fromUtf8(c.label))
                                        .arg(QStringLiteral("{name}"), QLatin1String(kindWord(c.kind)));
            // Cuts just the last needed column: "водители" needs 2 and keeps 1, so the message
            // reads "has 1 columns, needs at least 2".
            QTest::addRow("%s, too few columns", t.name)
                << name << needed - 1 << -1 << QString() << QString()
                << QStringLiteral("%1: has %2 columns, needs at least %3").arg(name).arg(needed - 1).arg(needed);
        }
        // The empty table name sends the test to its DROP VIEW branch, where keep, broken and type
        // are not used. The expected text ends after a colon because the reason that follows is
        // not compared.
        for (const QString &q : kQueries)
            QTest::addRow("%s missing", qPrintable(q)) << QString() << 0 << -1 << QString() << q
                                                        << q + QStringLiteral(": cannot be opened: ");
    }
    void everyListedItemIsChecked()
    {
        QFETCH(QString, table);
        QFETCH(int, keep);
        QFETCH(int, broken);
        QFETCH(QString, type);
        QFETCH(QString, query);
        QFETCH(QString, shortfall);
        const QString path = dir.filePath(QStringLiteral("listed-%1.db").arg(QTest::currentDataTag()));
        data::createSqliteDatabase(path);
        if (!table.isEmpty()) {
            if (broken >= 0)
                shortfall.replace(QStringLiteral("{name}"), columnsOf(path, table).value(broken).first);
            rebuild(path, table, keep, broken, type);
        } else {
            exec(path, QStringLiteral("DROP VIEW %1").arg(quoted(query)));
        }
        const QString subject = shortfall.left(shortfall.indexOf(u':') + 1);
        QStringList found = data::checkDatabase(cs(path));
        QStringList tables; // a shortened table breaks the queries over it, which is right
        // Messages about queries are passed over only when a table was rebuilt. When a query was
        // dropped they all count, so a second broken query would fail the test.
        for (const QString &f : found)
            if (!f.startsWith(QStringLiteral("Запрос")) || !query.isEmpty())
                tables << f;
        // Must come before front(), which needs a non-empty list. Exactly one message shows that
        // the change caused no other shortfall.
        QCOMPARE(tables.size(), 1);
        QVERIFY2(tables.front().startsWith(shortfall), qPrintable(tables.front() + QStringLiteral("\n") + shortfall));
        QVERIFY(tables.front().startsWith(subject));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include follows
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestEnterprise)
#include "test_enterprise.moc"
