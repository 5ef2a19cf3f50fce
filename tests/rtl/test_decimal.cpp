// The exact decimal that decimal, numeric and currency columns hold: its
// canonical text, what it reads, the shortest text of a double, comparing by
// value, showing, and what a QVariant makes of it.
#include "platform/rtl/decimal.h"

#include <QTest>
#include <QVariant>

#include <cmath>
#include <limits>

using rtl::Decimal;

// The slots work in pairs: Qt Test calls the one ending in _data to fill a table, then runs its
// partner once per row, where QFETCH takes the columns by name. A column renamed in one of the two
// has to be renamed in the other. The last two slots have no table and run once.
class TestDecimal : public QObject {
    Q_OBJECT

private slots:
    void fromText_data();
    void fromText();
    void fromDouble_data();
    void fromDouble();
    void compare_data();
    void compare();
    void toInt64_data();
    void toInt64();
    void toDouble_data();
    void toDouble();
    void format_data();
    void format();
    void limits();
    void carriedInQVariant();
};

void TestDecimal::fromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical"); // empty: refused

    QTest::newRow("integer") << "42" << "42";
    QTest::newRow("negative") << "-42" << "-42";
    QTest::newRow("plus") << "+7" << "7";
    QTest::newRow("scale kept") << "12.50" << "12.50";
    QTest::newRow("leading zeros go") << "007.5" << "7.5";
    QTest::newRow("no integer part") << ".5" << "0.5";
    QTest::newRow("no fraction digits") << "5." << "5";
    QTest::newRow("negative zero has no sign") << "-0.00" << "0.00";
    QTest::newRow("zeros only") << "000" << "0";
    QTest::newRow("beyond a double") << "12345678901234567890.0123456789" << "12345678901234567890.0123456789";
    // An exponent moves the point and leaves no trace in the text: 1.5 has one fraction digit, so
    // e3 uses that up and appends two zeros.
    QTest::newRow("exponent") << "1.5e3" << "1500";
    // Two fraction digits less an exponent of 1 leave one, so the zero written after 1.5 survives
    // as 15.0.
    QTest::newRow("exponent keeps scale") << "1.50E1" << "15.0";
    // No fraction digits and an exponent of -4 give four, so 25 is padded on the left to 0.0025.
    QTest::newRow("negative exponent") << "-25e-4" << "-0.0025";
    QTest::newRow("exponent with plus") << "2E+2" << "200";
    QTest::newRow("zero with exponent") << "0e5" << "0";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("sign only") << "-" << "";
    QTest::newRow("point only") << "." << "";
    QTest::newRow("blank") << " 1" << "";
    QTest::newRow("comma") << "1,5" << "";
    QTest::newRow("two points") << "1.2.3" << "";
    QTest::newRow("exponent without digits") << "1e" << "";
    QTest::newRow("NaN") << "NaN" << "";
    QTest::newRow("Infinity") << "Infinity" << "";
    QTest::newRow("two signs") << "--1" << "";
    // This is a digit to Unicode, so a reader that asks QChar::isDigit would accept it; only 0 to
    // 9 may count.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("١") << "";
}

void TestDecimal::fromText()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const std::optional<Decimal> d = Decimal::fromText(text);
    // The empty canonical text stands for refusal, so one comparison catches both a good text
    // refused and a bad one accepted.
    QCOMPARE(d.has_value(), !canonical.isEmpty());
    if (d)
        QCOMPARE(d->toString(), canonical);
}

