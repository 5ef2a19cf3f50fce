/*
 * Exercises the rtl conversions between text and numbers, dates, times and booleans with tables of
 * literal cases. For a slot with a matching `_data` method, Qt Test runs the slot once per row and
 * QFETCH hands it that row's columns. The helpers in the anonymous namespace build explicit format
 * settings, so no expected value depends on the machine's regional settings, and the current year
 * is passed in as well. Where a conversion has both a try form and a throwing form, most tests
 * hold the two to the same verdict on the same text. The locale test changes process-wide state
 * and puts it back before it checks anything.
 */
#include "platform/rtl/convert.h"
#include "platform/rtl/exceptions.h"

#include <QTest>

#include <clocale>
#include <functional>
#include <limits>

using namespace rtl;

namespace {

// Only the date format and date separator vary between callers; the time fields are fixed. The two
// day-half markers are Cyrillic on purpose, so the time rows can show that a marker from the
// settings ("ДП 9") and a plain "am" or "PM" are both understood under the same settings.
FormatSettings settings(const QString &dateFormat, QChar dateSeparator)
{
    FormatSettings fs;
    fs.shortDateFormat = dateFormat;
    fs.dateSeparator = dateSeparator;
    fs.longTimeFormat = QStringLiteral("hh:nn:ss");
    fs.timeSeparator = u':';
    fs.decimalSeparator = u'.';
    fs.timeAMString = QStringLiteral("ДП");
    fs.timePMString = QStringLiteral("ПП");
    return fs;
}

// Built on first use and then shared by const reference. A test that needs another decimal
// separator copies the result first, as floatText() does, so the change cannot leak into other
// tests.
const FormatSettings &dmy()
{
    static const FormatSettings fs = settings(QStringLiteral("dd.mm.yyyy"), u'.');
    return fs;
}

// Runs f and returns the text of the EConvertError it throws. If nothing is thrown the result is a
// marker that equals none of the expected messages, so the comparison fails and shows why. Other
// exception types pass through.
QString failureMessage(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EConvertError &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// A default-constructed QDate is null and invalid. Rows use it to mean "refused", which lets
// date() derive the expected verdict from expected.isValid() without a separate column.
const QDate kNoDate;

} // namespace

// Qt Test finds the tests through the private slots, so a new test must be declared here. Because
// the class lives in a .cpp file, its moc output is included at the end.
class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void integer_data();
    void integer();
    void date_data();
    void date();
    void time_data();
    void time();
    void dateTime_data();
    void dateTime();
    void messages_data();
    void messages();
    void floatText_data();
    void floatText();
    void boolText_data();
    void boolText();
    void formatting_data();
    void formatting();
    // Has no data table and runs once.
    void dateTimeToStrAddsTimeOnlyOffMidnight();
    void floatToStrG_data();
    void floatToStrG();
    void numbersIgnoreTheCLibraryLocale_data();
    void numbersIgnoreTheCLibraryLocale();
    void decimalText_data();
    void decimalText();
    void datesOutsideTheYearsReadBack_data();
    void datesOutsideTheYearsReadBack();
};

