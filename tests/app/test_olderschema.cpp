// The program on a database an earlier release made: it opens and shows it
// as it is, changes nothing of it, and says once, on standard error, that
// an upgrade would bring it up to date.
#include <QtTest>
#include <cstdio>
#include <unistd.h>

#include "app/appfixture.h"
#include "data/schemaversion.h"
#include "reports/Unit4.h"
#include "tables/Unit2.h"

namespace {

// Gives an empty string when the file can't be opened, the same as for an empty file, so callers
// can't tell the two apart.
QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Standard error, caught in a file while it lives.
struct CaughtStderr {
    QTemporaryFile file;
    // Stays -1 when the file could not be opened; the destructor then has nothing to put back.
    int saved = -1;
    CaughtStderr()
    {
        if (!file.open())
            return;
        // Text still buffered belongs to the old target, so it is written out before the
        // descriptor is switched.
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        ::dup2(file.handle(), STDERR_FILENO);
    }
    // Reads through a second handle opened by name, which leaves the write position of the
    // redirected descriptor where it was.
    QString text()
    {
        std::fflush(stderr);
        return readFile(file.fileName());
    }
    ~CaughtStderr()
    {
        // Must come before the descriptor is put back, or buffered text would end up on the real
        // standard error.
        std::fflush(stderr);
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    }
};

// One string of every schema object's type, name and SQL, to compare before and after. Automatic
// indexes have a null sql; without ifnull the whole entry would be null and group_concat would
// skip it. Rows of data are not covered.
QString objects(const DbFixture &db)
{
    return db.scalar(QStringLiteral("SELECT group_concat(type || name || ifnull(sql, ''), char(10)) FROM sqlite_schema"));
}

} // namespace

class TestOlderSchema : public QObject {
    Q_OBJECT
private slots:
    void saidOnceAndNothingChanged_data()
    {
        QTest::addColumn<bool>("older");
        QTest::newRow("an earlier release's database") << true;
        QTest::newRow("a database of this release") << false;
    }
    void saidOnceAndNothingChanged()
    {
        QFETCH(bool, older);
        AppFixture app;
        QVERIFY(app.created);
        if (older) { // made by the release of schema version 4, with its own SQL
            // The fixture's own database goes first, so the old scripts start from an empty file.
            QVERIFY(QFile::remove(app.dbPath));
            const QString dir = QStringLiteral(AVTOREESTR_SOURCE_DIR "/tests/data/schemas/sqlite/");
            // The journal mode is set ahead of BEGIN because SQLite can't switch to or from WAL
            // inside a transaction.
            app.sql(QStringLiteral("PRAGMA journal_mode = WAL;\n") + readFile(dir + QStringLiteral("schema-4.sql"))
                    + readFile(dir + QStringLiteral("views-4.sql")) + QStringLiteral("BEGIN;\n") + data::sampleScript()
                    + QStringLiteral("COMMIT;\n"));
        }
        const QString before = objects(app);
        // Starts after the set-up, so only what the windows cause is caught.
        CaughtStderr caught;
        Form2->Show();
        Form2->findChild<QAction *>(QStringLiteral("N3"))->trigger(); // водители
        QVERIFY(Form2->ADOTable1->active());
        QVERIFY(!Form2->ADOTable1->isEmpty());
        // A second table and then a second window give the notice more chances to be repeated.
        Form2->findChild<QAction *>(QStringLiteral("N11"))->trigger(); // ремонты
        Form4->Show();
        Form4->findChild<QAction *>(QStringLiteral("N12"))->trigger(); // Запрос11
        QVERIFY(Form4->ADOTable1->active());
        const QString said = caught.text();
        if (older) {
            // One line break means one notice for all three openings.
            QCOMPARE(said.count(u'\n'), 1);
            QVERIFY2(said.startsWith(QStringLiteral("avtoreestr: the database ")) && said.contains(app.dbPath)
                         && said.contains(QStringLiteral("schema version 4, older than this program's %1")
                                              .arg(data::schemaVersion()))
                         && said.contains(QStringLiteral("'avtoreestr-db upgrade'")),
                     qPrintable(said));
        } else {
            QCOMPARE(said, QString());
        }
        Form4->ADOTable1->close();
        Form2->ADOTable1->close();
        QCOMPARE(objects(app), before);
        // The older database must still have 0 here, although the notice calls it version 4:
        // showing it must not stamp it with a number.
        QCOMPARE(app.scalar(QStringLiteral("PRAGMA user_version")), older ? QStringLiteral("0")
                                                                          : QString::number(data::schemaVersion()));
    }
};

AV_APP_TEST_MAIN(TestOlderSchema)
#include "test_olderschema.moc"
