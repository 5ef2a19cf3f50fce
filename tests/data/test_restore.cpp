// avtoreestr-db restore: a backup goes in place of the database only when
// it is sound and meets the contract, and only when no program has the
// database open; the current database, its log folded in, is kept beside
// it; and a restore stopped dead at any step leaves the previous or the new
// database in place, never neither.
#include <QRegularExpression>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "backupfixture.h"

using namespace backuptest;
using Step = db::FileMaintenance::RestoreStep;

namespace {

const QString kOld = QStringLiteral("marker old"), kNew = QStringLiteral("marker new");

// What the tool checks a backup against, for the restores these tests make themselves.
db::CopyCheck contract()
{
    return [](const QString &copy) {
        QString source = copy;
        const QStringList s = data::checkDatabase(
            QStringLiteral("Provider=SQLite;Mode=Read;Data Source=\"%1\"").arg(source.replace(u'"', QStringLiteral("\"\""))),
            nullptr, nullptr, data::IntegrityCheck::None);
        if (!s.isEmpty())
            throw rtl::Exception(s.join(QStringLiteral("; ")));
    };
}

// A restore in a process of its own that dies, as in a power cut or a
// kill, the moment it has passed the given step.
int restoreChild(const QString &request)
{
    const QStringList p = request.split(u'|');
    const int stopAfter = p.value(2).toInt();
    try {
        maintenance()->restore(p.value(0), p.value(1), contract(), {}, [&](Step s) {
            if (int(s) == stopAfter)
                ::raise(SIGKILL);
        });
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "restore: %s\n", qPrintable(e.message()));
        return 2;
    }
    return 0; // never stopped: that step was not reached
}

QStringList kept(const QString &folder)
{
    return entries(folder).filter(QRegularExpression(QStringLiteral("^avtoreestr-before-restore-\\d{4}-\\d{2}-\\d{2}-\\d{6}(-\\d+)?\\.db$")));
}

QStringList temporaries(const QString &folder)
{
    return entries(folder).filter(QRegularExpression(QStringLiteral("^\\.avtoreestr\\.db\\.restore-")));
}

int modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The drivers' table, opened through a connection string as the tables
// window opens it.
struct Drivers {
    db::TADOConnection conn;
    db::TADOTable table;
    explicit Drivers(const QString &connectionString)
    {
        conn.setConnectionString(connectionString);
        conn.setLoginPrompt(false);
        table.setObjectName(QStringLiteral("ADOTable1"));
        table.setConnection(&conn);
        table.setTableName(QStringLiteral("водители"));
        table.open();
    }
};

// A desk opens the database and posts a row, as the tables window would.
QString deskPosts(const QString &name)
{
    try {
        Drivers d(QStringLiteral("FILE NAME=") + db::defaultDataLinkPath());
        d.table.append();
        d.table.field(1)->setAsString(name);
        d.table.post();
    } catch (const rtl::Exception &e) {
        return e.message();
    }
    return {};
}

// A desk in a process of its own (run as another user, for one), idle
// with the drivers' table open, until its input closes.
int deskChild(const QString &connectionString)
{
    try {
        Drivers d(connectionString);
        std::printf("ready %s\n", d.conn.session()->readOnly() ? "reading" : "writing");
        std::fflush(stdout);
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "desk: %s\n", qPrintable(e.message()));
        return 2;
    }
    return 0;
}

// The header's journal mode ("2 2": a write-ahead log) and the side files beside it.
QString journalShape(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    const QByteArray header = f.read(20).leftJustified(20, '\0');
    return QStringLiteral("%1 %2 %3").arg(int(header.at(18))).arg(int(header.at(19))).arg(companions(path).join(u','));
}

} // namespace

class TestRestore : public QObject {
    Q_OBJECT
    std::unique_ptr<BackupFixture> fx;
    QString backup;

    // The folder as it stands: names and, for each file, its content.
    QStringList snapshot() const
    {
        QStringList out;
        for (const QString &n : entries(fx->dataFolder()))
            out << n + u' ' + QString::fromLatin1(digest(QDir(fx->dataFolder()).filePath(n)));
        return out;
    }

private slots:
    void init()
    {
        fx = std::make_unique<BackupFixture>();
        fx->createDatabase();
        addMarker(fx->dbPath, QStringLiteral("old"));
        backup = fx->path(QStringLiteral("резервная копия.db"));
        BackupFixture::createDatabase(backup);
        addMarker(backup, QStringLiteral("new"));
    }
    void cleanup() { fx.reset(); }

