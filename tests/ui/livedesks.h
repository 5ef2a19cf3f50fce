#pragma once
// Two desks on one database, for the tests of rows that follow other desks:
// desk A is a child process (the test program again, with --desk) that
// posts, changes and deletes through its own connection on orders; desk B
// shows the drivers' table in a grid that follows other desks.
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

#include "db/engines.h"
#include "ui/gridfixture.h"

#include "data/enterprise.h"
#include "platform/db/dataset/adoconnection.h"

namespace livedesks {

constexpr int kAnswerMs = 20000;  // a desk answers an order within this, or it hangs
constexpr int kShownMs = 3000;    // B shows a change within this (the aim is a second; bench/ measures it)
inline const QString kTable = QStringLiteral("водители");

// Desk A: orders on stdin, one answer line each.
inline int runDesk(const QString &connectionString)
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
            out << grid->cellText(0, r) + u'=' + grid->cellText(1, r);
        return out;
    }
    QString textOf(qint64 key) const
    {
        for (int r = 0; r < grid->shownRowCount(); ++r)
            if (grid->cellText(0, r).toLongLong() == key)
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


} // namespace livedesks

// The test program's main: desk A when started with --desk, else the tests.
#define LIVEDESKS_MAIN(TestObject)                                   \
    int main(int argc, char **argv)                                  \
    {                                                                \
        if (argc == 3 && qstrcmp(argv[1], "--desk") == 0) {          \
            QCoreApplication app(argc, argv);                        \
            rtl::setFormatSettings(russianSettings());               \
            return livedesks::runDesk(QString::fromUtf8(argv[2]));   \
        }                                                            \
        QApplication app(argc, argv);                                \
        TestObject tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return QTest::qExec(&tc, argc, argv);                        \
    }
