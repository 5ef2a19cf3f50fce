// The SQLite provider and the database file itself: it opens only a
// database (never makes one of an empty file, never waits on a pipe or a
// device), reports a damaged table instead of showing it empty, keeps the
// file in write-ahead-log mode, notices a file deleted, renamed or replaced
// under it before it writes, and lets users who may only read share the
// file with its owner: two real users, switched to from root.
#include <QProcess>
#include <QRandomGenerator>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

using db::DataSetState;

namespace {

// An open that blocks fails the test within seconds.
struct Watchdog {
    // The alarm reaches the process even while it is stuck in a blocking system call, where no
    // event loop runs that could fire a timer. A process has one alarm clock, so a second watchdog
    // inside the first would replace its time limit: do not nest them.
    explicit Watchdog(unsigned seconds)
    {
        // The handler captures nothing, which lets it convert to the plain function pointer that
        // signal() takes. POSIX allows write and _exit inside a signal handler, but not printf or
        // exit.
        std::signal(SIGALRM, [](int) {
            static const char text[] = "FAIL: opening the data source did not return\n";
            // Descriptor 2 is the error stream, and the -1 leaves out the terminating zero. The
            // result is kept only to quiet the warning about ignoring it; nothing could be done
            // about a failure here.
            [[maybe_unused]] auto n = write(2, text, sizeof text - 1);
            // Ends the whole test program with a failing code, without destructors, so the data
            // rows after this one do not run.
            _exit(3);
        });
        alarm(seconds);
    }
    // Cancels the pending alarm. Without this a test that passed would still be killed some
    // seconds later, in the middle of another one.
    ~Watchdog() { alarm(0); }
};

// A file that cannot be opened gives a marker text instead of nothing, so it can't be mistaken for
// an empty file when the bytes before and after are compared.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Names in a folder whose owner is `uid`.
QStringList ownedBy(const QString &folder, uint uid)
{
    QStringList out;
    // Hidden and System widen the listing to dot files, pipes, sockets and broken links, so that
    // nothing a user left behind is missed.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        struct stat st;
        // lstat looks at a link itself and not at its target, so a link counts for the user who
        // made it. A name that vanished after the listing is passed over.
        if (::lstat(QFile::encodeName(folder + u'/' + name).constData(), &st) == 0 && st.st_uid == uid)
            out << name;
    }
    return out;
}

// One desk run by another user, in a process of its own, driven line by
// line: "open", "count", "add <text>", "quit"; each answers with one line.
int runDesk(const QString &connectionString, const QString &table)
{
    NamedDataset ds(connectionString);
    // A command longer than the buffer would be read as two commands and answered twice, which
    // would put every later answer out of step. The commands sent here are far shorter.
    char line[512];
    // fgets gives null at the end of input, so the desk also ends when the test that started it
    // goes away without saying quit.
    while (std::fgets(line, sizeof line, stdin)) {
        const QString cmd = QString::fromUtf8(line).trimmed();
        QString answer;
        try {
            if (cmd == QLatin1String("open")) {
                // May be asked more than once: the same dataset opens the table again, which the
                // tests use to recover after a refusal and to see another desk's new rows.
                ds.open(table);
                answer = QStringLiteral("ok writable=%1").arg(ds.table.canModify() ? 1 : 0);
            } else if (cmd == QLatin1String("count")) {
                int n = 0;
                // Starts from the first row each time, so a second count is a new walk. For a
                // table bigger than one read, that walk goes back to the file and can meet what
                // another program has done to it.
                for (ds.table.first(); !ds.table.eof(); ds.table.next())
                    ++n;
                answer = QStringLiteral("rows %1").arg(n);
            } else if (cmd.startsWith(QLatin1String("add "))) {
                ds.table.append();
                // Drops the four characters of "add ", so "add первый" stores "первый". Field 0,
                // the INTEGER PRIMARY KEY, is left unset, and SQLite numbers the row itself.
                ds.table.field(1)->setAsString(cmd.mid(4));
                ds.table.post();
                answer = QStringLiteral("ok");
            } else if (cmd == QLatin1String("quit")) {
                return 0;
            } else {
                answer = QStringLiteral("error unknown command");
            }
        } catch (const rtl::Exception &e) {
            // A refusal becomes an answer and the loop goes on, so a test can read the message and
            // then ask the same desk to open again.
            answer = QStringLiteral("error ") + e.message();
        }
        std::printf("%s\n", answer.toUtf8().constData());
        // Standard output into a pipe is buffered in blocks. Without the flush the answer would
        // stay in this process while the other side waited for it until its time ran out.
        std::fflush(stdout);
    }
    return 0;
}

