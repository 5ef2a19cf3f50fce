/*
 * Compares sort values, places them on a numeric scale, trims rows at a bound and tests texts
 * against a find pattern. compareSortValues() ranks two values by kind first and then compares
 * within the kind, sending collated texts to the one shared ICU collator and mixed numeric kinds
 * through sortGuess(). sortGuess() and valueAtGuess() turn values into doubles and back, and
 * fractionOfGuess() builds on the former. caseBlindPattern() and FindMatcher::matchesUtf8() fold
 * characters through the same foldCase(), so a server's regular expression and the test made here
 * agree.
 */
#include "platform/db/provider/roworder.h"

#include <QDateTime>

#include "platform/rtl/decimal.h"
#include <algorithm>
#include <array>
#include <map>
#include <cstring>
#include <unicode/ucol.h>

namespace db {

namespace {

// One collator for the program: building one costs more than a thousand
// comparisons. The program has one thread, so it is shared safely. ICU's
// own, as Qt's collator sets it up (normalized, case as the third level),
// but fed our UTF-8 straight: a sort calls it a million times.
UCollator *collator()
{
    // Built at the first call and kept until the program ends; nothing closes it.
    static UCollator *const c = [] {
        UErrorCode e = U_ZERO_ERROR;
        UCollator *k = ucol_open("ru_RU", &e);
        if (U_FAILURE(e))
            qFatal("No Russian collation in ICU: %s", u_errorName(e));
        ucol_setAttribute(k, UCOL_NORMALIZATION_MODE, UCOL_ON, &e);
        ucol_setAttribute(k, UCOL_STRENGTH, UCOL_DEFAULT_STRENGTH, &e);
        // Digits compare one by one, so "10" sorts before "9".
        ucol_setAttribute(k, UCOL_NUMERIC_COLLATION, UCOL_OFF, &e);
        // Spaces and punctuation count as characters of their own instead of being skipped.
        ucol_setAttribute(k, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &e);
        return k;
    }();
    return c;
}

int bytewise(const char *a, int na, const char *b, int nb)
{
    // memcmp takes bytes as unsigned, so UTF-8 sorts by code point; when one text begins the
    // other, the shorter goes first, as "ab" before "abc".
    const int d = std::memcmp(a, b, size_t(qMin(na, nb)));
    if (d != 0)
        return d < 0 ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

} // namespace

int rowOrderCollate(QStringView a, QStringView b)
{
    const UCollationResult c = ucol_strcoll(collator(), reinterpret_cast<const UChar *>(a.data()), int32_t(a.size()),
                                            reinterpret_cast<const UChar *>(b.data()), int32_t(b.size()));
    if (c != UCOL_EQUAL)
        return c < 0 ? -1 : 1;
    // Different texts can still tie in the collation: «й» as one character (D0 B9) and as «и» with
    // a combining breve (D0 B8 CC 86). Their bytes then put the second first.
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    return bytewise(x.constData(), int(x.size()), y.constData(), int(y.size()));
}

int rowOrderCollateUtf8(const char *a, int na, const char *b, int nb)
{
    // Equal bytes are equal texts: the common tie costs no collation.
    if (na == nb && std::memcmp(a, b, size_t(na)) == 0)
        return 0;
    UErrorCode e = U_ZERO_ERROR;
    const UCollationResult c = ucol_strcollUTF8(collator(), a, na, b, nb, &e);
    // If ICU reports an error its result is not used, and the bytes decide instead.
    if (U_SUCCESS(e) && c != UCOL_EQUAL)
        return c < 0 ? -1 : 1;
    return bytewise(a, na, b, nb);
}

namespace {

QDate isoDate(const QString &t)
{
    // The dashes are checked first, so that most texts cost no parsing. Anything after the tenth
    // character is ignored: "2024-03-05 10:00" gives 5 March 2024, and a text of another shape
    // gives an invalid date.
    return t.size() >= 10 && t.at(4) == u'-' && t.at(7) == u'-' ? QDate::fromString(t.left(10), Qt::ISODate) : QDate();
}

} // namespace

namespace {

// NULL, then numbers (and dates), then texts, then blobs: SQLite's order of kinds.
int kindRank(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return 0;
    switch (v.typeId()) {
    case QMetaType::QString: return 2;
    case QMetaType::QByteArray: return 3;
    default: return 1;
    }
}

// Needs only operator<, so it serves numbers, dates, byte arrays and decimals alike.
template <class T> int order(const T &x, const T &y) { return x < y ? -1 : (y < x ? 1 : 0); }

} // namespace

int compareSortValues(const QVariant &a, const QVariant &b, bool collated)
{
    // The usual pair first: a buffer compares keys for every row it takes in.
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
        return order(*static_cast<const qlonglong *>(a.constData()), *static_cast<const qlonglong *>(b.constData()));
    const int ra = kindRank(a), rb = kindRank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    const QMetaType decimal = QMetaType::fromType<rtl::Decimal>();
    switch (ra) {
    case 0:
        return 0;
    case 2:
        // Without collation the UTF-8 bytes are compared, not the QStrings: in UTF-16 a character
        // above U+FFFF starts with a surrogate and would sort before U+E000 to U+FFFF, in UTF-8 it
        // sorts after them.
        return collated ? rowOrderCollate(a.toString(), b.toString()) : order(a.toString().toUtf8(), b.toString().toUtf8());
    case 3:
        return order(a.toByteArray(), b.toByteArray());
    default:
        break;
    }
    // Two values of one type are compared as that type, since going through double could make
    // close decimals tie.
    if (a.metaType() == decimal && b.metaType() == decimal)
        return order(a.value<rtl::Decimal>(), b.value<rtl::Decimal>());
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
        return order(a.toLongLong(), b.toLongLong());
    if (a.typeId() == QMetaType::QDate && b.typeId() == QMetaType::QDate)
        return order(a.toDate(), b.toDate());
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime)
        return order(a.toDateTime(), b.toDateTime());
    if (a.typeId() == QMetaType::QTime && b.typeId() == QMetaType::QTime)
        return order(a.toTime(), b.toTime());
    // What is left, such as an integer beside a double or two doubles, meets on the guess scale.
    // Integers are exact there up to 2^53.
    return order(sortGuess(a), sortGuess(b));
}

double sortGuess(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<rtl::Decimal>())
        return v.value<rtl::Decimal>().toDouble();
    switch (v.typeId()) {
    case QMetaType::LongLong: case QMetaType::Int: case QMetaType::Double: case QMetaType::Bool:
        return v.toDouble();
    case QMetaType::QDate:
        return double(v.toDate().toJulianDay());
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // Whole days plus the part of the day gone by, so noon adds 0.5.
        return double(dt.date().toJulianDay()) + dt.time().msecsSinceStartOfDay() / 86400000.0;
    }
    case QMetaType::QTime:
        return v.toTime().msecsSinceStartOfDay() / 86400000.0;
    case QMetaType::QString: {
        const QString t = v.toString();
        const QDate d = isoDate(t);
        if (d.isValid())
            return double(d.toJulianDay());
        // The first three UTF-16 units, case folded, become the digits of a number in base 65536,
        // a missing one counting as 0, so "a" stands below "ab". Three units make 48 bits, which a
        // double holds exactly.
        const QString f = t.toCaseFolded();
        double n = 0;
        for (int i = 0; i < 3; ++i)
            n = n * 65536 + (i < f.size() ? f.at(i).unicode() : 0);
        return n;
    }
    default:
        return 0;
    }
}