// In rows with ok false the value column is a filler; integer() does not compare it.
void TestConvert::integer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    const int intMin = std::numeric_limits<qint32>::min();
    const int intMax = std::numeric_limits<qint32>::max();

    // Blanks are skipped in front of the number only. A blank behind it, inside it or between sign
    // and digits makes the text invalid.
    QTest::newRow("leading blanks") << "  42" << true << 42;
    QTest::newRow("trailing blank") << "42 " << false << 0;
    QTest::newRow("inner blank") << "4 2" << false << 0;
    QTest::newRow("plus") << "+42" << true << 42;
    QTest::newRow("minus zero") << "-0" << true << 0;
    // A leading zero carries no meaning: "007" is decimal seven. The next row shows that leading
    // zeros do not count towards overflow either, however many there are.
    QTest::newRow("leading zeros not octal") << "007" << true << 7;
    QTest::newRow("many leading zeros") << "000000000000000000042" << true << 42;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("tab is not a blank") << "\t42" << false << 0;
    QTest::newRow("sign alone") << "-" << false << 0;
    QTest::newRow("blank after sign") << "- 42" << false << 0;
    QTest::newRow("two signs") << "--1" << false << 0;
    QTest::newRow("decimal point") << "150.50" << false << 0;
    QTest::newRow("decimal comma") << "150,50" << false << 0;
    QTest::newRow("exponent") << "1e3" << false << 0;
    // These are Arabic-Indic digits. A digit test based on Unicode classes, such as
    // QChar::isDigit(), would let them through; only ASCII digits may count.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("٤٢") << false << 0;

    // Five spellings of the hexadecimal prefix give the same 31 (1 * 16 + 15), and digits may be
    // in either case.
    QTest::newRow("$ hex") << "$1F" << true << 31;
    QTest::newRow("x hex") << "x1F" << true << 31;
    QTest::newRow("X hex lower digits") << "X1f" << true << 31;
    QTest::newRow("0x hex") << "0x1F" << true << 31;
    QTest::newRow("0X hex") << "0X1F" << true << 31;
    QTest::newRow("hex after blanks") << "  $1F" << true << 31;
    // A sign and a hexadecimal prefix exclude each other, plus as well as minus.
    QTest::newRow("signed hex") << "-$1F" << false << 0;
    QTest::newRow("plus hex") << "+$1F" << false << 0;
    QTest::newRow("0x without digits") << "0x" << false << 0;
    QTest::newRow("$ without digits") << "$" << false << 0;
    QTest::newRow("x without digits") << "x" << false << 0;
    // The prefix has exactly one zero. With two, the text is read as decimal and stops being valid
    // at the x.
    QTest::newRow("00x is no prefix") << "00x1F" << false << 0;
    QTest::newRow("bad hex digit") << "$1G" << false << 0;
    QTest::newRow("hex trailing blank") << "$1F " << false << 0;
    // Hexadecimal text gives the 32-bit pattern, not a magnitude. Thus $FFFFFFFF is -1 and
    // $80000000 is the smallest integer, although both lie above the decimal maximum. $100000000
    // needs a 33rd bit and is refused.
    QTest::newRow("$FFFFFFFF") << "$FFFFFFFF" << true << -1;
    QTest::newRow("$80000000") << "$80000000" << true << intMin;
    QTest::newRow("$7FFFFFFF") << "$7FFFFFFF" << true << intMax;
    // Only significant digits count towards the width, so eight zeros in front of FFFFFFFF change
    // nothing.
    QTest::newRow("hex leading zeros") << "$00000000FFFFFFFF" << true << -1;
    QTest::newRow("$100000000") << "$100000000" << false << 0;

    // The range is lopsided: 2147483648 is valid with a minus sign and invalid without. A parser
    // that collects a positive 32-bit value and negates it at the end would lose the minimum.
    QTest::newRow("max") << "2147483647" << true << intMax;
    QTest::newRow("min") << "-2147483648" << true << intMin;
    QTest::newRow("max + 1") << "2147483648" << false << 0;
    QTest::newRow("min - 1") << "-2147483649" << false << 0;
    QTest::newRow("far too long") << "99999999999999999999999" << false << 0;
}

void TestConvert::integer()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);

    // No row expects 12345, so a conversion that reports success without writing its result is
    // caught too.
    qint32 v = 12345;
    QCOMPARE(tryStrToInt(text, v), ok);
    if (ok) {
        QCOMPARE(v, value);
        // The throwing form must agree with the try form on the value here, and on refusal in the
        // other branch.
        QCOMPARE(strToInt(text), value);
    } else {
        QCOMPARE(v, 12345); // a failure leaves the target alone
        QVERIFY_THROWS_EXCEPTION(EConvertError, strToInt(text));
    }
}

