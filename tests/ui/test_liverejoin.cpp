// A desk that shows a table and follows other desks, idle, when its
// PostgreSQL connection goes: once the server is back it connects again by
// itself, listens again and reads what it shows, without a step of its own
// and without freezing; while the server stays away it tries seldom; a step
// of its own while it is connecting again takes over, leaving one
// connection and nothing half made.
//
// Desk B reaches the server through a folder of its own (pgsocket.h), as a
// server that is away, hangs or comes back would look to it. One case stops
// and starts a server of its own.
#include "ui/livedesks.h"

#include <QScopeGuard>

#include "db/pgsocket.h"

using namespace livedesks;
using namespace pgsocket;

class TestLiveRejoin : public QObject {
    Q_OBJECT

    std::unique_ptr<Database> db;
    QString bApp; // desk B's connections, by their application name

    QString bConnectionString(const QString &host = {}) const
    {
        QList<QPair<QString, QString>> extra{{QStringLiteral("application_name"), bApp}};
        if (!host.isEmpty())
            extra << qMakePair(QStringLiteral("host"), host);
        return QStringLiteral("Provider=PostgreSQL;Data Source=") + pgtest::conninfoWith(db->fx.conninfo, extra);
    }
    int backendsOfB() const
    {
        return db->fx.admin->scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1"),
                                    {bApp}).toInt();
    }
    // Ends desk B's server connections, as a server restart or a network
    // fault would, and waits until they are gone.
    int terminateB() const
    {
        const int n = db->fx.admin->scalar(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM "
                                                          "pg_stat_activity WHERE application_name = $1"),
                                           {bApp}).toInt();
        for (int i = 0; i < 500 && backendsOfB() > 0; ++i)
            QTest::qSleep(10);
        return n;
    }
    static QString port() { return pgsocket::port(pgtest::serverConninfo()); }
    static QString realSocket() { return serverSocket(pgtest::serverConninfo()); }