QVariant valueAtGuess(double g, const QVariant &like)
{
    // A guess for a decimal column comes back as a plain double, as it does for integers below.
    if (like.metaType() == QMetaType::fromType<rtl::Decimal>())
        return QVariant(g);
    switch (like.typeId()) {
    case QMetaType::QDate:
        return QVariant(QDate::fromJulianDay(qint64(g)));
    case QMetaType::QDateTime: {
        // Undoes the sum in sortGuess(): 2460000.25 is day 2460000 at 06:00.
        const qint64 day = qint64(g);
        return QVariant(QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int((g - day) * 86400000)),
                                  Qt::UTC));
    }
    case QMetaType::QTime:
        // Held to 0.999 (23:58:33.6), because a full 1 would be 86400000 ms, which is not a valid
        // time of day.
        return QVariant(QTime::fromMSecsSinceStartOfDay(int(qBound(0.0, g, 0.999) * 86400000)));
    case QMetaType::QString: {
        if (isoDate(like.toString()).isValid())
            return QVariant(QDate::fromJulianDay(qint64(g)).toString(Qt::ISODate));
        QString t;
        double rest = g;
        // Takes the base-65536 digits off from the highest down. Zero digits are the padding of a
        // short text and are dropped, so the guess for "ab" gives "ab" again; capitals come back
        // folded.
        for (double unit = 65536.0 * 65536.0; unit >= 1; unit /= 65536) {
            const int c = int(rest / unit);
            rest -= c * unit;
            if (c > 0)
                t += QChar(char16_t(c));
        }
        return QVariant(t);
    }
    default:
        return QVariant(g);
    }
}

