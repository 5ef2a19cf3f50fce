// Random texts and damaged valid texts through the conversions: nothing may
// crash, and whatever is accepted must come back unchanged through its own
// text form. Fixed seeds keep every run the same.
#include "platform/rtl/convert.h"

#include <QRegularExpression>
#include <QTest>

#include <random>

using namespace rtl;

namespace {

// One generator feeds all draws, so adding, removing or moving a call changes every later text of
// that run. The sequence also depends on the standard library, because the algorithm behind
// uniform_int_distribution is not prescribed.
class Fuzzer {
public:
    // The alphabet must not be empty, since letter() picks an index inside it.
    Fuzzer(quint32 seed, QString alphabet) : rng_(seed), alphabet_(std::move(alphabet)) {}

    // Gives 0 to n - 1, so n must be at least 1. The callers add one to a size where the end
    // itself is a permitted result.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    qint64 between64(qint64 lo, qint64 hi) { return std::uniform_int_distribution<qint64>(lo, hi)(rng_); }

    QChar letter() { return alphabet_.at(below(int(alphabet_.size()))); }

    QString text(int maxLength)
    {
        QString s;
        // The length is 0 to maxLength inclusive, so empty texts occur as well.
        for (int n = below(maxLength + 1); n > 0; --n)
            s += letter();
        return s;
    }

    // One to three insertions, deletions, replacements or duplications.
    QString mutate(QString s)
    {
        for (int k = between(1, 3); k > 0; --k) {
            // The position may equal the size. An insertion then appends, while deletion and
            // replacement need an existing character and do nothing.
            const int at = below(int(s.size()) + 1);
            switch (below(4)) {
            case 0:
                s.insert(at, letter());
                break;
            case 1:
                if (at < s.size())
                    s.remove(at, 1);
                break;
            case 2:
                if (at < s.size())
                    s[at] = letter();
                break;
            default:
                // Copies one to four characters from a random place. mid() shortens the piece at
                // the end of the text and yields an empty one when it starts there.
                s.insert(at, s.mid(below(int(s.size()) + 1), between(1, 4)));
                break;
            }
        }
        return s;
    }

private:
    std::mt19937 rng_;
    QString alphabet_;
};

// The integer syntax written as regular expressions, with Qt doing the
// arithmetic: an independent account of which texts are integers.
bool integerByPattern(const QString &text, qint32 &value)
{
    // The greedy 0* strips leading zeros but gives one back if nothing else is left, so "000"
    // captures "0". \z is used because $ would also match before a final line feed.
    static const QRegularExpression decimal(QStringLiteral("^ *([+-]?)0*([0-9]+)\\z"));
    static const QRegularExpression hex(QStringLiteral("^ *(?:\\$|[xX]|0[xX])0*([0-9a-fA-F]+)\\z"));
    if (const auto m = decimal.match(text); m.hasMatch()) {
        const QString digits = m.captured(2);
        // Ten significant digits are enough for any 32-bit value. Stopping here also keeps
        // toLongLong() within its range.
        if (digits.size() > 10)
            return false;
        qint64 v = digits.toLongLong();
        if (m.captured(1) == u"-")
            v = -v;
        // Checked after the sign is applied, so that -2147483648 passes and 2147483648 does not.
        if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
            return false;
        value = qint32(v);
        return true;
    }
    if (const auto m = hex.match(text); m.hasMatch()) {
        const QString digits = m.captured(1);
        if (digits.size() > 8)
            return false;
        // Up to eight digits fill an unsigned 32-bit value, and the cast keeps its bits: FFFFFFFF
        // becomes -1.
        value = qint32(digits.toUInt(nullptr, 16));
        return true;
    }
    return false;
}

// The time format includes milliseconds, without which an accepted time could not come back
// unchanged. The markers end in a dot, which is also the date separator in some of the tests.
FormatSettings settings(const QString &dateFormat, QChar dateSeparator, QChar decimalSeparator)
{
    FormatSettings fs;
    fs.shortDateFormat = dateFormat;
    fs.dateSeparator = dateSeparator;
    fs.longTimeFormat = QStringLiteral("hh:nn:ss") + decimalSeparator + QStringLiteral("zzz");
    fs.timeSeparator = u':';
    fs.decimalSeparator = decimalSeparator;
    fs.timeAMString = QStringLiteral("vorm.");
    fs.timePMString = QStringLiteral("nachm.");
    return fs;
}

QDate randomDate(Fuzzer &f)
{
    // Both ends are included. The distance is under four million days and fits an int.
    return QDate(1, 1, 1).addDays(f.between(0, int(QDate(1, 1, 1).daysTo(QDate(9999, 12, 31)))));
}

QTime randomTime(Fuzzer &f)
{
    // The upper bound is 24 * 60 * 60 * 1000 - 1, the last millisecond of a day.
    return QTime::fromMSecsSinceStartOfDay(f.between(0, 86399999));
}

} // namespace

