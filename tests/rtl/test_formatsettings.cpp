/*
 * Checks the date, time and number formats derived from a QLocale or from the environment's locale
 * variables, and that a date or time written with them reads back unchanged. Settings are first
 * compared field by field, then round trips pass dates and times through the writing and the
 * reading functions, and fixed texts catch a writer and a reader that err in the same way. Some
 * tests change environment variables, which the whole process shares, so init and cleanup save and
 * restore them around every row. The program has its own main because the C library's locale must
 * be set before the first test.
 */
#include "platform/rtl/convert.h"
#include "platform/rtl/formatsettings.h"

#include <QTest>

#include <clocale>

// Lets QMetaType handle the settings, so that test tables can carry them as a column. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(rtl::FormatSettings)

using namespace rtl;

class TestFormatSettings : public QObject {
    Q_OBJECT

private slots:
    // Qt Test knows init and cleanup by name and calls them around every row of every test
    // function, not once for the class.
    void init();
    void cleanup();
    void fromLocale_data();
    void fromLocale();
    void localeRoundTrip_data();
    void localeRoundTrip();
    void fromEnvironment_data();
    void fromEnvironment();
    void everyYearReadsBack_data();
    void everyYearReadsBack();
    void everyLocaleReadsBack();
    void knownTexts_data();
    void knownTexts();
    void theRunningLocalesTexts();

private:
    // Holds only the variables that were set; one missing here was unset, which is not the same as
    // set to an empty text.
    QHash<QByteArray, QByteArray> savedEnvironment_;
};

namespace {
// The order is that of precedence, and fromEnvironment() pairs its three columns with these names
// by index, so both have to change together.
const char *const kVariables[] = {"LC_ALL", "LC_TIME", "LANG"};
}

void TestFormatSettings::init()
{
    // One test object serves all rows, so values saved for the previous row must go first.
    savedEnvironment_.clear();
    for (const char *var : kVariables) {
        if (qEnvironmentVariableIsSet(var))
            savedEnvironment_.insert(var, qgetenv(var));
    }
}

// Runs after a failed row too, since a failing check merely returns from the test function.
// Variables absent from the saved set are removed, so a value set by one row cannot reach the
// next.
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

    // In these formats m is the month and n the minute, unlike Qt's own, where M is the month and
    // m the minute.
    QTest::newRow("ru_RU") << "ru_RU" << "dd.mm.yyyy" << QChar(u'.') << "hh:nn:ss" << QChar(u':') << QChar(u',');
    // Qt's own short formats have two-digit years here.
    QTest::newRow("en_US") << "en_US" << "m/d/yyyy" << QChar(u'/') << "h:nn:ss AMPM" << QChar(u':') << QChar(u'.');
    QTest::newRow("de_DE") << "de_DE" << "dd.mm.yyyy" << QChar(u'.') << "hh:nn:ss" << QChar(u':') << QChar(u',');
    // Blanks beside the separator and one after the last field stay.
    QTest::newRow("hu_HU") << "hu_HU" << "yyyy. mm. dd." << QChar(u'.') << "h:nn:ss" << QChar(u':') << QChar(u',');
    QTest::newRow("ko_KR") << "ko_KR" << "yyyy. m. d." << QChar(u'.') << QString::fromUtf8("AMPM h시 n분 s초")
                           << QChar(u':') << QChar(u'.');
    // A word after the date goes: the date conversion would not read it.
    QTest::newRow("bg_BG") << "bg_BG" << "d.mm.yyyy" << QChar(u'.') << QString::fromUtf8("h:nn:ss ч.") << QChar(u':') << QChar(u',');
    // Unit words between the long time fields; the separator still is ':'.
    QTest::newRow("ja_JP") << "ja_JP" << "yyyy/mm/dd" << QChar(u'/') << QString::fromUtf8("h時nn分ss秒")
                           << QChar(u':') << QChar(u'.');
    // The point separates both dates and times here, so the time separator cannot be taken to be a
    // colon.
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
    // The AM and PM texts are expected exactly as QLocale gives them, also for locales whose time
    // format has no place for them.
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
    // A fixed current year keeps the result independent of the day the test runs. The years 1975
    // and 2073 lie 49 years to either side of it.
    const int currentYear = 2024;
    for (const QDate d : {QDate(2024, 3, 5), QDate(1999, 12, 31), QDate(2073, 1, 9), QDate(1975, 11, 30)}) {
        QDate back;
        const QString text = dateToStr(d, fs);
        QVERIFY2(tryStrToDate(text, fs, currentYear, back), qPrintable(text));
        QCOMPARE(back, d);
    }
    // Dates have been checked for every locale by now; only the times are left out for rows whose
    // time text cannot be read.
    if (!timeReadsBack)
        return;
    // The times are whole seconds, the smallest field in the long time formats. On a 12-hour clock
    // the first is 12:00:01 AM and the third 12:00:00 PM, so the reader must turn hour 12 into 0
    // before noon and keep it after.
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
    // The codeset after the point plays no part in finding the locale, and LC_ALL wins over LANG.
    QTest::newRow("LC_ALL") << QByteArray("ru_RU.UTF-8") << unset << QByteArray("en_US.UTF-8")
                            << "dd.mm.yyyy" << QChar(u'.');
    QTest::newRow("LC_ALL over LC_TIME") << QByteArray("en_US") << QByteArray("de_DE") << unset
                                         << "m/d/yyyy" << QChar(u'/');
    QTest::newRow("empty LC_ALL skipped") << QByteArray("") << QByteArray("de_DE.UTF-8") << QByteArray("en_US")
                                          << "dd.mm.yyyy" << QChar(u'.');
    QTest::newRow("LANG last") << unset << unset << QByteArray("ru_RU.UTF-8@modifier")
                               << "dd.mm.yyyy" << QChar(u'.');
    // C is a real choice and not a missing one: it ends the search, so the Russian LANG is not
    // used.
    QTest::newRow("C") << QByteArray("C") << unset << QByteArray("ru_RU") << "mm/dd/yyyy" << QChar(u'/');
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << unset << unset << "mm/dd/yyyy" << QChar(u'/');
    QTest::newRow("POSIX") << QByteArray("POSIX") << unset << unset << "mm/dd/yyyy" << QChar(u'/');
    QTest::newRow("nothing set") << unset << unset << unset << "mm/dd/yyyy" << QChar(u'/');
    // A name that matches no locale gives the same formats as C, and no error.
    QTest::newRow("unknown name") << QByteArray("xx_YY") << unset << unset << "mm/dd/yyyy" << QChar(u'/');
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
        // isNull and not isEmpty: QByteArray("") is empty but not null, and the row with the empty
        // LC_ALL needs the variable to be set.
        if (values[i].isNull())
            qunsetenv(kVariables[i]);
        else
            qputenv(kVariables[i], values[i]);
    }
    // The settings must be read after the loop, as they come from the variables just written.
    const FormatSettings fs = FormatSettings::fromEnvironment();
    QCOMPARE(fs.shortDateFormat, shortDateFormat);
    QCOMPARE(fs.dateSeparator, dateSeparator);
}