// The two ids must differ from each other and from 0: root passes over permission bits, so a desk
// run as root would prove nothing about them.
constexpr uint kOwner = 4242;   // owns the database; no account needed
constexpr uint kReader = 65534; // nobody

// A desk of another user; every answer comes within seconds or the test fails.
class Desk {
public:
    // With `readOnlyMount`, that folder is mounted read-only for this desk alone.
    Desk(uint uid, const QString &connectionString, const QString &home, const QString &readOnlyMount = QString())
    {
        // The desk inherits the environment of root. Pointing both variables at the given folder
        // keeps it from looking for settings in root's own home.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
        p_.setProcessEnvironment(env);
        // Error output joins the answers, so the complaint of a setpriv or mount that failed
        // appears in the test's message. It also means that a stray warning from the desk would be
        // read as the answer to a command.
        p_.setProcessChannelMode(QProcess::MergedChannels);
        // The desk is this same program started with --desk, which main() sends to runDesk. The
        // list begins with setpriv itself, because it is used either as a program with arguments
        // or as a whole command line for the shell below. Clearing the groups matters:
        // supplementary groups kept from root could open files that the user's own ids would not.
        QStringList args{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
                         QStringLiteral("--regid=%1").arg(uid), QStringLiteral("--clear-groups"), QStringLiteral("--"),
                         QCoreApplication::applicationFilePath(), QStringLiteral("--desk"), connectionString,
                         QStringLiteral("журнал")};
        // unshare -m gives the desk its own mount table, so the rest of the system does not see
        // the mount and it goes away with the desk. In the script $0 is the folder and $@ the
        // setpriv command. The folder is first bound onto itself, because only a mount point can
        // be remounted read-only. Mounting comes before setpriv, while the process is still root,
        // and exec puts the desk in the shell's place.
        if (!readOnlyMount.isEmpty())
            args = QStringList{QStringLiteral("-m"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\""),
                               readOnlyMount}
                + args;
        // takeFirst also removes the program's name from args, so it has to be a statement of its
        // own before start() reads the list.
        const QString program = readOnlyMount.isEmpty() ? args.takeFirst() : QStringLiteral("unshare");
        p_.start(program, args);
    }
    // Asks the desk to quit so that its dataset is closed in the normal way, and kills it only
    // after five seconds. The last wait returns once the process has really ended, so checks made
    // after a desk's block see the folder as the desk left it.
    ~Desk()
    {
        if (p_.state() != QProcess::NotRunning) {
            p_.write("quit\n");
            if (!p_.waitForFinished(5000))
                p_.kill();
            p_.waitForFinished();
        }
    }
    // Sends one command and waits for its one line. Commands and answers go strictly in turn, and
    // the next command must not be sent before the answer to this one is read.
    QString ask(const QByteArray &command)
    {
        p_.write(command + '\n');
        p_.waitForBytesWritten(5000);
        QElapsedTimer clock;
        clock.start();
        // Leaves when a whole line is there, when twenty seconds have passed, or when the desk has
        // ended. Each wait lasts at most a second, so the other two conditions are looked at again
        // even if nothing arrives.
        while (!p_.canReadLine() && clock.elapsed() < 20000 && p_.state() != QProcess::NotRunning)
            p_.waitForReadyRead(1000);
        // Whatever did arrive, such as half a line or a start-up error, goes into the text, and
        // the failed comparison then shows it.
        if (!p_.canReadLine())
            return QStringLiteral("no answer: ") + QString::fromUtf8(p_.readAll());
        return QString::fromUtf8(p_.readLine()).trimmed();
    }

private:
    QProcess p_;
};

} // namespace

// The tests use two ways to the file: the provider, through NamedDataset or a Desk, and plain SQL
// beside it, through the fixture. What the provider claims is thus checked by something other than
// itself.
class TestSqliteFile : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

    // Rows are numbered from 1 and named after their number: three rows give r1, r2 and r3, and
    // several tests rely on the first being r1. The recursion starts with one row before it looks
    // at the limit, so even 0 would make one.
    static void makeTable(const DbFixture &f, int rows)
    {
        f.sql(QStringLiteral("CREATE TABLE t (\"N\" INTEGER PRIMARY KEY, \"x\" VARCHAR(20));"
                             "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<%1) "
                             "INSERT INTO t SELECT i, 'r' || i FROM c").arg(rows));
    }

