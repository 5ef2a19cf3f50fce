// Two desks, two processes, one database (a PostgreSQL schema, or one
// SQLite file). First, in lock-step, the two desks read the same shared row
// and both edit it: the one that posts second is refused, every time, and
// sees the other's edit; desks on different rows are never refused. Then
// each appends and posts its own rows and edits rows both share, freely.
// Afterwards every posted row is there, every shared row holds exactly the
// edits that were reported saved, and every refused edit was a real
// conflict, reported as one.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

#include "engines.h"

namespace {

constexpr int kSharedRows = 3;      // few, so that the desks meet on them often
constexpr int kEditEvery = 4;       // every fourth appended row, a shared row is edited
// The free run stops by itself at this point, whatever it has done by then;
// reaching it is no fault (a loaded machine is slow), only worth a word.
constexpr int kDeskDeadlineMs = 40000;
// A desk answers each lock-step order within this, or it hangs: a fault.
constexpr int kStepDeadlineMs = 15000;

const char *const kConflict = "The row was changed by another user after it was read";

// One desk's pending edit of a shared row.
struct SharedEdit {
    NamedDataset &shared;
    int target = 0;
    int seen = 0;

    // Reads the row as it is now and starts editing it.
    void begin(int row, const QString &tag)
    {
        target = row;
        shared.table.first();
        shared.table.moveBy(target);
        shared.table.refresh(); // the row as it is now
        seen = shared.text(1).toInt();
        shared.table.edit();
        shared.table.field(1)->setAsInteger(seen + 1);
        shared.table.field(2)->setAsString(tag);
    }
    // True when saved; false when refused as a conflict, with the edit
    // cancelled and the row read again.
    bool post()
    {
        try {
            shared.table.post();
            return true;
        } catch (const rtl::EDatabaseError &e) {
            if (!e.message().startsWith(QLatin1String(kConflict)))
                throw;
            shared.table.cancel();
            shared.table.refresh();
            return false;
        }
    }
    int now() { return shared.text(1).toInt(); }
};

void say(const char *format, int a = 0, int b = 0)
{
    std::printf(format, a, b);
    std::fflush(stdout);
}

// One desk: its own connections, through the data link, as two windows.
// It follows the test's orders on stdin ("read <row>", "post"), then runs
// freely from "go".
int runDesk(int desk, int rows)
{
    QElapsedTimer clock;
    NamedDataset log, shared;
    SharedEdit edit{shared};
    int posted = 0, conflicts = 0;
    QVector<int> saved(kSharedRows, 0);
    QRandomGenerator rng{quint32(desk)};
    try {
        log.open(QStringLiteral("журнал"));
        shared.open(QStringLiteral("общие"));
        say("ready\n");
        char order[64] = {};
        int step = 0;
        while (true) {
            if (!std::fgets(order, sizeof order, stdin))
                return 5;
            int row = 0;
            if (std::sscanf(order, "read %d", &row) == 1) {
                edit.begin(row, QStringLiteral("%1:s%2").arg(desk).arg(++step));
                say("read %d %d\n", row, edit.seen);
            } else if (qstrncmp(order, "post", 4) == 0) {
                if (edit.post()) {
                    ++saved[edit.target];
                    say("saved %d\n", edit.now());
                } else {
                    ++conflicts;
                    say("conflict %d\n", edit.now());
                }
            } else {
                break; // "go": both desks start together, when the test says so
            }
        }
        clock.start();
        for (int i = 1; i <= rows && clock.elapsed() < kDeskDeadlineMs; ++i) {
            const bool editing = i % kEditEvery == 0;
            if (editing)
                edit.begin(int(rng.bounded(kSharedRows)), QStringLiteral("%1:%2").arg(desk).arg(i));
            // Our own row goes in while the edit is pending, giving the other
            // desk time to change the same shared row.
            log.table.append();
            log.table.field(1)->setAsInteger(desk);
            log.table.field(2)->setAsInteger(i);
            log.table.field(3)->setAsString(QStringLiteral("стол %1, строка %2").arg(desk).arg(i));
            log.table.post();
            ++posted;
            if (!editing)
                continue;
            if (edit.post()) {
                ++saved[edit.target];
            } else {
                ++conflicts;
                if (edit.now() == edit.seen) { // nobody had changed it: a false conflict
                    std::printf("false conflict on shared row %d\n", edit.target);
                    return 4;
                }
            }
        }
    } catch (const rtl::Exception &e) {
        std::printf("desk %d failed after %d rows: %s: %s\n", desk, posted, e.className(), e.message().toUtf8().constData());
        return 3;
    }
    std::printf("elapsed %lld\nposted %d\nconflicts %d\nsaved", (long long)clock.elapsed(), posted, conflicts);
    for (int n : saved)
        std::printf(" %d", n);
    std::printf("\n");
    return 0;
}

// Gives a desk an order and returns its one-line answer; empty when it
// gave none within kStepDeadlineMs.
QString ask(QProcess &desk, const QByteArray &order)
{
    if (!order.isEmpty()) {
        desk.write(order + '\n');
        desk.waitForBytesWritten(kStepDeadlineMs);
    }
    const QDeadlineTimer deadline(kStepDeadlineMs);
    while (!desk.canReadLine() && !deadline.hasExpired())
        if (!desk.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) && desk.state() != QProcess::Running)
            break;
    return desk.canReadLine() ? QString::fromUtf8(desk.readLine()).trimmed() : QString();
}

