// Rows that follow other desks, on both engines:
//   - latency from desk A's commit (a child process) to desk B's repaint of
//     the changed cell, median and p99;
//   - what a change costs B: its CPU time per change;
//   - an idle desk B showing a table, over a span: its CPU share
//     (getrusage), and on PostgreSQL the statements its connection ran;
//   - on PostgreSQL, what the tables' notices cost a post: posts through the
//     dataset with the triggers and without them.
//   live_bench [changes] [idle seconds] [posts]
// SQLite always; PostgreSQL when AVTOREESTR_PG_CONNINFO names a server
// (scripts/pg-test-server.sh starts a throwaway one). It reports, it does
// not judge: exit 0 once the figures are printed.
#include <QApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/db/libpq.h"

#include "bench/datasetbench.h"
#include "data/enterprise.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/datasource.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/dbgrid.h"

namespace {

using namespace bench;

const QString kTable = QStringLiteral("водители");
constexpr int kRows = 20; // all of them on B's screen

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Desk A: on "change <i>", waits a random part of a second (so that the
// commits fall anywhere in B's asking period), changes row i % kRows + 1 and
// says when its commit returned.
int runDesk(const QString &cs)
{
    Dataset a(cs, kTable);
    try {
        a.table.open();
        std::printf("ready\n");
        std::fflush(stdout);
        char line[128];
        while (std::fgets(line, sizeof line, stdin)) {
            int i = 0;
            if (std::sscanf(line, "change %d", &i) != 1)
                break;
            QThread::usleep(QRandomGenerator::global()->bounded(500000));
            a.table.first();
            a.table.moveBy(i % kRows);
            a.table.edit();
            a.table.field(1)->setAsString(QStringLiteral("v%1").arg(i));
            a.table.post();
            std::printf("%lld\n", (long long)nowNs());
            std::fflush(stdout);
        }
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "desk: %s\n", e.message().toUtf8().constData());
        return 3;
    }
    return 0;
}

struct PaintWatch : QObject {
    ui::TDBGrid *grid;
    QString wanted;
    qint64 seenAt = 0;
    QEventLoop *waiting = nullptr; // ended by the paint that shows it
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !wanted.isEmpty() && !seenAt) {
            grid->viewport()->removeEventFilter(this);
            o->event(e); // the paint itself, then the time
            grid->viewport()->installEventFilter(this);
            for (int r = 0; r < grid->shownRowCount(); ++r)
                if (grid->cellText(1, r) == wanted) {
                    seenAt = nowNs();
                    if (waiting)
                        waiting->quit();
                }
            return true;
        }
        return false;
    }
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void measure(const char *engine, const QString &cs, int changes, int idleSeconds, PGconn *admin,
             const QByteArray &appName)
{
    Dataset b(cs, kTable);
    b.table.setFollowsOthers(true);
    db::TDataSource source;
    source.setDataSet(&b.table);
    ui::TDBGrid grid;
    grid.resize(600, 30 * (kRows + 3));
    grid.setDataSource(&source);
    b.table.open();
    grid.show();
    if (!QTest::qWaitForWindowExposed(&grid))
        std::fprintf(stderr, "live_bench: the grid was never shown\n");
    QTest::qWait(200);

    // Idle: nothing changes.
    auto statements = [&]() -> long long {
        if (!admin)
            return -1;
        const QByteArray q = "SELECT coalesce(sum(xact_commit + xact_rollback), 0) FROM pg_stat_database";
        // Counted per connection through its own view of activity is not
        // kept by the server; the database's own count, less ours, is.
        PGresult *r = pq::lib().PQexec(admin, q.constData());
        const long long n = pq::lib().PQntuples(r) ? atoll(pq::lib().PQgetvalue(r, 0, 0)) : -1;
        pq::lib().PQclear(r);
        pq::lib().PQclear(pq::lib().PQexec(admin, "SELECT pg_stat_clear_snapshot()"));
        return n;
    };
    Q_UNUSED(appName);
    const long long s0 = statements();
    const double c0 = cpuSeconds();
    const auto t0 = Clock::now();
    {
        QEventLoop idleLoop; // sleeps in the event loop, as a desk does
        QTimer::singleShot(idleSeconds * 1000, &idleLoop, &QEventLoop::quit);
        idleLoop.exec();
    }
    const double wall = ms(Clock::now() - t0) / 1000;
    const double cpu = cpuSeconds() - c0;
    const long long s1 = statements();
    std::printf("%s: idle desk over %.0f s: CPU %.3f s = %.4f %%", engine, wall, cpu, 100 * cpu / wall);
    if (admin)
        std::printf(", transactions on the server meanwhile (the two counting ones included): %lld", s1 - s0);
    std::printf("\n");

    // Latency, commit to repaint.
    QProcess a;
    a.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--desk"), cs});
    a.waitForStarted();
    auto line = [&a]() {
        while (!a.canReadLine())
            if (!a.waitForReadyRead(30000))
                return QByteArray();
        return a.readLine().trimmed();
    };
    if (line() != "ready") {
        std::fprintf(stderr, "live_bench: desk A did not start: %s\n", a.readAllStandardError().constData());
        return;
    }
    PaintWatch watch;
    watch.grid = &grid;
    grid.viewport()->installEventFilter(&watch);
    std::vector<double> lat;
    double busyCpu = 0;
    for (int i = 1; i <= changes; ++i) {
        watch.wanted = QStringLiteral("v%1").arg(i);
        watch.seenAt = 0;
        a.write(QByteArray("change ") + QByteArray::number(i) + '\n');
        // B's event loop runs while A waits and commits.
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&a, &QProcess::readyRead, &loop, [&] {
            if (a.canReadLine())
                loop.quit();
        });
        limit.start(30000);
        if (!a.canReadLine())
            loop.exec();
        QObject::disconnect(&a, &QProcess::readyRead, &loop, nullptr);
        const QByteArray committed = a.readLine().trimmed();
        // Then until the paint that shows it.
        const double c1 = cpuSeconds();
        watch.waiting = &loop;
        limit.start(5000);
        if (!watch.seenAt)
            loop.exec();
        watch.waiting = nullptr;
        busyCpu += cpuSeconds() - c1;
        if (!watch.seenAt) {
            std::fprintf(stderr, "live_bench: change %d never showed\n", i);
            continue;
        }
        lat.push_back(double(watch.seenAt - committed.toLongLong()) / 1e6);
    }
    a.closeWriteChannel();
    a.waitForFinished(5000);
    std::printf("%s: commit to repaint over %zu changes: median %.1f ms, p99 %.1f ms, max %.1f ms\n", engine,
                lat.size(), percentile(lat, 0.5), percentile(lat, 0.99), lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end()));
    std::printf("%s: B's CPU from commit to repaint, per change (asking, the re-read of %d rows on screen and "
                "the repaint): %.2f ms\n",
                engine, kRows, 1000 * busyCpu / std::max<size_t>(1, lat.size()));
}