    // The current database, with rows still only in its log, is kept
    // whole; the backup is in place with the file's permissions.
    void restoresAndKeepsTheCurrentDatabase()
    {
        {
            // A desk that posted and then died: its last row is in the log only.
            QProcess desk;
            desk.start(QStringLiteral("sqlite3"), {fx->dbPath});
            desk.write(QStringLiteral("PRAGMA wal_autocheckpoint = 0;\nINSERT INTO \"водители\" (%1) VALUES "
                                      "('marker in the log');\nSELECT 'posted';\n").arg(driverColumn()).toUtf8());
            QByteArray said;
            while (!said.contains("posted") && desk.waitForReadyRead(20000))
                said += desk.readAllStandardOutput();
            QVERIFY2(said.contains("posted"), said.constData());
            desk.kill();
            desk.waitForFinished(10000);
        }
        QVERIFY(QFileInfo(fx->dbPath + QStringLiteral("-wal")).size() > 0);
        QCOMPARE(markers(fx->dbPath, true), kOld); // the file alone lacks the logged row
        QVERIFY(QFile::setPermissions(fx->dbPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

        const QByteArray backupWas = digest(backup);
        const ToolRun r = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        const QStringList k = kept(fx->dataFolder());
        QCOMPARE(k.size(), 1);
        const QString keptPath = QDir(fx->dataFolder()).filePath(k.front());
        QVERIFY2(r.out.contains(QStringLiteral("The previous database is kept as %1.").arg(keptPath)), qPrintable(r.out));
        QCOMPARE(markers(keptPath, true), QStringLiteral("marker in the log,") + kOld);
        QCOMPARE(companions(keptPath), QStringList());
        QCOMPARE(scalar(keptPath, QStringLiteral("PRAGMA integrity_check"), true), QStringLiteral("ok"));
        QCOMPARE(companions(fx->dbPath).filter(QRegularExpression(QStringLiteral("wal|journal"))), QStringList());
        QCOMPARE(markers(fx->dbPath, true), kNew);
        QCOMPARE(modeOf(fx->dbPath), 0640);
        QCOMPARE(temporaries(fx->dataFolder()), QStringList());
        QCOMPARE(digest(backup), backupWas);

        // The desks carry on with the restored database.
        const ToolRun check = fx->tool({QStringLiteral("check")});
        QVERIFY2(check.status == 0, qPrintable(check.all()));
        QCOMPARE(deskPosts(QStringLiteral("marker after")), QString());
        QCOMPARE(markers(fx->dbPath), QStringLiteral("marker after,") + kNew);

        // Again: the previous one is kept too, under a name of its own.
        const ToolRun again = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(again.status == 0, qPrintable(again.all()));
        const QStringList both = kept(fx->dataFolder());
        QCOMPARE(both.size(), 2);
        QVERIFY(both.contains(k.front()));
        QCOMPARE(markers(keptPath, true), QStringLiteral("marker in the log,") + kOld);
        QStringList markersKept;
        for (const QString &n : both)
            markersKept << markers(QDir(fx->dataFolder()).filePath(n), true);
        QVERIFY2(markersKept.contains(QStringLiteral("marker after,") + kNew), qPrintable(markersKept.join(u'/')));
    }

    void refusesABadBackup_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged page") << "damaged" << "is damaged (PRAGMA integrity_check): Page ";
        QTest::newRow("index out of step") << "index" << "is damaged (PRAGMA integrity_check): row ";
        QTest::newRow("not a database") << "text" << "is not a database";
        QTest::newRow("empty file") << "empty" << "lacks what the program needs";
        QTest::newRow("no ten tables") << "foreign" << "lacks what the program needs: бригады: cannot be opened";
        QTest::newRow("missing") << "missing" << "does not exist";
        QTest::newRow("a folder") << "folder" << "is not a file";
        QTest::newRow("the database itself") << "itself" << "is the database itself";
    }
    void refusesABadBackup()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString file = fx->path(QStringLiteral("bad.db"));
        if (kind == QLatin1String("damaged")) {
            QFile::copy(backup, file);
            damageTable(file, QStringLiteral("ремонты"));
        } else if (kind == QLatin1String("index")) {
            QFile::copy(backup, file);
            damageIndexEntry(file); // only the full check sees it
              } else if (kind == QLatin1String("text")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("This is not a database, only a note.\n").repeated(100));
        } else if (kind == QLatin1String("empty")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("foreign")) {
            QCOMPARE(sql(file, QStringLiteral("CREATE TABLE notes (n INTEGER PRIMARY KEY, t TEXT)")), QString());
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file));
        } else if (kind == QLatin1String("itself")) {
            file = fx->dbPath;
        }
        const QStringList before = snapshot();
        const QByteArray fileWas = digest(file);
        const ToolRun r = fx->tool({QStringLiteral("restore"), file});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message) && r.err.contains(QStringLiteral("Nothing was restored")), qPrintable(r.all()));
        QCOMPARE(snapshot(), before);
        QCOMPARE(digest(file), fileWas);
        QCOMPARE(markers(fx->dbPath), kOld);
    }

    void refusesWhileTheDatabaseIsOpen_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("a desk") << "desk";
        QTest::newRow("a desk that only reads") << "reader";
        QTest::newRow("another program") << "program";
    }
    void refusesWhileTheDatabaseIsOpen()
    {
        QFETCH(QString, holder);
        // Read before the holder opens it: a read through another file
        // handle in this process would drop the holder's locks (POSIX locks
        // belong to the process, and go with any close of the file).
        const QByteArray was = digest(fx->dbPath);
        std::unique_ptr<db::TADOConnection> conn;
        std::unique_ptr<db::TADOTable> table;
        std::unique_ptr<OtherProgram> program;
        if (holder == QLatin1String("program")) {
            program = std::make_unique<OtherProgram>(fx->dbPath);
            QVERIFY(program->ready());
        } else {
            conn = std::make_unique<db::TADOConnection>();
            conn->setConnectionString(holder == QLatin1String("desk")
                                          ? QStringLiteral("FILE NAME=") + db::defaultDataLinkPath()
                                          : QStringLiteral("Provider=SQLite;Mode=Read;Data Source=") + fx->dbPath);
            conn->setLoginPrompt(false);
            table = std::make_unique<db::TADOTable>();
            table->setConnection(conn.get());
            table->setTableName(QStringLiteral("водители"));
            table->open();
        }
        const QStringList before = entries(fx->dataFolder());
        const ToolRun r = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(r.status == 1, qPrintable(r.all()));
        QVERIFY2(r.err.contains(QStringLiteral("is in use")) && r.err.contains(QStringLiteral("an exclusive lock cannot be had"))
                     && r.err.contains(QStringLiteral("Nothing was restored")),
                 qPrintable(r.all()));
        QCOMPARE(entries(fx->dataFolder()), before);
        if (table)
            QVERIFY(!table->isEmpty()); // the desk reads on, undisturbed
        table.reset();
        conn.reset();
        program.reset();
        QCOMPARE(digest(fx->dbPath), was);
        QCOMPARE(markers(fx->dbPath), kOld);

        // Once it has closed the database, the restore goes ahead.
        const ToolRun after = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(after.status == 0, qPrintable(after.all()));
        QCOMPARE(markers(fx->dbPath), kNew);
    }

    // A restored file is in the journal mode a new database is in, so that
    // every kind of desk that opens it, even one that only reads and sits
    // idle, holds a lock the next restore sees.
    void aDeskIsSeenRightAfterARestore_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("a desk") << "desk";
        QTest::newRow("a desk that only reads") << "reader";
        QTest::newRow("a clerk who may only read") << "clerk";
        QTest::newRow("a clerk who may only read, after a desk wrote") << "clerk after a desk";
        QTest::newRow("a clerk who may only read, after a backup") << "clerk after a backup";
        QTest::newRow("another program") << "program";
    }
    void aDeskIsSeenRightAfterARestore()
    {
        QFETCH(QString, holder);
        const bool clerk = holder.startsWith(QLatin1String("clerk"));
        if (clerk && ::geteuid() != 0)
            QSKIP("needs root, to run a desk as another user");
        ToolRun r = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        const QString fresh = fx->path(QStringLiteral("новая.db"));
        BackupFixture::createDatabase(fresh);
        QCOMPARE(journalShape(fx->dbPath).left(3), journalShape(fresh).left(3));
        QCOMPARE(journalShape(fx->dbPath).left(3), QStringLiteral("2 2"));
        // A clerk who may not make the log and index reads through those a
        // writer (a desk, or a backup) made and left, with a lock of its own;
        // before that, the file as it is, holding no lock, but open.
        if (holder == QLatin1String("clerk after a desk")) {
            QCOMPARE(deskPosts(QStringLiteral("marker desk")), QString());
        } else if (holder == QLatin1String("clerk after a backup")) {
            r = fx->tool({QStringLiteral("backup"), fx->path(QStringLiteral("копия.db"))});
            QVERIFY2(r.status == 0, qPrintable(r.all()));
        }
        if (clerk) {
            if (holder != QLatin1String("clerk"))
                QCOMPARE(journalShape(fx->dbPath), journalShape(fresh));
            QProcess chmod;
            chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), fx->dir.path()});
            QVERIFY(chmod.waitForFinished(20000) && chmod.exitCode() == 0);
        }
        const QByteArray was = digest(fx->dbPath);
        QProcess desk;
        std::unique_ptr<OtherProgram> program;
        if (holder == QLatin1String("program")) {
            program = std::make_unique<OtherProgram>(fx->dbPath);
            QVERIFY(program->ready());
        } else {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("AV_TEST_DESK"),
                       holder == QLatin1String("desk") ? QStringLiteral("FILE NAME=") + db::defaultDataLinkPath()
                       : holder == QLatin1String("reader") ? QStringLiteral("Provider=SQLite;Mode=Read;Data Source=") + fx->dbPath
                                                           : QStringLiteral("Provider=SQLite;Data Source=") + fx->dbPath);
            desk.setProcessEnvironment(env);
            desk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            if (clerk)
                desk.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                       QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                                       QCoreApplication::applicationFilePath()});
            else
                desk.start(QCoreApplication::applicationFilePath(), QStringList());
            QByteArray said;
            while (!said.contains('\n') && desk.waitForReadyRead(20000))
                said += desk.readAllStandardOutput();
            QCOMPARE(said.trimmed(), holder == QLatin1String("desk") ? QByteArray("ready writing") : QByteArray("ready reading"));
        }
        const QStringList before = entries(fx->dataFolder());
        r = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(r.status == 1 && r.err.contains(QStringLiteral("is in use")), qPrintable(r.all()));
        QCOMPARE(entries(fx->dataFolder()), before);
        if (desk.state() != QProcess::NotRunning) {
            desk.closeWriteChannel();
            QVERIFY(desk.waitForFinished(20000));
            QCOMPARE(desk.exitCode(), 0);
        }
        program.reset();
        QCOMPARE(digest(fx->dbPath), was);

        r = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        QCOMPARE(markers(fx->dbPath), kNew);
    }

    // Stopped dead (the process killed) or failing at each step: the
    // previous database or the new one is in place and sound, the previous
    // one is never lost, and the next restore goes ahead.
    void interruptedAtEachStepLeavesOneDatabase_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("crash");
        const char *names[] = {"copied", "checked", "locked", "kept", "swapped", "synced"};
        for (int s = int(Step::Copied); s <= int(Step::Synced); ++s) {
            QTest::addRow("killed after %s", names[s - 1]) << s << true;
            QTest::addRow("failing after %s", names[s - 1]) << s << false;
        }
    }
    void interruptedAtEachStepLeavesOneDatabase()
    {
        QFETCH(int, step);
        QFETCH(bool, crash);
        const bool swapped = step >= int(Step::Swapped);
        if (crash) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("AV_TEST_RESTORE"), QStringList{backup, fx->dbPath, QString::number(step)}.join(u'|'));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        } else {
            const QString stop = QStringLiteral("stopped after step %1").arg(step);
            QString thrown;
            db::FileMaintenance::Restored done;
            try {
                done = maintenance()->restore(backup, fx->dbPath, contract(), {}, [&](Step s) {
                    if (int(s) == step)
                        throw rtl::EOleException(stop, rtl::E_FAIL_CODE);
                });
            } catch (const rtl::Exception &e) {
                thrown = e.message();
            }
            if (swapped) {
                QCOMPARE(thrown, QString());
                QCOMPARE(done.warning, stop);
                QVERIFY(!done.keptAs.isEmpty());
            } else {
                QCOMPARE(thrown, stop);
                QCOMPARE(kept(fx->dataFolder()), QStringList()); // a failure puts things back
            }
            QCOMPARE(temporaries(fx->dataFolder()), QStringList());
        }

        // No log that belongs elsewhere lies beside the database in place.
        for (const char *log : {"-wal", "-journal"})
            QVERIFY2(QFileInfo(fx->dbPath + QLatin1String(log)).size() == 0, log);
        QCOMPARE(scalar(fx->dbPath, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        QCOMPARE(markers(fx->dbPath), swapped ? kNew : kOld);
        if (swapped) {
            QStringList keptOld;
            for (const QString &n : kept(fx->dataFolder()))
                if (markers(QDir(fx->dataFolder()).filePath(n), true) == kOld)
                    keptOld << n;
            QCOMPARE(keptOld.size(), 1);
        }
        QCOMPARE(deskPosts(QStringLiteral("marker desk")), QString());

        // Whatever was left over does not stand in the way.
        const ToolRun r = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        QCOMPARE(markers(fx->dbPath), kNew);
        QCOMPARE(scalar(fx->dbPath, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }

    // A clerk who may read but not write the database and its folder (a
    // second user; the tests run as root) is told so, and nothing changes.
    void aUserWhoMayNotWriteIsToldSo()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to run the program as another user");
        QVERIFY(QFile::setPermissions(fx->dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                          | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                                          | QFile::ExeGroup));
        QProcess chmod;
        chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), fx->dir.path()});
        QVERIFY(chmod.waitForFinished(20000) && chmod.exitCode() == 0);
        const QStringList before = snapshot();
        auto asNobody = [&](const QStringList &args) {
            QProcess p;
            p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                           QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                                           QStringLiteral(AVTOREESTR_DB_TOOL)} + args);
            p.waitForFinished(60000);
            return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardError()));
        };
        auto [status, text] = asNobody({QStringLiteral("restore"), backup});
        QVERIFY2(status == 1 && text.contains(QStringLiteral("this user may not write to it or to its folder"))
                     && text.contains(QStringLiteral("Nothing was restored")),
                 qPrintable(text));
        std::tie(status, text) = asNobody({QStringLiteral("backup")});
        QVERIFY2(status == 1 && text.contains(QStringLiteral("cannot be created")), qPrintable(text));
        QCOMPARE(snapshot(), before);
        QCOMPARE(markers(fx->dbPath), kOld);
    }

    void restoresWhereThereIsNoDatabase()
    {
        for (const QString &s : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(fx->dbPath + s);
        // A log without its database would be read as part of the new one.
        {
            QFile log(fx->dbPath + QStringLiteral("-wal"));
            QVERIFY(log.open(QIODevice::WriteOnly));
            log.write("left over");
        }
        ToolRun r = fx->tool({QStringLiteral("restore"), backup});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("move the log away")), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(fx->dbPath));
        QFile::remove(fx->dbPath + QStringLiteral("-wal"));

        r = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(r.status == 0 && r.out.contains(QStringLiteral("There was no database there before.")), qPrintable(r.all()));
        QCOMPARE(markers(fx->dbPath), kNew);
        QCOMPARE(kept(fx->dataFolder()), QStringList());
    }

    // When the current file is past reading, a restore is what it needs;
    // the file is kept as it was, damage and all.
    void restoresOverADamagedDatabase_data()
    {
        QTest::addColumn<bool>("garbage");
        QTest::newRow("a damaged page") << false;
        QTest::newRow("not a database at all") << true;
    }
    void restoresOverADamagedDatabase()
    {
        QFETCH(bool, garbage);
        QByteArray damage;
        if (garbage) {
            QFile f(fx->dbPath);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray("overwritten by mistake\n").repeated(500));
        } else {
            damageTable(fx->dbPath, QStringLiteral("ремонты"));
        }
        const QByteArray was = digest(fx->dbPath);
        const ToolRun r = fx->tool({QStringLiteral("restore"), backup});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        const QStringList k = kept(fx->dataFolder());
        QCOMPARE(k.size(), 1);
        const QString keptPath = QDir(fx->dataFolder()).filePath(k.front());
        if (garbage)
            QCOMPARE(digest(keptPath), was);
        else
            QVERIFY(scalar(keptPath, QStringLiteral("PRAGMA quick_check"), true) != QLatin1String("ok"));
        QCOMPARE(markers(fx->dbPath), kNew);
        QCOMPARE(scalar(fx->dbPath, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("AV_TEST_RESTORE"))
        return restoreChild(qEnvironmentVariable("AV_TEST_RESTORE"));
    if (qEnvironmentVariableIsSet("AV_TEST_DESK"))
        return deskChild(qEnvironmentVariable("AV_TEST_DESK"));
    TestRestore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_restore.moc"
