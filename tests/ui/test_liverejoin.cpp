// A desk that shows a table and follows other desks, idle, when its
// PostgreSQL connection goes: once the server is back it connects again by
// itself, listens again and reads what it shows, without a step of its own
// and without freezing; while the server stays away it tries seldom; a step
// of its own while it is connecting again takes over, leaving one
// connection and nothing half made.
//
// Desk B reaches the server through a folder of its own whose socket entry
// the test points at the real server's socket, at a socket of the test's
// that takes connections and never answers, or at nothing, as a server that
// is away, hangs or comes back would look to it. One case stops and starts
// a server of its own.
#include "ui/livedesks.h"

#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace livedesks;

namespace {

QString setting(const QString &conninfo, const char *key)
{
    char *err = nullptr;
    PQconninfoOption *opts = pq::lib().PQconninfoParse(conninfo.toUtf8().constData(), &err);
    pq::lib().PQfreemem(err);
    QString out;
    for (PQconninfoOption *o = opts; o && o->keyword; ++o)
        if (qstrcmp(o->keyword, key) == 0 && o->val)
            out = QString::fromUtf8(o->val);
    pq::lib().PQconninfoFree(opts);
    return out;
}

// A socket that takes every connection and says nothing: it closes each at
// once (a server that refuses), or holds it open (one that hangs).
struct SilentServer {
    QString path;
    int fd = -1;
    bool hold = false;
    int taken = 0;
    std::vector<int> held;
    std::unique_ptr<QSocketNotifier> notifier;

    explicit SilentServer(const QString &p) : path(p)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        qstrncpy(a.sun_path, path.toUtf8().constData(), sizeof a.sun_path);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
            qWarning("the silent server cannot listen at %s", qPrintable(path));
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
            for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                ++taken;
                if (hold)
                    held.push_back(c);
                else
                    ::close(c);
            }
        });
    }
    ~SilentServer()
    {
        notifier.reset();
        for (int c : held)
            ::close(c);
        ::close(fd);
    }
    // Whether the other end of a held connection has closed it, within `ms`.
    bool closedByPeer(int c, int ms) const
    {
        QElapsedTimer t;
        t.start();
        char buf[512];
        while (t.elapsed() < ms) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    return true;
            }
        }
        return false;
    }
};

// The folder desk B's connection string names as its host, with the entry
// libpq connects to.
struct ServerPath {
    QTemporaryDir dir;
    QString entry;
    explicit ServerPath(const QString &port) : entry(dir.filePath(QStringLiteral(".s.PGSQL.") + port)) {}
    QString host() const { return dir.path(); }
    void pointAt(const QString &socket)
    {
        const QString next = entry + QStringLiteral(".next");
        QFile::remove(next);
        QVERIFY(QFile::link(socket, next));
        QVERIFY(::rename(next.toUtf8().constData(), entry.toUtf8().constData()) == 0);
    }
    void cut() { QVERIFY(QFile::remove(entry)); }
};

} // namespace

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
    static QString port()
    {
        const QString p = setting(pgtest::serverConninfo(), "port");
        return p.isEmpty() ? QStringLiteral("5432") : p;
    }
    static QString realSocket()
    {
        return setting(pgtest::serverConninfo(), "host") + QStringLiteral("/.s.PGSQL.") + port();
    }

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
        ServerPath path(port());
        path.pointAt(realSocket());
        ShowingDesk b(bConnectionString(path.host()));
        b.show();
        Desk a(db->fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        path.cut();
        QCOMPARE(terminateB(), 1);
        QCOMPARE(a.ask(QStringLiteral("change 8 Пока сервера нет")), QStringLiteral("done"));
        QTest::qWait(1500);
        QCOMPARE(b.textOf(8), QStringLiteral("Водитель 8"));
        QCOMPARE(backendsOfB(), 0);

        path.pointAt(realSocket());
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(8), QStringLiteral("Пока сервера нет"), 6000);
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
        ServerPath path(port());
        path.pointAt(realSocket());
        ShowingDesk b(bConnectionString(path.host()));
        b.show();
        Desk a(db->fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));

        path.pointAt(silent.path);
        QElapsedTimer away;
        away.start();
        QCOMPARE(terminateB(), 1);
        QCOMPARE(a.ask(QStringLiteral("change 8 Пока связи нет")), QStringLiteral("done"));
        QTest::qWait(int(qMax<qint64>(0, 6000 - away.elapsed())));
        // At once, a second later, two seconds after that: no more in six seconds.
        QVERIFY2(silent.taken >= 2 && silent.taken <= 4, qPrintable(QString::number(silent.taken)));
        QCOMPARE(b.textOf(8), QStringLiteral("Водитель 8"));

        // The next attempt hangs half made...
        silent.hold = true;
        QTRY_COMPARE_WITH_TIMEOUT(int(silent.held.size()), 1, 6000);
        const int attempts = silent.taken;
        // ... when the desk takes a step of its own, with the server back.
        path.pointAt(realSocket());
        QVERIFY(b.ds.conn.session()->tableNames(false).contains(kTable));
        QVERIFY(silent.closedByPeer(silent.held.front(), 2000));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(8), QStringLiteral("Пока связи нет"), kShownMs);
        QCOMPARE(a.ask(QStringLiteral("change 9 Снова на связи")), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(b.textOf(9), QStringLiteral("Снова на связи"), kShownMs);
        QCOMPARE(backendsOfB(), 1);
        // The attempts stopped with it.
        path.pointAt(silent.path);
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