namespace {

struct NamedSettings {
    const char *name;
    FormatSettings fs;
};

// knownTexts_data() picks these by index, so a new locale belongs at the end.
QVector<NamedSettings> testLocales()
{
    return {{"C", FormatSettings::neutral()},
            {"ru_RU", FormatSettings::fromLocale(QLocale(QStringLiteral("ru_RU")))},
            {"en_US", FormatSettings::fromLocale(QLocale(QStringLiteral("en_US")))}};
}

// Whether `d` comes back from its own text; the text when not.
QString roundTripFault(const QDate &d, const FormatSettings &fs, int currentYear)
{
    const QString text = dateToStr(d, fs);
    QDate back;
    // The date is compared only if the text could be read. An empty result means success, so
    // callers test for isEmpty.
    if (tryStrToDate(text, fs, currentYear, back) && back == d)
        return {};
    // The three texts go into one arg call, which replaces all markers in a single pass; a percent
    // sign in a date text is then not taken for a marker.
    return QStringLiteral("%1 shown as '%2' reads back as %3")
        .arg(d.toString(Qt::ISODate), text, back.isValid() ? back.toString(Qt::ISODate) : QStringLiteral("nothing"));
}

} // namespace

// Every year from 1 to 9999, whatever the current year, comes back as itself.
void TestFormatSettings::everyYearReadsBack_data()
{
    QTest::addColumn<FormatSettings>("fs");
    for (const NamedSettings &l : testLocales())
        QTest::newRow(l.name) << l.fs;
}

