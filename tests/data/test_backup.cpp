// avtoreestr-db backup: a copy taken while another program posts rows is
// one consistent moment of the database; the copy is checked before it
// gets its name, never takes the name of an existing file, and --keep
// removes only our own backups. On a PostgreSQL data link the server's own
// tools are named, never with a password.
#include <QDateTime>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <csignal>
#include <optional>

#include "backupfixture.h"

using namespace backuptest;

namespace {

// The second program: a desk that posts numbered drivers, one row per
// post, through the program's own dataset, until it is stopped.
int writerMain()
{
    db::TADOConnection conn;
    conn.setConnectionString(QStringLiteral("FILE NAME=") + db::defaultDataLinkPath());
    conn.setLoginPrompt(false);
    db::TADOTable table;
    table.setObjectName(QStringLiteral("ADOTable1"));
    table.setConnection(&conn);
    try {
        table.setTableName(QStringLiteral("водители"));
        table.open();
        for (int i = 1;; ++i) {
            table.append();
            table.field(1)->setAsString(QStringLiteral("writer %1").arg(i));
            table.post();
        }
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "writer: %s\n", qPrintable(e.message()));
    }
    return 1;
}

// The writer's rows in a file: how many, and whether they are exactly
// 1..n, as a copy of one moment must hold them.
struct Posted {
    int count = -1;
    bool prefix = false;
};

Posted posted(const QString &path, bool asIs = false)
{
    const QString q = QStringLiteral("SELECT count(*) || ' ' || ifnull(max(CAST(substr(%1, 8) AS INTEGER)), 0) FROM "
                                     "\"водители\" WHERE %1 LIKE 'writer %'").arg(driverColumn());
    const QStringList parts = scalar(path, q, asIs).split(u' ');
    Posted p;
    if (parts.size() == 2) {
        p.count = parts[0].toInt();
        p.prefix = parts[0] == parts[1];
    }
    return p;
}

class Writer {
public:
    Writer()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AV_TEST_WRITER"), QStringLiteral("1"));
        p_.setProcessEnvironment(env);
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.start(QCoreApplication::applicationFilePath(), QStringList());
        p_.waitForStarted(20000);
    }
    ~Writer() { stop(); }
    // Still posting: not ended, as far as a look without waiting tells.
    bool running() const { return p_.state() == QProcess::Running && !p_.waitForFinished(0); }
    void stop()
    {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(10000);
        }
    }
    // Until the writer has posted `rows` rows in all; false after a few seconds without.
    bool waitFor(const QString &db, int rows) const
    {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (posted(db).count >= rows)
                return true;
            if (!running())
                return false;
            QTest::qSleep(5);
        }
        return false;
    }

private:
    mutable QProcess p_;
};

const QRegularExpression &backupName()
{
    static const QRegularExpression re(QStringLiteral("^avtoreestr-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.db$"));
    return re;
}

// A copy stands alone: its header says so and nothing lies beside it.
void verifySelfContained(const QString &copy)
{
    QVERIFY2(companions(copy).isEmpty(), qPrintable(companions(copy).join(u' ')));
    QCOMPARE(scalar(copy, QStringLiteral("PRAGMA quick_check"), true), QStringLiteral("ok"));
    QCOMPARE(scalar(copy, QStringLiteral("PRAGMA integrity_check"), true), QStringLiteral("ok"));
    QFile f(copy);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.read(20).mid(18, 2), QByteArray("\x01\x01", 2)); // not in log mode: no log needed
    QCOMPARE(data::checkDatabase(QStringLiteral("Provider=SQLite;Mode=Read;Data Source=") + copy), QStringList());
}

QString shellWord(QString s) { return u'\'' + s.replace(u'\'', QStringLiteral("'\\''")) + u'\''; }

// A file with the given bytes.
void putFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(content), qint64(content.size()));
}

// A small file system of its own, full after `bytes`; unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const QString &folder, qint64 bytes) : folder_(folder)
    {
        QDir().mkpath(folder);
        QProcess p;
        p.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), folder});
        mounted_ = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    ~SmallDisk()
    {
        if (!mounted_)
            return;
        QProcess p;
        p.start(QStringLiteral("umount"), {folder_});
        p.waitForFinished(20000);
    }
    bool mounted() const { return mounted_; }

private:
    QString folder_;
    bool mounted_ = false;
};

// One system call the program made, as strace saw it, its strings decoded.
struct Call {
    QString name, args;
    long long result = -1;
};

// The calls that name and sync files, of `args` run under strace; empty
// when strace cannot run here.
std::optional<QList<Call>> traced(const QStringList &args, const QString &log)
{
    QProcess probe;
    probe.start(QStringLiteral("strace"), {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return std::nullopt;
    QProcess p;
    // The leak checker of a sanitized build cannot run under ptrace.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("strace"), QStringList{QStringLiteral("-f"), QStringLiteral("-xx"), QStringLiteral("-y"),
                                                  QStringLiteral("-s"), QStringLiteral("4096"), QStringLiteral("-o"), log,
                                                  QStringLiteral("-e"),
                                                  QStringLiteral("trace=rename,renameat,renameat2,link,linkat,fsync,fdatasync"),
                                                  QStringLiteral(AVTOREESTR_DB_TOOL)}
                                          + args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QList<Call>{};
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return QList<Call>{};
    static const QRegularExpression line(QStringLiteral("^(?:\\d+\\s+)?(\\w+)\\((.*)\\)\\s+=\\s+(-?\\d+)"));
    QList<Call> calls;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        // -xx writes every byte of a string as \xHH.
        QByteArray bytes;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
                bytes += char(raw.mid(i + 2, 2).toInt(nullptr, 16));
                i += 3;
            } else {
                bytes += raw[i];
            }
        }
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(bytes));
        if (m.hasMatch())
            calls.append({m.captured(1), m.captured(2), m.captured(3).toLongLong()});
    }
    return calls;
}

