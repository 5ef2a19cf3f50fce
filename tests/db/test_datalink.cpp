// Every way the data-link file can be wrong gets its own clear text, and
// opening never creates a database file.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

namespace {
// A read that blocks or never ends fails the test within seconds.
struct Watchdog {
    // Arms a process-wide alarm for as long as the object lives, so the guarded call has to sit in
    // the same scope. A blocking system call cannot be ended by a check made after it, hence a
    // signal.
    explicit Watchdog(unsigned seconds)
    {
        // A signal handler may call very little. write and _exit are allowed there, while stdio,
        // Qt and exit() are not, so the text is a static array and its length leaves out the
        // closing NUL. Exit code 3 ends the whole test program, not just the current row.
        std::signal(SIGALRM, [](int) {
            static const char text[] = "FAIL: reading the data link did not return\n";
            [[maybe_unused]] auto n = write(2, text, sizeof text - 1);
            _exit(3);
        });
        alarm(seconds);
    }
    // alarm(0) cancels the pending signal, so a test that returned in time is not killed later.
    // The handler itself stays installed.
    ~Watchdog() { alarm(0); }
};
} // namespace

class TestDataLink : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

    // Tries a full open through the data link and hands back what went wrong: the exception's
    // class name first, its text second. An empty first part means the open worked. The dataset is
    // local, so each call starts with a fresh connection.
    std::pair<QString, QString> openFailure()
    {
        NamedDataset ds;
        return failure([&] { ds.open(QStringLiteral("t")); });
    }