double fractionOfGuess(const QVariant &v, const std::optional<double> &lo, const std::optional<double> &hi,
                       bool descending)
{
    // Stays 0 for NULL, for a missing guess and for an empty range, which would divide by zero.
    // NULL thus stands at the top in ascending order and at the bottom in descending. With guesses
    // 10 and 20, a value of 12 gives 0.2, or 0.8 when descending.
    double f = 0;
    if (v.isValid() && !v.isNull() && lo && hi && *hi > *lo)
        f = qBound(0.0, (sortGuess(v) - *lo) / (*hi - *lo), 1.0);
    return descending ? 1 - f : f;
}

std::optional<RowKey> farBoundOnly(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                   bool descending, bool inclusive)
{
    // In descending order the two bounds change roles. A bound at the starting end means the read
    // is not from an open end; with no bound at all, `far` is itself empty and the result is none.
    const std::optional<RowKey> &start = descending ? before : after;
    const std::optional<RowKey> &far = descending ? after : before;
    if (start || inclusive)
        return std::nullopt;
    return far;
}

void cutAtFarBound(QVector<Row> &rows, const RowKey &far, bool descending, const ProviderCursor &cursor)
{
    // Rows must lie in the order shown, since everything from the first one at or past the bound
    // is dropped. Ascending keys 3, 5, 7 with the bound 5 leave only 3.
    const auto short_ = std::find_if(rows.begin(), rows.end(), [&](const Row &r) {
        const int c = cursor.compareKeys(r.key, far);
        return descending ? c <= 0 : c >= 0;
    });
    rows.erase(short_, rows.end());
}