// The currentYear column fixes the year used for short and missing years, so the results do not
// change with the clock.
void TestConvert::date_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<int>("currentYear");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("expected"); // null: invalid

    const QString d = QStringLiteral("dd.mm.yyyy");
    const QChar dot = u'.';
    // Years of one or two digits are placed in the hundred years that begin fifty before the
    // current year. For 2024 that is 1974 to 2073, so 3 becomes 2003, 73 becomes 2073 and 74
    // becomes 1974.
    QTest::newRow("1.2.3") << d << dot << 2024 << "1.2.3" << QDate(2003, 2, 1);
    QTest::newRow("73 goes forward") << d << dot << 2024 << "5.3.73" << QDate(2073, 3, 5);
    QTest::newRow("74 stays back") << d << dot << 2024 << "5.3.74" << QDate(1974, 3, 5);
    // With two numbers the year is the current one.
    QTest::newRow("two numbers") << d << dot << 2024 << "5.3" << QDate(2024, 3, 5);
    QTest::newRow("blanks everywhere") << d << dot << 2024 << " 5 . 3 . 2004 " << QDate(2004, 3, 5);
    // One separator may follow a complete date, with or without a blank before it. A second one is
    // refused further down.
    QTest::newRow("trailing separator") << d << dot << 2024 << "5.3.2004." << QDate(2004, 3, 5);
    QTest::newRow("blank before trailing separator") << d << dot << 2024 << "5.3.2004 ." << QDate(2004, 3, 5);
    // Three or more digits give the year literally, so 0004 and 004 are both year 4, while a lone
    // 4 would go through the century window.
    QTest::newRow("four-digit year 4") << d << dot << 2024 << "05.03.0004" << QDate(4, 3, 5);
    QTest::newRow("three-digit year") << d << dot << 2024 << "05.03.004" << QDate(4, 3, 5);
    QTest::newRow("leading zeros in day") << d << dot << 2024 << "0005.3.2004" << QDate(2004, 3, 5);
    QTest::newRow("year 1000") << d << dot << 2024 << "1.1.1000" << QDate(1000, 1, 1);
    QTest::newRow("last day") << d << dot << 2024 << "31.12.9999" << QDate(9999, 12, 31);
    // One digit, so the window applies and 0 becomes 2000. Written as 000 or 0000 it is the
    // literal year 0, which is refused below.
    QTest::newRow("one-digit year 0") << d << dot << 2024 << "1.1.0" << QDate(2000, 1, 1);
    QTest::newRow("29.02.2000") << d << dot << 2024 << "29.02.2000" << QDate(2000, 2, 29);
    // The year filled in also decides whether the day exists: 2024 has a 29 February, and the same
    // text fails in the row for 2023.
    QTest::newRow("29.2 in a leap year") << d << dot << 2024 << "29.2" << QDate(2024, 2, 29);
    QTest::newRow("31.02.2004") << d << dot << 2024 << "31.02.2004" << kNoDate;
    // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is.
    QTest::newRow("29.02.1900") << d << dot << 2024 << "29.02.1900" << kNoDate;
    QTest::newRow("29.2 in a common year") << d << dot << 2023 << "29.2" << kNoDate;
    QTest::newRow("31.04.2004") << d << dot << 2024 << "31.04.2004" << kNoDate;
    QTest::newRow("day 0") << d << dot << 2024 << "0.3.2004" << kNoDate;
    QTest::newRow("month 0") << d << dot << 2024 << "5.0.2004" << kNoDate;
    QTest::newRow("month 13") << d << dot << 2024 << "5.13.2004" << kNoDate;
    QTest::newRow("year 0 in four digits") << d << dot << 2024 << "1.1.0000" << kNoDate;
    QTest::newRow("year 0 in three digits") << d << dot << 2024 << "1.1.000" << kNoDate;
    // Years end at 9999. The next row hides the value 10000 behind leading zeros, so a check on
    // the leading digits alone would not be enough.
    QTest::newRow("5.3.20040") << d << dot << 2024 << "5.3.20040" << kNoDate;
    QTest::newRow("digits past 1000") << d << dot << 2024 << "1.1.00010000" << kNoDate;
    // After two numbers a separator promises a year, so nothing may be missing behind it. The
    // trailing separator is tolerated only once the year has been read.
    QTest::newRow("5.3.") << d << dot << 2024 << "5.3." << kNoDate;
    QTest::newRow("other separator") << d << dot << 2024 << "5/3/2004" << kNoDate;
    // A date must use up the whole text. The same text is valid for the date and time conversion,
    // see dateTime_data().
    QTest::newRow("with a time") << d << dot << 2024 << "5.3.2004 12:00" << kNoDate;
    QTest::newRow("two trailing separators") << d << dot << 2024 << "5.3.2004.." << kNoDate;
    QTest::newRow("empty") << d << dot << 2024 << "" << kNoDate;
    QTest::newRow("blanks") << d << dot << 2024 << "  " << kNoDate;
    QTest::newRow("one number") << d << dot << 2024 << "5" << kNoDate;
    QTest::newRow("empty middle") << d << dot << 2024 << "5..2004" << kNoDate;
    QTest::newRow("leading separator") << d << dot << 2024 << ".5.3" << kNoDate;
    QTest::newRow("no separator before year") << d << dot << 2024 << "5.3 2004" << kNoDate;
    QTest::newRow("letter after") << d << dot << 2024 << "5.3.2004x" << kNoDate;
    QTest::newRow("sign") << d << dot << 2024 << "5.3.-4" << kNoDate;

    // The century window moves with the current year.
    QTest::newRow("2000: 49 forward") << d << dot << 2000 << "1.1.49" << QDate(2049, 1, 1);
    // For 2000 the window runs from 1950 to 2049.
    QTest::newRow("2000: 50 back") << d << dot << 2000 << "1.1.50" << QDate(1950, 1, 1);
    // For 2099 the window runs from 2049 to 2148, so 48 lands in the next century and 49 stays in
    // the current one.
    QTest::newRow("2099: 48 to 2148") << d << dot << 2099 << "1.1.48" << QDate(2148, 1, 1);
    QTest::newRow("2099: 49 to 2049") << d << dot << 2099 << "1.1.49" << QDate(2049, 1, 1);

    const QString m = QStringLiteral("m/d/yyyy");
    const QChar slash = u'/';
    QTest::newRow("mdy three") << m << slash << 2024 << "3/5/2004" << QDate(2004, 3, 5);
    QTest::newRow("mdy two") << m << slash << 2024 << "3/5" << QDate(2024, 3, 5);
    QTest::newRow("mdy short year") << m << slash << 2024 << "3/5/04" << QDate(2004, 3, 5);
    // The order comes from the format alone. Month 13 is not rescued by swapping it with the day.
    QTest::newRow("mdy month 13") << m << slash << 2024 << "13/5/2004" << kNoDate;
    QTest::newRow("mdy dot") << m << slash << 2024 << "3.5.2004" << kNoDate;

    const QString y = QStringLiteral("yyyy-mm-dd");
    const QChar dash = u'-';
    QTest::newRow("ymd three") << y << dash << 2024 << "2004-03-05" << QDate(2004, 3, 5);
    QTest::newRow("ymd short year first") << y << dash << 2024 << "04-3-5" << QDate(2004, 3, 5);
    // When the year comes first and is left out, the two numbers are month and day, so 3-5 is 5
    // March.
    QTest::newRow("ymd two is month-day") << y << dash << 2024 << "3-5" << QDate(2024, 3, 5);
    QTest::newRow("ymd trailing separator") << y << dash << 2024 << "2004-3-5-" << QDate(2004, 3, 5);
    QTest::newRow("ymd 30 February") << y << dash << 2024 << "2004-02-30" << kNoDate;
    // In front of the first number the dash is neither a sign nor a permitted separator.
    QTest::newRow("ymd leading dash") << y << dash << 2024 << "-2004-3-5" << kNoDate;

    // The first of d, m, y, e (any case) decides the order.
    QTest::newRow("order: uppercase M") << "MM.dd.yy" << dot << 2024 << "3.5.2004" << QDate(2004, 3, 5);
    // The letter e stands for the year here, so the text is read year first.
    QTest::newRow("order: e") << "ee.mm.dd" << dot << 2024 << "2004.3.5" << QDate(2004, 3, 5);
    // The leading d settles the order as day first, even though it belongs to a day name and the y
    // comes before the single d.
    QTest::newRow("order: day name first") << "ddd y.m.d" << dot << 2024 << "5.3.2004" << QDate(2004, 3, 5);
    // Without a deciding letter, or with an empty format, the month comes first: 3.5.2004 is 5
    // March.
    QTest::newRow("order: no letters") << "??" << dot << 2024 << "3.5.2004" << QDate(2004, 3, 5);
    QTest::newRow("order: no format") << "" << dot << 2024 << "3.5.2004" << QDate(2004, 3, 5);
    // A null QChar means that the settings name no separator; the slash is then accepted.
    QTest::newRow("no separator given") << d << QChar() << 2024 << "5/3/2004" << QDate(2004, 3, 5);
}

