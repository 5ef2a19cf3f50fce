// A desk B that shows a table and follows other desks on PostgreSQL, idle,
// when the server goes away and comes back:
//   - while it is away, B's CPU share (getrusage) over a span, with the
//     server's socket gone (as a stopped server leaves it) and with a socket
//     that takes each connection and closes it (a server that refuses), and
//     B's attempts to connect again meanwhile;
//   - from the server's return to B's showing a row changed while it was
//     away, for several lengths of the absence.
//   rejoin_bench [seconds away for the CPU spans]
// B reaches the server through a folder whose socket entry points at the
// server's socket, or at nothing. Needs AVTOREESTR_PG_CONNINFO (a server of
// scripts/pg-test-server.sh, on a Unix socket). It reports, it does not
// judge: exit 0 once the figures are printed.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

#include "tests/db/engines.h"
#include "tests/db/pgsocket.h"

#include "data/enterprise.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/datasource.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/dbgrid.h"

namespace {

using namespace pgsocket;

const QString kTable = QStringLiteral("водители");
constexpr int kRows = 20;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void sleepInLoop(int ms)
{
    QEventLoop loop; // as a desk waits
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void run(const pgtest::Conn &c, const QString &sql)
{
    const QString err = c.exec(sql);
    if (!err.isEmpty()) {
        std::fprintf(stderr, "rejoin_bench: %s\n", qPrintable(err));
        std::exit(2);
    }
}

struct Bench {
    const pgtest::Conn &admin;
    QString app;
    QString server; // the server's socket
    ServerPath path;
    db::TADOConnection conn;
    db::TADOTable table;
    db::TDataSource source;
    ui::TDBGrid grid;

    Bench(const pgtest::Conn &a, const QString &name, const QString &serverSocket, const QString &port)
        : admin(a), app(name), server(serverSocket), path(port, serverSocket)
    {
    }
    QString textOf(int key) const
    {
        for (int r = 0; r < grid.shownRowCount(); ++r)
            if (grid.cellText(0, r).toInt() == key)
                return grid.cellText(1, r);
        return {};
    }
    void terminateB()
    {
        admin.scalar(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                    "WHERE application_name = $1"), {app});
    }
    // Away for `awayMs` (the entry gone, or pointing at `away`), a row
    // changed meanwhile; returns ms from the return to B's showing it.
    double absence(int awayMs, int row, const QString &away = {}, double *cpu = nullptr)
    {
        if (away.isEmpty())
            path.cut();
        else
            path.pointAt(away);
        terminateB();
        const QString value = QStringLiteral("away %1 ms").arg(awayMs);
        admin.scalar(QStringLiteral("UPDATE \"водители\" SET \"ФИО водителя\" = $1 WHERE \"N водителя\" = $2 "
                                    "RETURNING 1"), {value, QString::number(row)});
        const double c0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        sleepInLoop(awayMs);
        if (cpu)
            *cpu = (cpuSeconds() - c0) / (double(wall.elapsed()) / 1000);
        path.pointAt(server);
        QElapsedTimer back;
        back.start();
        while (textOf(row) != value && back.elapsed() < 60000)
            sleepInLoop(5);
        return textOf(row) == value ? double(back.elapsed()) : -1;
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int awaySeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const QByteArray server = qgetenv("AVTOREESTR_PG_CONNINFO");
    if (server.isEmpty()) {
        std::printf("PostgreSQL: skipped (AVTOREESTR_PG_CONNINFO is not set)\n");
        return 0;
    }
    if (!setting(QString::fromUtf8(server), "host").startsWith(u'/')) {
        std::printf("PostgreSQL: skipped (the server is not on a Unix socket)\n");
        return 0;
    }
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const pgtest::Conn admin(QString::fromUtf8(server));
    if (!admin.ok()) {
        std::fprintf(stderr, "rejoin_bench: %s\n", qPrintable(admin.error()));
        return 0;
    }
    const QString schema = QStringLiteral("rejoin_bench_%1").arg(QCoreApplication::applicationPid());
    run(admin, QStringLiteral("CREATE SCHEMA %1; SET search_path = %1").arg(schema));
    run(admin, data::postgresScript(false));
    QStringList values;
    for (int i = 1; i <= kRows; ++i)
        values << QStringLiteral("(%1, 'Водитель %1')").arg(i);
    run(admin, QStringLiteral("INSERT INTO \"водители\" (\"N водителя\", \"ФИО водителя\") VALUES ") + values.join(u','));

    {
        Bench b(admin, schema + QStringLiteral("_b"), serverSocket(QString::fromUtf8(server)),
                port(QString::fromUtf8(server)));
        b.conn.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=%1 host=%2 application_name=%3 "
                                                  "options='-csearch_path=%4'")
                                       .arg(QString::fromUtf8(server), b.path.host(), b.app, schema));
        b.conn.setLoginPrompt(false);
        b.table.setConnection(&b.conn);
        b.table.setTableName(kTable);
        b.table.setFollowsOthers(true);
        b.source.setDataSet(&b.table);
        b.grid.resize(600, 30 * (kRows + 3));
        b.grid.setDataSource(&b.source);
        try {
            b.table.open();
        } catch (const rtl::Exception &e) {
            std::fprintf(stderr, "rejoin_bench: %s\n", e.message().toUtf8().constData());
            return 0;
        }
        b.grid.show();
        if (!QTest::qWaitForWindowExposed(&b.grid))
            std::fprintf(stderr, "rejoin_bench: the grid was never shown\n");
        sleepInLoop(300);

        double cpu = 0;
        double ms = b.absence(awaySeconds * 1000, 1, {}, &cpu);
        std::printf("away %d s, its socket gone: B's CPU %.4f %%; back to B showing the change: %.0f ms\n",
                    awaySeconds, 100 * cpu, ms);
        SilentServer refuser(dir.filePath(QStringLiteral("refuser")));
        ms = b.absence(awaySeconds * 1000, 2, refuser.path, &cpu);
        std::printf("away %d s, refusing each connection: B's CPU %.4f %%, %d attempts; back to B showing the "
                    "change: %.0f ms\n",
                    awaySeconds, 100 * cpu, refuser.taken, ms);
        sleepInLoop(61000); // the trouble forgotten: the next loss tries at once
        const int spans[] = {0, 2000, 10000};
        int row = 3;
        for (int away : spans) {
            ms = b.absence(away, row++);
            std::printf("away %d ms: back to B showing the change: %.0f ms\n", away, ms);
            sleepInLoop(61000);
        }
    }
    run(admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
    return 0;
}