private slots:
    void init()
    {
        // A new fixture for every data row. The new one is built before the assignment destroys
        // the old one, so for a moment both exist.
        fx = std::make_unique<DbFixture>();
        rtl::setFormatSettings(russianSettings());
    }

    // A table without rowid has nothing to page by: it is read whole and
    // read-only, whatever its columns are called; a table with a rowid is
    // paged and changed by it, even when columns take the rowid's names.
    void tablesWithAndWithoutRowid_data()
    {
        QTest::addColumn<QString>("create");
        QTest::addColumn<bool>("updatable");
        QTest::newRow("without rowid") << "CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID" << false;
        // In such a table these three are ordinary columns, so a query for rowid succeeds and
        // yields plain data. Whether a table has a rowid can't be told by trying the name.
        QTest::newRow("without rowid, columns named as the rowid")
            << "CREATE TABLE t (\"rowid\" INTEGER, \"oid\" TEXT, \"_rowid_\" TEXT, k TEXT PRIMARY KEY, v INTEGER) "
               "WITHOUT ROWID" << false;
        QTest::newRow("strict, without rowid") << "CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER) STRICT, WITHOUT ROWID"
                                               << false;
        QTest::newRow("text primary key") << "CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)" << true;
        // Two of the three names of the rowid are hidden by columns here, and only _rowid_ still
        // reaches the real one.
        QTest::newRow("columns named rowid and oid")
            << "CREATE TABLE t (\"rowid\" TEXT, \"oid\" TEXT, k TEXT UNIQUE, v INTEGER)" << true;
        // An INTEGER PRIMARY KEY column is the rowid itself under another name.
        QTest::newRow("integer primary key") << "CREATE TABLE t (n INTEGER PRIMARY KEY, k TEXT, v INTEGER)" << true;
    }
    void tablesWithAndWithoutRowid()
    {
        QFETCH(QString, create);
        QFETCH(bool, updatable);
        // The INSERT names its columns because the tables differ in the others, which stay null
        // or, for an INTEGER PRIMARY KEY, are numbered by SQLite.
        fx->sql(create + QStringLiteral(";INSERT INTO t (k, v) VALUES ('b', 2), ('a', 1), ('c', 3);"
                                        "CREATE VIEW q AS SELECT k FROM t"));
        fx->writeStandardDataLink();
        NamedDataset ds;
        ds.open(QStringLiteral("t"));
        QCOMPARE(ds.table.canModify(), updatable);
        // The position of k differs from table to table, so it is looked up by name.
        const int k = ds.table.findField(QStringLiteral("k"))->index();
        QStringList seen;
        for (ds.table.first(); !ds.table.eof(); ds.table.next())
            seen << ds.text(k);
        // Only the set of rows is checked: by rowid they would come as b, a, c, as they were
        // inserted, and by key as a, b, c.
        seen.sort();
        QCOMPARE(seen, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        if (updatable) {
            ds.table.first();
            db::TField *v = ds.table.findField(QStringLiteral("v"));
            const int was = v->asString().toInt();
            ds.table.edit();
            v->setAsString(QStringLiteral("7"));
            ds.table.post();
            // The values start as 2, 1 and 3, which sum to 6. If the first row is b, its 2 becomes
            // 7 and the sum is 6 - 2 + 7 = 11. Taking the old value from the row makes the check
            // hold whichever row comes first, and a change that hit more rows or none would give
            // another sum.
            QCOMPARE(fx->scalar(QStringLiteral("SELECT sum(v) FROM t")), QString::number(6 - was + 7));
        }
    }

    // Only an existing database is opened: nothing else is read further
    // than its header, and nothing is made of it.
    void sourcesThatAreNotDatabases_data()
    {
        // An empty second column means the message gives no reason after "is not a database":
        // those files are of the right sort and fail only by their content. The devices and the
        // pipe are told by their kind, since reading them might never end.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("says");
        QTest::newRow("empty file") << "empty" << ": it is empty";
        QTest::newRow("/dev/null") << "/dev/null" << ": it is a device";
        QTest::newRow("/dev/zero") << "/dev/zero" << ": it is a device";
        QTest::newRow("/dev/urandom") << "/dev/urandom" << ": it is a device";
        QTest::newRow("a pipe") << "fifo" << ": it is a pipe";
        QTest::newRow("a text file") << "text" << "";
        QTest::newRow("random bytes") << "random" << "";
        QTest::newRow("a header cut short") << "short" << "";
    }
    void sourcesThatAreNotDatabases()
    {
        QFETCH(QString, source);
        QFETCH(QString, says);
        QString path = source;
        // A source that begins with a slash is used as it stands. The others are words for what to
        // make at data.db in the fixture's folder.
        if (!source.startsWith(u'/')) {
            path = fx->dir.filePath(QStringLiteral("data.db"));
            if (source == QLatin1String("fifo")) {
                // With no writer at the other end, a plain open of a pipe for reading waits
                // forever, which is the case the watchdog below is there for.
                QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            } else {
                // Stays empty for the "empty" source. The one cut short gets 13 of the 16 bytes
                // that every SQLite file begins with.
                QByteArray bytes;
                if (source == QLatin1String("text"))
                    bytes = "Provider=SQLite;Data Source=/tmp/x.db\n";
                else if (source == QLatin1String("random"))
                    for (int i = 0; i < 3000; ++i)
                        bytes.append(char(QRandomGenerator::global()->bounded(256)));
                else if (source == QLatin1String("short"))
                    bytes = QByteArray("SQLite format", 13);
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(bytes);
            }
        }
        // Devices and the pipe leave this null and are not compared afterwards, because reading
        // them here could block or go on without end.
        const QByteArray before = source.startsWith(u'/') || source == QLatin1String("fifo") ? QByteArray()
                                                                                               : fileBytes(path);
        // Tried with the default access and with reading only, since either could take a path of
        // its own to the file. The data link is written again and a new dataset made for each.
        for (const QString &mode : {QString(), QStringLiteral(";Mode=Read")}) {
            fx->writeDataLink(("Provider=SQLite;Data Source=" + path + mode).toUtf8());
            NamedDataset ds;
            std::pair<QString, QString> f;
            {
                // Lives only in this block, so the alarm is off again before the results are
                // compared.
                const Watchdog watchdog(20);
                f = failure([&] { ds.open(QStringLiteral("водители")); });
            }
            QCOMPARE(f.first, QStringLiteral("EOleException"));
            QCOMPARE(f.second, QStringLiteral("The file '%1' is not a database%2").arg(path, says));
            QVERIFY(!ds.conn.connected());
        }
        if (!before.isNull())
            QCOMPARE(fileBytes(path), before); // neither made into a database nor rewritten
        // No side file may be left next to the source, not even beside a device. The suffix itself
        // is the message if one is found.
        for (const char *side : {"-wal", "-shm", "-journal"})
            QVERIFY2(!QFileInfo::exists(path + QLatin1String(side)), side);
    }

    // A damaged table fails with the engine's text, when it is opened or
    // when the damaged part is read; it never shows as empty or short.
    void damagedTablesRaiseTheEnginesMessage_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("root page zeroed") << "zero root";
        QTest::newRow("root page random") << "random root";
        QTest::newRow("a page in the middle zeroed") << "zero middle";
        QTest::newRow("file cut in half") << "truncate";
    }
    void damagedTablesRaiseTheEnginesMessage()
    {
        QFETCH(QString, damage);
        // 3000 texts of 50 characters are 150000 bytes, which fill at least 37 pages of 4096
        // bytes: enough for a middle page that is far from both the root and the end.
        constexpr int kRows = 3000;
        fx->sql(QStringLiteral("CREATE TABLE \"ремонты\" (\"N\" INTEGER PRIMARY KEY, \"x\" VARCHAR(60));"
                               "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<%1) "
                               "INSERT INTO \"ремонты\" SELECT i, printf('%050d', i) FROM c").arg(kRows));
        // Page size, page count and root page are asked for while the file is still whole; after
        // the damage these queries might fail themselves.
        const int pageSize = fx->scalar(QStringLiteral("PRAGMA page_size")).toInt();
        const int pages = fx->scalar(QStringLiteral("PRAGMA page_count")).toInt();
        const int root = fx->scalar(QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = 'ремонты'")).toInt();
        // Page 1 holds the file's header and the schema. Damage there would make the file no
        // database at all, which is a different message, so the table's root must lie elsewhere.
        QVERIFY(pages > 20 && root > 1);
        QFile f(fx->dbPath);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (damage == QLatin1String("truncate")) {
            QVERIFY(f.resize(f.size() / 2));
        } else {
            const int page = damage == QLatin1String("zero middle") ? pages / 2 : root;
            QByteArray bytes(pageSize, '\0');
            if (damage == QLatin1String("random root")) {
                // The fixed seed writes the same bytes on every run, so a failure can be repeated.
                QRandomGenerator rng(7);
                for (char &c : bytes)
                    c = char(rng.bounded(256));
            }
            // SQLite counts pages from 1: page 2 begins at byte 4096 when pages are 4096 bytes
            // long.
            QVERIFY(f.seek(qint64(page - 1) * pageSize));
            QCOMPARE(f.write(bytes), qint64(pageSize));
        }
        f.close();
        fx->writeStandardDataLink();
        NamedDataset ds;
        int seen = 0;
        // Opening and reading share one lambda because the place of the damage decides which of
        // them fails. If the open succeeds, the table must not look empty. last() is reached only
        // when the walk ended without an error, and it comes at the table from the other end.
        const auto fault = failure([&] {
            ds.open(QStringLiteral("ремонты"));
            QVERIFY(!ds.table.isEmpty());
            for (ds.table.first(); !ds.table.eof(); ds.table.next())
                ++seen;
            ds.table.last();
        });
        QCOMPARE(fault.first, QStringLiteral("EOleException"));
        QCOMPARE(fault.second,
                 QStringLiteral("The database file '%1' is damaged: database disk image is malformed").arg(fx->dbPath));
        // The error must arrive before all the rows have been passed, so a full walk that failed
        // only afterwards would not count.
        QVERIFY(seen < kRows);
    }

    // The file is in write-ahead-log mode while it is used: a program in the
    // middle of writing shuts no reader out.
    void walModeIsOn()
    {
        makeTable(*fx, 3);
        // The fixture makes the file with a rollback journal. The write-ahead log found below is
        // therefore the work of opening it through the provider.
        QCOMPARE(fx->scalar(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
        fx->writeStandardDataLink();
        NamedDataset ds;
        ds.open(QStringLiteral("t"));
        QCOMPARE(fx->scalar(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
        sqlite3 *writer = nullptr;
        QCOMPARE(sqlite3_open(fx->dbPath.toUtf8().constData(), &writer), SQLITE_OK);
        // The comparisons return from the test when they fail, so the rollback and the close are
        // tied to the scope. Otherwise the lock on the file would outlive the test.
        const auto closeWriter = qScopeGuard([writer] {
            sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(writer);
        });
        // With a rollback journal this lock would keep every reader out. With a write-ahead log it
        // holds off other writers only.
        QCOMPARE(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (100, 'pending')", nullptr, nullptr,
                              nullptr),
                 SQLITE_OK);
        NamedDataset reader;
        // Short limits make a reader that is shut out fail within about a second instead of
        // holding up the run.
        reader.conn.setConnectionTimeout(1);
        reader.conn.setCommandTimeout(1);
        // An empty class name means nothing was thrown. If something was, its message becomes the
        // failure's text.
        const auto blocked = failure([&] { reader.open(QStringLiteral("t")); });
        QVERIFY2(blocked.first.isEmpty(), qPrintable(blocked.second));
        int rows = 0;
        for (; !reader.table.eof(); reader.table.next())
            ++rows;
        // Row 100 is not committed, so the reader must see the three old rows and nothing of the
        // fourth.
        QCOMPARE(rows, 3);
        ds.open(QStringLiteral("t"));
        QCOMPARE(ds.text(1), QStringLiteral("r1"));
    }

    // A change to a file that is no longer at its path would be lost
    // without a word; it is refused, and the pending row stays.
    void fileMovedWhileOpen_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<QString>("change");
        for (const char *move : {"deleted", "renamed", "replaced"})
            for (const char *change : {"insert", "update", "delete"})
                QTest::addRow("%s, %s", move, change) << move << change;
    }
    void fileMovedWhileOpen()
    {
        QFETCH(QString, move);
        QFETCH(QString, change);
        makeTable(*fx, 3);
        fx->writeStandardDataLink();
        const QString moved = fx->dbPath + QStringLiteral(".moved");
        DbFixture other; // the file put in its place
        other.sql(QStringLiteral("CREATE TABLE t (\"N\" INTEGER PRIMARY KEY, \"x\" VARCHAR(20));"
                                 "INSERT INTO t VALUES (1, 'другой')"));
        qputenv("XDG_CONFIG_HOME", fx->dir.path().toUtf8()); // the second fixture moved it

        NamedDataset ds;
        ds.open(QStringLiteral("t"));
        auto &t = ds.table;
        t.append(); // a row saved before the file moves is in the old file
        t.field(1)->setAsString(QStringLiteral("раньше"));
        t.post();
        // The update and the delete act on the row made as N = 1 and x = r1, which the later
        // checks look for.
        t.first();
        // Insert and update are left pending while the file moves, and are posted after it. A
        // delete has no pending state, so it is carried out whole after the move.
        if (change == QLatin1String("insert")) {
            t.append();
            t.field(1)->setAsString(QStringLiteral("новый"));
        } else if (change == QLatin1String("update")) {
            t.edit();
            t.field(1)->setAsString(QStringLiteral("изменённый"));
        }
        // The open connection keeps hold of the old file in all three cases, so a write could
        // appear to succeed and be lost. The replacement uses the system's rename, which puts one
        // file over another in a single step; QFile::rename refuses when the target exists.
        if (move == QLatin1String("deleted"))
            QVERIFY(QFile::remove(fx->dbPath));
        else if (move == QLatin1String("renamed"))
            QVERIFY(QFile::rename(fx->dbPath, moved));
        else
            QVERIFY(::rename(QFile::encodeName(other.dbPath).constData(), QFile::encodeName(fx->dbPath).constData()) == 0);

        const auto f = failure([&] {
            if (change == QLatin1String("delete"))
                t.deleteRecord();
            else
                t.post();
        });
        QCOMPARE(f.first, QStringLiteral("EDatabaseError"));
        QCOMPARE(f.second, QStringLiteral("The database file '%1' was deleted, renamed or replaced while it was open, "
                                          "so nothing was saved; open the table again to work on the file that is "
                                          "at that place now").arg(fx->dbPath));
        // The refused post leaves the dataset in the state it was in, with the typed text still in
        // the row.
        if (change == QLatin1String("insert")) {
            QCOMPARE(t.state(), DataSetState::Insert);
            QCOMPARE(ds.text(1), QStringLiteral("новый"));
        } else if (change == QLatin1String("update")) {
            QCOMPARE(t.state(), DataSetState::Edit);
            QCOMPARE(ds.text(1), QStringLiteral("изменённый"));
        } else {
            QCOMPARE(ds.text(1), QStringLiteral("r1"));
        }
        // Nothing reached either file.
        const QString changed = QStringLiteral("SELECT count(*) FROM t WHERE x IN ('новый', 'изменённый') OR "
                                               "NOT EXISTS (SELECT 1 FROM t WHERE \"N\" = 1)");
        if (move == QLatin1String("renamed")) {
            QVERIFY(QFile::rename(moved, fx->dbPath)); // back, as it was
            QCOMPARE(fx->scalar(changed), QStringLiteral("0"));
            // Four rows: the three made at the start and the one saved before the file was moved.
            QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("4"));
        } else if (move == QLatin1String("replaced")) {
            ds.open(QStringLiteral("t")); // lets go of the old file's log first
            // Exactly one row, the replacement's own: neither the row saved earlier nor the
            // refused change went into the new file.
            QCOMPARE(fx->scalar(QStringLiteral("SELECT group_concat(x) FROM t")), QStringLiteral("другой"));
        } else {
            // Opening again says the file is gone, until one is there again.
            const auto gone = failure([&] { ds.open(QStringLiteral("t")); });
            // The path is empty now, and opening it must say so instead of making a new database
            // there.
            QCOMPARE(gone.second, QStringLiteral("The database file '%1' does not exist").arg(fx->dbPath));
            makeTable(*fx, 2);
        }
        // Opening again works on the file that is there now, and saves into it.
        ds.open(QStringLiteral("t"));
        QCOMPARE(ds.text(1), move == QLatin1String("replaced") ? QStringLiteral("другой") : QStringLiteral("r1"));
        t.append();
        t.field(1)->setAsString(QStringLiteral("после"));
        t.post();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM t WHERE x = 'после'")), QStringLiteral("1"));
    }

    // A user who may only read the file reads it, whatever the folder
    // lets them do, and leaves nothing that would stop its owner writing.
    void usersWhoMayOnlyReadShareTheFile_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<QString>("readerMode");
        QTest::addColumn<bool>("ownerWrites");
        // In a folder with mode 01777 anyone may create files, but only a file's owner, the
        // folder's owner or root may remove them. A side file left by the reader is the danger
        // looked for here.
        QTest::newRow("shared folder, reader first") << 01777 << 0644 << "" << true;
        QTest::newRow("shared folder, reader asks to read") << 01777 << 0644 << ";Mode=Read" << true;
        QTest::newRow("open folder, reader first") << 0777 << 0644 << "" << true;
        QTest::newRow("folder only the owner writes") << 0755 << 0644 << "" << true;
        QTest::newRow("same, reader asks to read") << 0755 << 0644 << ";Mode=1" << true;
        // Nobody but root may write the file or create anything beside it, so the owner too gets
        // only reading.
        QTest::newRow("0444 file in a 0555 folder") << 0555 << 0444 << "" << false;
    }
    void usersWhoMayOnlyReadShareTheFile()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(QString, readerMode);
        QFETCH(bool, ownerWrites);
        if (::geteuid() != 0)
            QSKIP("acting as two other users needs root");
        const QString folder = fx->dir.filePath(QStringLiteral("shared"));
        const QString file = folder + QStringLiteral("/журнал.db");
        QVERIFY(QDir().mkpath(folder));
        // Both users must be able to pass through the fixture's folder to reach the shared one
        // inside it.
        QVERIFY(::chmod(QFile::encodeName(fx->dir.path()).constData(), 0755) == 0);
        // An empty answer means the SQL ran without an error. The journal mode is stored in the
        // file, so those who open it later find it in write-ahead-log mode.
        QCOMPARE(sqlitefile::sql(file, QStringLiteral("PRAGMA journal_mode = WAL;"
                                                      "CREATE TABLE \"журнал\" (\"N\" INTEGER PRIMARY KEY, \"x\" VARCHAR(20));"
                                                      "INSERT INTO \"журнал\" (x) VALUES ('a'), ('b'), ('c')")),
                 QString());
        // The set-up must leave no -wal or -shm file, so that the first reader really starts from
        // the database file alone.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("журнал.db")});
        QCOMPARE(::chown(QFile::encodeName(file).constData(), kOwner, kOwner), 0);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(fileMode)), 0);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), kOwner, kOwner), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        const QString link = QStringLiteral("Provider=SQLite;Data Source=") + file;
        const QString home = fx->dir.path();

        {
            // The block ends the desk before the folder is looked at, so what is checked is what
            // remains after the reader has gone.
            Desk reader(kReader, link + readerMode, home);
            QCOMPARE(reader.ask("open"), QStringLiteral("ok writable=0"));
            QCOMPARE(reader.ask("count"), QStringLiteral("rows 3"));
        }
        // A -wal or -shm file owned by the reader might be closed to the owner and keep him from
        // writing.
        QCOMPARE(ownedBy(folder, kReader), QStringList());
        {
            Desk owner(kOwner, link, home);
            QCOMPARE(owner.ask("open"), QStringLiteral("ok writable=%1").arg(ownerWrites ? 1 : 0));
            QCOMPARE(owner.ask("count"), QStringLiteral("rows 3"));
            if (ownerWrites)
                QCOMPARE(owner.ask("add первый"), QStringLiteral("ok"));
        }
        // Three rows from the set-up, and "первый" as the fourth where the owner may write.
        const QString rows = QStringLiteral("rows %1").arg(ownerWrites ? 4 : 3);
        {
            Desk reader(kReader, link + readerMode, home);
            QCOMPARE(reader.ask("open"), QStringLiteral("ok writable=0"));
            QCOMPARE(reader.ask("count"), rows);
            // The owner writes while the reader has the file open.
            Desk owner(kOwner, link, home);
            QCOMPARE(owner.ask("open"), QStringLiteral("ok writable=%1").arg(ownerWrites ? 1 : 0));
            if (ownerWrites)
                QCOMPARE(owner.ask("add второй"), QStringLiteral("ok"));
            // Still the same number although "второй" is saved by now: a table this small is read
            // whole when it is opened, and counting walks those rows again. The new row is looked
            // for in a later open.
            QCOMPARE(reader.ask("count"), rows);
        }
        QCOMPARE(ownedBy(folder, kReader), QStringList());
        if (!ownerWrites)
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("журнал.db")});
        Desk owner(kOwner, link, home);
        QCOMPARE(owner.ask("open"), QStringLiteral("ok writable=%1").arg(ownerWrites ? 1 : 0));
        // Both additions are there, 3 + 2 = 5, so the readers stopped neither of them.
        QCOMPARE(owner.ask("count"), QStringLiteral("rows %1").arg(ownerWrites ? 5 : 3));
    }

    // On a read-only mount even root only reads, and nothing can be made
    // beside the file: it is read as it is, and through the -wal and -shm
    // files a writer left there before the mount.
    void aReadOnlyMount()
    {
        if (::geteuid() != 0)
            QSKIP("a mount of its own needs root");
        // Being root is not enough everywhere: a container may forbid new mount tables. Trying it
        // with a command that does nothing tells a missing right from a real failure.
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}) != 0)
            QSKIP("no mount namespace of its own here");
        const QString folder = fx->dir.filePath(QStringLiteral("mounted"));
        const QString file = folder + QStringLiteral("/журнал.db");
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(sqlitefile::sql(file, QStringLiteral("PRAGMA journal_mode = WAL;"
                                                      "CREATE TABLE \"журнал\" (\"N\" INTEGER PRIMARY KEY, \"x\" VARCHAR(20));"
                                                      "INSERT INTO \"журнал\" (x) VALUES ('a'), ('b'), ('c')")),
                 QString());
        const QString link = QStringLiteral("Provider=SQLite;Data Source=") + file;
        {
            // Permission bits do not hold root back, so the answer writable=0 can come only from
            // the mount.
            Desk root(0, link, fx->dir.path(), folder);
            QCOMPARE(root.ask("open"), QStringLiteral("ok writable=0"));
            QCOMPARE(root.ask("count"), QStringLiteral("rows 3"));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("журнал.db")});
        {
            // Started without the mount, so this desk writes to the folder in the ordinary way.
            Desk writer(0, link, fx->dir.path());
            QCOMPARE(writer.ask("open"), QStringLiteral("ok writable=1"));
            QCOMPARE(writer.ask("add новый"), QStringLiteral("ok"));
        }
        // The writer has quit by now and both files must still be there. The next desk can create
        // nothing on its mount, so without them it would not be reading through a log at all.
        QVERIFY(QFileInfo::exists(file + QStringLiteral("-wal")) && QFileInfo::exists(file + QStringLiteral("-shm")));
        Desk root(0, link, fx->dir.path(), folder);
        QCOMPARE(root.ask("open"), QStringLiteral("ok writable=0"));
        // Three rows and the writer's one. The new row may so far be only in the -wal file, and a
        // reader that passed that file over could miss it.
        QCOMPARE(root.ask("count"), QStringLiteral("rows 4"));
    }

    // A reader who could not use the -wal and -shm files read the file
    // without them; once a writer is at work it is told to open again, and
    // then reads through the writer's files.
    void aWriterStartingWhileAReaderReads()
    {
        if (::geteuid() != 0)
            QSKIP("acting as two other users needs root");
        const QString folder = fx->dir.filePath(QStringLiteral("own"));
        const QString file = folder + QStringLiteral("/журнал.db");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(fx->dir.path()).constData(), 0755) == 0);
        // More rows than one read gives, so that counting reads again.
        QCOMPARE(sqlitefile::sql(file, QStringLiteral("PRAGMA journal_mode = WAL;"
                                                      "CREATE TABLE \"журнал\" (\"N\" INTEGER PRIMARY KEY, \"x\" VARCHAR(20));"
                                                      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<150) "
                                                      "INSERT INTO \"журнал\" (x) SELECT 'r' || i FROM c")),
                 QString());
        QCOMPARE(::chown(QFile::encodeName(file).constData(), kOwner, kOwner), 0);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), kOwner, kOwner), 0);
        // Only the owner can create files in the folder, so the reader, who opens first, cannot
        // make the -wal and -shm files for itself.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        const QString link = QStringLiteral("Provider=SQLite;Data Source=") + file;
        Desk reader(kReader, link, fx->dir.path());
        QCOMPARE(reader.ask("open"), QStringLiteral("ok writable=0"));
        Desk owner(kOwner, link, fx->dir.path());
        QCOMPARE(owner.ask("open"), QStringLiteral("ok writable=1"));
        QCOMPARE(owner.ask("add новый"), QStringLiteral("ok"));
        // The first 150 rows do not come in one read, so the walk has to return to the file and
        // finds a writer there. The desk survives the error, and the same process opens the table
        // again below.
        QCOMPARE(reader.ask("count"),
                 QStringLiteral("error Another program began to change the database '%1' after it was opened for "
                                "reading; open the table again to read it").arg(file));
        QCOMPARE(reader.ask("open"), QStringLiteral("ok writable=0"));
        // 150 rows and the one the owner added, read this time with the writer's files present.
        QCOMPARE(reader.ask("count"), QStringLiteral("rows 151"));
        QCOMPARE(owner.ask("add ещё"), QStringLiteral("ok"));
        // No error asks for this open; it only brings in the owner's second row, which makes 152.
        QCOMPARE(reader.ask("open"), QStringLiteral("ok writable=0"));
        QCOMPARE(reader.ask("count"), QStringLiteral("rows 152"));
        QCOMPARE(ownedBy(folder, kReader), QStringList());
    }
};

// Written out instead of using a Qt Test macro because the program has two roles: the test run,
// and the desk that the tests start from this same file.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to come before qExec, which would take --desk for an option of its own and refuse it.
    // The two arguments after it are the connection string and the table.
    if (argc == 4 && qstrcmp(argv[1], "--desk") == 0) {
        // init() does not run in a desk, so the formats are set here as the tests have them.
        rtl::setFormatSettings(russianSettings());
        return runDesk(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
    }
    TestSqliteFile tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_sqlitefile.moc"
