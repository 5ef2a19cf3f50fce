// Views read on demand, on both engines: long walks both ways past the rows
// the dataset drops, Last, jumps by the scroll bar, one snapshot from open
// to the last row (and a fresh one at the next open), the engine let go once
// the end is read, and a view that fails half-way.
#include <QScopeGuard>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engines.h"
#include "platform/db/provider/rowspool.h"
#include "platform/db/provider/streamcursor.h"

namespace {

constexpr int kFirstRead = db::StreamCursor::kFirstRead;

// The view's order is not the table's, so a row's place says nothing of its key.
const char *const kView = R"sql(
CREATE VIEW "наоборот" AS SELECT "N", "x", "N" * 3 AS "втрое" FROM "машины" ORDER BY "N" DESC;
)sql";

} // namespace

class TestStreamedViews : public QObject {
    Q_OBJECT
    std::unique_ptr<EngineFixture> fx;

    static QList<int> descending(int n)
    {
        QList<int> ids;
        for (int i = n; i >= 1; --i)
            ids << i;
        return ids;
    }

    // The current row's id, or the negated id when its values do not belong to it.
    static int checkedId(NamedDataset &ds)
    {
        const int id = ds.text(0).toInt();
        return ds.text(1) == QStringLiteral("M%1").arg(id) && ds.text(2).toInt() == 3 * id ? id : -id;
    }
    static QList<int> walkForward(NamedDataset &ds)
    {
        QList<int> ids;
        for (; !ds.table.eof(); ds.table.next())
            ids << checkedId(ds);
        return ids;
    }
    static QList<int> walkBack(NamedDataset &ds)
    {
        QList<int> ids;
        while (true) {
            ids.prepend(checkedId(ds));
            ds.table.prior();
            if (ds.table.bof())
                return ids;
        }
    }

    // What the engine says of our connection: whether it holds a snapshot.
    QString heldByUs() const
    {
        if (fx->engine == Engine::PostgreSQL)
            return fx->admin->scalar(QStringLiteral("SELECT coalesce(string_agg(state, ','), 'none') FROM pg_stat_activity "
                                                    "WHERE application_name = $1"),
                                     {fx->schema});
        // A checkpoint that truncates the log waits for every reader of it.
        sqlite3 *db = nullptr;
        sqlite3_open(fx->dbPath.toUtf8().constData(), &db);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr);
        const bool busy = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) != 0;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return busy ? QStringLiteral("idle in transaction") : QStringLiteral("idle");
    }