QString fillSql(bool pg)
{
    QStringList v;
    for (int i = 1; i <= kRows; ++i)
        v << QStringLiteral("(%1, 'Водитель %1')").arg(i);
    return QStringLiteral("INSERT INTO \"водители\" (\"N водителя\", \"ФИО водителя\") VALUES ") + v.join(u',')
        + (pg ? QStringLiteral("; SELECT setval(pg_get_serial_sequence('\"водители\"', 'N водителя'), %1)").arg(kRows)
              : QString());
}

void execOrDie(PGconn *c, const QByteArray &sql)
{
    PGresult *r = pq::lib().PQexec(c, sql.constData());
    const ExecStatusType s = pq::lib().PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "live_bench: %s\n", pq::lib().PQresultErrorMessage(r));
        std::exit(2);
    }
    pq::lib().PQclear(r);
}

// Posts per second through the dataset into the drivers' table.
// A desk elsewhere that listens, as in use: a process of its own that takes
// every notice off its connection. A listener that never reads would leave
// the server's notice queue growing, and that growth, not the notices, would
// be measured.
pid_t startListener(const QByteArray &server)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    PGconn *c = pq::lib().PQconnectdb(server.constData());
    if (pq::lib().PQstatus(c) != CONNECTION_OK)
        _exit(1);
    pq::lib().PQclear(pq::lib().PQexec(c, "LISTEN avtoreestr_rows"));
    pollfd p{pq::lib().PQsocket(c), POLLIN, 0};
    while (getppid() != 1) {
        if (poll(&p, 1, 200) > 0 && !pq::lib().PQconsumeInput(c))
            _exit(1);
        while (PGnotify *n = pq::lib().PQnotifies(c))
            pq::lib().PQfreemem(n);
    }
    _exit(0);
}

