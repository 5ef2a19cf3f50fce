// Rows on screen stay current across desks, on both engines: desk A is a
// child process (this program again, with --desk) that posts, changes and
// deletes through its own connection; desk B is this test, with the table in
// a shown grid. B sees each change without Refresh, keeps its current row,
// never loses its own pending edit (whose post the lost-update guard then
// refuses, saying why), catches up when shown again, and ends right after
// ten desks post a thousand rows each. A report's dataset stays a snapshot.
#include <QAccessible>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

#include "db/engines.h"
#include "ui/gridfixture.h"

#include "data/enterprise.h"
#include "platform/db/dataset/adoconnection.h"

namespace {

constexpr int kAnswerMs = 20000;  // a desk answers an order within this, or it hangs
constexpr int kShownMs = 3000;    // B shows a change within this (the aim is a second; bench/ measures it)
const QString kTable = QStringLiteral("водители");

// Desk A: orders on stdin, one answer line each.
int runDesk(const QString &connectionString)
{
    NamedDataset a(connectionString);
    auto place = [&](qint64 key) {
        a.table.refresh();
        a.table.first();
        while (!a.table.eof() && a.table.field(0)->value().toLongLong() != key)
            a.table.next();
        if (a.table.field(0)->value().toLongLong() != key)
            throw rtl::EDatabaseError(QStringLiteral("no row %1").arg(key));
    };
    try {
        a.open(kTable);
        std::printf("ready\n");
        std::fflush(stdout);
        char line[512];
        while (std::fgets(line, sizeof line, stdin)) {
            const QStringList w = QString::fromUtf8(line).trimmed().split(u' ');
            const QString order = w.value(0);
            if (order == QLatin1String("add")) {
                a.table.append();
                a.table.field(1)->setAsString(w.mid(1).join(u' '));
                a.table.post();
            } else if (order == QLatin1String("change")) {
                place(w.value(1).toLongLong());
                a.table.edit();
                a.table.field(1)->setAsString(w.mid(2).join(u' '));
                a.table.post();
            } else if (order == QLatin1String("delete")) {
                place(w.value(1).toLongLong());
                a.table.deleteRecord();
            } else if (order == QLatin1String("bulk")) {
                // Rows of its own, and now and then its own row among the first ten.
                const int desk = w.value(1).toInt(), count = w.value(2).toInt();
                for (int i = 1; i <= count; ++i) {
                    a.table.append();
                    a.table.field(1)->setAsString(QStringLiteral("стол %1, строка %2").arg(desk).arg(i));
                    a.table.post();
                    if (i % 100 == 0) {
                        place(desk);
                        a.table.edit();
                        a.table.field(1)->setAsString(QStringLiteral("стол %1 дошёл до %2").arg(desk).arg(i));
                        a.table.post();
                        a.table.last();
                    }
                }
            } else {
                break;
            }
            std::printf("done\n");
            std::fflush(stdout);
        }
    } catch (const rtl::Exception &e) {
        std::printf("failed: %s\n", e.message().toUtf8().constData());
        return 3;
    }
    return 0;
}

struct Desk {
    QProcess p;
    explicit Desk(const QString &connectionString)
    {
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--desk"), connectionString});
    }
    ~Desk()
    {
        if (p.state() == QProcess::Running) {
            p.closeWriteChannel();
            if (!p.waitForFinished(5000))
                p.kill();
            p.waitForFinished(2000);
        }
    }
    // Sends an order and waits for its answer line.
    QString ask(const QString &order = {}, int deadline = kAnswerMs)
    {
        if (!order.isEmpty())
            p.write(order.toUtf8() + '\n');
        QElapsedTimer t;
        t.start();
        while (!p.canReadLine() && t.elapsed() < deadline)
            if (!p.waitForReadyRead(100) && p.state() != QProcess::Running)
                break;
        return p.canReadLine() ? QString::fromUtf8(p.readLine()).trimmed()
                               : QStringLiteral("<no answer: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    }
};

// Desk B: the table shown in a grid, following other desks.
struct ShowingDesk {
    NamedDataset ds;
    db::TDataSource source;
    QWidget window;
    ui::TDBGrid *grid = new ui::TDBGrid(&window);

    explicit ShowingDesk(const QString &connectionString) : ds(connectionString)
    {
        ds.table.setFollowsOthers(true);
        source.setDataSet(&ds.table);
        grid->setDataSource(&source);
        grid->resize(500, 420); // room for more rows than the table starts with
        window.resize(520, 440);
    }
    void show()
    {
        ds.open(kTable);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // key=text of each row on screen.
    QStringList shown() const
    {
        QStringList out;
        for (int r = 0; r < grid->shownRowCount(); ++r)
            out << grid->rowKey(r).toString() + u'=' + grid->cellText(1, r);
        return out;
    }
    QString textOf(qint64 key) const
    {
        for (int r = 0; r < grid->shownRowCount(); ++r)
            if (grid->rowKey(r).toLongLong() == key)
                return grid->cellText(1, r);
        return QStringLiteral("<not shown>");
    }
    qint64 currentKey() const { return ds.table.field(0)->value().toLongLong(); }
    void moveTo(qint64 key)
    {
        ds.table.first();
        while (currentKey() != key && !ds.table.eof())
            ds.table.next();
    }
};

struct Database {
    EngineFixture fx;
    explicit Database(Engine e) : fx(e)
    {
        if (e == Engine::SQLite)
            data::createSqliteDatabase(fx.dbPath, false);
        else
            fx.sql(data::postgresScript(false));
        QStringList values;
        for (int i = 1; i <= 10; ++i)
            values << QStringLiteral("(%1, 'Водитель %1')").arg(i);
        fx.sql(QStringLiteral("INSERT INTO \"водители\" (\"N водителя\", \"ФИО водителя\") VALUES ") + values.join(u',')
               + (e == Engine::SQLite ? QString()
                                      : QStringLiteral("; SELECT setval(pg_get_serial_sequence('\"водители\"', "
                                                       "'N водителя'), 10)")));
    }
    // key=text of the first `n` rows, in key order, as the database holds them.
    QStringList firstRows(int n) const
    {
        const QString q = QStringLiteral(
                              "SELECT %1 FROM (SELECT \"N водителя\" AS k, \"ФИО водителя\" AS t FROM \"водители\" "
                              "ORDER BY 1 LIMIT %2) x")
                              .arg(fx.engine == Engine::SQLite ? QStringLiteral("group_concat(k || '=' || t, '|')")
                                                               : QStringLiteral("string_agg(k || '=' || t, '|' ORDER BY k)"))
                              .arg(n);
        return fx.scalar(q).split(u'|');
    }
};

} // namespace

class TestLiveRows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addEngineRows(); }
    void init()
    {
        QFETCH_GLOBAL(QString, engine);
        REQUIRE_ENGINE(engineNamed(engine));
        rtl::setFormatSettings(russianSettings());
    }