namespace {

// Unicode's simple case folding, as Qt's case-insensitive comparisons fold
// each character; the first code points, where nearly every text stays,
// from a table.
char32_t foldCase(char32_t c)
{
    // 0x800 entries cover every character of one or two UTF-8 bytes, Cyrillic among them.
    static const auto table = [] {
        std::array<char16_t, 0x800> t{};
        for (char32_t i = 0; i < t.size(); ++i)
            t[i] = char16_t(QChar::toCaseFolded(i));
        return t;
    }();
    return c < table.size() ? table[c] : QChar::toCaseFolded(c);
}

// The next code point of well-formed UTF-8 (shortest form, no surrogates),
// or none.
std::optional<char32_t> nextUtf8(const unsigned char *&p, const unsigned char *end)
{
    // The caller makes sure that p < end. p moves only on success.
    const unsigned char b = *p;
    if (b < 0x80) {
        ++p;
        return b;
    }
    int more;
    char32_t c, least;
    // The lead byte tells how many bytes follow and holds the top bits; `least` is the smallest
    // code point that needs this length. D0 A8 gives 0x10, then 0x10 << 6 | 0x28 = 0x428, «Ш».
    if ((b & 0xe0) == 0xc0) {
        more = 1, c = b & 0x1f, least = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
        more = 2, c = b & 0x0f, least = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
        more = 3, c = b & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (end - p <= more)
        return std::nullopt;
    for (int i = 1; i <= more; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (p[i] & 0x3f);
    }
    // Refuses overlong forms: C0 AF would decode to 0x2F, below the 0x80 that two bytes must
    // reach.
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return std::nullopt;
    p += more + 1;
    return c;
}

} // namespace

// Folds whatever request.caseSensitive says, so it suits only requests where case does not count.
std::optional<CaseBlindPattern> caseBlindPattern(const FindRequest &request)
{
    // Every character that another folds as: case exists in the first
    // two planes only.
    static const auto variants = [] {
        // From a folded character to the others that fold to it. There can be several: both "K"
        // and the Kelvin sign fold to "k".
        std::multimap<char32_t, char32_t> m;
        for (char32_t c = 0; c < 0x20000; ++c)
            if (foldCase(c) != c)
                m.emplace(foldCase(c), c);
        return m;
    }();
    constexpr qsizetype kLongest = 256;
    const QList<uint> pattern = request.pattern.toUcs4();
    if (pattern.size() > kLongest || !request.pattern.isValidUtf16())
        return std::nullopt;
    // Every character goes into the regular expression as a code, so that "." or "*" there stands
    // for itself.
    auto escaped = [](char32_t c) {
        return c <= 0xffff ? QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'))
                           : QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
    };
    const bool anywhere = request.match == FindRequest::Match::Anywhere;
    CaseBlindPattern out;
    out.regex = anywhere ? QString() : QStringLiteral("^");
    out.like = anywhere ? QStringLiteral("%") : QString();
    for (const uint c : pattern) {
        const char32_t f = foldCase(c);
        const auto [lo, hi] = variants.equal_range(f);
        // Nothing else folds to this character and it folds to itself, so it can stand as it is,
        // with LIKE's own special characters escaped.
        if (lo == hi && f == c) {
            out.regex += escaped(c);
            if (c == u'%' || c == u'_' || c == u'\\')
                out.like += u'\\';
            out.like += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
            continue;
        }
        out.regex += u'[' + escaped(f);
        for (auto it = lo; it != hi; ++it)
            out.regex += escaped(it->second);
        out.regex += u']';
        out.like += u'_';
    }
    if (request.match == FindRequest::Match::Whole)
        out.regex += u'$';
    if (request.match != FindRequest::Match::Whole)
        out.like += u'%';
    return out;
}

FindMatcher::FindMatcher(const FindRequest &request)
    : match_(request.match), cs_(request.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive),
      pattern_(request.pattern)
{
    patternWellFormed_ = pattern_.isValidUtf16();
    for (const char32_t c : pattern_.toUcs4())
        folded_.push_back(cs_ == Qt::CaseSensitive ? c : foldCase(c));
}

std::optional<bool> FindMatcher::matchesUtf8(const char *text, int size) const
{
    // The text's code points, folded alike; a grid's texts are short.
    constexpr int kLongest = 512;
    if (size > kLongest || !patternWellFormed_)
        return std::nullopt;
    // Each code point takes at least one byte, so a text within the size limit cannot overrun the
    // buffer.
    char32_t buf[kLongest];
    int n = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text), *end = p + size;
    while (p < end) {
        const std::optional<char32_t> c = nextUtf8(p, end);
        if (!c)
            return std::nullopt;
        buf[n++] = cs_ == Qt::CaseSensitive ? *c : foldCase(*c);
    }
    const auto m = int(folded_.size());
    const char32_t *pat = folded_.data();
    switch (match_) {
    case FindRequest::Match::Whole:
        // The lengths are compared first, as std::equal reads m characters from both sides.
        return n == m && std::equal(buf, buf + n, pat);
    case FindRequest::Match::Start:
        return n >= m && std::equal(pat, pat + m, buf);
    case FindRequest::Match::Anywhere:
        break;
    }
    // An empty pattern is found in every text. For an empty text std::search returns the end even
    // then, which looks like a miss, hence the test of m.
    return std::search(buf, buf + n, pat, pat + m) != buf + n || m == 0;
}

// Qt folds case by Unicode's full table: «Ш» finds «ш», and «ё» stays
// itself rather than becoming «е».
bool FindMatcher::matches(const QString &text) const
{
    switch (match_) {
    case FindRequest::Match::Whole:
        return text.compare(pattern_, cs_) == 0;
    case FindRequest::Match::Start:
        return text.startsWith(pattern_, cs_);
    case FindRequest::Match::Anywhere:
        break;
    }
    return text.contains(pattern_, cs_);
}

} // namespace db