private slots:
    void init()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        rtl::setFormatSettings(russianSettings());
        // A notifier left on a socket libpq closed is a fault, not noise.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier")));
        db = std::make_unique<Database>(Engine::PostgreSQL);
        bApp = db->fx.schema + QStringLiteral("_b");
    }
    void cleanup() { db.reset(); }

    // The server ends B's connection: B connects again at once, by itself.
    void anIdleDeskIsBackAfterItsBackendIsTerminated()
    {
        ShowingDesk b(bConnectionString());
        b.show();
        Desk a(db->fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        QCOMPARE(terminateB(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(backendsOfB(), 1, kShownMs);
        QCOMPARE(a.ask(QStringLiteral("change 8 После разрыва")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(8), QStringLiteral("После разрыва"), kShownMs);
        QCOMPARE(backendsOfB(), 1);
    }

    // Away for a while: what changed meanwhile told no one, and B reads
    // what it shows once the server is back; then it hears of changes again.
    void anIdleDeskReadsWhatChangedWhileTheServerWasAway()
    {
        ServerPath path(port(), realSocket());
        ShowingDesk b(bConnectionString(path.host()));
        b.show();
        Desk a(db->fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        QVERIFY(path.cut());
        // A notice waits unread when the connection goes: its re-read finds
        // the connection lost, and the socket it was heard on closed.
        QCOMPARE(a.ask(QStringLiteral("change 5 Перед разрывом")), QStringLiteral("done"));
        QCOMPARE(terminateB(), 1);
        QCOMPARE(a.ask(QStringLiteral("change 8 Пока сервера нет")), QStringLiteral("done"));
        QTest::qWait(1500);
        QCOMPARE(b.textOf(8), QStringLiteral("Водитель 8"));
        QCOMPARE(backendsOfB(), 0);
        // A step meanwhile is told of the loss, as ever.
        const auto [kind, message] = failure([&] { b.ds.conn.session()->tableNames(false); });
        QCOMPARE(kind, QStringLiteral("EOleException"));
        QVERIFY2(message.startsWith(QStringLiteral("The connection to the database server was lost and cannot be "
                                                   "made again now: ")),
                 qPrintable(message));

        QVERIFY(path.pointAt(realSocket()));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(8), QStringLiteral("Пока сервера нет"), 6000);
        QCOMPARE(b.textOf(5), QStringLiteral("Перед разрывом"));
        QCOMPARE(a.ask(QStringLiteral("change 9 Снова на связи")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(9), QStringLiteral("Снова на связи"), kShownMs);
        QCOMPARE(backendsOfB(), 1);
    }

    // While the server stays away B tries seldom; a step of its own in the
    // middle of an attempt connects at once, and the half-made connection
    // goes. Until then B shows what it read.
    void aStepWhileTheDeskIsConnectingAgain()
    {
        QTemporaryDir own;
        SilentServer silent(own.filePath(QStringLiteral("silent")));
        ServerPath path(port(), realSocket());
        ShowingDesk b(bConnectionString(path.host()));
        b.show();
        Desk a(db->fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));

        QVERIFY(path.pointAt(silent.path));
        QCOMPARE(terminateB(), 1);
        QCOMPARE(a.ask(QStringLiteral("change 8 Пока связи нет")), QStringLiteral("done"));
        QTRY_VERIFY_WITH_TIMEOUT(silent.taken >= 1, kShownMs);
        // The first attempt at once (with a re-read's, when a notice came
        // just before the loss); then one a second later, one two seconds
        // after that, and the next four seconds after that.
        QTest::qWait(300);
        const int first = silent.taken;
        QTest::qWait(5000);
        QVERIFY2(silent.taken - first == 2, qPrintable(QStringLiteral("%1 attempts").arg(silent.taken - first)));
        QCOMPARE(b.textOf(8), QStringLiteral("Водитель 8"));

        // The next attempt hangs half made...
        silent.hold = true;
        QTRY_COMPARE_WITH_TIMEOUT(int(silent.held.size()), 1, 6000);
        const int attempts = silent.taken;
        // ... when the desk takes a step of its own, with the server back.
        QVERIFY(path.pointAt(realSocket()));
        QVERIFY(b.ds.conn.session()->tableNames(false).contains(kTable));
        QVERIFY(silent.closedByPeer(silent.held.front(), 2000));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(8), QStringLiteral("Пока связи нет"), kShownMs);
        QCOMPARE(a.ask(QStringLiteral("change 9 Снова на связи")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(9), QStringLiteral("Снова на связи"), kShownMs);
        QCOMPARE(backendsOfB(), 1);
        // The attempts stopped with it.
        QVERIFY(path.pointAt(silent.path));
        QTest::qWait(1500);
        QCOMPARE(silent.taken, attempts);
        QCOMPARE(backendsOfB(), 1);
    }

    // A server of its own, stopped and started again.
    void anIdleDeskIsBackAfterTheServerRestarts()
    {
        const QString script = QStringLiteral(AVTOREESTR_SOURCE_DIR "/scripts/pg-test-server.sh");
        QTemporaryDir dir;
        QString ci;
        auto server = [&](const QString &command) {
            QProcess p;
            p.start(QStringLiteral("bash"), {script, command, dir.path()});
            if (!p.waitForFinished(60000))
                p.kill();
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                qWarning("pg-test-server.sh %s: %s", qPrintable(command), p.readAllStandardError().constData());
                return false;
            }
            if (command == QLatin1String("start"))
                ci = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
            return true;
        };
        QVERIFY(server(QStringLiteral("start")));
        const auto stopped = qScopeGuard([&] { server(QStringLiteral("stop")); });
        const QByteArray shared = qgetenv("AVTOREESTR_PG_CONNINFO");
        const auto restored = qScopeGuard([&] { qputenv("AVTOREESTR_PG_CONNINFO", shared); });
        qputenv("AVTOREESTR_PG_CONNINFO", ci.toUtf8());
        db = std::make_unique<Database>(Engine::PostgreSQL);
        bApp = db->fx.schema + QStringLiteral("_b");

        ShowingDesk b(bConnectionString());
        b.show();
        Desk a(db->fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        QVERIFY(server(QStringLiteral("stop")));
        QTest::qWait(2000);
        QCOMPARE(b.textOf(8), QStringLiteral("Водитель 8"));
        QVERIFY(server(QStringLiteral("resume")));
        QElapsedTimer back;
        back.start();
        QCOMPARE(a.ask(QStringLiteral("change 8 После перезапуска")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(8), QStringLiteral("После перезапуска"), 6000);
        qInfo("the server back, B showed the change after %lld ms", back.elapsed());
        db->fx.admin = std::make_unique<pgtest::Conn>(ci);
        QCOMPARE(backendsOfB(), 1);
        db.reset();
    }
};

LIVEDESKS_MAIN(TestLiveRejoin)

#include "test_liverejoin.moc"