// Where in `calls` the file first got the name `to` (a rename, or a second
// name), and then its folder was synced; -1 for what never happened.
std::pair<int, int> renameThenSync(const QList<Call> &calls, const QString &to)
{
    int renamed = -1, synced = -1;
    const QString folder = u'<' + QFileInfo(to).absolutePath() + u'>';
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    for (int i = 0; i < calls.size(); ++i) {
        const Call &c = calls[i];
        const bool naming = c.name.startsWith(QLatin1String("rename")) || c.name.startsWith(QLatin1String("link"));
        QString target; // the last name a call gives is the new one
        for (const QRegularExpressionMatch &m : quoted.globalMatch(c.args))
            target = m.captured(1);
        if (renamed < 0 && c.result == 0 && naming && target == to)
            renamed = i;
        if (renamed >= 0 && synced < 0 && c.result == 0 && c.name == QLatin1String("fsync") && c.args.contains(folder))
            synced = i;
    }
    return {renamed, synced};
}

} // namespace

class TestBackup : public QObject {
    Q_OBJECT
    std::unique_ptr<BackupFixture> fx;

private slots:
    void init() { fx = std::make_unique<BackupFixture>(); }
    void cleanup() { fx.reset(); }

    // The copy is the database of one moment, although another program
    // posted rows in the middle of it, and the copy did not start over.
    void copyWhileAnotherProgramPostsIsOneMoment()
    {
        fx->createDatabase(4 << 20);
        Writer writer;
        QVERIFY(writer.waitFor(fx->dbPath, 5));
        const int before = posted(fx->dbPath).count;
        const QString copy = fx->path(QStringLiteral("copy.db"));
        int calls = 0, atFirstStep = -1;
        qint64 totalBytes = 0;
        maintenance()->backup(fx->dbPath, copy, false, {}, [&](qint64 done, qint64 total) {
            ++calls;
            totalBytes = total;
            if (atFirstStep < 0 && done < total) {
                // The copy is under way: let the other program post more first.
                atFirstStep = posted(fx->dbPath).count;
                if (!writer.waitFor(fx->dbPath, atFirstStep + 20))
                    throw rtl::Exception(QStringLiteral("the writer stopped posting"));
            }
        });
        const int after = posted(fx->dbPath).count;
        QVERIFY(writer.running());
        writer.stop();
        const Posted inCopy = posted(copy, true);
        QVERIFY2(before <= inCopy.count && inCopy.count <= atFirstStep && atFirstStep + 20 <= after,
                 qPrintable(QStringLiteral("before %1, copy %2, at the first step %3, after %4")
                                .arg(before).arg(inCopy.count).arg(atFirstStep).arg(after)));
        QVERIFY(inCopy.prefix);
        const int steps = int((totalBytes / 4096 + 255) / 256);
        QVERIFY2(calls <= steps + 1, qPrintable(QStringLiteral("%1 steps for %2 pages").arg(calls).arg(totalBytes / 4096)));
        verifySelfContained(copy);
    }

    // The same through the program, into the default folder, while a desk posts.
    void backupCommandWhileADeskPosts()
    {
        fx->createDatabase(2 << 20);
        Writer writer;
        QVERIFY(writer.waitFor(fx->dbPath, 5));
        const int before = posted(fx->dbPath).count;
        const ToolRun r = fx->tool({QStringLiteral("backup")});
        const int after = posted(fx->dbPath).count;
        QVERIFY(writer.running());
        writer.stop();
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        const QStringList made = entries(fx->backupFolder());
        QCOMPARE(made.size(), 1);
        QVERIFY2(backupName().match(made.front()).hasMatch(), qPrintable(made.front()));
        const QString copy = QDir(fx->backupFolder()).filePath(made.front());
        QVERIFY2(r.out.contains(copy) && r.out.contains(QStringLiteral("integrity check")), qPrintable(r.out));
        QVERIFY2(!r.err.contains(QStringLiteral("Copying")), qPrintable(r.err)); // no terminal, no progress
        const Posted inCopy = posted(copy, true);
        QVERIFY2(before <= inCopy.count && inCopy.count <= after,
                 qPrintable(QStringLiteral("before %1, copy %2, after %3").arg(before).arg(inCopy.count).arg(after)));
        QVERIFY(inCopy.prefix);
        verifySelfContained(copy);
        // The copy is a database the program opens and checks.
        const ToolRun check = fx->tool({QStringLiteral("check"), copy});
        QVERIFY2(check.status == 0 && check.out.contains(QStringLiteral("No shortfall.")), qPrintable(check.all()));
    }