void TestConvert::date()
{
    QFETCH(QString, format);
    QFETCH(QChar, separator);
    QFETCH(int, currentYear);
    QFETCH(QString, text);
    QFETCH(QDate, expected);

    const FormatSettings fs = settings(format, separator);
    // A valid date that no row expects. It shows both a missing write on success and an unwanted
    // write on failure.
    QDate d(1, 1, 1);
    QCOMPARE(tryStrToDate(text, fs, currentYear, d), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(d, expected);
        QCOMPARE(strToDate(text, fs, currentYear), expected);
    } else {
        QCOMPARE(d, QDate(1, 1, 1));
        QVERIFY_THROWS_EXCEPTION(EConvertError, strToDate(text, fs, currentYear));
    }
}

void TestConvert::time_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("expected"); // null: invalid

    // A null QTime marks a refused text, in the same way as kNoDate does for dates.
    const QTime none;
    QTest::newRow("12:00") << "12:00" << QTime(12, 0);
    // The digits after the decimal separator are a count of milliseconds, not a decimal fraction.
    // So ".456" is 456, ". 4" is 4, and "12.5" further down is five milliseconds past twelve
    // rather than half a second.
    QTest::newRow("milliseconds") << "1:02:03.456" << QTime(1, 2, 3, 456);
    QTest::newRow("hour and marker") << "2 PM" << QTime(14, 0);
    QTest::newRow("marker first") << "am 11:30" << QTime(11, 30);
    QTest::newRow("pm first") << "pm 1:05" << QTime(13, 5);
    // With a marker, 12 stands for hour 0 of its half day: 12 AM is 0:00 and 12 PM is 12:00. The
    // hour must then be 1 to 12, which is why "0 AM" and "13 PM" are refused below.
    QTest::newRow("12 AM is midnight") << "12 AM" << QTime(0, 0);
    QTest::newRow("12 PM is noon") << "12 PM" << QTime(12, 0);
    QTest::newRow("own morning marker") << "ДП 9" << QTime(9, 0);
    // Matching ignores case for Cyrillic letters too, so an ASCII-only comparison would fail here.
    QTest::newRow("own marker, other case") << "9 пп" << QTime(21, 0);
    QTest::newRow("marker glued") << "9pm" << QTime(21, 0);
    QTest::newRow("hour alone") << "12" << QTime(12, 0);
    QTest::newRow("midnight") << "0:00" << QTime(0, 0);
    QTest::newRow("last millisecond") << "23:59:59.999" << QTime(23, 59, 59, 999);
    QTest::newRow("blanks everywhere") << " 1 : 02 : 03 . 4 " << QTime(1, 2, 3, 4);
    // Milliseconds may follow the minutes or even the hour directly; the skipped parts are zero.
    QTest::newRow("ms after minutes") << "12:30.250" << QTime(12, 30, 0, 250);
    QTest::newRow("ms after hour") << "12.5" << QTime(12, 0, 0, 5);
    QTest::newRow("24:00") << "24:00" << none;
    QTest::newRow("12:60") << "12:60" << none;
    QTest::newRow("seconds 60") << "12:00:60" << none;
    QTest::newRow("ms 1000") << "1:02:03.1000" << none;
    QTest::newRow("0 AM") << "0 AM" << none;
    QTest::newRow("13 PM") << "13 PM" << none;
    QTest::newRow("two markers") << "AM 1 PM" << none;
    // Once a separator has been read, the part it announces must follow.
    QTest::newRow("separator without minutes") << "12:" << none;
    QTest::newRow("separator without seconds") << "12:00:" << none;
    QTest::newRow("decimal without ms") << "12:00." << none;
    QTest::newRow("four parts") << "1:2:3:4" << none;
    // Text after the marker is an error for a time on its own, but is ignored when a date comes
    // first.
    QTest::newRow("text after marker") << "12:00 PMX" << none;
    QTest::newRow("sign") << "-1:00" << none;
    QTest::newRow("letter") << "12h" << none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("marker alone") << "PM" << none;
}

