// Rows on screen stay current across desks, on both engines: desk A is a
// child process (this program again, with --desk) that posts, changes and
// deletes through its own connection; desk B is this test, with the table in
// a shown grid. B sees each change without Refresh, keeps its current row,
// never loses its own pending edit (whose post the lost-update guard then
// refuses, saying why), catches up when shown again, and ends right after
// ten desks post a thousand rows each. A report's dataset stays a snapshot.
// (What a screen reader hears of it is proved in the desktop session; a
// lost connection, in test_liverejoin.)
#include "ui/livedesks.h"

using namespace livedesks;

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

    // Sorted, a row another desk changed keeps its place with its new
    // values until Refresh, as a row changed here does; a new one lands at
    // its place in the order.
    void aSortHolds()
    {
        QFETCH_GLOBAL(QString, engine);
        Database db(engineNamed(engine));
        ShowingDesk b(db.fx.connectionString());
        b.show();
        b.ds.table.setOrder(1, false);
        const QStringList sorted = b.shown();
        QCOMPARE(sorted.value(3), QStringLiteral("3=Водитель 3")); // after 1, 10 and 2
        Desk a(db.fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        QCOMPARE(a.ask(QStringLiteral("change 3 Водитель 95")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.shown().value(3), QStringLiteral("3=Водитель 95"), kShownMs);
        QCOMPARE(a.ask(QStringLiteral("add Водитель 55")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.shown().size(), 11, kShownMs);
        QCOMPARE(b.shown().indexOf(QStringLiteral("11=Водитель 55")), sorted.indexOf(QStringLiteral("5=Водитель 5")) + 1);
        QCOMPARE(b.shown().value(3), QStringLiteral("3=Водитель 95"));
        b.ds.table.refresh();
        b.ds.table.first();
        QCOMPARE(b.shown().indexOf(QStringLiteral("3=Водитель 95")), 10);
    }

    // A row inserted here stays where it was put, once, with the values
    // another desk gives it.
    void aRowInsertedHereKeepsItsPlace()
    {
        QFETCH_GLOBAL(QString, engine);
        Database db(engineNamed(engine));
        ShowingDesk b(db.fx.connectionString());
        b.show();
        b.moveTo(5);
        b.ds.table.insert();
        b.ds.table.field(1)->setAsString(QStringLiteral("Вставлен здесь"));
        b.ds.table.post();
        const int at = b.shown().indexOf(QStringLiteral("11=Вставлен здесь"));
        QCOMPARE(b.shown().value(at + 1), QStringLiteral("5=Водитель 5"));
        Desk a(db.fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        QCOMPARE(a.ask(QStringLiteral("change 6 Шестой")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(6), QStringLiteral("Шестой"), kShownMs);
        QCOMPARE(b.shown().indexOf(QStringLiteral("11=Вставлен здесь")), at);
        QCOMPARE(b.shown().size(), 11);
        QCOMPARE(a.ask(QStringLiteral("change 11 Вставлен и изменён")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.shown().value(at), QStringLiteral("11=Вставлен и изменён"), kShownMs);
        QCOMPARE(b.shown().size(), 11);
        QCOMPARE(b.currentKey(), qint64(11));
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

LIVEDESKS_MAIN(TestLiveRows)

#include "test_liverows.moc"
