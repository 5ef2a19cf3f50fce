// avtoreestr-db as a user runs it: its arguments and exit statuses, what
// check reports of a database file, and that init shows no password.
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <QtTest>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/enterprise.h"

namespace {

// The status stays -1 when the tool crashed or did not finish, so such a run can never match the
// 0, 1 or 2 that the tests expect.
struct Run {
    int status = -1;
    QString out, err;
};

} // namespace

class TestTool : public QObject {
    Q_OBJECT
    QTemporaryDir home;

    // Runs the tool with XDG folders in a temporary home; as `user` when given.
    // The build tree may lie in a folder other users cannot enter (a
    // checkout under a private temporary folder): they run a copy.
    QString toolForEveryone()
    {
        // The copy is made on the first call only; later calls return the same path.
        if (!shared) {
            // This folder lies outside home because init() removes everything in home before each
            // test, and the copy has to outlast that.
            shared.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/avtoreestr-tool.XXXXXX")));
            // QTemporaryDir makes a folder that only its owner can enter. The result here is 0755:
            // others may list and enter it, but only the owner may change it.
            QFile::setPermissions(shared->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                      | QFile::ExeOther);
            // QFile::copy carries the permissions over too, so the copy can be executed like the
            // source.
            QFile::copy(QStringLiteral(AVTOREESTR_DB_TOOL), shared->filePath(QStringLiteral("avtoreestr-db")));
        }
        return shared->filePath(QStringLiteral("avtoreestr-db"));
    }
    // Empty until a test first asks for another user; the folder and the copy in it are removed
    // together with the test object.
    std::unique_ptr<QTemporaryDir> shared;