void TestConvert::time()
{
    QFETCH(QString, text);
    QFETCH(QTime, expected);

    // No row expects 7:07, so a success that leaves t untouched is noticed. On failure the content
    // of t is not checked.
    QTime t(7, 7);
    QCOMPARE(tryStrToTime(text, dmy(), t), expected.isValid());
    if (expected.isValid())
        QCOMPARE(t, expected);
    else
        QVERIFY_THROWS_EXCEPTION(EConvertError, strToTime(text, dmy()));
}

void TestConvert::dateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // null: invalid

    // UTC has no clock changes, so each date and time in the table exists exactly once whatever
    // the zone of the machine.
    auto at = [](QDate d, QTime t) { return QDateTime(d, t, Qt::UTC); };
    const QDate mar5(2004, 3, 5);
    // The date given to a text that holds only a time.
    const QDate dayZero(1899, 12, 30);
    QTest::newRow("date and time") << "5.3.2004 12:00" << at(mar5, QTime(12, 0));
    // Behind a date, whatever follows a complete time is ignored. In the next row reading stops
    // after PM and the X is dropped. A time without a date gets no such leniency, as "12:30 x"
    // shows.
    QTest::newRow("tail after time ignored") << "5.3.2004 12:00 trailing" << at(mar5, QTime(12, 0));
    QTest::newRow("tail after marker ignored") << "5.3.2004 2 PMX" << at(mar5, QTime(14, 0));
    QTest::newRow("date alone") << "5.3.2004" << at(mar5, QTime(0, 0));
    QTest::newRow("date, trailing blanks") << "5.3.2004  " << at(mar5, QTime(0, 0));
    QTest::newRow("trailing separator then time") << "5.3.2004. 1:02:03.456" << at(mar5, QTime(1, 2, 3, 456));
    // No separator follows the 3, so the date ends there with the current year filled in, and the
    // 2 is read as the hour.
    QTest::newRow("two-number date and marker") << "5.3 2 PM" << at(QDate(2024, 3, 5), QTime(14, 0));
    QTest::newRow("time alone") << "12:30" << at(dayZero, QTime(12, 30));
    QTest::newRow("time alone, marker first") << "am 11:30 " << at(dayZero, QTime(11, 30));
    // Text after the date must start with a valid time; it is not dropped as a tail.
    QTest::newRow("date then not a time") << "5.3.2004 trailing" << QDateTime();
    QTest::newRow("date then bad time") << "5.3.2004 25:00" << QDateTime();
    QTest::newRow("bad date, good time") << "31.02.2004 12:00" << QDateTime();
    QTest::newRow("time alone with a tail") << "12:30 x" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestConvert::dateTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    QDateTime dt;
    QCOMPARE(tryStrToDateTime(text, dmy(), 2024, dt), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(dt, expected);
        // QDateTime compares instants, so an equal moment in another time specification would pass
        // the line above. The specification therefore needs its own check.
        QCOMPARE(dt.timeSpec(), Qt::UTC);
    } else {
        QVERIFY_THROWS_EXCEPTION(EConvertError, strToDateTime(text, dmy(), 2024));
    }
}

void TestConvert::messages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty integer") << "integer" << "" << "'' is not a valid integer value";
    // The message quotes the text exactly as typed, including blanks, because a trailing blank may
    // be the very reason for the refusal.
    QTest::newRow("integer, blank kept") << "integer" << "42 " << "'42 ' is not a valid integer value";
    QTest::newRow("integer, decimal") << "integer" << "150,50" << "'150,50' is not a valid integer value";
    QTest::newRow("empty date") << "date" << "" << "'' is not a valid date";
    QTest::newRow("date as typed") << "date" << " 31.02.2004 " << "' 31.02.2004 ' is not a valid date";
    // Text from the user may look like the place markers of QString::arg(). Chained calls would
    // replace them inside the quoted text, and this row would then fail.
    QTest::newRow("date, percent sign") << "date" << "%1.%2" << "'%1.%2' is not a valid date";
    QTest::newRow("time") << "time" << "24:00" << "'24:00' is not a valid time";
    QTest::newRow("date and time") << "datetime" << "5.3.2004 x" << "'5.3.2004 x' is not a valid date and time";
}

void TestConvert::messages()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, message);

    // The lambdas capture the fetched locals by reference, which is fine because failureMessage()
    // calls them before this method returns. Any kind other than the first three means date and
    // time.
    std::function<void()> convert;
    if (kind == u"integer")
        convert = [&] { strToInt(text); };
    else if (kind == u"date")
        convert = [&] { strToDate(text, dmy(), 2024); };
    else if (kind == u"time")
        convert = [&] { strToTime(text, dmy()); };
    else
        convert = [&] { strToDateTime(text, dmy(), 2024); };
    QCOMPARE(failureMessage(convert), message);
}

