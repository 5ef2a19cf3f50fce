#include "formatsettings.h"

#include <QStringList>
#include <QVector>

namespace rtl {

namespace {

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

qsizetype runLength(const QString &s, qsizetype i)
{
    qsizetype j = i;
    while (j < s.size() && s.at(j) == s.at(i))
        ++j;
    return j - i;
}

// A literal that would otherwise read as a field letter or a quote goes
// into quotes; separators stay bare so '/' and ':' keep meaning "the
// separator", which is what the locale's own separators are taken from.
void appendLiteral(QString &out, QChar c)
{
    if (c.category() == QChar::Other_Format)
        return; // bidi marks would make the text unreadable back
    if (c == u'"')
        out += QStringLiteral("'\"'");
    else if (isAsciiLetter(c) || c == u'\'')
        out += u'"' + QString(c) + u'"';
    else
        out += c;
}

// A Qt time pattern in our letters.
QString convertTimePattern(const QString &qt)
{
    QString out;
    bool skipBlank = false; // after a dropped time-zone field
    for (qsizetype i = 0; i < qt.size();) {
        const QChar c = qt.at(i);
        if (c == u'\'') {
            // Qt quoting: '' is an apostrophe, 'text' is literal text.
            if (i + 1 < qt.size() && qt.at(i + 1) == u'\'') {
                appendLiteral(out, u'\'');
                i += 2;
                continue;
            }
            ++i;
            while (i < qt.size()) {
                if (qt.at(i) == u'\'') {
                    if (i + 1 < qt.size() && qt.at(i + 1) == u'\'') {
                        appendLiteral(out, u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                appendLiteral(out, qt.at(i));
                ++i;
            }
            skipBlank = false;
            continue;
        }
        if (!isAsciiLetter(c)) {
            if (!(skipBlank && c == u' '))
                appendLiteral(out, c);
            skipBlank = false;
            ++i;
            continue;
        }
        skipBlank = false;
        const qsizetype n = runLength(qt, i);
        const char16_t u = c.unicode();
        if (u == u'h' || u == u'H') {
            out += QString(qMin<qsizetype>(n, 2), u'h');
        } else if (u == u'm') {
            out += QString(qMin<qsizetype>(n, 2), u'n');
        } else if (u == u's') {
            out += QString(qMin<qsizetype>(n, 2), u's');
        } else if (u == u'z') {
            out += n >= 2 ? QStringLiteral("zzz") : QStringLiteral("z");
        } else if (u == u'a' || u == u'A') {
            // "AP", "ap", "A", "a": the locale's markers.
            out += QStringLiteral("AMPM");
            if (n == 1 && i + 1 < qt.size() && (qt.at(i + 1) == u'p' || qt.at(i + 1) == u'P'))
                ++i;
        } else if (u == u't') {
            // The time-zone name has no place in a local timestamp.
            if (out.endsWith(u' '))
                out.chop(1);
            else
                skipBlank = true;
        } else {
            for (qsizetype k = 0; k < n; ++k)
                appendLiteral(out, c);
        }
        i += n;
    }
    return out.trimmed();
}

// The first character of a Qt pattern, outside quotes, that is neither a
// field letter, a blank nor an invisible mark.
QChar separatorOf(const QString &qt, QChar fallback)
{
    bool quoted = false;
    for (QChar c : qt) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted || isAsciiLetter(c) || c == u' ' || c.category() == QChar::Other_Format)
            continue;
        return c;
    }
    return fallback;
}

// The locale's short date pattern reduced to what the date conversion reads
// back: day, month and year as numbers in the order the conversion takes
// from the format's first field, the year in full, and between them the
// locale's separator with the blanks it puts beside it; a separator after
// the last field stays when the locale ends with one. Names, eras and
// other words go.
QString numericDateFormat(const QString &qt, QChar sep)
{
    struct Field {
        char16_t letter;
        qsizetype length;
    };
    QVector<Field> fields;
    QStringList gaps{QString()}; // literal text before, between and after the fields
    bool quoted = false;
    for (qsizetype i = 0; i < qt.size();) {
        const QChar c = qt.at(i);
        if (c == u'\'') {
            if (i + 1 < qt.size() && qt.at(i + 1) == u'\'') {
                gaps.last() += c;
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        if (!quoted && (c == u'd' || c == u'M' || c == u'y')) {
            const qsizetype n = runLength(qt, i);
            // Four or more d's, or three, name the weekday, not the day.
            if (!(c == u'd' && n >= 3)) {
                fields.append({c.unicode(), n});
                gaps.append(QString());
            }
            i += n;
            continue;
        }
        if (c.category() != QChar::Other_Format)
            gaps.last() += c;
        ++i;
    }

    int dayWidth = 1, monthWidth = 1;
    char16_t first = 0;
    for (const Field &f : fields) {
        if (!first)
            first = f.letter;
        if (f.letter == u'd')
            dayWidth = int(qMin<qsizetype>(f.length, 2));
        else if (f.letter == u'M')
            monthWidth = f.length >= 3 ? 2 : int(f.length); // names as numbers
    }
    const QString day(dayWidth, u'd'), month(monthWidth, u'm'), year = QStringLiteral("yyyy");
    QStringList order;
    if (first == u'd')
        order = {day, month, year};
    else if (first == u'y')
        order = {year, month, day};
    else
        order = {month, day, year};

    auto between = [&](int k) {
        // The locale's own text between fields k and k + 1, kept when it is
        // the separator with blanks around it.
        const QString gap = k + 1 < gaps.size() ? gaps.at(k + 1) : QString();
        const QString bare = QString(gap).remove(u' ');
        return bare == QString(sep) ? gap : QString(sep);
    };
    QString out = order[0] + between(0) + order[1] + between(1) + order[2];
    if (fields.size() == 3 && gaps.last() == QString(sep))
        out += sep;
    return out;
}

FormatSettings &current()
{
    static FormatSettings fs = FormatSettings::fromEnvironment();
    return fs;
}

} // namespace

FormatSettings FormatSettings::neutral()
{
    FormatSettings fs;
    fs.shortDateFormat = QStringLiteral("mm/dd/yyyy");
    fs.dateSeparator = u'/';
    fs.longTimeFormat = QStringLiteral("hh:nn:ss");
    fs.timeSeparator = u':';
    fs.decimalSeparator = u'.';
    fs.timeAMString = QStringLiteral("AM");
    fs.timePMString = QStringLiteral("PM");
    return fs;
}

FormatSettings FormatSettings::fromLocale(const QLocale &locale)
{
    FormatSettings fs;
    const QString datePattern = locale.dateFormat(QLocale::ShortFormat);
    fs.dateSeparator = separatorOf(datePattern, u'/');
    fs.shortDateFormat = numericDateFormat(datePattern, fs.dateSeparator);

    fs.longTimeFormat = convertTimePattern(locale.timeFormat(QLocale::LongFormat));
    if (fs.longTimeFormat.isEmpty())
        fs.longTimeFormat = QStringLiteral("hh:nn:ss");
    fs.timeSeparator = separatorOf(locale.timeFormat(QLocale::ShortFormat), u':');

    const QString point = locale.decimalPoint();
    fs.decimalSeparator = point.isEmpty() ? QChar(u'.') : point.at(0);
    fs.timeAMString = locale.amText();
    fs.timePMString = locale.pmText();
    return fs;
}

FormatSettings FormatSettings::fromEnvironment()
{
    QString name;
    for (const char *var : {"LC_ALL", "LC_TIME", "LANG"}) {
        name = qEnvironmentVariable(var);
        if (!name.isEmpty())
            break;
    }
    // "ru_RU.UTF-8@modifier" -> "ru_RU"
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i) == u'.' || name.at(i) == u'@') {
            name.truncate(i);
            break;
        }
    }
    if (name.isEmpty() || name == u"C" || name == u"POSIX")
        return neutral();
    const QLocale locale(name);
    if (locale.language() == QLocale::C)
        return neutral();
    return fromLocale(locale);
}

const FormatSettings &formatSettings()
{
    return current();
}

void setFormatSettings(const FormatSettings &fs)
{
    current() = fs;
}

} // namespace rtl
