#include "formatsettings.h"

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

enum class PatternKind { Date, Time };

QString convertPattern(const QString &qt, PatternKind kind)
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
        if (kind == PatternKind::Date && (u == u'd' || u == u'y')) {
            out += QString(n, c);
        } else if (kind == PatternKind::Date && u == u'M') {
            out += QString(n, u'm');
        } else if (kind == PatternKind::Time && (u == u'h' || u == u'H')) {
            out += QString(qMin<qsizetype>(n, 2), u'h');
        } else if (kind == PatternKind::Time && u == u'm') {
            out += QString(qMin<qsizetype>(n, 2), u'n');
        } else if (kind == PatternKind::Time && u == u's') {
            out += QString(qMin<qsizetype>(n, 2), u's');
        } else if (kind == PatternKind::Time && u == u'z') {
            out += n >= 2 ? QStringLiteral("zzz") : QStringLiteral("z");
        } else if (kind == PatternKind::Time && (u == u'a' || u == u'A')) {
            // "AP", "ap", "A", "a": the locale's markers.
            out += QStringLiteral("AMPM");
            if (n == 1 && i + 1 < qt.size() && (qt.at(i + 1) == u'p' || qt.at(i + 1) == u'P'))
                ++i;
        } else if (kind == PatternKind::Time && u == u't') {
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

FormatSettings &current()
{
    static FormatSettings fs = FormatSettings::fromEnvironment();
    return fs;
}

} // namespace

FormatSettings FormatSettings::neutral()
{
    FormatSettings fs;
    fs.shortDateFormat = QStringLiteral("mm/dd/yy");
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
    fs.shortDateFormat = convertPattern(datePattern, PatternKind::Date);
    if (fs.shortDateFormat.isEmpty())
        fs.shortDateFormat = QStringLiteral("m/d/yy");
    fs.dateSeparator = separatorOf(datePattern, u'/');

    fs.longTimeFormat = convertPattern(locale.timeFormat(QLocale::LongFormat), PatternKind::Time);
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