private slots:
    void initTestCase_data() { addEngineRows(); }

    void init()
    {
        QFETCH_GLOBAL(QString, engine);
        fx.reset();
        REQUIRE_ENGINE(engineNamed(engine));
        fx = std::make_unique<EngineFixture>(engineNamed(engine));
        fx->sql(fx->either(QStringLiteral("CREATE TABLE \"машины\" (\"N\" INTEGER PRIMARY KEY, \"x\" TEXT);"),
                           QStringLiteral("CREATE TABLE \"машины\" (\"N\" integer PRIMARY KEY, \"x\" text);"))
                + QString::fromUtf8(kView));
        fx->writeStandardDataLink();
        rtl::setFormatSettings(russianSettings());
    }
    void cleanupTestCase() { fx.reset(); }

    void longWalksSeeEveryRowOnceInTheViewsOrder_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("fetchSize");
        QTest::newRow("empty") << 0 << 100;
        QTest::newRow("one row") << 1 << 100;
        QTest::newRow("a few, short reads") << 7 << 3;
        QTest::newRow("one short of the first read") << kFirstRead - 1 << 100;
        QTest::newRow("the first read exactly") << kFirstRead << 100;
        QTest::newRow("one past the first read") << kFirstRead + 1 << 100;
        QTest::newRow("past the kept and the memory rows") << 20000 << 100;
        QTest::newRow("one-row reads") << 7000 << 1;
        QTest::newRow("reads larger than the view") << 3000 << 5000;
    }
    void longWalksSeeEveryRowOnceInTheViewsOrder()
    {
        QFETCH(int, rows);
        QFETCH(int, fetchSize);
        fx->fillNumbered(1, rows);
        const QList<int> expected = descending(rows);

        NamedDataset ds;
        ds.table.setFetchSize(fetchSize);
        ds.open(QStringLiteral("наоборот"));
        QVERIFY(!ds.table.canModify());
        if (expected.isEmpty()) {
            QVERIFY(ds.table.bof() && ds.table.eof());
            ds.table.last();
            QVERIFY(ds.table.bof() && ds.table.eof());
            return;
        }
        QCOMPARE(walkForward(ds), expected);
        QVERIFY(ds.table.eof());
        // Back over the rows dropped on the way, then forward over those dropped on the way back.
        QCOMPARE(walkBack(ds), expected);
        QCOMPARE(walkForward(ds), expected);
        // From the end first, on a fresh open: Last reads the rest at once.
        ds.open(QStringLiteral("наоборот"));
        ds.table.last();
        QVERIFY(ds.table.eof());
        QCOMPARE(checkedId(ds), expected.back());
        QCOMPARE(walkBack(ds), expected);
        ds.table.first();
        QCOMPARE(walkForward(ds), expected);
        // Long jumps both ways land on the right rows.
        ds.table.first();
        const int far = int(expected.size()) - 1;
        QCOMPARE(ds.table.moveBy(far), far);
        QCOMPARE(checkedId(ds), expected.back());
        QCOMPARE(ds.table.moveBy(-far), -far);
        QCOMPARE(checkedId(ds), expected.front());
    }

    void theScrollBarReadsOnAndLandsOnTheRowAtItsPlace()
    {
        fx->fillNumbered(1, 20000);
        const QList<int> expected = descending(20000);
        NamedDataset ds;
        ds.open(QStringLiteral("наоборот"));
        auto place = [&] { return expected.indexOf(checkedId(ds)); };

        ds.table.moveToFraction(0.25);
        const int quarter = place();
        ds.table.moveToFraction(0.75);
        const int threeQuarters = place();
        QVERIFY2(quarter > 0 && threeQuarters > quarter, qPrintable(QStringLiteral("%1, %2").arg(quarter).arg(threeQuarters)));
        QVERIFY2(threeQuarters >= kFirstRead, "a drag down reads past the first rows");
        const double shown = ds.table.approximatePosition();
        QVERIFY2(shown > 0.5 && shown < 1, qPrintable(QString::number(shown)));
        // Its neighbours are the view's.
        ds.table.next();
        QCOMPARE(place(), threeQuarters + 1);
        ds.table.moveBy(-2);
        QCOMPARE(place(), threeQuarters - 1);
        // The bottom is the last row, and then the bar knows the whole.
        ds.table.moveToFraction(1);
        QCOMPARE(place(), int(expected.size()) - 1);
        ds.table.moveToFraction(0.5);
        QVERIFY(qAbs(place() - 10000) <= 1);
    }

    void oneSnapshotFromOpenToTheLastRowThenAFreshOne()
    {
        fx->fillNumbered(1, 5000);
        NamedDataset ds;
        ds.open(QStringLiteral("наоборот"));
        QCOMPARE(checkedId(ds), 5000);
        // Another program changes the rows, some read already, most not.
        fx->sql(QStringLiteral("DELETE FROM \"машины\" WHERE \"N\" % 2 = 0;"
                               "UPDATE \"машины\" SET \"x\" = 'изменено' WHERE \"N\" < 100;"));
        fx->fillNumbered(5001, 5500);
        QCOMPARE(walkForward(ds), descending(5000));
        QCOMPARE(walkBack(ds), descending(5000));

        // Opened again, the view shows the database as it is now.
        ds.open(QStringLiteral("наоборот"));
        QList<int> now;
        for (int i = 5500; i >= 1; --i)
            if (i > 5000 || i % 2 == 1)
                now << i;
        QList<int> seen;
        for (; !ds.table.eof(); ds.table.next()) {
            const int id = ds.text(0).toInt();
            seen << id;
            QCOMPARE(ds.text(1), id < 100 ? QStringLiteral("изменено") : QStringLiteral("M%1").arg(id));
        }
        QCOMPARE(seen, now);
    }

    void theEngineIsLetGoOnceTheEndIsRead()
    {
        fx->fillNumbered(1, 5000);
        NamedDataset ds;
        ds.open(QStringLiteral("наоборот"));
        // A change from elsewhere, which an old snapshot keeps from being folded in.
        fx->sql(QStringLiteral("UPDATE \"машины\" SET \"x\" = 'изменено' WHERE \"N\" = 5000"));
        QCOMPARE(heldByUs(), QStringLiteral("idle in transaction"));
        ds.table.last();
        QCOMPARE(heldByUs(), QStringLiteral("idle"));
        // Closed before its end, a view lets go as well.
        ds.open(QStringLiteral("наоборот"));
        fx->sql(QStringLiteral("UPDATE \"машины\" SET \"x\" = 'изменено' WHERE \"N\" = 4999"));
        QCOMPARE(heldByUs(), QStringLiteral("idle in transaction"));
        ds.table.close();
        QCOMPARE(heldByUs(), QStringLiteral("idle"));
        // A view small enough for its first read holds nothing from the start.
        fx->sql(QStringLiteral("DELETE FROM \"машины\" WHERE \"N\" > 10"));
        ds.open(QStringLiteral("наоборот"));
        QCOMPARE(heldByUs(), QStringLiteral("idle"));
        QCOMPARE(walkForward(ds), descending(10));
    }

    void aTemporaryFolderThatTakesNoFileStopsTheWalkAndSaysWhere()
    {
        fx->fillNumbered(1, 20000);
        // A file where the folder should be: nothing can be made in it.
        const QString notAFolder = fx->dir.filePath(QStringLiteral("не папка"));
        QFile(notAFolder).open(QIODevice::WriteOnly);
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", notAFolder.toUtf8());
        auto restoreFolder = [saved] {
            if (saved.isNull())
                qunsetenv("TMPDIR");
            else
                qputenv("TMPDIR", saved);
        };
        auto restore = qScopeGuard(restoreFolder);
        NamedDataset ds;
        ds.open(QStringLiteral("наоборот"));
        QList<int> seen;
        auto f = failure([&] {
            for (; !ds.table.eof(); ds.table.next())
                seen << checkedId(ds);
        });
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        QVERIFY2(f.second.startsWith(QStringLiteral("The temporary copy of the rows read so far cannot be kept in ")
                                     + notAFolder),
                 qPrintable(f.second));
        QVERIFY2(seen.size() >= kFirstRead, qPrintable(QString::number(seen.size())));
        QCOMPARE(seen, descending(20000).mid(0, seen.size()));
        // Every row read before is there, and the next attempt says why it stops.
        QCOMPARE(walkBack(ds), seen);
        f = failure([&] {
            for (; !ds.table.eof(); ds.table.next())
                ;
        });
        QVERIFY2(f.second.contains(QStringLiteral("open the query again")), qPrintable(f.second));
        // With a folder to write in, the view reads to its end.
        restoreFolder();
        ds.open(QStringLiteral("наоборот"));
        QCOMPARE(walkForward(ds), descending(20000));
    }

    void aViewThatFailsHalfWayKeepsWhatItReadAndSaysWhy_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("failsAt");
        QTest::addColumn<bool>("byLast");
        QTest::newRow("walking on") << 3 * kFirstRead << 2 * kFirstRead + 17 << false;
        // Last reads ahead of the rows it keeps; the failure is in a read sent ahead.
        QTest::newRow("by Last") << 20000 << 15000 << true;
    }
    void aViewThatFailsHalfWayKeepsWhatItReadAndSaysWhy()
    {
        QFETCH(int, rows);
        QFETCH(int, failsAt);
        QFETCH(bool, byLast);
        fx->fillNumbered(1, rows);
        fx->sql(fx->either(QStringLiteral("CREATE VIEW \"сбой\" AS SELECT \"N\", \"x\", CASE WHEN \"N\" = %1 "
                                          "THEN abs(-9223372036854775807 - 1 + 0 * \"N\") ELSE 3 * \"N\" END AS \"втрое\" "
                                          "FROM \"машины\""),
                           QStringLiteral("CREATE VIEW \"сбой\" AS SELECT \"N\", \"x\", 3 * \"N\" / "
                                          "(CASE WHEN \"N\" = %1 THEN 0 ELSE 1 END) AS \"втрое\" FROM \"машины\""))
                    .arg(failsAt));
        const QString why = fx->either(QStringLiteral("integer overflow"), QStringLiteral("division by zero"));
        NamedDataset ds;
        ds.open(QStringLiteral("сбой"));
        QList<int> seen;
        auto f = failure([&] {
            if (byLast)
                ds.table.last();
            for (; !ds.table.eof(); ds.table.next())
                seen << checkedId(ds);
        });
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        QCOMPARE(f.second, why);
        if (byLast) // the grid stays where it was
            QCOMPARE(checkedId(ds), 1);
        else
            QVERIFY2(seen.size() >= kFirstRead && seen.size() < failsAt, qPrintable(QString::number(seen.size())));
        // Everything read before the failure is still there, in order.
        ds.table.first();
        QList<int> again;
        f = failure([&] {
            for (; !ds.table.eof(); ds.table.next())
                again << checkedId(ds);
        });
        QVERIFY2(again.size() >= kFirstRead && again.size() < failsAt, qPrintable(QString::number(again.size())));
        for (int i = 0; i < again.size(); ++i)
            QCOMPARE(again[i], i + 1);
        if (!byLast)
            QCOMPARE(again, seen);
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        QVERIFY2(f.second.contains(why) && f.second.contains(QStringLiteral("open the query again")),
                 qPrintable(f.second));
        // The connection is free for the next table, and for writing to it.
        ds.open(QStringLiteral("машины"));
        ds.table.append();
        if (fx->engine == Engine::PostgreSQL) // SQLite numbers the row itself
            ds.table.field(0)->setAsInteger(100000);
        ds.table.field(1)->setAsString(QStringLiteral("новая"));
        ds.table.post();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"машины\" WHERE \"x\" = 'новая'")),
                 QStringLiteral("1"));
    }

    // The server connection ends while a view is half read (a restart, a
    // network fault, a server that ends idle transactions): what was read
    // stays, the walk stops saying why, and the next open reads it afresh.
    void aLostConnectionHalfWayKeepsWhatWasReadAndSaysWhy()
    {
        if (fx->engine != Engine::PostgreSQL)
            QSKIP("only a server connection can be lost");
        fx->fillNumbered(1, 3 * kFirstRead);
        NamedDataset ds;
        ds.open(QStringLiteral("наоборот"));
        QCOMPARE(checkedId(ds), 3 * kFirstRead);
        QVERIFY(fx->dropConnections() >= 1);
        QList<int> seen;
        auto f = failure([&] {
            for (; !ds.table.eof(); ds.table.next())
                seen << checkedId(ds);
        });
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        QVERIFY2(f.second.startsWith(QStringLiteral("The connection to the database server was lost")), qPrintable(f.second));
        QVERIFY2(seen.size() < 3 * kFirstRead, qPrintable(QString::number(seen.size())));
        QCOMPARE(seen, descending(3 * kFirstRead).mid(0, seen.size()));
        // Going on does not pretend: the view's statement went with the
        // connection, and reading it again would not give the same places.
        f = failure([&] {
            for (; !ds.table.eof(); ds.table.next())
                ;
        });
        QVERIFY2(f.second.startsWith(QStringLiteral("Rows further on cannot be read since an earlier failure (The "
                                                    "connection to the database server was lost")),
                 qPrintable(f.second));
        QVERIFY2(f.second.endsWith(QStringLiteral("open the query again to read it anew")), qPrintable(f.second));
        QCOMPARE(walkBack(ds), seen);
        ds.open(QStringLiteral("наоборот"));
        QCOMPARE(walkForward(ds), descending(3 * kFirstRead));
    }

    // A computed text declares no size: it is as wide as its widest first
    // value, in characters, not in the bytes the engine keeps them in.
    void aComputedTextIsAsWideAsItsWidestValue()
    {
        fx->fillNumbered(1, 12);
        fx->sql(QStringLiteral("CREATE VIEW \"подписи\" AS SELECT \"N\", 'Машина ' || \"x\" AS \"подпись\" FROM \"машины\""));
        NamedDataset ds;
        ds.open(QStringLiteral("подписи"));
        const db::TField *f = ds.table.field(1);
        QCOMPARE(int(f->dataType()), int(db::FieldType::String));
        QCOMPARE(f->size(), int(QStringLiteral("Машина M12").size()));
    }

    // The width counts what a text holds in the program: a character beyond
    // the 16-bit range (an emoji) takes two places, one of three bytes in
    // the engine takes one, and bytes are never counted as places.
    void aComputedTextCountsItsCharactersAsTheProgramHoldsThem_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("width");
        QTest::newRow("an emoji alone") << QStringList{QStringLiteral("🚚")} << 2;
        QTest::newRow("an emoji after letters") << QStringList{QStringLiteral("Груз 🚚"), QStringLiteral("ab")} << 7;
        QTest::newRow("emoji outgrow a wider text in bytes")
            << QStringList{QStringLiteral("🚚🚚🚚"), QStringLiteral("Груз")} << 6;
        QTest::newRow("three bytes, one place") << QStringList{QStringLiteral("路线"), QStringLiteral("a")} << 2;
        QTest::newRow("two bytes, one place") << QStringList{QStringLiteral("ЖЖЖЖ"), QStringLiteral("abcde")} << 5;
    }
    void aComputedTextCountsItsCharactersAsTheProgramHoldsThem()
    {
        QFETCH(QStringList, values);
        QFETCH(int, width);
        QStringList rows;
        for (int i = 0; i < values.size(); ++i)
            rows << QStringLiteral("(%1, '%2')").arg(i + 1).arg(values[i]);
        fx->sql(QStringLiteral("INSERT INTO \"машины\" VALUES ") + rows.join(u',') + u';'
                + QStringLiteral("CREATE VIEW \"ярлыки\" AS SELECT '' || \"x\" AS \"ярлык\" FROM \"машины\""));
        NamedDataset ds;
        ds.open(QStringLiteral("ярлыки"));
        const db::TField *f = ds.table.field(0);
        QCOMPARE(int(f->dataType()), int(db::FieldType::String));
        QCOMPARE(f->size(), width);
        // The widest value fits whole.
        QStringList seen;
        for (; !ds.table.eof(); ds.table.next())
            seen << ds.text(0);
        QCOMPARE(seen, values);
    }

    // Under a limit on file size the system writes part of a piece and says
    // how much; the spool must not count the rest as written. Run in a
    // child of its own, since the limit holds for the whole process.
    void aShortWriteToTheSpoolIsRefusedAndLosesNoRow()
    {
        if (fx->engine != Engine::SQLite)
            QSKIP("the spool is the same under every engine");
        constexpr rlim_t kLimit = 400000; // past the first piece written, inside the second
        int out[2];
        QVERIFY(::pipe(out) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(out[0]);
            std::signal(SIGXFSZ, SIG_IGN); // the write then stops short instead of killing
            const rlimit limit{kLimit, kLimit};
            QByteArray report;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                report = "setrlimit failed";
            } else {
                db::RowSpool spool;
                QVector<QByteArray> added;
                QString why;
                try {
                    for (int i = 0; i < 20000; ++i) {
                        const QByteArray row = QByteArray::number(i).leftJustified(100, '.');
                        spool.append(row);
                        added << row;
                    }
                } catch (const rtl::Exception &e) {
                    why = e.message();
                }
                try {
                    if (why.isEmpty())
                        report = "every row was taken, past the limit";
                    else if (spool.size() != added.size())
                        report = "the spool counts " + QByteArray::number(spool.size()) + " rows, "
                                 + QByteArray::number(added.size()) + " were added";
                    else if (spool.read(0, spool.size()) != added)
                        report = "the rows read back differ from those added";
                    else
                        report = "refused: " + why.toUtf8();
                } catch (const rtl::Exception &e) {
                    report = "reading back failed: " + e.message().toUtf8();
                }
            }
            const char *p = report.constData();
            for (qsizetype left = report.size(); left > 0;) {
                const ssize_t n = ::write(out[1], p, size_t(left));
                if (n <= 0)
                    break;
                p += n;
                left -= n;
            }
            ::_exit(0);
        }
        ::close(out[1]);
        auto reap = qScopeGuard([&] {
            ::close(out[0]);
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        });
        QByteArray report;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            pollfd pfd{out[0], POLLIN, 0};
            if (::poll(&pfd, 1, 500) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            report.append(buf, n);
        }
        QVERIFY2(report.startsWith("refused: "), report.constData());
        QVERIFY2(report.contains("The temporary copy of the rows read so far cannot be kept in"), report.constData());
        // The reason is the system's, not a shrug.
        QVERIFY2(!report.contains("Unknown error") && report.contains("bytes could be written"), report.constData());
    }
};

QTEST_GUILESS_MAIN(TestStreamedViews)
#include "test_streamedviews.moc"