class TestConvertFuzz : public QObject {
    Q_OBJECT

private slots:
    void integers();
    void dates_data();
    void dates();
    void times();
    void dateTimes();
    void floats();
};

void TestConvertFuzz::integers()
{
    Fuzzer f(20240305u, QStringLiteral(" +-$xX0123456789aAfFg.\t"));
    // Starting texts for mutation, chosen around the limits, the prefixes and leading zeros.
    // Accepted texts join them below.
    QList<QString> valid = {QStringLiteral("42"), QStringLiteral("-2147483648"), QStringLiteral("$FFFFFFFF"),
                            QStringLiteral("0x7fffffff"), QStringLiteral("  +007")};
    for (int i = 0; i < 90000; ++i) {
        QString text;
        switch (i % 3) {
        case 0:
            text = f.text(12);
            break;
        case 1:
            text = f.mutate(valid.at(f.below(int(valid.size()))));
            break;
        default: // around and beyond the 32-bit range
            // The draws span 2^34 values, of which the 2^32 valid ones make up about a quarter, so
            // both verdicts come up often.
            text = QString::number(f.between64(-(qint64(1) << 33), qint64(1) << 33));
            break;
        }
        qint32 v = 0, expected = 0;
        const bool ok = tryStrToInt(text, v);
        // The two must agree on refusal as well as acceptance. The quotes make blanks visible in
        // the failure output.
        QVERIFY2(ok == integerByPattern(text, expected), qPrintable(u'\'' + text + u'\''));
        if (!ok)
            continue;
        QCOMPARE(v, expected);
        qint32 back = 0;
        QVERIFY(tryStrToInt(QString::number(v), back));
        QCOMPARE(back, v);
        // Accepted texts become material for further mutation, so damage can build up over several
        // rounds. The limit stops the list from growing with the loop.
        if (valid.size() < 200)
            valid.append(text);
    }
}

void TestConvertFuzz::dates_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("alphabet");
    // Each alphabet holds the row's own separator and some wrong ones, so that near misses are
    // frequent.
    QTest::newRow("day-month-year") << "dd.mm.yyyy" << QChar(u'.') << " 0123456789./:";
    QTest::newRow("month-day-year") << "m/d/yyyy" << QChar(u'/') << " 0123456789/.-";
    QTest::newRow("year-month-day") << "yyyy-mm-dd" << QChar(u'-') << " 0123456789-/+";
}

void TestConvertFuzz::dates()
{
    QFETCH(QString, format);
    QFETCH(QChar, separator);
    QFETCH(QString, alphabet);

    const FormatSettings fs = settings(format, separator, u',');
    // Seeded from the format, which gives the rows different sequences.
    Fuzzer f(qHash(format), alphabet);
    for (int i = 0; i < 30000; ++i) {
        // A varying current year moves the century window and changes which years have a 29
        // February.
        const int currentYear = f.between(1900, 2200);
        const QString text = i % 2 ? f.text(14) : f.mutate(dateToStr(randomDate(f), fs));
        QDate d;
        if (!tryStrToDate(text, fs, currentYear, d))
            continue;
        QVERIFY(d.isValid());
        QDate back;
        // dateToStr() writes the year in full, so reading it back does not depend on the century
        // window.
        QVERIFY2(tryStrToDate(dateToStr(d, fs), fs, currentYear, back), qPrintable(dateToStr(d, fs)));
        QCOMPARE(back, d);
        // A date alone is also a date and time, at midnight.
        QDateTime dt;
        QVERIFY2(tryStrToDateTime(text, fs, currentYear, dt), qPrintable(text));
        QCOMPARE(dt, QDateTime(d, QTime(0, 0), Qt::UTC));
    }
}

