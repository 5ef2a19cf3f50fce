// `avtoreestr-db import` as a person runs it: where the database goes, the
// data-link file written as init writes it, refusals that change nothing,
// a dry run that writes nothing, progress on a terminal only.
#include <QTemporaryDir>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/enterprise.h"
#include "db/engines.h"
#include "db/jetfiles.h"

using namespace jettest;

// Runs the import subcommand as a separate process and judges it by its exit status, its captured
// output and the files it leaves. Every test gets a fresh temporary home, and env() points the XDG
// directories into it, so database() and link() name the places where the tool writes by default.
// The expected statuses are 0 for success, 2 for wrong arguments and 1 for an import that is
// refused. Tests of a refusal or a dry run also look at the disk or the server, since a correct
// message alone would not show that nothing was changed.
class TestImportCommand : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> home;

    // Starts from the real environment and overrides only the two XDG variables, so the tool still
    // finds whatever else it needs while its default paths stay inside the temporary home.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), home->filePath(QStringLiteral("config")));
        e.insert(QStringLiteral("XDG_DATA_HOME"), home->filePath(QStringLiteral("data")));
        return e;
    }
    // Takes the list by value, so putting the subcommand in front changes only this copy and
    // callers pass just what follows "import".
    Run tool(QStringList args) const
    {
        args.prepend(QStringLiteral("import"));
        return run(QStringLiteral(AVTOREESTR_DB_TOOL), args, env());
    }
    QString database() const { return home->filePath(QStringLiteral("data/avtoreestr/avtoreestr.db")); }
    QString link() const { return home->filePath(QStringLiteral("config/avtoreestr/index.udl")); }
    // A Jet file with one of the ten tables, "водители", of six rows.
    QString dateTest() const { return withOneOfTheTenTables(home->path()); }