double postRate(const QString &cs, int posts)
{
    Dataset d(cs, kTable);
    d.table.open();
    const auto t0 = Clock::now();
    for (int i = 0; i < posts; ++i) {
        d.table.append();
        d.table.field(1)->setAsString(QStringLiteral("Водитель из замера %1").arg(i));
        d.table.post();
    }
    return posts * 1000.0 / ms(Clock::now() - t0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--desk") == 0) {
        QCoreApplication app(argc, argv);
        return runDesk(QString::fromUtf8(argv[2]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int idle = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    const int posts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3000;
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());

    try {
        const QString path = dir.filePath(QStringLiteral("live.db"));
        data::createSqliteDatabase(path, false);
        {
            Dataset fill(QStringLiteral("Provider=SQLite;Data Source=") + path, kTable);
            fill.conn.open();
            fill.conn.session()->executeScript(fillSql(false));
        }
        measure("SQLite", QStringLiteral("Provider=SQLite;Data Source=") + path, changes, idle, nullptr, {});
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "live_bench: SQLite: %s\n", e.message().toUtf8().constData());
    }

    const QByteArray server = qgetenv("AVTOREESTR_PG_CONNINFO");
    if (server.isEmpty()) {
        std::printf("PostgreSQL: skipped (AVTOREESTR_PG_CONNINFO is not set)\n");
        return 0;
    }
    PGconn *admin = pq::lib().PQconnectdb(server.constData());
    if (pq::lib().PQstatus(admin) != CONNECTION_OK) {
        std::fprintf(stderr, "live_bench: %s\n", pq::lib().PQerrorMessage(admin));
        return 0;
    }
    pq::lib().PQsetNoticeProcessor(admin, [](void *, const char *) {}, nullptr);
    const QByteArray schema = "live_bench_" + QByteArray::number(QCoreApplication::applicationPid());
    execOrDie(admin, "CREATE SCHEMA " + schema + "; SET search_path = " + schema);
    const QString cs = QStringLiteral("Provider=PostgreSQL;Data Source=%1 options='-csearch_path=%2'")
                           .arg(QString::fromUtf8(server), QString::fromUtf8(schema));
    try {
        execOrDie(admin, data::postgresScript(false).toUtf8());
        execOrDie(admin, fillSql(true).toUtf8());
        measure("PostgreSQL", cs, changes, idle, admin, schema);

        // What the notices cost a post: with a desk listening, as in use.
        const pid_t listener = startListener(server);
        QThread::msleep(300);
        const QByteArray drop = "DROP TRIGGER \"водители: строка изменена\" ON \"водители\"";
        const QByteArray make = "CREATE TRIGGER \"водители: строка изменена\" AFTER INSERT OR UPDATE OR DELETE ON "
                                "\"водители\" FOR EACH ROW EXECUTE FUNCTION \"строка изменена\"('N водителя')";
        // Rounds in turn, each way first in every other one; the best of each.
        double with = 0, without = 0;
        for (int round = 0; round < 6; ++round) {
            const bool withFirst = round % 2 == 0;
            if (!withFirst)
                execOrDie(admin, drop);
            (withFirst ? with : without) = std::max(withFirst ? with : without, postRate(cs, posts));
            execOrDie(admin, withFirst ? drop : make);
            (withFirst ? without : with) = std::max(withFirst ? without : with, postRate(cs, posts));
            if (withFirst)
                execOrDie(admin, make);
        }
        kill(listener, SIGTERM);
        waitpid(listener, nullptr, 0);
        std::printf("PostgreSQL: posts through the dataset, best of 6 x %d: %.0f a second with the notices, %.0f "
                    "without; they cost %.1f %%\n",
                    posts, with, without, 100 * (1 - with / without));
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "live_bench: PostgreSQL: %s\n", e.message().toUtf8().constData());
    }
    execOrDie(admin, "DROP SCHEMA " + schema + " CASCADE");
    pq::lib().PQfinish(admin);
    return 0;
}
