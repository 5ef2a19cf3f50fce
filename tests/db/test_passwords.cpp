// What counts as a password in a data source, and that no message shows
// one: libpq's own reading (percent-decoding, a dbname that is itself a
// connection string or URI) and the forms libpq cannot parse.
#include <QtTest>

#include "fixture.h"
#include "platform/db/provider/provider.h"

// What the PostgreSQL provider's own client reads as passwords.
static QStringList postgresSecrets(const QString &source)
{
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
    }
    void dataSourcesAreMasked()
    {
        QFETCH(QString, source);
        QFETCH(QString, shown);
        QCOMPARE(db::maskPasswords(source, source), shown);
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
        QCOMPARE(db::maskPasswords(source, source), source);
        QCOMPARE(postgresSecrets(source), QStringList());
    }

    // A libpq or server message quotes a fragment of the data source; the
    // data source's passwords are masked wherever they appear in it.
    void messagesAreMasked_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        QTest::newRow("bad escape in a password") << "invalid percent-encoded token: \"Sek%zzret\""
                                                  << "postgresql://u:Sek%zzret@h/d"
                                                  << "invalid percent-encoded token: \"***\"";
        QTest::newRow("server quotes the dbname") << "database \"postgresql://clerk:Sekret@/d\" does not exist"
                                                  << "host=h dbname='postgresql://clerk:Sekret@/d'"
                                                  << "database \"postgresql://clerk:***@/d\" does not exist";
        QTest::newRow("typo quoted by libpq") << "missing \"=\" after \"password:Sekret\" in connection info string"
                                              << "host=h password:Sekret"
                                              << "missing \"=\" after \"password:***\" in connection info string";
        QTest::newRow("decoded form") << "user \"u\" with Sekret refused" << "postgresql://u:Sek%72et@h/d"
                                      << "user \"u\" with *** refused";
        QTest::newRow("unescaped form") << "value a b'c here" << "host=h password='a b\\'c'" << "value *** here";
        QTest::newRow("encoded key, value quoted alone") << "invalid percent-encoded token: \"Sek%zz\""
                                                         << "postgresql:///d?pass%77ord=Sek%zz"
                                                         << "invalid percent-encoded token: \"***\"";
        QTest::newRow("nested dbname") << "database \"x\" on \"Inner-pw\""
                                       << "dbname='dbname=\\'user=u password=Inner-pw\\''"
                                       << "database \"x\" on \"***\"";
    }
    void messagesAreMasked()
    {
        QFETCH(QString, message);
        QFETCH(QString, source);
        QFETCH(QString, shown);
        QCOMPARE(db::maskPasswords(message, source), shown);
    }

    // Whatever provider a data link names, a failure that quotes its data
    // source shows no password.
    void failuresOfEveryProviderAreMasked_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("SQLite given a connection string") << "Provider=SQLite;Data Source=host=db password=Sekret";
        QTest::newRow("SQLite given a URI") << "Provider=SQLite;Data Source=postgresql://clerk:Sekret@db/avto";
    }
    void failuresOfEveryProviderAreMasked()
    {
        QFETCH(QString, link);
        DbFixture fx;
        fx.writeDataLink(link.toUtf8());
        NamedDataset ds;
        const auto f = failure([&] { ds.open(QStringLiteral("водители")); });
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        QVERIFY2(!f.second.isEmpty() && !f.second.contains(QStringLiteral("Sekret")), qPrintable(f.second));
    }
};

QTEST_GUILESS_MAIN(TestPasswords)
#include "test_passwords.moc"