void TestConvertFuzz::times()
{
    const FormatSettings fs = settings(QStringLiteral("dd.mm.yyyy"), u'.', u',');
    Fuzzer f(7u, QStringLiteral(" 0123456789:,.aApPmMvornch"));
    // Some of these formats drop seconds or milliseconds. That does no harm, as they only supply
    // texts to damage; the round trip below uses timeToStr() with the full format.
    const QString formats[] = {QStringLiteral("h:nn"), QStringLiteral("hh:nn:ss,zzz"), QStringLiteral("h AMPM"),
                               QStringLiteral("AMPM h:nn:ss"), QStringLiteral("h:nn am/pm")};
    for (int i = 0; i < 30000; ++i) {
        const QString text = i % 2 ? f.text(12)
                                   : f.mutate(formatDateTime(formats[f.below(5)], QDate(), randomTime(f), fs));
        QTime t;
        if (!tryStrToTime(text, fs, t))
            continue;
        QVERIFY(t.isValid());
        QTime back;
        QVERIFY(tryStrToTime(timeToStr(t, fs), fs, back));
        QCOMPARE(back, t);
    }
}

void TestConvertFuzz::dateTimes()
{
    const FormatSettings fs = settings(QStringLiteral("dd.mm.yyyy"), u'.', u',');
    Fuzzer f(11u, QStringLiteral(" 0123456789.:,PMpmx"));
    for (int i = 0; i < 30000; ++i) {
        // Every fourth seed is at midnight, where dateTimeToStr() leaves the time out, so half of
        // the mutated texts start as a date alone. The seed is drawn on odd rounds too, although
        // those use a random text.
        const QDateTime seed(randomDate(f), i % 4 ? randomTime(f) : QTime(0, 0), Qt::UTC);
        const QString text = i % 2 ? f.text(24) : f.mutate(dateTimeToStr(seed, fs));
        QDateTime dt;
        if (!tryStrToDateTime(text, fs, 2024, dt))
            continue;
        QVERIFY(dt.isValid());
        QDateTime back;
        // The values are compared, not the texts, because an accepted text may hold an ignored
        // tail or a short year that is not written again.
        const QString written = dateTimeToStr(dt, fs);
        QVERIFY2(tryStrToDateTime(written, fs, 2024, back), qPrintable(written));
        QCOMPARE(back, dt);
    }
}

void TestConvertFuzz::floats()
{
    const FormatSettings fs = settings(QStringLiteral("dd.mm.yyyy"), u'.', u',');
    Fuzzer f(13u, QStringLiteral(" 0123456789,.eE+-"));
    for (int i = 0; i < 20000; ++i) {
        const QString text = f.text(12);
        double v = 0;
        if (!tryStrToFloat(text, fs, v))
            continue;
        // A number too large must be refused, never accepted as infinity.
        QVERIFY(std::isfinite(v));
        // Seventeen significant digits identify a double uniquely. QString::number() writes a
        // point, which has to become the configured comma before reading.
        const QString written = QString::number(v, 'g', 17).replace(u'.', u',');
        double back = 0;
        QVERIFY2(tryStrToFloat(written, fs, back), qPrintable(written));
        QVERIFY2(back == v, qPrintable(written)); // exact, not fuzzy
    }
}

QTEST_APPLESS_MAIN(TestConvertFuzz)
#include "test_convert_fuzz.moc"