private slots:
    // Qt Test calls this before each data row too, not once per function, so a row may ruin the
    // link or the database without touching the next row.
    void init()
    {
        fx = std::make_unique<DbFixture>();
        fx->sql(QStringLiteral("CREATE TABLE t (n INTEGER PRIMARY KEY, x VARCHAR(5)); INSERT INTO t VALUES (1, 'a');"));
    }

    void pathFollowsXdgConfigHome()
    {
        QCOMPARE(db::defaultDataLinkPath(), fx->dir.path() + QStringLiteral("/avtoreestr/index.udl"));
    }

    void readableForms_data()
    {
        // In the bytes, '@' stands for the database path, known only when the row runs. The last
        // two rows hold no file content: "utf16le" and "utf16be" are markers that readableForms()
        // swaps for encoded text.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("utf-8") << QByteArray("[oledb]\n; comment\nProvider=SQLite;Data Source=@\n");
        QTest::newRow("utf-8 bom, crlf") << QByteArray("\xEF\xBB\xBF[oledb]\r\n; c\r\nProvider=SQLite;Data Source=@\r\n");
        QTest::newRow("no header, keys in any case") << QByteArray("provider = sqlite ; DATA SOURCE=@");
        QTest::newRow("quoted value") << QByteArray("Provider=SQLite;Data Source=\"@\";");
        QTest::newRow("utf-16le bom") << QByteArray("utf16le");
        QTest::newRow("utf-16be bom") << QByteArray("utf16be");
    }
    void readableForms()
    {
        QFETCH(QByteArray, bytes);
        const QString text = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                                            "Provider=SQLite.1;Data Source=%1\r\n").arg(fx->dbPath);
        if (bytes == "utf16le") {
            // utf16() gives the units in the machine's own byte order, so this yields
            // little-endian text on a little-endian machine. size() counts units of two bytes
            // each, hence the doubling.
            bytes = QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
            // Turns "SQLite.1" into "SQLite" in the encoded bytes: 8 characters are 16 bytes, 6
            // are 12. The lengths are passed because the literals contain NULs, which would
            // otherwise end them. In ".\0001" the escape takes three octal digits, so it reads as
            // '.', NUL, '1'.
            bytes.replace("S\0Q\0L\0i\0t\0e\0.\0001\0", 12 + 4, "S\0Q\0L\0i\0t\0e\0", 12);
        } else if (bytes == "utf16be") {
            QByteArray be;
            const QString plain = QString(text).replace(QStringLiteral("SQLite.1"), QStringLiteral("SQLite"));
            // Writes the high byte of each unit first whatever the machine's order: 'S', U+0053,
            // becomes 00 53.
            for (QChar c : plain)
                be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
            bytes = QByteArray("\xFE\xFF") + be;
        } else {
            bytes.replace('@', fx->dbPath.toUtf8());
        }
        fx->writeDataLink(bytes);
        const auto f = openFailure();
        QVERIFY2(f.first.isEmpty(), qPrintable(f.second));
    }

    // The setup column is either a keyword that faults() acts on (none, folder, fifo, huge,
    // locked, a /dev/ path) or the file's content itself. '@' becomes the database path in both
    // columns. The expected text is a fragment of the message, not the whole of it.
    void faults_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("contains");
        QTest::newRow("missing file") << "none" << "does not exist";
        QTest::newRow("a folder") << "folder" << "is a folder";
        QTest::newRow("empty file") << "" << "holds no Key=Value line";
        QTest::newRow("comments only") << "[oledb]\n; nothing\n" << "holds no Key=Value line";
        // The NUL cuts this literal short when it is turned into a QString, so faults() recognises
        // the row by its tag and puts in all four bytes. Renaming the row means changing the name
        // there too.
        QTest::newRow("binary") << "\x01\x02\x00\xff" << "neither UTF-8 nor UTF-16";
        QTest::newRow("not key=value") << "hello world" << "line 1 is not of the form";
        QTest::newRow("two lines") << "Provider=SQLite\nData Source=x"
                                   << "line 2 is a second Key=Value line; a data link file holds all its "
                                      "settings on one line, separated by ';'";
        QTest::newRow("two lines after the header") << "[oledb]\nProvider=SQLite\nData Source=@"
                                                    << "line 3 is a second Key=Value line";
        QTest::newRow("unclosed quote") << "[oledb]\nProvider=SQLite;Data Source=\"@"
                                        << "line 2 has a quote that is not closed";
        QTest::newRow("part without =") << "Provider=SQLite;Data Source=@;Mode" << "line 1 is not of the form Key=Value;Key=Value: 'Mode' has no '='";
        QTest::newRow("a pipe") << "fifo" << "is not a regular file";
        QTest::newRow("a device of zeros") << "/dev/zero" << "is not a regular file";
        QTest::newRow("a device of random bytes") << "/dev/urandom" << "is not a regular file";
        QTest::newRow("a device of nothing") << "/dev/null" << "is not a regular file";
        QTest::newRow("far too large") << "huge" << "is 1048576 bytes long; a data link file is at most 65536";
        QTest::newRow("unknown mode") << "Provider=SQLite;Data Source=@;Mode=Readonly"
                                      << "has Mode=Readonly, which is not a connection mode";
        QTest::newRow("unknown mode bits") << "Provider=SQLite;Data Source=@;Mode=32" << "has Mode=32, which is not";
        QTest::newRow("no provider") << "Data Source=@" << "names no provider";
        QTest::newRow("desktop engine provider") << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\base.mdb"
                                                 << "'Microsoft.Jet.OLEDB.4.0' is not available in this build";
        QTest::newRow("no data source") << "Provider=SQLite" << "names no database file";
        QTest::newRow("missing database") << "Provider=SQLite;Data Source=@.missing"
                                          << "The database file '@.missing' does not exist";
        QTest::newRow("not a database") << "Provider=SQLite;Data Source=@.txt" << "is not a database";
        QTest::newRow("locked database") << "locked" << "is locked by another program";
    }
    void faults()
    {
        QFETCH(QString, setup);
        QFETCH(QString, contains);
        contains.replace(u'@', fx->dbPath);
        // Made for each row though one row opens it: 4096 bytes of 'x' give a file that exists and
        // is not empty, yet has no SQLite header.
        QFile txt(fx->dbPath + QStringLiteral(".txt"));
        QVERIFY(txt.open(QIODevice::WriteOnly));
        txt.write(QByteArray(4096, 'x'));
        txt.close();
        sqlite3 *locker = nullptr;
        // The folder, pipe and device branches create the entry directly, which fails unless its
        // parent folder exists.
        QDir().mkpath(QFileInfo(fx->dataLinkPath()).absolutePath());
        if (setup == QLatin1String("folder")) {
            QDir().mkpath(fx->dataLinkPath());
        } else if (setup == QLatin1String("fifo")) {
            // Opening a pipe for reading waits until someone opens it for writing, and nobody does
            // here. A reader that opened it before checking its type would hang until the watchdog
            // fires.
            QVERIFY(mkfifo(QFile::encodeName(fx->dataLinkPath()).constData(), 0600) == 0);
        } else if (setup.startsWith(QLatin1String("/dev/"))) {
            // The setup text doubles as the target of a symbolic link, so the type check has to
            // look at what the link leads to. Reading /dev/zero would never reach an end.
            QVERIFY(QFile::link(setup, fx->dataLinkPath()));
        } else if (setup == QLatin1String("huge")) {
            QByteArray b = "[oledb]\nProvider=SQLite;Data Source=" + fx->dbPath.toUtf8() + '\n';
            // Pads with ';' to exactly 1 << 20 = 1048576 bytes, the number the expected message
            // quotes. The settings at the front are valid, so size alone is the reason to refuse.
            b += QByteArray(1 << 20, ';').left((1 << 20) - b.size());
            fx->writeDataLink(b);
        } else if (setup == QLatin1String("locked")) {
            fx->writeStandardDataLink();
            sqlite3_open(fx->dbPath.toUtf8().constData(), &locker);
            // The second connection keeps the lock until it is closed below. The journal mode
            // matters: under WAL an exclusive transaction would still let others read, and the
            // open might succeed.
            sqlite3_exec(locker, "PRAGMA journal_mode=DELETE; PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;",
                         nullptr, nullptr, nullptr);
        } else if (setup != QLatin1String("none")) {
            QByteArray b = setup.toLatin1();
            if (QTest::currentDataTag() == QByteArray("binary"))
                b = QByteArray("\x01\x02\x00\xff", 4);
            b.replace('@', fx->dbPath.toUtf8());
            fx->writeDataLink(b);
        }
        // The same probe is opened again after the repair, so a failed open must leave the
        // connection and table usable.
        NamedDataset probe;
        probe.conn.setConnectionTimeout(1);
        std::pair<QString, QString> f;
        {
            // The inner block ends the watchdog right after the guarded open; f is declared
            // outside it to outlive the block.
            const Watchdog watchdog(20);
            f = failure([&] { probe.open(QStringLiteral("t")); });
        }
        // Released before the checks, because a failing QCOMPARE returns at once and would leave
        // the lock held. The second open below also needs the database free.
        if (locker)
            sqlite3_close(locker);
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        QVERIFY2(f.second.contains(contains), qPrintable(f.second));
        QVERIFY(!probe.conn.connected());
        QVERIFY(!QFileInfo::exists(fx->dbPath + QStringLiteral(".missing"))); // never created
        // Three rows are exempt from naming a file. The provider row passes by its "Microsoft"
        // text, and the missing database passes because its path begins with dbPath.
        if (setup != QLatin1String("none") && setup != QLatin1String("folder") && setup != QLatin1String("locked"))
            QVERIFY2(f.second.contains(fx->dataLinkPath()) || f.second.contains(fx->dbPath)
                         || f.second.contains(QStringLiteral("Microsoft")),
                     "the text names the file");
        // Repairing the file makes the next open work.
        QDir(fx->dataLinkPath()).removeRecursively();
        // Takes away what removeRecursively() does not: a plain file, a pipe or a link. For a
        // link, the link itself goes and the device stays.
        QFile::remove(fx->dataLinkPath());
        fx->writeStandardDataLink();
        probe.open(QStringLiteral("t"));
        QVERIFY(probe.table.active());
    }

    // A data link file is short; one of up to 64 KB is read, a longer one
    // is refused before it is read.
    void sizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("64 KB") << 65536 << true;
        QTest::newRow("one byte more") << 65537 << false;
    }
    void sizeLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, read);
        const QByteArray line = "Provider=SQLite;Data Source=" + fx->dbPath.toUtf8() + '\n';
        // Besides the filler and the settings line there are 8 bytes of "[oledb]\n" and 3 of "; "
        // and the newline. With a 60-byte line and size 65536 the filler is 65465 bytes, and 8 + 3
        // + 65465 + 60 = 65536. The settings come last, so a reader that stopped early would miss
        // them.
        QByteArray b = "[oledb]\n; " + QByteArray(size - 8 - 3 - line.size(), 'x') + '\n' + line;
        QCOMPARE(b.size(), size);
        fx->writeDataLink(b);
        const auto f = openFailure();
        if (read) {
            QVERIFY2(f.first.isEmpty(), qPrintable(f.second));
        } else {
            QCOMPARE(f.first, QStringLiteral("EOleException"));
            QVERIFY2(f.second.contains(QStringLiteral("is 65537 bytes long")), qPrintable(f.second));
        }
    }

    // Mode names the access (Read, Write, ReadWrite) and the sharing (Share
    // ...), by name joined with '|' or by number; only access for reading
    // alone opens the database read-only.
    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("writable");
        QTest::newRow("none") << "" << true;
        QTest::newRow("Read") << ";Mode=Read" << false;
        QTest::newRow("read, any case") << ";Mode= read " << false;
        QTest::newRow("1") << ";Mode=1" << false;
        // By number the two parts add up: 1 for reading plus 16 for the sharing. The sharing part
        // does not change the outcome, as the rows for 1 and 16 alone show.
        QTest::newRow("17: read, share deny none") << ";Mode=17" << false;
        QTest::newRow("Read|Share Deny None") << ";Mode=Read|Share Deny None" << false;
        QTest::newRow("Share Deny Write|Read") << ";Mode=Share Deny Write|Read" << false;
        QTest::newRow("0: unknown") << ";Mode=0" << true;
        QTest::newRow("2: write") << ";Mode=2" << true;
        QTest::newRow("3: read and write") << ";Mode=3" << true;
        QTest::newRow("16: share deny none") << ";Mode=16" << true;
        QTest::newRow("ReadWrite") << ";Mode=ReadWrite" << true;
        QTest::newRow("Read|Write") << ";Mode=Read|Write" << true;
        // Contains the word Read but names a sharing, so a search for "Read" within the text would
        // wrongly make this read-only.
        QTest::newRow("Share Deny Read") << ";Mode=Share Deny Read" << true;
        QTest::newRow("ReadWrite|Share Deny None") << ";Mode=ReadWrite|Share Deny None" << true;
    }
    void modes()
    {
        QFETCH(QString, mode);
        QFETCH(bool, writable);
        // The mode text brings its own leading ';' because it is appended to the standard settings
        // line.
        fx->writeStandardDataLink(mode);
        NamedDataset ds;
        ds.open(QStringLiteral("t"));
        QCOMPARE(ds.table.canModify(), writable);
        QCOMPARE(ds.conn.session()->readOnly(), !writable);
    }

    // Rows that must fail carry an empty data source as filler; it is not compared. Empty parts
    // between semicolons are skipped, whereas "=x" is an error because it has a value without a
    // key.
    void connectionStringParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("dataSource");
        QTest::newRow("plain") << "Provider=SQLite;Data Source=/a/b.db" << true << "/a/b.db";
        QTest::newRow("double quotes with ;") << "Data Source=\"/a;b.db\";Provider=SQLite" << true << "/a;b.db";
        QTest::newRow("single quotes, doubled") << "Data Source='it''s.db'" << true << "it's.db";
        QTest::newRow("empty parts") << ";;Data Source=x;;" << true << "x";
        QTest::newRow("unclosed quote") << "Data Source=\"x" << false << "";
        QTest::newRow("no equals") << "Provider" << false << "";
        QTest::newRow("empty key") << "=x" << false << "";
    }
    void connectionStringParsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, dataSource);
        db::ConnectionProperties props;
        QCOMPARE(db::parseConnectionString(text, props), ok);
        // Asked for in capitals while the rows write "Data Source", so the letter case in the text
        // must not matter.
        if (ok)
            QCOMPARE(props.value(QStringLiteral("DATA SOURCE")), dataSource);
    }

    // Whatever the data source, the file written reads back to it: a value
    // the reader would take for quoted, cut or trimmed is written quoted.
    void writtenDataLinkReadsBackAndIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("name"); // in the fixture's folder; "@" stands for the whole source
        QTest::newRow("; and double quotes") << "a;b \"c\".db";
        QTest::newRow("begins with a single quote") << "@'quoted'.db";
        QTest::newRow("a lone single quote first") << "@'lone.db";
        QTest::newRow("begins with a double quote") << "@\"x\".db";
        QTest::newRow("begins with a blank") << "@ blank.db";
        QTest::newRow("ends with a blank") << "blank.db ";
        QTest::newRow("a single quote inside") << "it's.db";
    }
    void writtenDataLinkReadsBackAndIsNeverReplaced()
    {
        QFETCH(QString, name);
        // A relative name begins with whatever it begins with; an absolute one with "/".
        const QString odd = name.startsWith(u'@') ? name.mid(1) : fx->dir.filePath(name);
        // The "@" names are never created on disk: writing and reading the link handle the source
        // as text and do not open the database.
        if (!name.startsWith(u'@'))
            QVERIFY(QFile::copy(fx->dbPath, odd));
        // An empty result means the file was written; otherwise the result is the error text.
        QCOMPARE(db::writeDataLinkFile(fx->dataLinkPath(), QStringLiteral("SQLite"), odd), QString());
        QCOMPARE(db::readDataLinkFile(fx->dataLinkPath()).value(QStringLiteral("DATA SOURCE")), odd);
        // The second write offers a different source, dbPath, so the read after it would show a
        // replaced file: it must still give the odd name.
        QVERIFY(db::writeDataLinkFile(fx->dataLinkPath(), QStringLiteral("SQLite"), fx->dbPath).contains(QStringLiteral("already exists")));
        QCOMPARE(db::readDataLinkFile(fx->dataLinkPath()).value(QStringLiteral("DATA SOURCE")), odd);
    }
};

QTEST_GUILESS_MAIN(TestDataLink)
#include "test_datalink.moc"