    Run tool(const QStringList &args, const QString &user = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // The test server's variable is withheld, so results do not depend on whether it was set
        // for the test run.
        env.remove(QStringLiteral("AVTOREESTR_PG_CONNINFO"));
        QProcess p;
        p.setProcessEnvironment(env);
        QStringList argv = args;
        QString program = QStringLiteral(AVTOREESTR_DB_TOOL);
        // The "--" ends runuser's own options, so those in args reach the tool. For user nobody,
        // {check, path} becomes: runuser -u nobody -- <copy> check path.
        if (!user.isEmpty()) {
            argv = QStringList{QStringLiteral("-u"), user, QStringLiteral("--"), toolForEveryone()} + args;
            program = QStringLiteral("runuser");
        }
        p.start(program, argv);
        Run r;
        // This is false after 60 seconds, and also when the program could not be started. After
        // kill() the second wait lets the process end before p is destroyed; the status stays -1.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            r.err = QStringLiteral("<did not finish>");
            return r;
        }
        // exitCode() means something only after a normal exit, so a crash is reported as -1.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // A failed QVERIFY returns from this helper only: the test is marked as failed, but the
    // calling test function goes on.
    static void sql(const QString &path, const QString &text)
    {
        sqlite3 *db = nullptr;
        QVERIFY(sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK);
        char *err = nullptr;
        const int rc = sqlite3_exec(db, text.toUtf8().constData(), nullptr, nullptr, &err);
        // sqlite3_exec leaves err null on success. The text is copied here because the next line
        // frees it.
        const QString msg = QString::fromUtf8(err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
        // Checked last, so that the message and the connection are already released when a failure
        // returns from here.
        QVERIFY2(rc == SQLITE_OK, qPrintable(msg));
    }

    // The "config" part must stay the same as the XDG_CONFIG_HOME that tool() sets, or the tool
    // would look for the data link elsewhere.
    QString dataLinkPath() const { return home.filePath(QStringLiteral("config/avtoreestr/index.udl")); }

private slots:
    // Qt Test calls this before each test function and again before each data row. The "check, no
    // data link" row, for one, relies on finding no index.udl.
    void init()
    {
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
    }

    // Which stream a text goes to and how the tool ends, for every way of
    // calling it that is not a command's real work.
    void argumentsAndExitStatuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stream"); // out or err
        QTest::addColumn<QString>("text");
        const QString version = QStringLiteral("avtoreestr-db ") + QStringLiteral(AVTOREESTR_VERSION);
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "out" << "Usage: avtoreestr-db <command> [options]";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "out" << "Commands:";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "out" << version;
        QTest::newRow("-v") << QStringList{"-v"} << 0 << "out" << version;
        QTest::newRow("nothing") << QStringList{} << 2 << "err" << "Usage: avtoreestr-db <command> [options]";
        QTest::newRow("unknown command") << QStringList{"frob"} << 2 << "err" << "avtoreestr-db: unknown command 'frob'";
        QTest::newRow("init --help") << QStringList{"init", "--help"} << 0 << "out" << "Usage: avtoreestr-db init [options]";
        QTest::newRow("check --help") << QStringList{"check", "--help"} << 0 << "out"
                                      << "Usage: avtoreestr-db check [options] [file]";
        QTest::newRow("check -h") << QStringList{"check", "-h"} << 0 << "out" << "--server <connection string>";
        QTest::newRow("check --server, no value") << QStringList{"check", "--server"} << 2 << "err"
                                                  << "avtoreestr-db check: Missing value after '--server'";
        QTest::newRow("init --server, no value") << QStringList{"init", "--server"} << 2 << "err"
                                                 << "avtoreestr-db init: Missing value after '--server'";
        QTest::newRow("unknown option") << QStringList{"check", "--frob"} << 2 << "err" << "Unknown option 'frob'";
        QTest::newRow("two files") << QStringList{"check", "a.db", "b.db"} << 2 << "err"
                                   << "give one database file, not 2 (a.db, b.db)";
        QTest::newRow("file and server") << QStringList{"check", "--server", "service=x", "a.db"} << 2 << "err"
                                         << "give one database file or --server, not both (given --server and a.db)";
        QTest::newRow("server with a password")
            << QStringList{"check", "--server", "host=/nowhere dbname=x password=Sekret-2"} << 1 << "err"
            << "The connection string given with --server carries a password";
        QTest::newRow("server URI with a password")
            << QStringList{"check", "--server", "postgresql://clerk:Sekret-2@/x?host=/nowhere"} << 1 << "err"
            << "The connection string given with --server carries a password";
        QTest::newRow("init, extra argument") << QStringList{"init", "extra"} << 2 << "err"
                                              << "avtoreestr-db init: unexpected argument 'extra'";
        QTest::newRow("check, missing file") << QStringList{"check", "/no/such.db"} << 1 << "err"
                                             << "/no/such.db: no such file";
        QTest::newRow("check, no data link") << QStringList{"check"} << 1 << "out"
                                             << "SHORTFALL the database cannot be reached: The data link file";
    }
    void argumentsAndExitStatuses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, stream);
        QFETCH(QString, text);
        const Run r = tool(args);
        const QString &where = stream == QLatin1String("out") ? r.out : r.err;
        QVERIFY2(where.contains(text), qPrintable(QStringLiteral("stdout:\n%1\nstderr:\n%2").arg(r.out, r.err)));
        QCOMPARE(r.status, status);
        if (status == 2) // a usage error says how to get help
            QVERIFY2(r.err.contains(QStringLiteral(" --help'")), qPrintable(r.err));
        // Given a server, the user gave no data-link file, and no secret is shown.
        if (args.contains(QStringLiteral("--server")))
            QVERIFY2(!r.out.contains(QStringLiteral("data-link file")) && !r.err.contains(QStringLiteral("data-link file"))
                         && !r.err.contains(QStringLiteral("Sekret")),
                     qPrintable(r.out + r.err));
    }

    // check reports the contract; the tool opening the file for reading
    // is no shortfall, and neither is a user who may only read it.
    void checkAFile()
    {
        const QString path = home.filePath(QStringLiteral("demo.db"));
        data::createSqliteDatabase(path);
        Run r = tool({QStringLiteral("check"), path});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(QStringLiteral("\nNo shortfall.")), qPrintable(r.out));
        QVERIFY2(!r.out.contains(QStringLiteral("cannot be added or changed")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("NOTE opened for reading only")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("ремонты: 7 columns, ok")) && r.out.contains(QStringLiteral("Запрос14: runs")),
                 qPrintable(r.out));

        // A table that cannot take rows is still a shortfall when read-only.
        sql(path, QStringLiteral("ALTER TABLE \"водители\" RENAME TO \"водители старые\";"
                                 "CREATE VIEW \"водители\" AS SELECT * FROM \"водители старые\""));
        // The view has the old table's name and columns, so it still reads as before, but SQLite
        // refuses writes to a view that has no INSTEAD OF triggers.
        r = tool({QStringLiteral("check"), path});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains(QStringLiteral("SHORTFALL водители: column 1 (ФИО водителя) cannot be written")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("SHORTFALL водители: rows cannot be added or changed")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("SHORTFALL водители: column 0 (N водителя) is not filled by the database")),
                 qPrintable(r.out));
        // The total shows that the three shortfalls above are the only ones. The leading newline
        // matters: without it "13 shortfall(s)." would match too.
        QVERIFY2(r.out.contains(QStringLiteral("\n3 shortfall(s).")), qPrintable(r.out));
    }

    void checkAFileThisUserMayOnlyRead()
    {
        // runuser needs root, and root itself is not held back by permission bits, so the tool has
        // to run as someone else.
        if (geteuid() != 0)
            QSKIP("needs root, to run the tool as another user");
        // A folder and file that only root may change; a rollback journal, so
        // a reader needs no files of its own beside the database.
        const QString folder = home.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/avto.db");
        data::createSqliteDatabase(path);
        sql(path, QStringLiteral("PRAGMA journal_mode=DELETE"));
        // Each hex digit is one class of user (owner, current user, group, others) with read 4,
        // write 2 and execute 1. 0x7755 is thus 0755, which lets nobody pass through home, and
        // 0x5555 below is 0555, which lets no class write.
        QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7755));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QFile::setPermissions(folder, QFileDevice::Permissions(0x5555));
        const Run r = tool({QStringLiteral("check"), path}, QStringLiteral("nobody"));
        // Write permission is given back before the checks, since a failing one returns at once
        // and would leave the folder read-only.
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("NOTE this user may only read ") + path), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\nNo shortfall.")), qPrintable(r.out));
    }

    // A database in log mode, as init makes it, owned by someone else and
    // with no desk at it (no -wal or -shm beside it), in a folder the reader
    // may not write, or in one everybody may: check reads it, finds it
    // sound, and leaves nothing of the reader's behind, which would keep
    // the owner from writing.
    void checkASharedFileAsAReader_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::newRow("folder of the owner's") << 0755;
        QTest::newRow("folder anyone may write") << 0777;
        QTest::newRow("shared folder, sticky") << 01777;
    }
    void checkASharedFileAsAReader()
    {
        QFETCH(int, folderMode);
        if (geteuid() != 0)
            QSKIP("needs root, to run the tool as another user");
        const QString folder = home.filePath(QStringLiteral("общая"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/avto.db");
        data::createSqliteDatabase(path);
        sql(path, QStringLiteral("PRAGMA journal_mode")); // closes as the last connection: the log folds in
        for (const char *side : {"-wal", "-shm"})
            QFile::remove(path + QLatin1String(side));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("avto.db")});
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7755));

        Run r = tool({QStringLiteral("check"), path}, QStringLiteral("nobody"));
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("file integrity (quick check): ok")), qPrintable(r.out));
        QVERIFY2(!r.out.contains(QStringLiteral("damaged")), qPrintable(r.out));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("avto.db")});
        r = tool({QStringLiteral("check"), QStringLiteral("--full"), path}, QStringLiteral("nobody"));
        QVERIFY2(r.status == 0 && r.out.contains(QStringLiteral("file integrity (full check): ok")), qPrintable(r.out + r.err));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("avto.db")});
        // A backup the reader makes of it, into a folder of the reader's own.
        const QString copies = home.filePath(QStringLiteral("копии"));
        QVERIFY(QDir().mkpath(copies));
        QCOMPARE(::chmod(QFile::encodeName(copies).constData(), 0777), 0);
        r = tool({QStringLiteral("backup"), QStringLiteral("--from"), path, copies + QStringLiteral("/копия.db")},
                 QStringLiteral("nobody"));
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("avto.db")});
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }

    // check reads every row of every query: a query that fails only far on
    // is a shortfall, in the engine's words; the others say what they read.
    void checkReadsEveryRow()
    {
        const QString path = home.filePath(QStringLiteral("demo.db"));
        data::createSqliteDatabase(path);
        sql(path, QStringLiteral("DROP VIEW \"Запрос14\"; CREATE VIEW \"Запрос14\" AS WITH RECURSIVE c(i) AS "
                                 "(SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000) "
                                 "SELECT i, json(CASE WHEN i <= 3000 THEN '1' ELSE 'x' END) AS v FROM c"));
        const Run r = tool({QStringLiteral("check"), path});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains(QStringLiteral("SHORTFALL Запрос14: cannot be read to its end: ")) && r.out.contains(QStringLiteral("malformed JSON")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\n1 shortfall(s).")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("Запрос11: runs, 12 columns, 60 rows read")), qPrintable(r.out));
    }

    // init names an existing data link's database without its password.
    void initShowsNoPassword_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::addColumn<QString>("shown");
        QTest::newRow("key=value") << "host=db password=Sekret-1 dbname=avto" << "host=db password=*** dbname=avto";
        QTest::newRow("URI") << "postgresql://clerk:Sekret-1@db/avto" << "postgresql://clerk:***@db/avto";
        // With a colon for the equals sign this is neither key=value nor a URI, yet the password
        // must still be masked.
        QTest::newRow("typo") << "host=db password:Sekret-1" << "host=db password:***";
    }
    void initShowsNoPassword()
    {
        QFETCH(QString, dataSource);
        QFETCH(QString, shown);
        // init() has left home empty, so the folder for the data link must be made first.
        QDir().mkpath(QFileInfo(dataLinkPath()).absolutePath());
        QFile f(dataLinkPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The quotes keep a data source with spaces and equals signs together as one value.
        f.write(("[oledb]\nProvider=PostgreSQL;Data Source=\"" + dataSource + "\"\n").toUtf8());
        // Closing writes out the buffered bytes, which the tool, a separate process, must find in
        // the file.
        f.close();
        const Run r = tool({QStringLiteral("init")});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("already exists; nothing was changed")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("It names provider PostgreSQL, data source ") + shown + u'.'),
                 qPrintable(r.err));
        // The check above would still pass if the password also appeared elsewhere, so both
        // streams are searched. "Sekret" is the part that would show even if only the end were
        // masked.
        QVERIFY2(!r.out.contains(QStringLiteral("Sekret")) && !r.err.contains(QStringLiteral("Sekret")),
                 qPrintable(r.out + r.err));
    }
};

// Runs the private slots under a QCoreApplication, so no display is needed. The moc file is
// included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTool)
#include "test_tool.moc"