void TestConvert::floatText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    // floatText() sets a comma as decimal separator, so "1,5" is a number and "1.5" is not.
    QTest::newRow("comma decimal") << "1,5" << true << 1.5;
    QTest::newRow("blanks, sign, exponent") << "  -2,5e3 " << true << -2500.0;
    QTest::newRow("exponent with plus") << "1E+2" << true << 100.0;
    // Digits may be missing on one side of the separator but not on both; "," alone is refused.
    QTest::newRow("no integer part") << ",5" << true << 0.5;
    QTest::newRow("no fraction") << "5," << true << 5.0;
    QTest::newRow("plus") << "+7" << true << 7.0;
    // A value too small for a double becomes zero and is accepted, whereas one too large is
    // refused.
    QTest::newRow("underflow is zero") << "1e-400" << true << 0.0;
    // The value is 1e-6 times 1e-320, that is 1e-326. It lies below the smallest double although
    // the written exponent alone would still be representable.
    QTest::newRow("long tiny mantissa") << "0,000001e-320" << true << 0.0;
    QTest::newRow("point is not the separator") << "1.5" << false << 0.0;
    QTest::newRow("separator alone") << "," << false << 0.0;
    QTest::newRow("exponent without digits") << "1e" << false << 0.0;
    QTest::newRow("overflow") << "1e400" << false << 0.0;
    // The exponent itself does not fit in 64 bits, so reading it must not wrap round to a harmless
    // number.
    QTest::newRow("overflow, huge exponent") << "1e99999999999999999999" << false << 0.0;
    QTest::newRow("group separator") << "1 000" << false << 0.0;
    QTest::newRow("two separators") << "1,5,5" << false << 0.0;
    // Like the hexadecimal row below, this is a form that C's strtod() accepts, and it must be
    // refused.
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("hex") << "0x10" << false << 0.0;
    QTest::newRow("two signs") << "--1" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
}

void TestConvert::floatText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);

    // A copy, since dmy() hands out a shared object.
    FormatSettings fs = dmy();
    fs.decimalSeparator = u',';
    double v = -1;
    QCOMPARE(tryStrToFloat(text, fs, v), ok);
    if (ok)
        QCOMPARE(v, value);
}

void TestConvert::boolText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("value");

    // Any beginning of "False" or "True" counts, in any case; longer words and added blanks do
    // not.
    QTest::newRow("f") << "f" << true << false;
    QTest::newRow("FALSE") << "FALSE" << true << false;
    QTest::newRow("fal") << "fal" << true << false;
    QTest::newRow("t") << "t" << true << true;
    QTest::newRow("tRuE") << "tRuE" << true << true;
    // The empty text begins both words, and false wins.
    QTest::newRow("empty counts as false") << "" << true << false;
    QTest::newRow("longer than False") << "falsehood" << false << false;
    QTest::newRow("trailing blank") << "true " << false << false;
    QTest::newRow("yes") << "yes" << false << false;
}

void TestConvert::boolText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(bool, value);

    // Starts as the opposite of the expected value, so a success that writes nothing fails the
    // comparison.
    bool v = !value;
    QCOMPARE(tryTextToBool(text, v), ok);
    if (ok)
        QCOMPARE(v, value);
}

// A row with a valid date tests date output, and a row with a null date tests time output.
void TestConvert::formatting_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QChar>("dateSeparator");
    QTest::addColumn<QChar>("timeSeparator");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");

    const QDate mar5(2004, 3, 5);
    const QTime t(13, 5, 7, 4);
    // In a format the slash and colon are placeholders for the configured separators, which is why
    // some rows pair them with a different character.
    const QChar dot = u'.', colon = u':', slash = u'/', dash = u'-';
    QTest::newRow("dd.mm.yyyy") << "dd.mm.yyyy" << dot << colon << mar5 << QTime() << "05.03.2004";
    QTest::newRow("year padded") << "dd.mm.yyyy" << dot << colon << QDate(4, 3, 5) << QTime() << "05.03.0004";
    // A two-digit year would read back in another century.
    QTest::newRow("slash is the separator, year in full") << "m/d/yy" << dash << colon << mar5 << QTime() << "3-5-2004";
    QTest::newRow("one-digit year in full") << "d.m.y" << dot << colon << QDate(1965, 5, 10) << QTime() << "10.5.1965";
    QTest::newRow("yyyy/mm/dd") << "yyyy/mm/dd" << slash << colon << mar5 << QTime() << "2004/03/05";
    // Day and month names are expected in English, whatever the locale.
    QTest::newRow("names") << "ddd d mmm yyyy" << slash << colon << mar5 << QTime() << "Fri 5 Mar 2004";
    QTest::newRow("long names") << "dddd, mmmm d" << slash << colon << mar5 << QTime() << "Friday, March 5";
    // Text in single or double quotes is copied as it stands, so the d in 'day' is not taken for a
    // day number.
    QTest::newRow("quoted letters") << "'day' d \"of\" m" << slash << colon << mar5 << QTime() << "day 5 of 3";

    QTest::newRow("hh:nn:ss") << "hh:nn:ss" << dot << colon << QDate() << QTime(9, 5, 7) << "09:05:07";
    QTest::newRow("colon is the separator") << "hh:nn:ss" << slash << dot << QDate() << QTime(9, 5, 7) << "09.05.07";
    QTest::newRow("milliseconds") << "h:nn:ss.zzz" << dot << colon << QDate() << t << "13:05:07.004";
    // The letter m means minutes after an hour and the month elsewhere, so the expected text is
    // 13:05 and not 13:03 or the like.
    QTest::newRow("m after hour is minutes") << "hh:mm" << dot << colon << QDate() << t << "13:05";
    // AMPM takes its text from the settings, while am/pm and a/p are written in the case the
    // format uses. Each of them also switches the hour to 1 to 12, so 0:05 becomes 12:05.
    QTest::newRow("AMPM afternoon") << "h:nn:ss AMPM" << dot << colon << QDate() << t << "1:05:07 ПП";
    QTest::newRow("AMPM midnight") << "h:nn AMPM" << dot << colon << QDate() << QTime(0, 5) << "12:05 ДП";
    QTest::newRow("am/pm as written") << "h:nn am/pm" << dot << colon << QDate() << t << "1:05 pm";
    QTest::newRow("a/p as written") << "hA/P" << dot << colon << QDate() << QTime(9, 0) << "9A";
    QTest::newRow("24 hours without marker") << "h" << dot << colon << QDate() << t << "13";
}

