// The Jet file is read in a process of its own: whatever the reader does on
// a damaged file (a fault, a signal, a limit, a loop, garbage or a cut on the
// pipe), the import fails naming the file and the step, and leaves nothing.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtEndian>

#include "data/importer.h"
#include "data/isolatedsource.h"
#include "db/jetfiles.h"
#include "platform/rtl/exceptions.h"

using namespace jettest;

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The frames a real reader sends for `file` when asked for the rows of
// `table`: the greeting, the definition, the rows, the end.
QByteArray realStream(const QString &folder, const QString &file, const QString &table)
{
    const QByteArray name = table.toUtf8();
    QByteArray ask(1, 'R');
    ask.append(4, '\0');
    qToLittleEndian<quint32>(quint32(name.size()), ask.data() + 1);
    const QString request = writeFile(folder + QStringLiteral("/request"), ask + name);
    const QString capture = folder + QStringLiteral("/capture");
    const Run r = run(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("exec \"$1\" import --serve-jet-file \"$2\" <\"$3\" 3>\"$4\""),
                       QStringLiteral("sh"), QStringLiteral(AVTOREESTR_DB_TOOL), file, request, capture});
    if (r.status != 0)
        qWarning("the reader ended with %d: %s", r.status, r.err.constData());
    return bytesOf(capture);
}

// Where each frame of a stream begins.
QVector<int> frameStarts(const QByteArray &s)
{
    QVector<int> at;
    for (int i = 0; i + 5 <= s.size(); i += 4 + int(qFromLittleEndian<quint32>(s.constData() + i)))
        at << i;
    return at;
}

} // namespace