void TestFormatSettings::everyYearReadsBack()
{
    QFETCH(FormatSettings, fs);
    // The outcome may not depend on the current year, so each locale goes through all 9999 years
    // three times, 29997 dates in all.
    for (int currentYear : {1999, 2024, 2070}) {
        // Month and day are derived from the year. For 2023 both remainders are 7, which gives 8
        // August; the day never passes 28, so it exists in every month.
        for (int y = 1; y <= 9999; ++y) {
            // Days and months of one and two digits, and leap days.
            const QDate d = QDate::isLeapYear(y) && y % 2 ? QDate(y, 2, 29) : QDate(y, 1 + y % 12, 1 + y % 28);
            // The helper returns a text instead of checking by itself, because a failing QVERIFY2
            // leaves only the function it stands in. Here it ends the row at the first bad date.
            const QString fault = roundTripFault(d, fs, currentYear);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
    }
}

void TestFormatSettings::everyLocaleReadsBack()
{
    // Years of one to four digits. 10 May occurs in both 1965 and 2065: with two-digit years both
    // would give the same text, and one of them could not come back.
    const QDate dates[] = {QDate(1, 1, 1), QDate(9, 9, 9), QDate(10, 10, 10), QDate(99, 12, 31), QDate(100, 1, 2),
                           QDate(999, 3, 4), QDate(1000, 11, 30), QDate(1965, 5, 10), QDate(1999, 8, 11),
                           QDate(2065, 5, 10), QDate(9999, 12, 31)};
    // With all three set to Any, this yields every locale Qt has data for, so the set can grow
    // with the Qt version.
    for (const QLocale &locale :
         QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        const FormatSettings fs = FormatSettings::fromLocale(locale);
        for (const QDate &d : dates) {
            const QString fault = roundTripFault(d, fs, 2024);
            // There are no data rows to name the locale, so the message has to.
            QVERIFY2(fault.isEmpty(), qPrintable(locale.name() + QStringLiteral(": ") + fault));
        }
    }
}

// Known texts, not only round trips.
void TestFormatSettings::knownTexts_data()
{
    QTest::addColumn<FormatSettings>("fs");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("expected");

    // The references below point into this vector, so it must stay alive and unchanged while the
    // rows are added.
    const auto all = testLocales();
    const FormatSettings &c = all[0].fs, &ru = all[1].fs, &en = all[2].fs;
    QTest::newRow("C") << c << QDate(1999, 8, 11) << "08/11/1999";
    // The year is padded to four digits, so year 1 cannot be mistaken for a shortened 2001.
    QTest::newRow("C, year 1") << c << QDate(1, 2, 3) << "02/03/0001";
    QTest::newRow("ru_RU") << ru << QDate(1999, 8, 11) << "11.08.1999";
    QTest::newRow("ru_RU, year 9999") << ru << QDate(9999, 12, 31) << "31.12.9999";
    QTest::newRow("en_US") << en << QDate(1999, 8, 11) << "8/11/1999";
    QTest::newRow("en_US, 1965") << en << QDate(1965, 5, 10) << "5/10/1965";
    // Five digits do not fit the four-digit year field, so the ISO form is expected in place of
    // the locale's own.
    QTest::newRow("en_US, year 10000") << en << QDate(10000, 1, 1) << "10000-01-01";
    QTest::newRow("de_DE") << FormatSettings::fromLocale(QLocale(QStringLiteral("de_DE"))) << QDate(2004, 3, 5)
                           << "05.03.2004";
    QTest::newRow("ja_JP") << FormatSettings::fromLocale(QLocale(QStringLiteral("ja_JP"))) << QDate(2004, 3, 5)
                           << "2004/03/05";
}

void TestFormatSettings::knownTexts()
{
    QFETCH(FormatSettings, fs);
    QFETCH(QDate, date);
    QFETCH(QString, expected);
    QCOMPARE(dateToStr(date, fs), expected);
}

// What the settings of the locale this test runs under make of a date and
// a number: run under C.UTF-8, ru_RU.UTF-8 and en_US.UTF-8.
void TestFormatSettings::theRunningLocalesTexts()
{
    const QByteArray lcAll = qgetenv("LC_ALL");
    struct Known {
        const char *locale, *date, *number;
    };
    const Known known[] = {{"C.UTF-8", "08/11/1999", "-1234.5"},
                           {"ru_RU.UTF-8", "11.08.1999", "-1234,5"},
                           {"en_US.UTF-8", "8/11/1999", "-1234.5"}};
    for (const Known &k : known) {
        // The names must match in full: plain C or ru_RU finds no entry and leads to the skip
        // below.
        if (lcAll != k.locale)
            continue;
        const FormatSettings fs = FormatSettings::fromEnvironment();
        QCOMPARE(dateToStr(QDate(1999, 8, 11), fs), QString::fromLatin1(k.date));
        // Only the decimal separator comes from the settings; the thousands are not grouped.
        QCOMPARE(floatToStrG(-1234.5, fs.decimalSeparator), QString::fromLatin1(k.number));
        return;
    }
    // Reached only if no entry matched. A skip shows in the report that nothing was checked, where
    // a plain return would count as a pass.
    QSKIP(qPrintable(QStringLiteral("no known texts for LC_ALL=%1").arg(QString::fromLatin1(lcAll))));
}

int main(int argc, char **argv)
{
    // What QCoreApplication does: the C library follows the environment.
    std::setlocale(LC_ALL, "");
    // The tests run without an application object. The result of qExec becomes the exit code, so a
    // failed test makes the program fail.
    TestFormatSettings t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_formatsettings.moc"
