#include "platform/rtl/convert.h"
#include "platform/rtl/formatsettings.h"

#include <QTest>

using namespace rtl;

class TestFormatSettings : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fromLocale_data();
    void fromLocale();
    void localeRoundTrip_data();
    void localeRoundTrip();
    void fromEnvironment_data();
    void fromEnvironment();

private:
    QHash<QByteArray, QByteArray> savedEnvironment_;
};

namespace {
const char *const kVariables[] = {"LC_ALL", "LC_TIME", "LANG"};
}

void TestFormatSettings::init()
{
    savedEnvironment_.clear();
    for (const char *var : kVariables) {
        if (qEnvironmentVariableIsSet(var))
            savedEnvironment_.insert(var, qgetenv(var));
    }
}

void TestFormatSettings::cleanup()
{
    for (const char *var : kVariables) {
        if (savedEnvironment_.contains(var))
            qputenv(var, savedEnvironment_.value(var));
        else
            qunsetenv(var);
    }
}

void TestFormatSettings::fromLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shortDateFormat");
    QTest::addColumn<QChar>("dateSeparator");
    QTest::addColumn<QString>("longTimeFormat");
    QTest::addColumn<QChar>("timeSeparator");
    QTest::addColumn<QChar>("decimalSeparator");

    QTest::newRow("ru_RU") << "ru_RU" << "dd.mm.yyyy" << QChar(u'.') << "hh:nn:ss" << QChar(u':') << QChar(u',');
    QTest::newRow("en_US") << "en_US" << "m/d/yy" << QChar(u'/') << "h:nn:ss AMPM" << QChar(u':') << QChar(u'.');
    QTest::newRow("de_DE") << "de_DE" << "dd.mm.yy" << QChar(u'.') << "hh:nn:ss" << QChar(u':') << QChar(u',');
    // Unit words between the long time fields; the separator still is ':'.
    QTest::newRow("ja_JP") << "ja_JP" << "yyyy/mm/dd" << QChar(u'/') << QString::fromUtf8("h時nn分ss秒")
                           << QChar(u':') << QChar(u'.');
    QTest::newRow("fi_FI") << "fi_FI" << "d.m.yyyy" << QChar(u'.') << "h.nn.ss" << QChar(u'.') << QChar(u',');
    // Leading time-zone field dropped with its blank.
    QTest::newRow("zh_CN") << "zh_CN" << "yyyy/m/d" << QChar(u'/') << "hh:nn:ss" << QChar(u':') << QChar(u'.');
    // Right-to-left marks around the separators are dropped.
    QTest::newRow("ar_SA") << "ar_SA" << "d/m/yyyy" << QChar(u'/') << "h:nn:ss AMPM" << QChar(u':')
                           << QChar(u'\x066B');
}

void TestFormatSettings::fromLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, shortDateFormat);
    QFETCH(QChar, dateSeparator);
    QFETCH(QString, longTimeFormat);
    QFETCH(QChar, timeSeparator);
    QFETCH(QChar, decimalSeparator);

    const FormatSettings fs = FormatSettings::fromLocale(QLocale(locale));
    QCOMPARE(fs.shortDateFormat, shortDateFormat);
    QCOMPARE(fs.dateSeparator, dateSeparator);
    QCOMPARE(fs.longTimeFormat, longTimeFormat);
    QCOMPARE(fs.timeSeparator, timeSeparator);
    QCOMPARE(fs.decimalSeparator, decimalSeparator);
    QCOMPARE(fs.timeAMString, QLocale(locale).amText());
    QCOMPARE(fs.timePMString, QLocale(locale).pmText());
}

// What a locale writes, the same locale reads back.
void TestFormatSettings::localeRoundTrip_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("timeReadsBack");
    for (const char *name : {"ru_RU", "en_US", "de_DE", "fi_FI", "en_GB", "hu_HU", "cs_CZ", "ar_SA"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // Their long times put unit words between the fields.
    QTest::newRow("ja_JP") << "ja_JP" << false;
    QTest::newRow("ko_KR") << "ko_KR" << false;
}

void TestFormatSettings::localeRoundTrip()
{
    QFETCH(QString, locale);
    QFETCH(bool, timeReadsBack);

    const FormatSettings fs = FormatSettings::fromLocale(QLocale(locale));
    const int currentYear = 2024;
    for (const QDate d : {QDate(2024, 3, 5), QDate(1999, 12, 31), QDate(2073, 1, 9), QDate(1975, 11, 30)}) {
        QDate back;
        const QString text = dateToStr(d, fs);
        QVERIFY2(tryStrToDate(text, fs, currentYear, back), qPrintable(text));
        QCOMPARE(back, d);
    }
    if (!timeReadsBack)
        return;
    for (const QTime t : {QTime(0, 0, 1), QTime(9, 5, 7), QTime(12, 0), QTime(13, 59, 59), QTime(23, 1, 2)}) {
        QTime back;
        const QString text = timeToStr(t, fs);
        QVERIFY2(tryStrToTime(text, fs, back), qPrintable(text));
        QCOMPARE(back, t);
    }
}

void TestFormatSettings::fromEnvironment_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcTime");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("shortDateFormat");
    QTest::addColumn<QChar>("dateSeparator");

    const QByteArray unset; // null: not set at all; empty: set to ""
    QTest::newRow("LC_ALL") << QByteArray("ru_RU.UTF-8") << unset << QByteArray("en_US.UTF-8")
                            << "dd.mm.yyyy" << QChar(u'.');
    QTest::newRow("LC_ALL over LC_TIME") << QByteArray("en_US") << QByteArray("de_DE") << unset
                                         << "m/d/yy" << QChar(u'/');
    QTest::newRow("empty LC_ALL skipped") << QByteArray("") << QByteArray("de_DE.UTF-8") << QByteArray("en_US")
                                          << "dd.mm.yy" << QChar(u'.');
    QTest::newRow("LANG last") << unset << unset << QByteArray("ru_RU.UTF-8@modifier")
                               << "dd.mm.yyyy" << QChar(u'.');
    QTest::newRow("C") << QByteArray("C") << unset << QByteArray("ru_RU") << "mm/dd/yy" << QChar(u'/');
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << unset << unset << "mm/dd/yy" << QChar(u'/');
    QTest::newRow("POSIX") << QByteArray("POSIX") << unset << unset << "mm/dd/yy" << QChar(u'/');
    QTest::newRow("nothing set") << unset << unset << unset << "mm/dd/yy" << QChar(u'/');
    QTest::newRow("unknown name") << QByteArray("xx_YY") << unset << unset << "mm/dd/yy" << QChar(u'/');
}

void TestFormatSettings::fromEnvironment()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcTime);
    QFETCH(QByteArray, lang);
    QFETCH(QString, shortDateFormat);
    QFETCH(QChar, dateSeparator);

    const QByteArray values[] = {lcAll, lcTime, lang};
    for (int i = 0; i < 3; ++i) {
        if (values[i].isNull())
            qunsetenv(kVariables[i]);
        else
            qputenv(kVariables[i], values[i]);
    }
    const FormatSettings fs = FormatSettings::fromEnvironment();
    QCOMPARE(fs.shortDateFormat, shortDateFormat);
    QCOMPARE(fs.dateSeparator, dateSeparator);
}

QTEST_APPLESS_MAIN(TestFormatSettings)
#include "test_formatsettings.moc"
