// Who may change what on a server: the groups init makes, the access
// command that puts a login in one, and what a login of each may do
// through the program, connected as that login.
#include <QProcess>

#include "data/enterprise.h"
#include "data/schemaversion.h"
#include "engines.h"

namespace {

// What one run of the command-line tool left: its exit code, and its standard output and error
// together as one text.
struct ToolRun {
    int status;
    QString out;
};

// A login with a password, in the password file the tests' libpq reads;
// dropped with everything it was granted.
struct Login {
    // A reference, because the destructor still needs the fixture's admin connection. A Login must
    // therefore go before the fixture does; as a local of a test it does, since fx is reset in
    // cleanup.
    const EngineFixture &fx;
    QString name, password;
    Login(const EngineFixture &f, const QString &n, const QString &pw) : fx(f), name(n), password(pw)
    {
        const QString create = fx.admin->scalar(
            QStringLiteral("SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', $1::text, $2::text)"), {name, password});
        // exec gives the error text, empty on success. A failure is only logged here, and the test
        // goes on to its own checks.
        const QString err = fx.admin->exec(create);
        if (!err.isEmpty())
            qWarning("cannot create the role: %s", qPrintable(err));
    }
    // The order counts: PostgreSQL refuses to drop a role that still owns objects or holds
    // privileges, and DROP OWNED clears both in this database first. Roles belong to the whole
    // server, so they would otherwise outlast the test's schema.
    ~Login() { fx.admin->exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(EngineFixture::quoted(name))); }
    QString connectionString() const
    {
        // The fixture's own connection with the user exchanged. The password is not part of the
        // string; libpq looks it up in the file that PGPASSFILE names, so writePassfile has to run
        // before connecting.
        return QStringLiteral("Provider=PostgreSQL;Data Source=")
            + pgtest::conninfoWith(fx.conninfo, {{QStringLiteral("user"), name}});
    }
    // The groups it is a direct member of, by name.
    QString groups() const
    {
        // pg_auth_members is joined to pg_roles twice, once for the group and once for the member.
        // string_agg over no rows gives NULL, which coalesce turns into the empty string that a
        // login in no group is compared with; the ORDER BY keeps the list stable.
        return fx.admin->scalar(QStringLiteral("SELECT coalesce(string_agg(g.rolname, ',' ORDER BY g.rolname), '')"
                                               "  FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid"
                                               "  JOIN pg_roles u ON u.oid = m.member WHERE u.rolname = $1"),
                                {name});
    }
};

} // namespace

class TestRoles : public QObject {
    Q_OBJECT
    std::unique_ptr<EngineFixture> fx;
    // Lies in the fixture's directory, so it can be set only once the fixture exists.
    QString passfile;
    QByteArray oldPassfile;
    // Tells a variable that was not set from one set to an empty value, which oldPassfile alone
    // cannot do.
    bool hadPassfile = false;

    ToolRun tool(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the tool's settings at the fixture's directory, so it does not read those of the
        // user running the tests. The rest of the environment is passed on, PGPASSFILE included.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fx->dir.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(AVTOREESTR_DB_TOOL), args);
        // A run gets 60000 ms, one minute, before it is killed, so a hanging tool cannot hold up
        // the whole test.
        if (!p.waitForFinished(60000))
            p.kill();
        return {p.exitCode(), QString::fromLocal8Bit(p.readAll())};
    }
    // Connects as the fixture's user, not as the login under test, which could not be expected to
    // grant itself a group.
    ToolRun access(const QString &user, const QString &right)
    {
        return tool({QStringLiteral("access"), user, right, QStringLiteral("--server"), fx->conninfo});
    }
    // Replaces the whole file on each call. An entry has the form
    // host:port:database:user:password, and the tests put * in the first three fields so that it
    // matches wherever the fixture's server is.
    void writePassfile(const QStringList &logins)
    {
        QFile f(passfile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString &l : logins)
            f.write(l.toUtf8() + '\n');
        f.close();
        // On Unix libpq ignores a password file that group or others can access, and the login
        // would then have no password to connect with.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

private slots:
    void init()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        fx = std::make_unique<EngineFixture>(Engine::PostgreSQL);
        data::createPostgresDatabase(fx->conninfo);
        passfile = fx->dir.filePath(QStringLiteral("pgpass"));
        hadPassfile = qEnvironmentVariableIsSet("PGPASSFILE");
        oldPassfile = qgetenv("PGPASSFILE");
        // The old value has to be read before this line, or cleanup would restore the test's own
        // path.
        qputenv("PGPASSFILE", passfile.toUtf8());
    }
    // The variable is put back before the fixture goes, so it does not outlast the fixture whose
    // directory it points into.
    void cleanup()
    {
        if (hadPassfile)
            qputenv("PGPASSFILE", oldPassfile);
        else
            qunsetenv("PGPASSFILE");
        fx.reset();
    }