void TestDecimal::fromDouble_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("canonical"); // empty: none

    QTest::newRow("0.1 as it reads back") << 0.1 << "0.1";
    // The sum is not the double nearest to 0.3, so the text 0.3 would read back as another value;
    // it takes 17 significant digits to tell them apart.
    QTest::newRow("0.1 + 0.2, every digit it needs") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("whole") << 1234.0 << "1234";
    QTest::newRow("negative") << -12.5 << "-12.5";
    QTest::newRow("large, no exponent") << 1.5e20 << "150000000000000000000";
    // Doubles of this size lie 2048 apart, and the nearest one is 12345678901234567168. Seventeen
    // digits identify it, and zeros fill the remaining places.
    QTest::newRow("double of a 20-digit number") << 12345678901234567890.0 << "12345678901234567000";
    QTest::newRow("small, no exponent") << 2.5e-7 << "0.00000025";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "";
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "";
}

void TestDecimal::fromDouble()
{
    QFETCH(double, value);
    QFETCH(QString, canonical);
    const std::optional<Decimal> d = Decimal::fromDouble(value);
    QCOMPARE(d.has_value(), !canonical.isEmpty());
    if (!d)
        return;
    QCOMPARE(d->toString(), canonical);
    QCOMPARE(d->toDouble(), value); // reads back as the same double
}

void TestDecimal::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");

    QTest::newRow("scale does not matter") << "1.50" << "1.5" << 0;
    QTest::newRow("zeros of any scale") << "0.000" << "0" << 0;
    QTest::newRow("negative below positive") << "-1" << "0.1" << -1;
    QTest::newRow("longer integer part") << "100" << "99.99" << 1;
    // Fraction digits count from the point: 05 stands against 10 here, whereas comparing them as
    // the integers 5 and 1 would turn the order round.
    QTest::newRow("fraction digit") << "1.05" << "1.1" << -1;
    QTest::newRow("negatives reversed") << "-100" << "-99" << -1;
    // Both texts round to the same double, so a comparison that went through double would call
    // them equal.
    QTest::newRow("past a double's digits") << "12345678901234567890.0123456789"
                                            << "12345678901234567890.0123456788" << 1;
}

void TestDecimal::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // The optionals are dereferenced unchecked, so each row must hold two texts that fromText
    // accepts.
    const Decimal x = *Decimal::fromText(a), y = *Decimal::fromText(b);
    // The result is compared with the number itself, so compare must return exactly -1, 0 or 1 and
    // not just the right sign. Swapping the operands must negate it, and the operators must agree
    // with it.
    QCOMPARE(x.compare(y), order);
    QCOMPARE(y.compare(x), -order);
    QCOMPARE(x == y, order == 0);
    QCOMPARE(x < y, order < 0);
}

void TestDecimal::toInt64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<qint64>("value");

    QTest::newRow("whole") << "42" << true << qint64(42);
    QTest::newRow("zero fraction") << "-42.000" << true << qint64(-42);
    QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    // The negative range reaches one further than the positive: the magnitude 9223372036854775808
    // fits with a minus sign and is refused without one, two rows on.
    QTest::newRow("smallest") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
    // Where whole is false the value column is only a filler; the test does not look at it.
    QTest::newRow("one past") << "9223372036854775808" << false << qint64(0);
    QTest::newRow("fraction") << "1.5" << false << qint64(0);
}

void TestDecimal::toInt64()
{
    QFETCH(QString, text);
    QFETCH(bool, whole);
    QFETCH(qint64, value);
    const std::optional<qint64> v = Decimal::fromText(text)->toInt64();
    QCOMPARE(v.has_value(), whole);
    if (v)
        QCOMPARE(*v, value);
}

void TestDecimal::toDouble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("nearest") << "0.1" << 0.1;
    QTest::newRow("negative") << "-2.5" << -2.5;
    // A one and 400 zeros is 1e400, beyond the largest double of about 1.8e308. The text itself
    // must still be accepted, so the integer digit limit may not drop below 401.
    QTest::newRow("overflow") << ("1" + QString(400, u'0')) << std::numeric_limits<double>::infinity();
    QTest::newRow("negative overflow") << ("-1" + QString(400, u'0')) << -std::numeric_limits<double>::infinity();
    // This is 1e-401, below the smallest positive double of about 4.9e-324. It needs 401 fraction
    // digits to be allowed.
    QTest::newRow("underflow") << ("0." + QString(400, u'0') + "1") << 0.0;
}

