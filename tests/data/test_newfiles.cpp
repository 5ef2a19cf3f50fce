// Every command that makes a database file (init, import, backup, restore
// where there is none) refuses a side file of the new name that SQLite
// would read as part of the new database: a stranger's journal would be
// rolled into it, a stranger's log replayed. Nothing is made, the stranger's
// file is left as it was, and with it moved away the command goes ahead.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backupfixture.h"
#include "db/jetfiles.h"

using namespace backuptest;

namespace {

// Another database's transaction cut short by a crash (the process ends
// without a commit), in rollback-journal or in write-ahead-log mode: what
// it leaves beside its file is what a stray side file really holds.
void crashMidTransaction(const QString &path, bool wal)
{
    const QString made = sql(path, QStringLiteral("PRAGMA journal_mode = %1; CREATE TABLE t (x); "
                                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                                                  "INSERT INTO t SELECT randomblob(3000) FROM n")
                                       .arg(wal ? QStringLiteral("WAL") : QStringLiteral("DELETE")));
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        sqlite3 *db = nullptr;
        sqlite3_open(name.constData(), &db);
        // A small cache: the change spills into the file (and the journal) before any commit.
        sqlite3_exec(db, wal ? "UPDATE t SET x = randomblob(3000)"
                             : "PRAGMA cache_size = 2; BEGIN; UPDATE t SET x = randomblob(3000)",
                     nullptr, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
}

// Their side files' bytes, by suffix.
struct Strangers {
    QHash<QString, QByteArray> bytes;
};

Strangers strangers(const QString &folder)
{
    Strangers s;
    const QString journalled = QDir(folder).filePath(QStringLiteral("чужая.db"));
    const QString logged = QDir(folder).filePath(QStringLiteral("чужая-wal.db"));
    crashMidTransaction(journalled, false);
    crashMidTransaction(logged, true);
    s.bytes.insert(QStringLiteral("-journal"), jettest::bytesOf(journalled + QStringLiteral("-journal")));
    s.bytes.insert(QStringLiteral("-wal"), jettest::bytesOf(logged + QStringLiteral("-wal")));
    s.bytes.insert(QStringLiteral("-shm"), jettest::bytesOf(logged + QStringLiteral("-shm")));
    return s;
}

} // namespace

class TestNewFiles : public QObject {
    Q_OBJECT
    Strangers found;
    QTemporaryDir strangersFolder;

private slots:
    void initTestCase()
    {
        REQUIRE_JET_FILES();
        found = strangers(strangersFolder.path());
        for (const QString &s : {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QVERIFY2(found.bytes.value(s).size() > 0, qPrintable(s + QStringLiteral(" was left by the crash")));
    }

    void aStraySideFileIsRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("suffix");
        for (const char *command : {"init", "import", "backup", "restore"})
            for (const char *suffix : {"-journal", "-wal", "-shm"})
                QTest::addRow("%s, %s", command, suffix) << QString::fromLatin1(command) << QString::fromLatin1(suffix);
    }
    void aStraySideFileIsRefused()
    {
        QFETCH(QString, command);
        QFETCH(QString, suffix);
        BackupFixture fx;
        QString destination = fx.dbPath;
        QStringList args{command};
        if (command == QLatin1String("init")) {
            QVERIFY(QDir().mkpath(fx.dataFolder()));
        } else if (command == QLatin1String("import")) {
            QVERIFY(QDir().mkpath(fx.dataFolder()));
            args << QStringLiteral("--all-tables") << jettest::file(QStringLiteral("DateTestDatabase.mdb"))
                 << QStringLiteral("--to") << destination;
        } else if (command == QLatin1String("backup")) {
            fx.createDatabase();
            destination = fx.path(QStringLiteral("копии/копия.db"));
            QVERIFY(QDir().mkpath(QFileInfo(destination).absolutePath()));
            args << destination;
        } else {
            const QString backup = fx.path(QStringLiteral("резервная копия.db"));
            BackupFixture::createDatabase(backup);
            QVERIFY(QDir().mkpath(fx.dataFolder()));
            fx.writeDataLink(QStringLiteral("SQLite"), fx.dbPath);
            args << backup;
        }
        const QString stray = destination + suffix;
        {
            QFile f(stray);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(found.bytes.value(suffix)), qint64(found.bytes.value(suffix).size()));
        }
        const QString folder = QFileInfo(destination).absolutePath();
        const QStringList before = entries(folder);
        const bool linkBefore = QFileInfo::exists(db::defaultDataLinkPath());

        const ToolRun refused = fx.tool(args);
        QVERIFY2(refused.status == 1, qPrintable(refused.all()));
        QVERIFY2(refused.err.contains(stray + QStringLiteral(" lies where the new database would go")), qPrintable(refused.all()));
        QVERIFY2(!refused.out.contains(QStringLiteral("Created")), qPrintable(refused.all()));
        QVERIFY(!QFileInfo::exists(destination));
        QCOMPARE(entries(folder), before);
        QCOMPARE(jettest::bytesOf(stray), found.bytes.value(suffix));
        QCOMPARE(QFileInfo::exists(db::defaultDataLinkPath()), linkBefore);

        // Moved away, it stands in the way no longer.
        QVERIFY(QFile::remove(stray));
        const ToolRun made = fx.tool(args);
        QVERIFY2(made.status == 0, qPrintable(made.all()));
        QCOMPARE(scalar(destination, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestNewFiles)

#include "test_newfiles.moc"