void TestConvert::formatting()
{
    QFETCH(QString, format);
    QFETCH(QChar, dateSeparator);
    QFETCH(QChar, timeSeparator);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QString, expected);

    // The row's format goes into both the date and the time field; the validity of the date
    // decides which one is used.
    FormatSettings fs = settings(format, dateSeparator);
    fs.longTimeFormat = format;
    fs.timeSeparator = timeSeparator;
    QCOMPARE(date.isValid() ? dateToStr(date, fs) : timeToStr(time, fs), expected);
}

void TestConvert::dateTimeToStrAddsTimeOnlyOffMidnight()
{
    const FormatSettings fs = dmy();
    const QDate d(2004, 3, 5);
    QCOMPARE(dateTimeToStr(QDateTime(d, QTime(0, 0), Qt::UTC), fs), QStringLiteral("05.03.2004"));
    // The test for midnight is on the exact time, not on the written text: one millisecond is
    // enough to add a time, even though this format shows it as zeros.
    QCOMPARE(dateTimeToStr(QDateTime(d, QTime(0, 0, 0, 1), Qt::UTC), fs),
             QStringLiteral("05.03.2004 00:00:00"));
    QCOMPARE(dateTimeToStr(QDateTime(d, QTime(12, 30), Qt::UTC), fs), QStringLiteral("05.03.2004 12:30:00"));
}

void TestConvert::floatToStrG_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("32767") << 32767.0 << "32767";
    QTest::newRow("-32768") << -32768.0 << "-32768";
    QTest::newRow("65535") << 65535.0 << "65535";
    QTest::newRow("40000") << 40000.0 << "40000";
    QTest::newRow("zero") << 0.0 << "0";
    // The sign of a negative zero is dropped.
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("1.5") << 1.5 << "1.5";
    QTest::newRow("-0.25") << -0.25 << "-0.25";
    QTest::newRow("0.1 rounds clean") << 0.1 << "0.1";
    // Output has at most 15 significant digits. The sum is about 0.30000000000000004 and rounds to
    // 0.3.
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.3";
    QTest::newRow("a third") << 1.0 / 3 << "0.333333333333333";
    QTest::newRow("15 integer digits") << 123456789012345.0 << "123456789012345";
    // Needs 16 integer digits, one more than the precision, so the exponent form is used. It has
    // no plus sign and no padding.
    QTest::newRow("16 integer digits") << 1e15 << "1E15";
    QTest::newRow("large") << 1.5e20 << "1.5E20";
    QTest::newRow("smallest fixed") << 1e-5 << "0.00001";
    QTest::newRow("small") << 2.5e-7 << "2.5E-7";
    // Sixteen nines rounded to 15 digits carry through every place and lengthen the integer part
    // by one digit.
    QTest::newRow("rounding carries") << 999999.9999999999 << "1000000";
    QTest::newRow("decimal separator given") << -1.25 << "-1,25";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "INF";
}

void TestConvert::floatToStrG()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    // The separator is derived from the expected text, so a row with a comma asks for a comma.
    const QChar separator = expected.contains(u',') ? QChar(u',') : QChar(u'.');
    QCOMPARE(rtl::floatToStrG(value, separator), expected);
}