void TestDecimal::toDouble()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(Decimal::fromText(text)->toDouble(), value);
}

void TestDecimal::format_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("minDecimals");
    QTest::addColumn<QString>("shown");

    QTest::newRow("general, comma") << "12345678901234567890.0123456789" << "," << 0 << "12345678901234567890,0123456789";
    QTest::newRow("trailing zeros go") << "3.00" << "," << 0 << "3";
    QTest::newRow("some trailing zeros go") << "12.50" << "." << 0 << "12.5";
    // minDecimals is a lower bound on the digits after the separator: one digit is there, so one
    // zero is added.
    QTest::newRow("currency pads") << "1234.5" << "," << 2 << "1234,50";
    // Three digits exceed the minimum of two and all stay; nothing is rounded to fit.
    QTest::newRow("currency keeps what is there") << "0.125" << "," << 2 << "0,125";
    QTest::newRow("currency whole") << "-7" << "." << 2 << "-7.00";
    QTest::newRow("Arabic separator") << "1.5" << QString(QChar(0x066B)) << 0 << QString("1") + QChar(0x066B) + "5";
}

void TestDecimal::format()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(int, minDecimals);
    QFETCH(QString, shown);
    // Only the first character of the separator column is used, so a row may not leave it empty.
    QCOMPARE(Decimal::fromText(text)->format(separator.at(0), minDecimals), shown);
}

void TestDecimal::limits()
{
    // The texts are built from the class's own constants, so the test follows when a limit
    // changes: each limit is accepted exactly, and one digit more is refused.
    const QString widest = QString(Decimal::kMaxIntegerDigits, u'9');
    QVERIFY(Decimal::fromText(widest));
    QVERIFY(!Decimal::fromText(widest + u'9'));
    QVERIFY(Decimal::fromText(QStringLiteral("0.") + QString(Decimal::kMaxFractionDigits, u'1')));
    QVERIFY(!Decimal::fromText(QStringLiteral("0.") + QString(Decimal::kMaxFractionDigits + 1, u'1')));
    // An exponent far beyond the limits is refused without building the text.
    QVERIFY(!Decimal::fromText(u"1e999999999999999999"));
    QVERIFY(!Decimal::fromText(u"1e-999999999999999999"));
    // Leading zeros do not count against the limit.
    QCOMPARE(Decimal::fromText(QString(200000, u'0') + u'5')->toString(), QStringLiteral("5"));
}

void TestDecimal::carriedInQVariant()
{
    const Decimal d = *Decimal::fromText(u"-12345678901234567890.50");
    const QVariant v = QVariant::fromValue(d);
    QCOMPARE(v.metaType(), QMetaType::fromType<Decimal>());
    // QVariant turns a class of one's own into a string or a double only through a registered
    // converter. The test registers none itself, so that must have happened by the time this line
    // runs.
    QCOMPARE(v.toString(), QStringLiteral("-12345678901234567890.50"));
    QCOMPARE(v.toDouble(), -12345678901234567890.5);
    QCOMPARE(v.value<Decimal>(), d);
    // Equal by value, as the dataset compares what it holds.
    QCOMPARE(v, QVariant::fromValue(*Decimal::fromText(u"-12345678901234567890.5")));
    // The two differ by 0.01, far below what a double can resolve at this size, so the variants
    // must compare the decimals themselves.
    QVERIFY(v != QVariant::fromValue(*Decimal::fromText(u"-12345678901234567890.51")));
    QCOMPARE(QVariant::fromValue(Decimal(qint64(-5))).toString(), QStringLiteral("-5"));
    QCOMPARE(QVariant::fromValue(Decimal()).toString(), QStringLiteral("0"));
}

// No application object is created, as these tests need no event loop. The moc file is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestDecimal)
#include "test_decimal.moc"