    // An existing file is never replaced; a folder gets a dated name inside.
    void neverReplacesAFile()
    {
        fx->createDatabase();
        const QString taken = fx->path(QStringLiteral("taken.db"));
        {
            QFile f(taken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("a clerk's own file");
        }
        const QByteArray was = digest(taken);
        ToolRun r = fx->tool({QStringLiteral("backup"), taken});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("already exists")) && r.err.contains(QStringLiteral("No backup was made.")),
                 qPrintable(r.err));
        QCOMPARE(digest(taken), was);

        const QString missing = fx->path(QStringLiteral("нет такой папки/copy.db"));
        r = fx->tool({QStringLiteral("backup"), missing});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("does not exist")), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(QFileInfo(missing).absolutePath()));

        const QString folder = fx->path(QStringLiteral("архив"));
        QVERIFY(QDir().mkpath(folder));
        r = fx->tool({QStringLiteral("backup"), folder});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        const QStringList made = entries(folder);
        QCOMPARE(made.size(), 1);
        QVERIFY2(backupName().match(made.front()).hasMatch(), qPrintable(made.front()));
        // The same name again within the second, or any time later by hand: refused.
        const QString again = QDir(folder).filePath(made.front());
        const QByteArray copyWas = digest(again);
        r = fx->tool({QStringLiteral("backup"), again});
        QCOMPARE(r.status, 1);
        QCOMPARE(digest(again), copyWas);
        QCOMPARE(entries(folder), made);
        QVERIFY(!QFileInfo::exists(fx->backupFolder())); // nothing went to the default folder
    }

    // A copy that fails a check never gets a name, and nothing is left behind.
    void aCopyThatFailsItsChecksIsNotKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged page") << "damaged" << "fails the integrity check (PRAGMA quick_check): ";
        QTest::newRow("not a database") << "text" << "is not a database";
        QTest::newRow("no ten tables") << "foreign" << "lacks what the program needs: бригады: cannot be opened";
        QTest::newRow("missing") << "missing" << "does not exist";
    }
    void aCopyThatFailsItsChecksIsNotKept()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString source = fx->path(QStringLiteral("source.db"));
        if (kind == QLatin1String("damaged")) {
            BackupFixture::createDatabase(source);
            damageTable(source, QStringLiteral("ремонты"));
        } else if (kind == QLatin1String("text")) {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("Provider=SQLite;Data Source=elsewhere\n").repeated(200));
        } else if (kind == QLatin1String("foreign")) {
            QCOMPARE(sql(source, QStringLiteral("CREATE TABLE notes (n INTEGER PRIMARY KEY, t TEXT)")), QString());
        }
        const QByteArray was = digest(source);
        const QString folder = fx->path(QStringLiteral("копии"));
        QVERIFY(QDir().mkpath(folder));
        const ToolRun r = fx->tool({QStringLiteral("backup"), QStringLiteral("--from"), source, folder});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message) && r.err.contains(QStringLiteral("No backup was made.")), qPrintable(r.err));
        if (kind == QLatin1String("damaged"))
            QVERIFY2(r.err.contains(QRegularExpression(QStringLiteral("[Pp]age \\d+"))), qPrintable(r.err)); // the engine's own words
        QCOMPARE(entries(folder), QStringList());
        QCOMPARE(digest(source), was);
    }

    // --keep N leaves the newest N of our own backups and every other file.
    void keepRemovesOnlyOurOwnBackups()
    {
        fx->createDatabase();
        const QString folder = fx->path(QStringLiteral("архив"));
        QVERIFY(QDir().mkpath(folder));
        auto put = [&](const QString &name, const QByteArray &content = "x") {
            QFile f(QDir(folder).filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        const QStringList oldOnes{"avtoreestr-2019-12-31-235959.db", "avtoreestr-2020-01-01-000000.db",
                                  "avtoreestr-2020-06-15-120000.db", "avtoreestr-2021-03-01-080000.db"};
        for (const QString &n : oldOnes)
            put(n);
        const QStringList others{"avtoreestr-2018-01-01-000000.db-wal", "avtoreestr-2018-01-01-000000.db.txt",
                                 "avtoreestr-2018-01-01.db", "Avtoreestr-2018-01-01-000000.db",
                                 "avtoreestr-2018-01-01-0000000.db", "avtoreestr-2018-01-01-000000.DB",
                                 "old-avtoreestr-2018-01-01-000000.db", "notes.txt", ".avtoreestr-2018-01-01-000000.db"};
        for (const QString &n : others)
            put(n, "someone else's");
        QVERIFY(QDir(folder).mkdir(QStringLiteral("avtoreestr-2017-01-01-000000.db")));
        QVERIFY(QFile::link(QDir(folder).filePath(QStringLiteral("notes.txt")),
                            QDir(folder).filePath(QStringLiteral("avtoreestr-2016-01-01-000000.db"))));

        // Refused counts change nothing.
        const QStringList before = entries(folder);
        for (const char *bad : {"0", "-1", "two", ""}) {
            const ToolRun r = fx->tool({QStringLiteral("backup"), QStringLiteral("--keep"), QLatin1String(bad), folder});
            QVERIFY2(r.status == 2 && r.err.contains(QStringLiteral("--keep")), qPrintable(bad + r.all()));
            QCOMPARE(entries(folder), before);
        }

        const ToolRun r = fx->tool({QStringLiteral("backup"), QStringLiteral("--keep"), QStringLiteral("2"), folder});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        QStringList expected = others;
        expected << QStringLiteral("avtoreestr-2017-01-01-000000.db") << QStringLiteral("avtoreestr-2016-01-01-000000.db")
                 << oldOnes.last();
        QStringList now = entries(folder);
        const QStringList made = now.filter(QRegularExpression(QStringLiteral("^avtoreestr-20[2-9][2-9]")));
        QCOMPARE(made.size(), 1); // the new backup
        expected << made;
        expected.sort();
        now.sort();
        QCOMPARE(now, expected);
        for (const QString &n : oldOnes.mid(0, 3))
            QVERIFY2(r.out.contains(QDir(folder).filePath(n)), qPrintable(r.out));
        QFile notes(QDir(folder).filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("someone else's"));

        // Once more with 1: only the newest of ours stays. (The first one is
        // given an older name, so that the second has a name of its own.)
        const QString older = QStringLiteral("avtoreestr-2022-01-01-000000.db");
        QVERIFY(QDir(folder).rename(made.front(), older));
        const ToolRun again = fx->tool({QStringLiteral("backup"), QStringLiteral("--keep"), QStringLiteral("1"), folder});
        QVERIFY2(again.status == 0, qPrintable(again.all()));
        QStringList ours = entries(folder).filter(backupName());
        ours.removeAll(QStringLiteral("avtoreestr-2017-01-01-000000.db")); // the folder
        ours.removeAll(QStringLiteral("avtoreestr-2016-01-01-000000.db")); // the link
        QCOMPARE(ours.size(), 1);
        QVERIFY(ours.front() != older && !ours.front().startsWith(QStringLiteral("avtoreestr-2021")));
        QVERIFY2(again.out.contains(QDir(folder).filePath(older)), qPrintable(again.out));
    }

    // --keep never removes the copy just made, the database backed up, or
    // a file a program has open; a name from a time still to come (a clock
    // set back, or a stray file) is reported and left, not taken as new.
    void keepNeverRemovesWhatItMustNot_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("a name from the future") << "future" << "is named for a time still to come";
        QTest::newRow("the data link's database") << "linked" << "is the database just backed up, not a backup";
        QTest::newRow("the database --from names") << "from" << "is the database just backed up, not a backup";
        QTest::newRow("a backup a program has open") << "open" << "is left: a program has it open";
    }
    void keepNeverRemovesWhatItMustNot()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString folder = fx->path(QStringLiteral("архив"));
        QVERIFY(QDir().mkpath(folder));
        const QString guarded = QDir(folder).filePath(kind == QLatin1String("future") ? QStringLiteral("avtoreestr-2099-01-01-000000.db")
                                                                                       : QStringLiteral("avtoreestr-2000-01-01-000000.db"));
        QStringList args{QStringLiteral("backup"), QStringLiteral("--keep"), QStringLiteral("1")};
        if (kind == QLatin1String("linked")) {
            BackupFixture::createDatabase(guarded);
            fx->writeDataLink(QStringLiteral("SQLite"), guarded);
        } else if (kind == QLatin1String("from")) {
            BackupFixture::createDatabase(guarded);
            args << QStringLiteral("--from") << guarded;
        } else {
            fx->createDatabase();
            BackupFixture::createDatabase(guarded);
        }
        const QByteArray was = digest(guarded);
        const QString older = QDir(folder).filePath(QStringLiteral("avtoreestr-1999-01-01-000000.db"));
        putFile(older, "an old backup");
        std::unique_ptr<OtherProgram> reading;
        if (kind == QLatin1String("open")) {
            reading = std::make_unique<OtherProgram>(guarded, true);
            QVERIFY(reading->ready());
        }
        args << folder;
        const ToolRun r = fx->tool(args);
        reading.reset();
        QVERIFY2(r.out.contains(QStringLiteral("Backed up")), qPrintable(r.all()));
        QVERIFY2(r.err.contains(guarded + u' ' + message), qPrintable(r.all()));
        QCOMPARE(digest(guarded), was);
        QVERIFY2(!QFileInfo::exists(older), "the older backup went");
        const QStringList made = entries(folder).filter(QRegularExpression(QStringLiteral("^avtoreestr-20[2-8]")));
        QCOMPARE(made.size(), 1);
        const QString copy = QDir(folder).filePath(made.front());
        QCOMPARE(scalar(copy, QStringLiteral("PRAGMA quick_check"), true), QStringLiteral("ok"));
        QVERIFY2(!r.out.contains(QStringLiteral("Removed the older backup ") + copy), qPrintable(r.out));
    }

    // --prune-only makes no backup and keeps the newest N as they are, by
    // the same rules: the database, an open backup and a name from a time
    // still to come stay, the last two reported as a failure.
    void pruneOnlyMakesNoBackup_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("backups alone") << "plain" << "" << 0;
        QTest::newRow("a name from the future") << "future" << "is named for a time still to come" << 1;
        QTest::newRow("the data link's database") << "linked" << "is the database, not a backup" << 0;
        QTest::newRow("the database --from names") << "from" << "is the database, not a backup" << 0;
        QTest::newRow("a backup a program has open") << "open" << "is left: a program has it open" << 1;
    }
    void pruneOnlyMakesNoBackup()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, status);
        const QString folder = fx->path(QStringLiteral("архив"));
        QVERIFY(QDir().mkpath(folder));
        const QString newest = QDir(folder).filePath(QStringLiteral("avtoreestr-2001-01-01-000000.db"));
        const QString older = QDir(folder).filePath(QStringLiteral("avtoreestr-1999-01-01-000000.db"));
        putFile(newest, "the newest backup");
        putFile(older, "an old backup");
        const QString guarded = QDir(folder).filePath(kind == QLatin1String("future") ? QStringLiteral("avtoreestr-2099-01-01-000000.db")
                                                                                       : QStringLiteral("avtoreestr-2000-01-01-000000.db"));
        QStringList args{QStringLiteral("backup"), QStringLiteral("--prune-only"), QStringLiteral("--keep"), QStringLiteral("1")};
        if (kind == QLatin1String("linked")) {
            BackupFixture::createDatabase(guarded);
            fx->writeDataLink(QStringLiteral("SQLite"), guarded);
        } else if (kind == QLatin1String("from")) {
            fx->createDatabase();
            BackupFixture::createDatabase(guarded);
            args << QStringLiteral("--from") << guarded;
        } else {
            fx->createDatabase();
            if (kind != QLatin1String("plain"))
                BackupFixture::createDatabase(guarded);
        }
        const QByteArray was = kind == QLatin1String("plain") ? QByteArray() : digest(guarded);
        // SQLite's own companions of a database come and go with its users.
        auto files = [&] {
            return entries(folder).filter(QRegularExpression(QStringLiteral("\\.db$")));
        };
        QStringList before = files();
        before.removeAll(QFileInfo(older).fileName());
        std::unique_ptr<OtherProgram> reading;
        if (kind == QLatin1String("open")) {
            reading = std::make_unique<OtherProgram>(guarded, true);
            QVERIFY(reading->ready());
        }
        args << folder;
        const ToolRun r = fx->tool(args);
        reading.reset();
        QVERIFY2(r.status == status, qPrintable(r.all()));
        QVERIFY2(!r.out.contains(QStringLiteral("Backed up")), qPrintable(r.all()));
        QVERIFY2(!QFileInfo::exists(older), "the older backup stayed");
        QVERIFY2(r.out.contains(QStringLiteral("Removed the older backup ") + older), qPrintable(r.out));
        QVERIFY2(!r.out.contains(newest), qPrintable(r.out));
        QCOMPARE(digest(newest), QCryptographicHash::hash("the newest backup", QCryptographicHash::Sha256).toHex());
        QVERIFY2(files() == before, qPrintable(files().join(u' '))); // nothing new, nothing else gone
        if (kind != QLatin1String("plain")) {
            QVERIFY2(r.err.contains(guarded + u' ' + message), qPrintable(r.all()));
            QCOMPARE(digest(guarded), was);
        }
    }

    // --prune-only wants a count and a folder, and makes sense of nothing
    // else; with no folder given it prunes the default one, and says when
    // there was nothing to remove.
    void pruneOnlyRefusesWhatItCannotDo()
    {
        fx->createDatabase();
        const struct {
            QStringList args;
            int status;
            const char *said;
        } refused[] = {
            {{QStringLiteral("--prune-only")}, 2, "--prune-only needs --keep N"},
            {{QStringLiteral("--prune-only"), QStringLiteral("--keep"), QStringLiteral("1"), QStringLiteral("--full")}, 2,
             "--prune-only makes none"},
            {{QStringLiteral("--prune-only"), QStringLiteral("--keep"), QStringLiteral("0")}, 2, "--keep takes a number"},
            {{QStringLiteral("--prune-only"), QStringLiteral("--keep"), QStringLiteral("1"), fx->path(QStringLiteral("нет такой"))},
             1, "is not a folder of backups; nothing was removed"},
        };
        const QString folder = fx->backupFolder();
        QVERIFY(QDir().mkpath(folder));
        const QStringList names{"avtoreestr-2003-01-01-000000.db", "avtoreestr-2002-01-01-000000.db",
                                "avtoreestr-2001-01-01-000000.db"};
        for (const QString &n : names)
            putFile(QDir(folder).filePath(n), "x");
        for (const auto &c : refused) {
            const ToolRun r = fx->tool(QStringList{QStringLiteral("backup")} + c.args);
            QVERIFY2(r.status == c.status && r.err.contains(QLatin1String(c.said)), qPrintable(c.args.join(u' ') + u'\n' + r.all()));
            QCOMPARE(entries(folder), (QStringList{names[2], names[1], names[0]}));
        }
        ToolRun r = fx->tool({QStringLiteral("backup"), QStringLiteral("--prune-only"), QStringLiteral("--keep"), QStringLiteral("2")});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        QCOMPARE(entries(folder), (QStringList{names[1], names[0]}));
        r = fx->tool({QStringLiteral("backup"), QStringLiteral("--prune-only"), QStringLiteral("--keep"), QStringLiteral("2")});
        QVERIFY2(r.status == 0 && r.out.contains(QStringLiteral("nothing was removed")), qPrintable(r.all()));
        QCOMPARE(entries(folder), (QStringList{names[1], names[0]}));
    }

    // Two backups within one second each get a name of their own, and
    // --keep orders names by the time and number they carry.
    void backupsWithinOneSecondAndTheirOrder()
    {
        fx->createDatabase();
        const QString folder = fx->path(QStringLiteral("архив"));
        QVERIFY(QDir().mkpath(folder));
        // Every second the run may fall in already has its backup.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList taken;
        for (int sec = -1; sec <= 30; ++sec) {
            taken << QStringLiteral("avtoreestr-%1.db").arg(now.addSecs(sec).toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
            putFile(QDir(folder).filePath(taken.back()), "made this second");
        }
        const QByteArray was = digest(QDir(folder).filePath(taken.front()));
        ToolRun r = fx->tool({QStringLiteral("backup"), folder});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        QStringList made = entries(folder);
        for (const QString &n : taken)
            made.removeAll(n);
        QCOMPARE(made.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^avtoreestr-\\d{4}-\\d{2}-\\d{2}-\\d{6}-2\\.db$")).match(made.front()).hasMatch(),
                 qPrintable(made.front()));
        QVERIFY(taken.contains(made.front().left(made.front().size() - 5) + QStringLiteral(".db")));
        QCOMPARE(digest(QDir(folder).filePath(taken.front())), was);
        for (const QString &n : entries(folder))
            QVERIFY(QFile::remove(QDir(folder).filePath(n)));

        // By time, then by number: "-10" is newer than "-2", which is newer
        // than the name without a number; a later second beats them all.
        const QStringList byAge{"avtoreestr-2020-01-01-000001.db", "avtoreestr-2020-01-01-000000-10.db",
                                "avtoreestr-2020-01-01-000000-2.db", "avtoreestr-2020-01-01-000000.db",
                                "avtoreestr-2019-12-31-235959-3.db"};
        for (const QString &n : byAge)
            putFile(QDir(folder).filePath(n), "x");
        r = fx->tool({QStringLiteral("backup"), QStringLiteral("--keep"), QStringLiteral("3"), folder});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        QStringList left = entries(folder);
        QCOMPARE(left.size(), 3);
        QVERIFY2(left.contains(byAge[0]) && left.contains(byAge[1]), qPrintable(left.join(u' ')));
        for (const QString &n : byAge.mid(2))
            QVERIFY2(r.out.contains(QDir(folder).filePath(n)), qPrintable(r.out));
    }

    // A destination the backup cannot use: the message names it and says why.
    void aDestinationItCannotUseIsNamedWithTheReason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a name too long for its side files") << "long" << "its name is 250 bytes long";
        QTest::newRow("a name longer than the folder allows") << "longer" << "its name is 300 bytes long";
        QTest::newRow("a full disk") << "full" << "cannot be written: database or disk is full";
    }
    void aDestinationItCannotUseIsNamedWithTheReason()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        fx->createDatabase(4 << 20);
        const QString folder = fx->path(QStringLiteral("копии"));
        std::unique_ptr<SmallDisk> disk;
        if (kind == QLatin1String("full")) {
            disk = std::make_unique<SmallDisk>(folder, 1 << 20);
            if (!disk->mounted())
                QSKIP("no small file system can be mounted here (needs root)");
        }
        QVERIFY(QDir().mkpath(folder));
        const QString name = kind == QLatin1String("long")     ? QString(247, u'a') + QStringLiteral(".db")
                             : kind == QLatin1String("longer") ? QString(297, u'a') + QStringLiteral(".db")
                                                               : QStringLiteral("копия.db");
        const QString destination = QDir(folder).filePath(name);
        const ToolRun r = fx->tool({QStringLiteral("backup"), destination});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(destination) && r.err.contains(reason) && r.err.contains(QStringLiteral("No backup was made.")),
                 qPrintable(r.err));
        QCOMPARE(entries(folder), QStringList());

        // The longest name that leaves room for its side files is taken.
        if (kind == QLatin1String("long")) {
            const QString longest = QDir(folder).filePath(QString(244, u'a') + QStringLiteral(".db"));
            const ToolRun ok = fx->tool({QStringLiteral("backup"), longest});
            QVERIFY2(ok.status == 0, qPrintable(ok.all()));
            QCOMPARE(scalar(longest, QStringLiteral("PRAGMA quick_check"), true), QStringLiteral("ok"));
        }
    }

    // --keep on a PostgreSQL data link has no files to keep: it says so.
    void keepOnAServerDataLinkIsRefused()
    {
        fx->writeDataLink(QStringLiteral("PostgreSQL"), QStringLiteral("service=avtoreestr"));
        const QString work = fx->path(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        const ToolRun r = fx->tool({QStringLiteral("backup"), QStringLiteral("--keep"), QStringLiteral("3")}, work);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(QStringLiteral("--keep 3 removes older backup files from a folder, but the data-link file ")
                                + db::defaultDataLinkPath() + QStringLiteral(" names a PostgreSQL database")),
                 qPrintable(r.all()));
        QVERIFY2(!r.out.contains(QStringLiteral("pg_dump")), qPrintable(r.all()));
        QCOMPARE(entries(work), QStringList());
    }

    // A file or side file that appears at the name while the copy is made
    // (here: between the checks and the rename) is never replaced.
    void aFileThatAppearsMeanwhileIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("the file") << "";
        QTest::newRow("a log") << "-wal";
        QTest::newRow("a journal") << "-journal";
        QTest::newRow("an index") << "-shm";
    }
    void aFileThatAppearsMeanwhileIsNeverReplaced()
    {
        QFETCH(QString, suffix);
        fx->createDatabase();
        const QString folder = fx->path(QStringLiteral("копии"));
        QVERIFY(QDir().mkpath(folder));
        const QString destination = QDir(folder).filePath(QStringLiteral("копия.db"));
        const QString appearing = destination + suffix;
        QString thrown;
        try {
            maintenance()->backup(fx->dbPath, destination, false, [&](const QString &) {
                putFile(appearing, "a file that came meanwhile");
            }, {});
        } catch (const rtl::Exception &e) {
            thrown = e.message();
        }
        QVERIFY2(suffix.isEmpty() ? thrown.contains(QStringLiteral("already exists"))
                                  : thrown.contains(appearing + QStringLiteral(" lies where the new database would go")),
                 qPrintable(thrown));
        QFile f(appearing);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("a file that came meanwhile"));
        QCOMPARE(entries(folder), QStringList{QFileInfo(appearing).fileName()});
    }

    // The new name is made durable: the rename (or second name) comes first,
    // then the folder is synced, for backup and for restore alike.
    void theFolderIsSyncedAfterTheRename_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("backup") << "backup";
        QTest::newRow("restore") << "restore";
    }
    void theFolderIsSyncedAfterTheRename()
    {
        QFETCH(QString, command);
        fx->createDatabase();
        const QString folder = fx->path(QStringLiteral("копии"));
        QVERIFY(QDir().mkpath(folder));
        const QString copy = QDir(folder).filePath(QStringLiteral("копия.db"));
        QStringList args{QStringLiteral("backup"), copy};
        QString named = copy;
        if (command == QLatin1String("restore")) {
            BackupFixture::createDatabase(copy);
            args = QStringList{QStringLiteral("restore"), copy};
            named = fx->dbPath;
        }
        const std::optional<QList<Call>> calls = traced(args, fx->path(QStringLiteral("strace.log")));
        if (!calls)
            QSKIP("strace cannot run here");
        QVERIFY2(!calls->isEmpty(), "the program ran under strace and succeeded");
        const auto [renamed, synced] = renameThenSync(*calls, named);
        QVERIFY2(renamed >= 0, qPrintable(QStringLiteral("no rename to %1").arg(named)));
        QVERIFY2(synced > renamed, qPrintable(QStringLiteral("no fsync of %1 after the rename").arg(QFileInfo(named).absolutePath())));
    }

    // On a terminal a big copy shows how far it is; a small one does not.
    void progressOnATerminalForABigFile()
    {
        fx->createDatabase(20 << 20);
        auto underTerminal = [&](const QString &dest) {
            QProcess p;
            const QString command = shellWord(QStringLiteral(AVTOREESTR_DB_TOOL)) + QStringLiteral(" backup ") + shellWord(dest);
            p.start(QStringLiteral("script"), {QStringLiteral("-qefc"), command, QStringLiteral("/dev/null")});
            if (!p.waitForFinished(120000))
                p.kill();
            return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
        };
        auto [status, text] = underTerminal(fx->path(QStringLiteral("big.db")));
        QVERIFY2(status == 0, qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Copying:")) && text.contains(QStringLiteral("100% (")), qPrintable(text));
        QVERIFY2(text.count(QStringLiteral("\rCopying:")) >= 2, qPrintable(text));
        // The same file, with no terminal to show it on: no progress.
        const ToolRun piped = fx->tool({QStringLiteral("backup"), fx->path(QStringLiteral("big-piped.db"))});
        QVERIFY2(piped.status == 0 && !piped.all().contains(QStringLiteral("Copying")), qPrintable(piped.all()));

        const QString small = fx->path(QStringLiteral("small.db"));
        BackupFixture::createDatabase(small);
        fx->writeDataLink(QStringLiteral("SQLite"), small);
        std::tie(status, text) = underTerminal(fx->path(QStringLiteral("small-copy.db")));
        QVERIFY2(status == 0 && !text.contains(QStringLiteral("Copying")), qPrintable(text));
    }

    // A PostgreSQL data link: the server's tools are named, with the data
    // link's connection string, and nothing else is done.
    void serverDataLinkNamesTheServersTools()
    {
        fx->writeDataLink(QStringLiteral("PostgreSQL"), QStringLiteral("service=avtoreestr"));
        const QString work = fx->path(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        ToolRun r = fx->tool({QStringLiteral("backup")}, work);
        QCOMPARE(r.status, 1);
        const QRegularExpression dump(QStringLiteral("\n  pg_dump --format=custom --file='%1/avtoreestr-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.dump' "
                                                     "--dbname='service=avtoreestr'\n")
                                          .arg(QRegularExpression::escape(QFileInfo(work).absoluteFilePath())));
        QVERIFY2(dump.match(r.out).hasMatch(), qPrintable(r.all()));
        QVERIFY(r.out.contains(QStringLiteral("server's own tools")));
        r = fx->tool({QStringLiteral("backup"), QStringLiteral("it's mine.dump")}, work);
        QVERIFY2(r.out.contains(QStringLiteral("--file='%1/it'\\''s mine.dump'").arg(work)), qPrintable(r.all()));
        r = fx->tool({QStringLiteral("restore"), QStringLiteral("old.dump")}, work);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains(QStringLiteral("\n  pg_restore --clean --if-exists --single-transaction "
                                               "--dbname='service=avtoreestr' '%1/old.dump'\n").arg(work)),
                 qPrintable(r.all()));
        QCOMPARE(entries(work), QStringList());
        QVERIFY(!QFileInfo::exists(fx->backupFolder()));
    }

    void aPasswordIsNeverShown_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("keyword") << "Provider=PostgreSQL;Data Source=\"host=db.local password=pw-4711 dbname=avto\"";
        QTest::newRow("uri") << "Provider=PostgreSQL;Data Source=postgresql://clerk:pw-4711@db.local/avto";
        QTest::newRow("data-link key") << "Provider=PostgreSQL;Password=pw-4711;Data Source=service=avtoreestr";
    }
    void aPasswordIsNeverShown()
    {
        QFETCH(QString, line);
        QDir().mkpath(QFileInfo(db::defaultDataLinkPath()).absolutePath());
        QFile f(db::defaultDataLinkPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[oledb]\n" + line.toUtf8() + "\n");
        f.close();
        for (const char *command : {"backup", "restore"}) {
            const QStringList args = QLatin1String(command) == QLatin1String("backup")
                ? QStringList{QLatin1String(command)}
                : QStringList{QLatin1String(command), QStringLiteral("x.dump")};
            const ToolRun r = fx->tool(args);
            QCOMPARE(r.status, 1);
            QVERIFY2(!r.all().contains(QStringLiteral("pw-4711")), qPrintable(r.all()));
            QVERIFY2(r.err.contains(QStringLiteral("carries a password")) && r.err.contains(QStringLiteral("not shown")),
                     qPrintable(r.all()));
        }
    }

    // The printed commands work as printed, on a server of its own database.
    void serverToolsCommandsWorkAsPrinted()
    {
        const QString server = qEnvironmentVariable("AVTOREESTR_PG_CONNINFO");
        if (server.isEmpty())
            QSKIP("no PostgreSQL server for tests: set AVTOREESTR_PG_CONNINFO (scripts/test starts a throwaway server)");
        const QString name = QStringLiteral("av_backup_%1").arg(QCoreApplication::applicationPid());
        auto psql = [&](const QString &conninfo, const QString &statement) {
            QProcess p;
            p.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                             QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                             QStringLiteral("-d"), conninfo, QStringLiteral("-c"), statement});
            p.waitForFinished(60000);
            return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
        };
        auto shell = [&](const QString &command) {
            QProcess p;
            p.setWorkingDirectory(fx->dir.path());
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
            p.waitForFinished(120000);
            return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAll()));
        };
        psql(server, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
        QCOMPARE(psql(server, QStringLiteral("CREATE DATABASE %1").arg(name)), QString());
        const QString conninfo = server + QStringLiteral(" dbname=") + name;
        struct Drop {
            std::function<void()> f;
            ~Drop() { f(); }
        } drop{[&] { psql(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name)); }};

        ToolRun r = fx->tool({QStringLiteral("init"), QStringLiteral("--server"), conninfo});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        const QString names = QStringLiteral("SELECT string_agg(\"ФИО водителя\", ',' ORDER BY 1) FROM \"водители\"");
        const QString before = psql(conninfo, names);
        QVERIFY(before.contains(u','));

        const QString file = fx->path(QStringLiteral("копия.dump"));
        r = fx->tool({QStringLiteral("backup"), file});
        QCOMPARE(r.status, 1);
        const QString dumpCommand = r.out.section(u'\n', 1, 1).trimmed();
        QVERIFY2(dumpCommand.startsWith(QStringLiteral("pg_dump ")), qPrintable(r.out));
        auto [dumped, dumpOutput] = shell(dumpCommand);
        QVERIFY2(dumped == 0 && QFileInfo(file).size() > 0, qPrintable(dumpOutput));

        QCOMPARE(psql(conninfo, QStringLiteral("UPDATE \"водители\" SET \"ФИО водителя\" = 'changed'")), QString());
        QVERIFY(psql(conninfo, names) != before);
        r = fx->tool({QStringLiteral("restore"), file});
        QCOMPARE(r.status, 1);
        const QString restoreCommand = r.out.section(u'\n', 2, 2).trimmed();
        QVERIFY2(restoreCommand.startsWith(QStringLiteral("pg_restore ")), qPrintable(r.out));
        auto [restored, restoreOutput] = shell(restoreCommand);
        QVERIFY2(restored == 0, qPrintable(restoreOutput));
        QCOMPARE(psql(conninfo, names), before);
        r = fx->tool({QStringLiteral("check")});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("AV_TEST_WRITER")) {
        QCoreApplication app(argc, argv);
        return writerMain();
    }
    QCoreApplication app(argc, argv);
    TestBackup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_backup.moc"