// Each row runs with the C library in that locale, as a Qt program runs
// after QCoreApplication has set it from the environment.
void TestConvert::numbersIgnoreTheCLibraryLocale_data()
{
    QTest::addColumn<QByteArray>("cLocale");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");

    // Seven values under three locales. addRow() puts the locale into the row name, so a failure
    // tells which one was active.
    for (const char *locale : {"C", "ru_RU.UTF-8", "en_US.UTF-8"}) {
        auto row = [&](const char *what, double v, const char *sep, const char *text) {
            QTest::addRow("%s, %s", locale, what) << QByteArray(locale) << v << QString::fromLatin1(sep)
                                                  << QString::fromLatin1(text);
        };
        row("47.9 with a comma", 47.9, ",", "47,9");
        row("52.1 with a comma", 52.1, ",", "52,1");
        row("100.0", 100.0, ",", "100");
        row("-32768", -32768.0, ",", "-32768");
        row("65535", 65535.0, ".", "65535");
        row("exponent with a comma", -1.5e20, ",", "-1,5E20");
        row("small with a point", 2.5e-7, ".", "2.5E-7");
    }
}

void TestConvert::numbersIgnoreTheCLibraryLocale()
{
    QFETCH(QByteArray, cLocale);
    QFETCH(double, value);
    QFETCH(QString, separator);
    QFETCH(QString, expected);

    // A null second argument only asks for the current locale. The returned string belongs to the
    // C library and a later call may overwrite it, so it is copied at once.
    const QByteArray saved = std::setlocale(LC_ALL, nullptr);
    // setlocale() returns null and changes nothing if the locale is not installed. The row then
    // fails with an explanation, and there is nothing to restore.
    QVERIFY2(std::setlocale(LC_ALL, cLocale.constData()),
             qPrintable(QStringLiteral("the locale %1 is not generated here").arg(QString::fromLatin1(cLocale))));
    // Both conversions run before the locale is restored, and their results are only stored.
    // QCOMPARE and QVERIFY return from the method on failure, so checking here would leave the
    // foreign locale active for the rows that follow.
    const QString shown = rtl::floatToStrG(value, separator.at(0));
    FormatSettings fs = dmy();
    fs.decimalSeparator = separator.at(0);
    double back = 0;
    const bool read = tryStrToFloat(shown, fs, back);
    std::setlocale(LC_ALL, saved.constData());
    QCOMPARE(shown, expected);
    QVERIFY(read);
    QCOMPARE(back, value);
}

void TestConvert::decimalText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical"); // empty: refused

    // Thirty digits are more than a double can carry, so a detour through floating point would
    // show.
    QTest::newRow("comma, every digit") << "12345678901234567890,0123456789" << "12345678901234567890.0123456789";
    // The trailing zero survives: a Decimal keeps the number of places that were typed.
    QTest::newRow("blanks and sign") << "  -1234,50 " << "-1234.50";
    QTest::newRow("exponent, exactly") << "1,25e-3" << "0.00125";
    QTest::newRow("no integer part") << ",5" << "0.5";
    QTest::newRow("point is not the separator") << "1.5" << "";
    QTest::newRow("group separator") << "1 000" << "";
    QTest::newRow("empty") << "" << "";
    // Saturating the exponent would give a wrong value, not a rounded one.
    QTest::newRow("exponent beyond reach") << "1e1000000" << "";
    QTest::newRow("more digits than kept") << "1e200000" << "";
}

void TestConvert::decimalText()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    FormatSettings fs = dmy();
    fs.decimalSeparator = u',';
    Decimal d;
    // An empty canonical text stands for refusal.
    QCOMPARE(tryStrToDecimal(text, fs, d), !canonical.isEmpty());
    if (!canonical.isEmpty())
        QCOMPARE(d.toString(), canonical);
}

// A year the conversions cannot take is shown whole, never as a date in range.
void TestConvert::datesOutsideTheYearsReadBack_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("expected");

    // Outside years 1 to 9999 the configured format is dropped in favour of year-month-day, with
    // the year padded to at least four digits.
    QTest::newRow("year 10000") << QDate(10000, 1, 1) << "10000-01-01";
    QTest::newRow("year 123456") << QDate(123456, 12, 31) << "123456-12-31";
    // QDate counts years before year 1 as negative numbers.
    QTest::newRow("before year 1") << QDate(-44, 3, 15) << "-0044-03-15";
    QTest::newRow("year 9999 is in range") << QDate(9999, 12, 31) << "31.12.9999";
    QTest::newRow("year 1 is in range") << QDate(1, 1, 1) << "01.01.0001";
}

void TestConvert::datesOutsideTheYearsReadBack()
{
    QFETCH(QDate, date);
    QFETCH(QString, expected);
    const QString text = dateToStr(date, dmy());
    QCOMPARE(text, expected);
    QDate back;
    const bool inRange = date.year() >= 1 && date.year() <= 9999;
    // Text written for a year out of range must be refused on reading, so it can never come back
    // as a different date.
    QCOMPARE(tryStrToDate(text, dmy(), 2024, back), inRange);
    if (inRange)
        QCOMPARE(back, date);
    // The date part follows the same rule when a time is added.
    QCOMPARE(dateTimeToStr(QDateTime(date, QTime(12, 30), Qt::UTC), dmy()), expected + QStringLiteral(" 12:30:00"));
}

// Written by hand so that the locale is set before any test runs. qExec() returns the number of
// failed tests, which becomes the exit status.
int main(int argc, char **argv)
{
    // What QCoreApplication does: the C library follows the environment.
    std::setlocale(LC_ALL, "");
    TestConvert t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_convert.moc"