    void anotherDesksChangesShowWithoutRefresh()
    {
        QFETCH_GLOBAL(QString, engine);
        Database db(engineNamed(engine));
        ShowingDesk b(db.fx.connectionString());
        b.show();
        b.moveTo(3);
        Desk a(db.fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        QCOMPARE(b.shown().size(), 10);

        QCOMPARE(a.ask(QStringLiteral("change 5 Пятый иначе")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(5), QStringLiteral("Пятый иначе"), kShownMs);
        QCOMPARE(b.currentKey(), qint64(3));

        // A new row lands at its place in the order: after the last.
        QCOMPARE(a.ask(QStringLiteral("add Новый водитель")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.shown().size(), 11, kShownMs);
        QCOMPARE(b.shown().last(), QStringLiteral("11=Новый водитель"));
        QCOMPARE(b.currentKey(), qint64(3));

        QCOMPARE(a.ask(QStringLiteral("delete 2")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(2), QStringLiteral("<not shown>"), kShownMs);
        QCOMPARE(b.currentKey(), qint64(3));

        // The current row going makes the next one current, as a delete here does.
        QCOMPARE(a.ask(QStringLiteral("delete 3")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(3), QStringLiteral("<not shown>"), kShownMs);
        QCOMPARE(b.currentKey(), qint64(4));
        QCOMPARE(b.shown(), db.firstRows(20));
        QCOMPARE(b.ds.table.recordCount().value_or(-1), 9);
    }

    void aPendingEditIsNeverOverwritten_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("changed") << QStringLiteral("change 4 Чужое имя")
                                 << QStringLiteral("The row was changed by another user after it was read; your "
                                                   "change was not saved. Refresh to see the other change, then "
                                                   "edit again");
        QTest::newRow("deleted") << QStringLiteral("delete 4")
                                 << QStringLiteral("The row was deleted by another user after it was read; your "
                                                   "change was not saved");
    }
    void aPendingEditIsNeverOverwritten()
    {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, order);
        QFETCH(QString, refusal);
        Database db(engineNamed(engine));
        ShowingDesk b(db.fx.connectionString());
        b.show();
        b.moveTo(4);
        b.ds.table.edit();
        b.ds.table.field(1)->setAsString(QStringLiteral("Моё имя"));
        Desk a(db.fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        QCOMPARE(a.ask(order), QStringLiteral("done"));
        // A later change elsewhere on screen shows that B has heard of both.
        QCOMPARE(a.ask(QStringLiteral("change 6 Маяк")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(6), QStringLiteral("Маяк"), kShownMs);
        QCOMPARE(b.ds.table.state(), db::DataSetState::Edit);
        QCOMPARE(b.textOf(4), QStringLiteral("Моё имя"));
        QCOMPARE(b.currentKey(), qint64(4));

        const auto [kind, message] = failure([&] { b.ds.table.post(); });
        QCOMPARE(kind, QStringLiteral("EDatabaseError"));
        QCOMPARE(message, refusal);
        QCOMPARE(b.ds.table.state(), db::DataSetState::Edit);
        QCOMPARE(b.textOf(4), QStringLiteral("Моё имя"));

        // Given up, the row shows what the other desk left.
        b.ds.table.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(b.shown(), db.firstRows(20), kShownMs);
    }

    void aHiddenTableCatchesUpWhenShown()
    {
        QFETCH_GLOBAL(QString, engine);
        Database db(engineNamed(engine));
        ShowingDesk b(db.fx.connectionString());
        b.show();
        Desk a(db.fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        b.window.hide();
        QCOMPARE(a.ask(QStringLiteral("change 7 Пока не видно")), QStringLiteral("done"));
        QTest::qWait(800);
        QCOMPARE(b.textOf(7), QStringLiteral("Водитель 7"));
        b.window.show();
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(7), QStringLiteral("Пока не видно"), kShownMs);
    }

    void aSnapshotStaysAsItWasRead()
    {
        QFETCH_GLOBAL(QString, engine);
        Database db(engineNamed(engine));
        ShowingDesk b(db.fx.connectionString());
        b.ds.table.setFollowsOthers(false); // as the reports window's dataset
        b.show();
        Desk a(db.fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        const QStringList before = b.shown();
        QCOMPARE(a.ask(QStringLiteral("change 1 Другое")), QStringLiteral("done"));
        QTest::qWait(1200);
        QCOMPARE(b.shown(), before);
    }

    void aScreenReaderHearsAChangedCell()
    {
        QFETCH_GLOBAL(QString, engine);
        Database db(engineNamed(engine));
        ShowingDesk b(db.fx.connectionString());
        b.show();
        static QStringList *heard = nullptr;
        QStringList values;
        heard = &values;
        const auto old = QAccessible::installUpdateHandler([](QAccessibleEvent *e) {
            if (heard && e->type() == QAccessible::ValueChanged)
                if (QAccessibleInterface *i = e->accessibleInterface())
                    *heard << i->text(QAccessible::Value);
        });
        const auto restore = qScopeGuard([old] {
            QAccessible::installUpdateHandler(old);
            heard = nullptr;
        });
        QAccessible::setActive(true);
        if (!QAccessible::isActive())
            QSKIP("no accessibility layer on this platform");
        QAccessible::queryAccessibleInterface(b.grid)->tableInterface()->cellAt(5, 1); // the cells a reader knows
        Desk a(db.fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        QCOMPARE(a.ask(QStringLiteral("change 6 Услышанный")), QStringLiteral("done"));
        QTRY_VERIFY_WITH_TIMEOUT(values.contains(QStringLiteral("Услышанный")), kShownMs);
    }

    void tenDesksPostingAgainstAShowingDesk()
    {
        QFETCH_GLOBAL(QString, engine);
        Database db(engineNamed(engine));
        ShowingDesk b(db.fx.connectionString());
        b.show();
        b.moveTo(5);
        constexpr int kDesks = 10, kRows = 1000;
        std::vector<std::unique_ptr<Desk>> desks;
        for (int d = 1; d <= kDesks; ++d)
            desks.push_back(std::make_unique<Desk>(db.fx.connectionString()));
        for (auto &d : desks)
            QCOMPARE(d->ask(), QStringLiteral("ready"));
        for (int d = 1; d <= kDesks; ++d)
            desks[d - 1]->p.write(QStringLiteral("bulk %1 %2\n").arg(d).arg(kRows).toUtf8());
        // B keeps showing (and its event loop keeps running) while they post.
        for (auto &d : desks) {
            QElapsedTimer t;
            t.start();
            while (!d->p.canReadLine() && d->p.state() == QProcess::Running && t.elapsed() < 240000)
                QTest::qWait(20);
            QCOMPARE(d->ask({}, 1000), QStringLiteral("done"));
        }
        // Nothing lost...
        QCOMPARE(db.fx.scalar(QStringLiteral("SELECT count(*) FROM \"водители\"")), QString::number(10 + kDesks * kRows));
        QCOMPARE(db.fx.scalar(QStringLiteral("SELECT count(DISTINCT \"ФИО водителя\") FROM \"водители\"")),
                 QString::number(10 + kDesks * kRows));
        // ... and B shows the rows the database holds where it stands.
        const int n = b.grid->shownRowCount();
        QVERIFY(n > 10);
        QTRY_COMPARE_WITH_TIMEOUT(b.shown(), db.firstRows(n), kShownMs);
        QCOMPARE(b.currentKey(), qint64(5));
        QCOMPARE(b.textOf(5), QStringLiteral("стол 5 дошёл до %1").arg(kRows));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--desk") == 0) {
        QCoreApplication app(argc, argv);
        rtl::setFormatSettings(russianSettings());
        return runDesk(QString::fromUtf8(argv[2]));
    }
    QApplication app(argc, argv);
    TestLiveRows tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_liverows.moc"