class TestImportIsolation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_JET_FILES(); }

    // Real damaged files, found by fuzzing: the tool as a person runs it.
    void damagedFilesFailCleanly_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("reason");
        QFile cases(QFINDTESTDATA("jet-damaged/cases.txt"));
        QVERIFY(cases.open(QIODevice::ReadOnly | QIODevice::Text));
        while (!cases.atEnd()) {
            const QString line = QString::fromUtf8(cases.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            const QStringList c = line.split(QStringLiteral(" | "));
            QCOMPARE(c.size(), 6);
            QTest::newRow(qPrintable(c[0] + u' ' + c[3])) << c[1] << c[2] << c[3] << c[4] << c[5];
        }
    }
    void damagedFilesFailCleanly()
    {
        QFETCH(QString, source);
        QFETCH(QString, changes);
        QFETCH(QString, mode);
        QFETCH(QString, step);
        QFETCH(QString, reason);
        QTemporaryDir home;
        QByteArray bytes = bytesOf(file(source));
        for (const QString &change : changes.split(u' ')) {
            const QStringList p = change.split(u':');
            bool ok = false;
            const int at = p[0].toInt(&ok, 16);
            QVERIFY(ok && at < bytes.size());
            QCOMPARE(quint8(bytes[at]), quint8(p[1].toUInt(nullptr, 16))); // the public file is the one expected
            bytes[at] = char(p[2].toUInt(nullptr, 16));
        }
        const QString damaged = writeFile(home.filePath(QStringLiteral("damaged-") + source), bytes);
        const QString dest = home.filePath(QStringLiteral("dest"));
        QDir().mkpath(dest);
        QStringList args{QStringLiteral("import"), damaged};
        if (mode != QLatin1String("import"))
            args << mode;
        if (mode != QLatin1String("--list"))
            args << QStringLiteral("--to") << dest + QStringLiteral("/new.db");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // A reader that loops is stopped within seconds.
        env.insert(QStringLiteral("AVTOREESTR_JET_READER_CPU_SECONDS"), QStringLiteral("2"));
        env.insert(QStringLiteral("AVTOREESTR_JET_READER_QUIET_SECONDS"), QStringLiteral("10"));
        const Run r = run(QStringLiteral(AVTOREESTR_DB_TOOL), args, env);
        if (reason == QLatin1String("-") && r.status == 0) {
            QVERIFY(QFileInfo::exists(dest + QStringLiteral("/new.db")));
            return;
        }
        // Noticed (a sanitizer's build notices the over-read): a failure as clean.
        if (reason == QLatin1String("-"))
            reason = QString();
        QVERIFY2(!r.crashed && r.status == 1, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(QString::fromUtf8(r.err))));
        const QString said = QString::fromUtf8(r.err);
        bool named = false;
        for (const QString &one : reason.split(QStringLiteral(" || ")))
            named = named || said.contains(one);
        QVERIFY2(said.contains(damaged) && said.contains(step) && named, qPrintable(said));
        QCOMPARE(entries(dest), QStringList());
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("config"))));
    }

    // The pipe itself: a stream of a real reader, cut or changed, and
    // readers that end, fault, stop or loop at a given point.
    void whateverTheReaderDoesIsReported_data()
    {
        QTest::addColumn<int>("cutAt");     // frames of the real stream sent: -1 all
        QTest::addColumn<int>("cutBytes");  // of the next frame, sent as well
        QTest::addColumn<int>("flipAt");    // a byte of the sent part set to 0x7f: -1 none
        QTest::addColumn<QString>("then");  // what the reader does next
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("reason");
        const QString greeting = QStringLiteral("opening the file and reading its catalogue");
        const QString row3 = QStringLiteral("reading row 3 of the table \"DateTest\"");
        QTest::newRow("cut in the greeting") << 0 << 9 << -1 << QString() << greeting << "ended (status 0) before it had sent everything";
        QTest::newRow("cut in a row") << 4 << 7 << -1 << QString() << row3 << "ended (status 0) before it had sent everything";
        QTest::newRow("garbage for a greeting") << 0 << 0 << -1 << QStringLiteral("printf 'Segmentation fault\\n' >&3")
                                                << greeting << "not a frame of its own";
        QTest::newRow("a value of no kind") << 4 << 0 << 9 << QString() << QStringLiteral("reading row 2 of the table \"DateTest\"")
                                            << "an unknown kind of value";
        QTest::newRow("a frame too long") << 4 << 0 << -1 << QStringLiteral("printf '\\377\\377\\377\\377r' >&3; sleep 5")
                                          << row3 << "a frame length of 4294967295";
        QTest::newRow("a memory fault") << 4 << 0 << -1 << QStringLiteral("kill -SEGV $$") << row3 << "SIGSEGV";
        QTest::newRow("a trap") << 4 << 0 << -1 << QStringLiteral("kill -TRAP $$") << row3 << "SIGTRAP";
        QTest::newRow("a failing status") << 4 << 0 << -1 << QStringLiteral("exit 3") << row3 << "ended (status 3)";
        QTest::newRow("silence") << 4 << 0 << -1 << QStringLiteral("exec sleep 30") << row3 << "gave no sign of life for 3 s";
        QTest::newRow("a loop") << 4 << 0 << -1 << QStringLiteral("while :; do :; done") << row3
                                << "used up the 1 s of processor time";
        QTest::newRow("the whole stream, then a fault") << -1 << 0 << -1 << QStringLiteral("kill -SEGV $$")
                                                        << "reading the definition of the table \"DateTest\""
                                                        << "SIGSEGV";
    }
    void whateverTheReaderDoesIsReported()
    {
        QFETCH(int, cutAt);
        QFETCH(int, cutBytes);
        QFETCH(int, flipAt);
        QFETCH(QString, then);
        QFETCH(QString, step);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString source = file(QStringLiteral("DateTestDatabase.mdb"));
        const QByteArray stream = realStream(dir.path(), source, QStringLiteral("DateTest"));
        const QVector<int> at = frameStarts(stream);
        QCOMPARE(at.size(), 1 + 1 + 6 + 1); // greeting, definition, six rows, end
        QByteArray sent = cutAt < 0 ? stream : stream.left(at[cutAt] + cutBytes);
        if (flipAt >= 0)
            sent[at[cutAt - 1] + flipAt] = '\x7f';
        const QString part = writeFile(dir.filePath(QStringLiteral("part")), sent);
        data::ReaderLimits limits;
        limits.quietSeconds = 3;
        limits.cpuSeconds = 1;
        QElapsedTimer clock;
        clock.start();
        QString failure;
        try {
            data::IsolatedSource src(source, QStringLiteral("/bin/sh"),
                                     {QStringLiteral("-c"), QStringLiteral("cat \"$1\" >&3; ") + then, QStringLiteral("sh"), part},
                                     limits);
            QCOMPARE(src.tableNames(), QStringList{QStringLiteral("DateTest")});
            auto rows = src.rows(QStringLiteral("DateTest"));
            data::SourceRow row;
            int n = 0;
            while (rows->next(row))
                ++n;
            // The whole stream read: the next request finds the reader gone.
            QCOMPARE(n, 6);
            src.table(QStringLiteral("DateTest"));
        } catch (const rtl::EDatabaseError &e) {
            failure = e.message();
        }
        QVERIFY2(failure.contains(source) && failure.contains(step) && failure.contains(reason), qPrintable(failure));
        QVERIFY2(clock.elapsed() < 10000, "the reader was not stopped in time");
    }

    // A reader that fails half-way leaves nothing of the database it fed.
    void aFailureHalfWayLeavesNothing()
    {
        QTemporaryDir dir;
        const QString source = withOneOfTheTenTables(dir.path());
        const QByteArray stream = realStream(dir.path(), source, QStringLiteral("водители"));
        const QVector<int> at = frameStarts(stream);
        QCOMPARE(at.size(), 9);
        // The importer asks for the definition, then for the rows: the
        // definition twice, then three rows.
        const QByteArray definition = stream.mid(at[1], at[2] - at[1]);
        const QString part = writeFile(dir.filePath(QStringLiteral("part")),
                                       stream.left(at[2]) + definition + stream.mid(at[2], at[5] - at[2]));
        const QString dest = dir.filePath(QStringLiteral("dest"));
        QString failure;
        try {
            data::IsolatedSource src(source, QStringLiteral("/bin/sh"),
                                     {QStringLiteral("-c"), QStringLiteral("cat \"$1\" >&3; kill -SEGV $$"), QStringLiteral("sh"), part});
            data::ImportTarget target;
            target.sqlitePath = dest + QStringLiteral("/new.db");
            data::importEnterprise(src, target);
        } catch (const rtl::Exception &e) {
            failure = e.message();
        }
        QVERIFY2(failure.contains(QStringLiteral("reading row 4 of the table \"водители\"")) && failure.contains(u"SIGSEGV"),
                 qPrintable(failure));
        QVERIFY2(!QFileInfo::exists(dest) || entries(dest).isEmpty(), qPrintable(entries(dest).join(u' ')));
    }
};

QTEST_GUILESS_MAIN(TestImportIsolation)
#include "test_import_isolation.moc"