    // Each run says what it did; the same run again changes nothing. A name
    // that is no plain identifier reaches the server as that name.
    void accessPutsALoginInOneGroup_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << QStringLiteral("_desk");
        QTest::newRow("to be quoted") << QStringLiteral(" Клерк \"1\"; DROP ROLE x");
    }
    void accessPutsALoginInOneGroup()
    {
        QFETCH(QString, suffix);
        // The fixture's schema name leads the role name, because roles are shared by all databases
        // of a server and a fixed name could clash.
        const Login desk(*fx, fx->schema + suffix, QStringLiteral("pw-d1"));
        struct Case {
            const char *right;
            const char *says;
            const char *groups;
        };
        // Each case starts from the membership the one before it left, so their order is part of
        // the test. Going from reader to clerk must report two steps, out of one group and into
        // the other, because a login is kept in one group at most.
        const Case cases[] = {
            {"reader", "Put '%1' in avtoreestr_reader (reads rows only).", "avtoreestr_reader"},
            {"reader", "'%1' is already in avtoreestr_reader only: nothing was changed.", "avtoreestr_reader"},
            {"clerk", "Took '%1' out of avtoreestr_reader.\n"
                      "Put '%1' in avtoreestr_clerk (reads, adds, changes and deletes rows).", "avtoreestr_clerk"},
            {"clerk", "'%1' is already in avtoreestr_clerk only: nothing was changed.", "avtoreestr_clerk"},
            {"none", "Took '%1' out of avtoreestr_clerk.", ""},
            {"none", "'%1' is in neither group already: nothing was changed.", ""},
        };
        for (const Case &c : cases) {
            const ToolRun r = access(desk.name, QLatin1String(c.right));
            QVERIFY2(r.status == 0, qPrintable(r.out));
            QCOMPARE(r.out.trimmed(), QString::fromUtf8(c.says).arg(desk.name));
            // Asks the server's catalog, so the tool's report is checked against what really
            // changed.
            QCOMPARE(desk.groups(), QLatin1String(c.groups));
        }
    }

    // Status 1 stands for a request that was understood but refused, 2 for a right that is not a
    // known word. No role x is made here, yet the answer is about 'writer' and not about a missing
    // role.
    void accessRefusesWhatItCannotDo()
    {
        const ToolRun unknown = access(fx->schema + QStringLiteral("_nobody"), QStringLiteral("reader"));
        QCOMPARE(unknown.status, 1);
        QVERIFY2(unknown.out.contains(QStringLiteral("The server has no role named")), qPrintable(unknown.out));
        const ToolRun group = access(QStringLiteral("avtoreestr_clerk"), QStringLiteral("reader"));
        QCOMPARE(group.status, 1);
        QVERIFY2(group.out.contains(QStringLiteral("is one of the groups")), qPrintable(group.out));
        const ToolRun wrong = access(QStringLiteral("x"), QStringLiteral("writer"));
        QCOMPARE(wrong.status, 2);
        QVERIFY2(wrong.out.contains(QStringLiteral("'writer' is not one of reader, clerk, none")), qPrintable(wrong.out));
        // A file's permissions decide there.
        fx->writeDataLink("Provider=SQLite;Data Source=/tmp/none.db");
        // Without --server the tool goes by the data link just written, which names a SQLite file.
        const ToolRun file = tool({QStringLiteral("access"), QStringLiteral("x"), QStringLiteral("reader")});
        QCOMPARE(file.status, 1);
        QVERIFY2(file.out.contains(QStringLiteral("the file's permissions decide")), qPrintable(file.out));
    }

    // A reader reads every table and query, and no change reaches the
    // database by the dataset's paths (the grid, the dialog and the
    // navigator all go through them); the check tool notes it.
    void aReaderChangesNothing()
    {
        const Login desk(*fx, fx->schema + QStringLiteral("_reader"), QStringLiteral("pw-r1"));
        writePassfile({QStringLiteral("*:*:*:%1:pw-r1").arg(desk.name)});
        // The group has to be granted before the dataset connects and opens tables, as reading
        // them depends on it.
        QCOMPARE(access(desk.name, QStringLiteral("reader")).status, 0);
        NamedDataset ds(desk.connectionString());
        for (const QString &q : data::storedQueries())
            ds.open(q);
        for (const data::TableContract &t : data::tables()) {
            ds.open(t.name);
            QVERIFY2(!ds.table.canModify(), qPrintable(t.name));
        }
        ds.open(QStringLiteral("мастера"));
        // The current row's key and name are kept to check at the end that the refused calls left
        // this row as it was.
        const QString key = ds.text(0), name = ds.text(1);
        const QString refused = QStringLiteral("ADOTable1: Cannot modify a read-only dataset");
        QCOMPARE(failure([&] { ds.table.edit(); }).second, refused);
        QCOMPARE(failure([&] { ds.table.append(); }).second, refused);
        QCOMPARE(failure([&] { ds.table.insert(); }).second, refused);
        QCOMPARE(failure([&] { ds.table.deleteRecord(); }).second, refused);
        // Setting a field outside an edit must fail too; only the fact that it fails is checked,
        // not its wording.
        QCOMPARE(failure([&] { ds.table.field(1)->setAsString(QStringLiteral("Другой")); }).first.isEmpty(), false);
        // A refused edit, append or insert must not leave the dataset halfway into a change.
        QCOMPARE(ds.table.state(), db::DataSetState::Browse);
        // The provider's own cursor refuses too, before the server would.
        auto cursor = ds.conn.session()->openTable(QStringLiteral("мастера"));
        QVERIFY(!cursor->updatable());
        const auto direct = failure([&] { cursor->insert({QVariant(QStringLiteral("Новый")), QVariant()}); });
        QVERIFY2(direct.second.contains(QStringLiteral("cannot be changed by this user")), qPrintable(direct.second));
        // Read through the fixture and not the reader's dataset, so the values come from the
        // database and not from rows held in memory.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"ФИО мастера\" FROM \"мастера\" WHERE \"N мастера\" = %1").arg(key)),
                 name);
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\" WHERE \"ФИО мастера\" = 'Новый'")),
                 QStringLiteral("0"));

        QStringList notes;
        // Missing write rights are no fault of the database: the list of problems stays empty, and
        // the notes carry one line per table, compared in the order of data::tables().
        QCOMPARE(data::checkDatabase(desk.connectionString(), nullptr, &notes), QStringList());
        QStringList expected;
        for (const data::TableContract &t : data::tables())
            expected << t.name + QStringLiteral(": this user may not add or change its rows");
        QCOMPARE(notes, expected);
    }

    // A clerk adds, changes and deletes rows, the vehicles' shared counter
    // and the rules that look into the other vehicle table included.
    void aClerkChangesRows()
    {
        const Login desk(*fx, fx->schema + QStringLiteral("_clerk"), QStringLiteral("pw-c1"));
        writePassfile({QStringLiteral("*:*:*:%1:pw-c1").arg(desk.name)});
        QCOMPARE(access(desk.name, QStringLiteral("clerk")).status, 0);
        // Declared after desk and so destroyed before it: the login's dataset is gone by the time
        // its role is dropped.
        NamedDataset ds(desk.connectionString());
        ds.open(QStringLiteral("мастера"));
        QVERIFY(ds.table.canModify());
        ds.table.append();
        ds.table.field(1)->setAsString(QStringLiteral("Новиков"));
        ds.table.post();
        // After the post the dataset stands on the new row, so this edit and the later
        // deleteRecord act on that row without searching for it. The key is left unset throughout.
        ds.table.edit();
        ds.table.field(1)->setAsString(QStringLiteral("Новиков А."));
        ds.table.post();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\" WHERE \"ФИО мастера\" = 'Новиков А.'")),
                 QStringLiteral("1"));
        ds.table.deleteRecord();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\" WHERE \"ФИО мастера\" = 'Новиков А.'")),
                 QStringLiteral("0"));

        ds.open(QStringLiteral("грузовой транспорт"));
        ds.table.append();
        ds.table.field(1)->setAsString(QStringLiteral("КамАЗ"));
        ds.table.field(6)->setAsString(QStringLiteral("Р001РР"));
        ds.table.post();
        // The test gave this row no number, so a value here shows that the clerk's insert could
        // draw one.
        QVERIFY(!ds.text(0).isEmpty());
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"грузовой транспорт\" WHERE \"Государственный номер\" = 'Р001РР'")),
                 QStringLiteral("1"));
        QStringList notes;
        QCOMPARE(data::checkDatabase(desk.connectionString(), nullptr, &notes), QStringList());
        // The counterpart of the reader's check: with full rights on the rows there is nothing to
        // note.
        QCOMPARE(notes, QStringList());
    }

    // A login in neither group: the server's own refusal, and never its
    // password.
    void aLoginWithNoRightsIsRefusedCleanly()
    {
        // The password is a text that would not turn up in an error message by chance, so finding
        // it there would mean it leaked.
        const Login desk(*fx, fx->schema + QStringLiteral("_none"), QStringLiteral("pw-n1-secret"));
        writePassfile({QStringLiteral("*:*:*:%1:pw-n1-secret").arg(desk.name)});
        // As the public schema is: anyone may look in, and the tables decide.
        fx->sql(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO PUBLIC").arg(EngineFixture::quoted(fx->schema)));
        NamedDataset ds(desk.connectionString());
        // Connecting is left outside the lambda because it has to succeed; the refusal is expected
        // when the table is opened.
        const auto f = failure([&] { ds.open(QStringLiteral("мастера")); });
        QVERIFY2(f.second.contains(QStringLiteral("permission denied")), qPrintable(f.second));
        QVERIFY2(!f.second.contains(QStringLiteral("pw-n1-secret")), qPrintable(f.second));
        // A failed open must leave the dataset closed, not open without rows.
        QVERIFY(!ds.table.active());
    }
};

QTEST_GUILESS_MAIN(TestRoles)
#include "test_roles.moc"
