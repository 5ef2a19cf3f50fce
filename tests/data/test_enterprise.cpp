// The demo database meets the contract the windows rely on, and the check
// names every shortfall of a database that does not.
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

#include "data/enterprise.h"
#include "platform/db/adoconnection.h"
#include "platform/db/adotable.h"
#include "platform/rtl/exceptions.h"

static QString cs(const QString &path) { return QStringLiteral("Provider=SQLite;Data Source=") + path; }

class TestEnterprise : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void demoDatabaseMeetsTheContract()
    {
        const QString path = dir.filePath(QStringLiteral("demo.db"));
        data::createSqliteDatabase(path);
        QCOMPARE(data::checkDatabase(cs(path)), QStringList());
        // Every report has something to show.
        db::TADOConnection conn;
        conn.setConnectionString(cs(path));
        db::TADOTable t;
        t.setConnection(&conn);
        for (const QString &q : data::storedQueries()) {
            t.close();
            t.setTableName(q);
            t.open();
            QVERIFY2(!t.isEmpty(), qPrintable(q));
        }
        // Creating over an existing file is refused and leaves it alone.
        bool refused = false;
        try {
            data::createSqliteDatabase(path);
        } catch (const rtl::Exception &e) {
            refused = e.message().contains(QStringLiteral("already exists"));
        }
        QVERIFY(refused);
        QCOMPARE(data::checkDatabase(cs(path)), QStringList());
    }

    void shortfallsAreListed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shortfall");
        QString dropViews; // so tables can be dropped or replaced
        for (const QString &q : data::storedQueries())
            dropViews += QStringLiteral("DROP VIEW \"%1\";").arg(q);
        QTest::newRow("missing table") << dropViews + "PRAGMA foreign_keys=OFF; DROP TABLE \"ремонты\";"
                                       << "ремонты: cannot be opened";
        QTest::newRow("missing query") << "DROP VIEW \"Запрос12\"" << "Запрос12: cannot be opened";
        QTest::newRow("too few columns") << dropViews + "PRAGMA foreign_keys=OFF; CREATE TABLE x (n INTEGER PRIMARY KEY, a VARCHAR(9));"
                                            "DROP TABLE \"начальники участков\"; CREATE TABLE \"начальники участков\"(n INTEGER PRIMARY KEY)"
                                         << "has 1 columns, needs at least 2";
        QTest::newRow("wrong kind") << "PRAGMA foreign_keys=OFF; DROP TABLE \"категории персонала\";"
                                       "CREATE TABLE \"категории персонала\" (n INTEGER PRIMARY KEY, d DATE)"
                                    << "does not take text values";
        QTest::newRow("no auto-number") << "PRAGMA foreign_keys=OFF; DROP TABLE \"объекты гаражного хозяйства\";"
                                           "CREATE TABLE \"объекты гаражного хозяйства\" (n VARCHAR(5), d VARCHAR(9))"
                                        << "is not filled by the database";
    }
    void shortfallsAreListed()
    {
        QFETCH(QString, change);
        QFETCH(QString, shortfall);
        const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".db"));
        data::createSqliteDatabase(path, false);
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        char *err = nullptr;
        const int rc = sqlite3_exec(db, change.toUtf8().constData(), nullptr, nullptr, &err);
        QVERIFY2(rc == SQLITE_OK, err);
        sqlite3_close(db);
        const QStringList found = data::checkDatabase(cs(path));
        QVERIFY2(found.filter(shortfall).size() >= 1, qPrintable(found.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestEnterprise)
#include "test_enterprise.moc"
