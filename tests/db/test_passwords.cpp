// What counts as a password in a data source, and that no message shows
// one: libpq's own reading (percent-decoding, a dbname that is itself a
// connection string or URI) and the forms libpq cannot parse. Only the
// value where a connection text holds it is masked, nothing else.
#include <QtTest>

#include "fixture.h"
#include "platform/db/provider/passwords.h"
#include "platform/db/provider/provider.h"

// What the PostgreSQL provider's own client reads as passwords.
static QStringList postgresSecrets(const QString &source)
{
    // Goes to the provider directly rather than through maskPasswords, so the tests can check
    // which passwords are found apart from how the text is masked.
    return db::findProvider(QStringLiteral("PostgreSQL"))->secretsIn(source);
}

class TestPasswords : public QObject {
    Q_OBJECT

private slots:
    // A data source shown as it is, masked.
    void dataSourcesAreMasked_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        QTest::newRow("key=value") << "host=h password=Sekret dbname=d" << "host=h password=*** dbname=d";
        QTest::newRow("quoted, blanks, escape") << "host=h PASSWORD = 'Se cr\\'et' dbname=d"
                                                << "host=h PASSWORD = '***' dbname=d";
        QTest::newRow("sslpassword") << "host=h sslpassword=Sekret" << "host=h sslpassword=***";
        QTest::newRow("URI user:password") << "postgresql://clerk:Sekret@h/d" << "postgresql://clerk:***@h/d";
        QTest::newRow("URI, encoded password") << "postgres://clerk:Sek%72et@h/d" << "postgres://clerk:***@h/d";
        QTest::newRow("URI, encoded key") << "postgresql:///d?pass%77ord=Sekret&sslmode=require"
                                          << "postgresql:///d?pass%77ord=***&sslmode=require";
        QTest::newRow("URI as a quoted dbname") << "host=h dbname='postgresql://clerk:Sekret@/d'"
                                                << "host=h dbname='postgresql://clerk:***@/d'";
        QTest::newRow("string as a quoted dbname") << "host=h dbname='user=u password=Sekret'"
                                                   << "host=h dbname='user=u password=***'";
        QTest::newRow("typo password:") << "host=h password:Sekret" << "host=h password:***";
        QTest::newRow("in a data-link line") << "Provider=PostgreSQL;Data Source=\"host=h password=Sekret\";Mode=Read"
                                             << "Provider=PostgreSQL;Data Source=\"host=h password=***\";Mode=Read";
        QTest::newRow("two of them") << "postgresql://u:Sekret@h/d?sslpassword=Sekret2"
                                     << "postgresql://u:***@h/d?sslpassword=***";
        QTest::newRow("pwd=") << "host=h pwd=Sekret dbname=d" << "host=h pwd=*** dbname=d";
        QTest::newRow("Pwd= in a data-link line") << "Provider=PostgreSQL;Data Source=host=h;Pwd=Sekret;Mode=Read"
                                                  << "Provider=PostgreSQL;Data Source=host=h;Pwd=***;Mode=Read";
        // Where two readings overlap, the longer one is masked whole.
        QTest::newRow("a password key inside a URI's password")
            << "postgresql://u:password=Sekret&x@h/d" << "postgresql://u:***@h/d";
        QTest::newRow("a password that writes a pwd= key") << "host=h password=pwd=Sekret dbname=d"
                                                           << "host=h password=*** dbname=d";
        QTest::newRow("a short password, then a longer one holding it")
            << "host=h password=Sek sslpassword=Sekret" << "host=h password=*** sslpassword=***";
    }
    void dataSourcesAreMasked()
    {
        QFETCH(QString, source);
        QFETCH(QString, shown);
        QCOMPARE(db::maskPasswords(source), shown); // by its form alone
        QVERIFY(!postgresSecrets(source).isEmpty());
    }

    // Texts that name passwords but hold none stay as they are, and are not
    // taken for a password.
    void noPasswordNoMask_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("user named so") << "host=h user=password dbname=password";
        QTest::newRow("a setting's name") << "host=h options='-c password_encryption=scram-sha-256'";
        QTest::newRow("URI without one") << "postgresql://clerk@h:5432/d?sslmode=require";
        QTest::newRow("empty password") << "host=h password=''";
        QTest::newRow("our own advice") << "the server asks for a password: put it into the password file";
        QTest::newRow("a file") << "/home/clerk/.local/share/avtoreestr/avtoreestr.db";
    }
    void noPasswordNoMask()
    {
        QFETCH(QString, source);
        QCOMPARE(db::maskPasswords(source), source);
        QCOMPARE(postgresSecrets(source), QStringList());
    }

    // A libpq, server or provider message quotes the data source or a
    // fragment of it; the passwords it holds there are masked.
    void messagesAreMasked_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("server quotes the dbname") << "database \"postgresql://clerk:Sekret@/d\" does not exist"
                                                  << "database \"postgresql://clerk:***@/d\" does not exist";
        QTest::newRow("typo quoted by libpq") << "missing \"=\" after \"password:Sekret\" in connection info string"
                                              << "missing \"=\" after \"password:***\" in connection info string";
        QTest::newRow("a file name that is a connection string")
            << "The database file 'host=h password=Sekret' does not exist"
            << "The database file 'host=h password=***' does not exist";
        QTest::newRow("the data source and a file named like its password")
            << "The data link file '/cfg/Sekret/index.udl' names 'host=h pwd=Sekret'"
            << "The data link file '/cfg/Sekret/index.udl' names 'host=h pwd=***'";
    }
    void messagesAreMasked()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(db::maskPasswords(message), shown);
    }

    // The same characters as a password, anywhere but where a connection
    // text holds the password, stay as they are: masking them would name a
    // file that does not exist and show where the secret is.
    void textElsewhereIsKept_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("source"); // a data source whose password the message holds
        QTest::newRow("one letter inside a file name")
            << "The data link file '/home/clerk/.config/avtoreestr/index.udl' carries a password"
            << "host=h password=x";
        QTest::newRow("a folder's name") << "The data link file '/home/clerk/.config/avtoreestr/index.udl' carries a password"
                                         << "host=h password=avtoreestr";
        QTest::newRow("a word of the message") << "user \"u\" with Sekret refused" << "postgresql://u:Sek%72et@h/d";
        QTest::newRow("a value quoted alone") << "invalid percent-encoded token: \"Sek%zzret\""
                                              << "postgresql://u:Sek%zzret@h/d";
        QTest::newRow("a nested value quoted alone") << "database \"x\" on \"Inner-pw\""
                                                     << "dbname='dbname=\\'user=u password=Inner-pw\\''";
    }
    void textElsewhereIsKept()
    {
        QFETCH(QString, message);
        QFETCH(QString, source);
        bool holdsOne = false;
        for (const QString &secret : postgresSecrets(source))
            holdsOne = holdsOne || message.contains(secret);
        QVERIFY2(holdsOne, "the message holds the data source's password");
        QCOMPARE(db::maskPasswords(message), message);
    }

    // A data link file whose path holds the characters of the password it
    // wrongly carries: the refusal names the file as it is.
    void refusalNamesTheFileAsItIs_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("says");
        const QString pg = QStringLiteral("a password never goes into the data-link file");
        const QString sqlite = QStringLiteral("SQLite database files have none");
        QTest::newRow("PostgreSQL, a letter of the path") << "Provider=PostgreSQL;Data Source=host=h password=x" << pg;
        QTest::newRow("PostgreSQL, the folder's name") << "Provider=PostgreSQL;Data Source=host=h pwd=avtoreestr" << pg;
        QTest::newRow("PostgreSQL, Pwd=") << "Provider=PostgreSQL;Data Source=host=h;Pwd=avtoreestr" << pg;
        QTest::newRow("SQLite, Password=") << "Provider=SQLite;Data Source=@;Password=x" << sqlite;
        QTest::newRow("SQLite, Pwd=") << "Provider=SQLite;Data Source=@;Pwd=avtoreestr" << sqlite;
        QTest::newRow("SQLite, Jet's key") << "Provider=SQLite;Data Source=@;Jet OLEDB:Database Password=index" << sqlite;
    }
    void refusalNamesTheFileAsItIs()
    {
        QFETCH(QString, link);
        QFETCH(QString, says);
        DbFixture fx;
        fx.sql(QStringLiteral("CREATE TABLE водители (N INTEGER PRIMARY KEY)")); // the rest of the link is sound
        QVERIFY(fx.dataLinkPath().contains(QStringLiteral("/avtoreestr/index.udl")));
        fx.writeDataLink(link.replace(u'@', fx.dbPath).toUtf8());
        NamedDataset ds;
        const auto f = failure([&] { ds.open(QStringLiteral("водители")); });
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        QVERIFY2(f.second.contains(says), qPrintable(f.second));
        QVERIFY2(f.second.contains(QStringLiteral("The data link file '%1'").arg(fx.dataLinkPath())), qPrintable(f.second));
        QVERIFY(!ds.conn.connected());
    }

    // Whatever provider a data link names, a failure that quotes its data
    // source shows no password.
    void failuresOfEveryProviderAreMasked_data()
    {
        QTest::addColumn<QString>("link");
        // The link names SQLite but carries a PostgreSQL style source, so masking cannot depend on
        // the named provider.
        QTest::newRow("SQLite given a connection string") << "Provider=SQLite;Data Source=host=db password=Sekret";
        QTest::newRow("SQLite given a URI") << "Provider=SQLite;Data Source=postgresql://clerk:Sekret@db/avto";
    }
    void failuresOfEveryProviderAreMasked()
    {
        QFETCH(QString, link);
        // Declared before the dataset, so it is destroyed after it.
        DbFixture fx;
        fx.writeDataLink(link.toUtf8());
        NamedDataset ds;
        const auto f = failure([&] { ds.open(QStringLiteral("водители")); });
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        // An empty message would pass the search for Sekret trivially, hence the first check.
        QVERIFY2(!f.second.isEmpty() && !f.second.contains(QStringLiteral("Sekret")), qPrintable(f.second));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPasswords)
#include "test_passwords.moc"