struct DeskReport {
    int exitCode = -1;
    QString output;
    int posted = 0, conflicts = 0, elapsed = 0;
    QVector<int> saved;
};

DeskReport parse(QProcess &p)
{
    DeskReport r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
    for (const QString &line : r.output.split(u'\n')) {
        const QStringList w = line.split(u' ', Qt::SkipEmptyParts);
        if (w.size() == 2 && w[0] == QLatin1String("posted"))
            r.posted = w[1].toInt();
        else if (w.size() == 2 && w[0] == QLatin1String("elapsed"))
            r.elapsed = w[1].toInt();
        else if (w.size() == 2 && w[0] == QLatin1String("conflicts"))
            r.conflicts = w[1].toInt();
        else if (w.size() == kSharedRows + 1 && w[0] == QLatin1String("saved"))
            for (int i = 1; i < w.size(); ++i)
                r.saved << w[i].toInt();
    }
    return r;
}

} // namespace

class TestDesks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addEngineRows(); }

    void twoDesksLoseNothing()
    {
        QFETCH_GLOBAL(QString, engine);
        REQUIRE_ENGINE(engineNamed(engine));
        EngineFixture fx(engineNamed(engine));
        const bool pg = fx.engine == Engine::PostgreSQL;
        fx.sql(pg ? QStringLiteral("CREATE TABLE \"журнал\" (\"N\" serial PRIMARY KEY, \"Стол\" integer NOT NULL,"
                                   " \"Номер\" integer NOT NULL, \"Текст\" varchar(40));"
                                   "CREATE TABLE \"общие\" (\"N\" integer PRIMARY KEY, \"Счётчик\" integer NOT NULL,"
                                   " \"Последний\" varchar(20));"
                                   "INSERT INTO \"общие\" VALUES (1, 0, ''), (2, 0, ''), (3, 0, '')")
                  : QStringLiteral("CREATE TABLE \"журнал\" (\"N\" INTEGER PRIMARY KEY, \"Стол\" INTEGER NOT NULL,"
                                   " \"Номер\" INTEGER NOT NULL, \"Текст\" VARCHAR(40));"
                                   "CREATE TABLE \"общие\" (\"N\" INTEGER PRIMARY KEY, \"Счётчик\" INTEGER NOT NULL,"
                                   " \"Последний\" VARCHAR(20));"
                                   "INSERT INTO \"общие\" VALUES (1, 0, ''), (2, 0, ''), (3, 0, '')"));
        fx.writeStandardDataLink();
        const int rows = qEnvironmentVariableIntValue("AVTOREESTR_SOAK_ROWS") > 0
            ? qEnvironmentVariableIntValue("AVTOREESTR_SOAK_ROWS") : 5000;

        QProcess desks[2];
        for (int d = 0; d < 2; ++d) {
            desks[d].start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--desk"), QString::number(d + 1), QString::number(rows)});
            QVERIFY(desks[d].waitForStarted());
        }
        const auto answer = [&](int d, const QByteArray &order) {
            const QString a = ask(desks[d], order);
            if (a.isEmpty())
                qWarning("desk %d gave no answer to '%s' within %d ms: %s", d + 1, order.constData(), kStepDeadlineMs,
                         desks[d].readAllStandardError().constData());
            return a;
        };
        for (int d = 0; d < 2; ++d)
            QCOMPARE(answer(d, {}), QStringLiteral("ready"));

        // Lock-step: the desks take turns to post first. Where both read the
        // same row, the second is refused and sees the first one's edit.
        constexpr int kMeetings = 6, kApart = 2;
        int refusedInStep[2] = {0, 0};
        for (int k = 0; k < kMeetings + kApart; ++k) {
            const int first = k % 2, second = 1 - first;
            const bool meet = k < kMeetings;
            const int at[2] = {k % kSharedRows, meet ? k % kSharedRows : (k + 1) % kSharedRows};
            int seen[2] = {};
            for (int turn = 0; turn < 2; ++turn) {
                const QString a = answer(turn == 0 ? first : second, "read " + QByteArray::number(at[turn]));
                const QStringList w = a.split(u' ');
                QVERIFY2(w.size() == 3 && w[0] == QLatin1String("read") && w[1].toInt() == at[turn], qPrintable(a));
                seen[turn] = w[2].toInt();
            }
            if (meet)
                QCOMPARE(seen[1], seen[0]);
            QCOMPARE(answer(first, "post"), QStringLiteral("saved %1").arg(seen[0] + 1));
            if (meet) {
                QCOMPARE(answer(second, "post"), QStringLiteral("conflict %1").arg(seen[0] + 1));
                ++refusedInStep[second];
            } else {
                QCOMPARE(answer(second, "post"), QStringLiteral("saved %1").arg(seen[1] + 1));
            }
        }

        for (QProcess &p : desks) {
            p.write("go\n");
            QVERIFY(p.waitForBytesWritten());
        }
        for (QProcess &p : desks)
            p.closeWriteChannel();
        DeskReport report[2];
        for (int d = 0; d < 2; ++d) {
            if (!desks[d].waitForFinished(kDeskDeadlineMs + 60000)) {
                desks[d].kill();
                desks[d].waitForFinished();
            }
            report[d] = parse(desks[d]);
        }
        for (int d = 0; d < 2; ++d) {
            QVERIFY2(report[d].exitCode == 0, qPrintable(report[d].output));
            QCOMPARE(report[d].saved.size(), kSharedRows);
            QVERIFY2(report[d].conflicts >= refusedInStep[d], qPrintable(report[d].output));
            if (report[d].posted < rows)
                qWarning("desk %d stopped at its deadline after %d of %d rows", d + 1, report[d].posted, rows);
            // Every row the desk posted is there, once.
            const QString mine = QStringLiteral("FROM \"журнал\" WHERE \"Стол\" = %1").arg(d + 1);
            QCOMPARE(fx.scalar(QStringLiteral("SELECT count(*) ") + mine), QString::number(report[d].posted));
            QCOMPARE(fx.scalar(QStringLiteral("SELECT count(DISTINCT \"Номер\") ") + mine), QString::number(report[d].posted));
            QCOMPARE(fx.scalar(QStringLiteral("SELECT max(\"Номер\") ") + mine), QString::number(report[d].posted));
        }
        // Each shared row counts exactly the edits reported saved: none was
        // overwritten unseen, none reported saved that was not.
        int edits = 0;
        for (int j = 0; j < kSharedRows; ++j) {
            const int expected = report[0].saved[j] + report[1].saved[j];
            edits += expected;
            QCOMPARE(fx.scalar(QStringLiteral("SELECT \"Счётчик\" FROM \"общие\" WHERE \"N\" = %1").arg(j + 1)),
                     QString::number(expected));
        }
        qInfo("%s: %d + %d rows in %d + %d ms, %d edits saved, %d + %d conflicts reported", qPrintable(engine),
              report[0].posted, report[1].posted, report[0].elapsed, report[1].elapsed, edits, report[0].conflicts,
              report[1].conflicts);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--desk") == 0) {
        rtl::setFormatSettings(russianSettings());
        return runDesk(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
    }
    TestDesks tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_desks.moc"