private slots:
    void initTestCase() { REQUIRE_JET_FILES(); }
    // Runs before each test and each data row. The assignment destroys the previous QTemporaryDir,
    // which deletes its contents, so no row sees files left by another.
    void init() { home = std::make_unique<QTemporaryDir>(); }

    // The tests never create a.mdb, b.mdb or x.db: each message has to come from checking the
    // arguments. For "two files" the number in the text is the count given, 2.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        // A plain literal streamed into a row is stored as a QString, so the column must have that
        // type; usageErrors() turns it back into UTF-8 to compare with the raw output.
        QTest::addColumn<QString>("message");
        QTest::newRow("no file") << QStringList{} << "give the Jet file to import";
        QTest::newRow("two files") << QStringList{QStringLiteral("a.mdb"), QStringLiteral("b.mdb")} << "give one Jet file, not 2";
        QTest::newRow("list and a destination") << QStringList{QStringLiteral("--list"), QStringLiteral("a.mdb"),
                                                               QStringLiteral("--to"), QStringLiteral("x.db")}
                                                << "--list only reads the file";
        QTest::newRow("file and server") << QStringList{QStringLiteral("a.mdb"), QStringLiteral("--to"), QStringLiteral("x.db"),
                                                        QStringLiteral("--server"), QStringLiteral("dbname=x")}
                                         << "give --to or --server, not both";
        QTest::newRow("all tables, nowhere") << QStringList{QStringLiteral("--all-tables"), QStringLiteral("a.mdb")}
                                             << "--all-tables needs --to";
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate"), QStringLiteral("a.mdb")}
                                        << "Unknown option 'frobnicate'";
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = tool(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QVERIFY(!QFileInfo::exists(database()));
        QVERIFY(!QFileInfo::exists(link()));
    }

    // As init: the database under XDG_DATA_HOME and a data-link file naming it.
    void importMakesTheDatabaseAndTheLink()
    {
        const Run r = tool({dateTest()});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(QFileInfo::exists(database()));
        QVERIFY(r.out.contains("Created the database " + database().toUtf8()));
        QVERIFY(r.out.contains("Wrote the data-link file " + link().toUtf8()));
        QFile l(link());
        QVERIFY(l.open(QIODevice::ReadOnly));
        // Looks for the provider line inside the file, so the header above it is free to differ,
        // but the path must be the full one.
        QVERIFY(l.readAll().contains("Provider=SQLite;Data Source=" + database().toUtf8()));
        // Every table is reported, and the ones the file lacks are named.
        QStringList missing;
        // Builds the list of absent tables while checking their zero counts. The quotes are stored
        // with each name, so the later search in the summary line matches a whole name and not a
        // part of a longer one.
        for (const data::TableContract &t : data::tables())
            if (t.name != u"водители") {
                QVERIFY2(r.out.contains(QStringLiteral("\"%1\": 0 rows read, 0 written, 0 refused").arg(t.name).toUtf8()),
                         r.out.constData());
                missing << u'"' + t.name + u'"';
            }
        QVERIFY2(r.out.contains("\"водители\": 6 rows read, 6 written, 0 refused"), r.out.constData());
        const QStringList summary = lines(r.out).filter(QStringLiteral("Missing from the source: "));
        // Exactly one such line is expected, and this check also guards the summary[0] accesses
        // below.
        QCOMPARE(summary.size(), 1);
        // Ten tables less the one the source holds gives 9; the table that was present must not be
        // named among them.
        QVERIFY2(summary[0].startsWith(QStringLiteral("Missing from the source: 9 of the ten tables (\""))
                     && summary[0].endsWith(QStringLiteral("\"); they stay empty.")) && !summary[0].contains(u"водители"),
                 qPrintable(summary[0]));
        for (const QString &name : missing)
            QVERIFY2(summary[0].contains(name), qPrintable(name));
        QVERIFY(r.out.contains("No shortfall."));
        QCOMPARE(data::checkDatabase(QStringLiteral("Provider=SQLite;Data Source=") + database()), QStringList());
        // Nothing is left beside it under a temporary name.
        QCOMPARE(QDir(QFileInfo(database()).absolutePath()).entryList(QStringList{QStringLiteral(".*import*")},
                                                                      QDir::Files | QDir::Hidden),
                 QStringList());

        // Again: refused, the database and the link untouched.
        const QByteArray db = bytesOf(database()), udl = bytesOf(link());
        const Run again = tool({dateTest()});
        QCOMPARE(again.status, 1);
        QVERIFY2(again.err.contains("A database already exists at " + database().toUtf8()), again.err.constData());
        QCOMPARE(bytesOf(database()), db);
        QCOMPARE(bytesOf(link()), udl);
    }

    // A data-link file of the user's own is left as it is, with the line to use.
    void anExistingLinkIsLeftAlone()
    {
        // The home is new and the tool has not run yet, so the configuration directory has to be
        // made before the file can be put there.
        QDir().mkpath(QFileInfo(link()).absolutePath());
        writeFile(link(), "[oledb]\nProvider=SQLite;Data Source=/elsewhere.db\n");
        const QString to = home->filePath(QStringLiteral("moved.db"));
        const Run r = tool({dateTest(), QStringLiteral("--to"), to});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(QFileInfo::exists(to));
        QCOMPARE(bytesOf(link()), QByteArray("[oledb]\nProvider=SQLite;Data Source=/elsewhere.db\n"));
        QVERIFY2(r.out.contains("was left as it is") && r.out.contains("Provider=SQLite;Data Source=" + to.toUtf8()),
                 r.out.constData());
    }

    void dryRunWritesNothing()
    {
        const Run r = tool({QStringLiteral("--dry-run"), dateTest()});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(r.out.contains("Dry run: nothing was written."));
        QVERIFY(r.out.contains("No shortfall."));
        QVERIFY(!QFileInfo::exists(database()));
        QVERIFY(!QFileInfo::exists(link()));
        // The data directory itself may exist after a dry run, but it must be empty; hidden
        // entries count too, so a leftover temporary file with a leading dot would fail this.
        QVERIFY(!QFileInfo::exists(QFileInfo(database()).absolutePath()) ||
                QDir(QFileInfo(database()).absolutePath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // A dry run writes nothing, so what is already at the destination (a
    // database, another file, a side file of one) does not stop it: it runs,
    // says the import itself would refuse, and leaves every file as it was.
    // The import itself still refuses.
    void aDryRunOverWhatIsThereRunsAndLeavesIt_data()
    {
        // The name is a suffix added to the destination path, and empty content means that a real
        // import makes the database first. The "-journal" row therefore creates only
        // есть.db-journal, with no есть.db beside it.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        const QStringList none, all{QStringLiteral("--all-tables")};
        QTest::newRow("a database") << none << "" << QByteArray();
        QTest::newRow("another file") << none << "" << QByteArray("someone's notes");
        QTest::newRow("a side file alone") << none << "-journal" << QByteArray("a journal");
        QTest::newRow("a database, every table") << all << "" << QByteArray();
    }
    void aDryRunOverWhatIsThereRunsAndLeavesIt()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString source = dateTest(), to = home->filePath(QStringLiteral("есть.db"));
        if (content.isEmpty()) {
            const Run made = tool({source, QStringLiteral("--to"), to});
            QVERIFY2(made.status == 0, made.err.constData());
            // The preparing import wrote a link file. It is removed here so that the check after
            // the dry run can show that the dry run made none.
            QVERIFY(QFile::remove(link()));
        } else {
            writeFile(to + name, content);
        }
        // Taken after all preparation and just before the dry run. entryList sorts by name, so the
        // two listings can be compared directly.
        const QStringList before = QDir(home->path()).entryList(QDir::Files | QDir::Hidden);
        QHash<QString, QByteArray> bytes;
        for (const QString &n : before)
            bytes.insert(n, bytesOf(home->filePath(n)));
        options << QStringLiteral("--to") << to;
        const Run r = tool(QStringList{QStringLiteral("--dry-run"), source} + options);
        QVERIFY2(r.status == 0, (r.err + r.out).constData());
        QVERIFY(r.out.contains("Dry run: nothing was written."));
        // Only the text from the closing notice onward is searched, so a mention of the path
        // earlier in the report does not count. The check above ensures that indexOf finds the
        // notice.
        const QByteArray said = r.out.mid(r.out.indexOf("Dry run: nothing was written."));
        QVERIFY2(said.contains((to + name).toUtf8()) && said.contains(" already there: the import itself would refuse"),
                 r.out.constData());
        QCOMPARE(QDir(home->path()).entryList(QDir::Files | QDir::Hidden), before);
        for (const QString &n : before)
            QVERIFY2(bytesOf(home->filePath(n)) == bytes.value(n), qPrintable(n));
        QVERIFY(!QFileInfo::exists(link()));

        // The same arguments without --dry-run, so the real import meets exactly the state that
        // the dry run reported on.
        const Run real = tool(QStringList{source} + options);
        QCOMPARE(real.status, 1);
        QVERIFY2(real.err.contains("already exists at") || real.err.contains(name.toUtf8()), real.err.constData());
        for (const QString &n : before)
            QVERIFY2(bytesOf(home->filePath(n)) == bytes.value(n), qPrintable(n));
    }

    // On a server: one transaction; refused the second time, as init --server.
    void importOnAServer()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        // One fixture serves both runs, because the second must find the tables that the first one
        // made.
        EngineFixture fx(Engine::PostgreSQL);
        const Run r = tool({dateTest(), QStringLiteral("--server"), fx.conninfo});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(r.out.contains("No shortfall."));
        QVERIFY(r.out.contains("Wrote the data-link file"));
        QVERIFY(bytesOf(link()).contains("Provider=PostgreSQL;"));
        QCOMPARE(data::checkDatabase(fx.connectionString()), QStringList());
        const Run again = tool({dateTest(), QStringLiteral("--server"), fx.conninfo});
        QCOMPARE(again.status, 1);
        QVERIFY2(again.err.contains("already has") && again.err.contains("nothing was changed"), again.err.constData());
    }

    // As init --server: a data-link file of the user's own stays, and the
    // line shown names the server as a data link quotes it.
    void anExistingLinkIsLeftAloneOnAServer()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        EngineFixture fx(Engine::PostgreSQL);
        QDir().mkpath(QFileInfo(link()).absolutePath());
        writeFile(link(), "[oledb]\nProvider=SQLite;Data Source=/elsewhere.db\n");
        const Run r = tool({dateTest(), QStringLiteral("--server"), fx.conninfo});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(bytesOf(link()), QByteArray("[oledb]\nProvider=SQLite;Data Source=/elsewhere.db\n"));
        // The connection string contains equals signs of its own, so it stands in double quotes as
        // a single Data Source value. The final newline together with endsWith makes this the last
        // line printed.
        const QByteArray line = "Provider=PostgreSQL;Data Source=\"" + fx.conninfo.toUtf8() + "\"\n";
        QVERIFY2(r.out.contains("was left as it is") && r.out.endsWith(line), r.out.constData());
        QCOMPARE(data::checkDatabase(fx.connectionString()), QStringList());
    }

    // A file with none of the ten tables (a wrong file, or a catalogue that
    // lost its names) makes nothing, in any mode but --all-tables.
    void aFileWithNoneOfTheTenIsRefused_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("onServer");
        QTest::newRow("default place") << QStringList{} << false;
        // The @ stands for the home directory, which is not yet made for this row when the data
        // function runs; the test body fills it in. The directory "new" does not exist, so the row
        // also shows that no parent directory is created.
        QTest::newRow("--to") << QStringList{QStringLiteral("--to"), QStringLiteral("@/new/x.db")} << false;
        QTest::newRow("dry run") << QStringList{QStringLiteral("--dry-run")} << false;
        QTest::newRow("server") << QStringList{} << true;
    }
    void aFileWithNoneOfTheTenIsRefused()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, onServer);
        // Only the server row needs a fixture, and it must outlive the if block because the
        // catalogue query below uses it.
        std::unique_ptr<EngineFixture> fx;
        if (onServer) {
            REQUIRE_ENGINE(Engine::PostgreSQL);
            fx = std::make_unique<EngineFixture>(Engine::PostgreSQL);
            options << QStringLiteral("--server") << fx->conninfo;
        }
        options.replaceInStrings(QStringLiteral("@"), home->path());
        const Run r = tool(QStringList{file(QStringLiteral("DateTestDatabase.mdb"))} + options);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("DateTestDatabase.mdb holds none of the ten tables of the enterprise database (its "
                                "tables are \"DateTest\"); nothing was made")
                     && r.err.contains("--all-tables"),
                 r.err.constData());
        QVERIFY(!r.out.contains("Created"));
        // Directories and hidden entries are included, so even an empty configuration or data
        // directory would fail.
        QCOMPARE(QDir(home->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // pg_class lists tables, indexes, sequences and views alike, so a count of 0 means that
        // none of these was left in the fixture's schema.
        if (fx)
            QCOMPARE(fx->admin->scalar(QStringLiteral("SELECT count(*) FROM pg_class WHERE relnamespace = $1::regnamespace"),
                                       {fx->schema}),
                     QStringLiteral("0"));

        // Asked for every table as it is: copied.
        const QString to = home->filePath(QStringLiteral("all.db"));
        const Run all = tool({file(QStringLiteral("DateTestDatabase.mdb")), QStringLiteral("--all-tables"), QStringLiteral("--to"), to});
        QVERIFY2(all.status == 0, all.err.constData());
        QVERIFY(all.out.contains("\"DateTest\": 6 rows read, 6 written, 0 refused"));
    }

    // Progress goes to a terminal; a pipe or a file gets only the report.
    void progressOnATerminalOnly()
    {
        const QString to = home->filePath(QStringLiteral("all.db"));
        int master = -1;
        // The child gets the new terminal as its standard input, output and error, so the tool
        // sees a terminal and both output streams arrive together through master.
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        QVERIFY(child >= 0);
        if (child == 0) {
            // Named variables keep the bytes alive while execl uses the pointers into them.
            const QByteArray program = AVTOREESTR_DB_TOOL, source = file(QStringLiteral("nwind.mdb")).toUtf8(),
                             dest = to.toUtf8();
            // The program path appears twice, as the file to run and as argv[0]. The end marker is
            // cast because a variadic call does not convert a bare null to a pointer.
            execl(program.constData(), program.constData(), "import", "--all-tables", source.constData(), "--to",
                  dest.constData(), static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and buffered output
            // copied from the parent, and 127 then fails the status check there.
            _exit(127);
        }
        QByteArray seen;
        char buf[4096];
        // Reads until the child closes its side, which shows up as 0 or, on Linux, as an error.
        // This must come before waitpid: a child blocked on a full terminal buffer would never
        // exit.
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            seen.append(buf, n);
        close(master);
        int status = 0;
        waitpid(child, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The carriage return directly before the name shows that progress is redrawn in place, up
        // to the last count, 2155 of 2155.
        QVERIFY2(seen.contains("\r\"Order Details\": 2155 of 2155 rows"), seen.right(2000).constData());
        QVERIFY(seen.contains("\"Order Details\": 2155 rows read, 2155 written, 0 refused"));

        // The same import through run(), which captures output without a terminal; it uses another
        // destination because the first file now exists.
        const Run piped = tool({QStringLiteral("--all-tables"), file(QStringLiteral("nwind.mdb")), QStringLiteral("--to"),
                                home->filePath(QStringLiteral("piped.db"))});
        QCOMPARE(piped.status, 0);
        QVERIFY(!piped.err.contains("of 2155 rows"));
        QVERIFY(!piped.out.contains('\r'));
    }
};

// Needs no display, as only a core application is created. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestImportCommand)
#include "test_import_command.moc"
