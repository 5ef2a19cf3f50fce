#include "platform/db/provider/provider.h"
#include "platform/rtl/exceptions.h"

#include <algorithm>

#include <QRegularExpression>
#include <QStringList>

// What every provider shares, built into the program and into each provider
// plugin alike: nothing here may reach an engine.
namespace db {

namespace {

bool isKeyChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'%';
}

bool isPasswordKey(const QString &written)
{
    const QString k = percentDecoded(written).toLower();
    return k.endsWith(QLatin1String("password")) || k == QLatin1String("pwd") || k == QLatin1String("passwd");
}

// A value as libpq reads one: in single quotes up to the closing quote, or
// else up to a blank; a backslash takes the next character with it. We
// also stop at what ends a URI parameter, a data-link pair or a quotation
// in a message.
std::pair<qsizetype, qsizetype> valueAt(const QString &t, qsizetype i)
{
    const qsizetype n = t.size();
    const bool quoted = i < n && t[i] == u'\'';
    const qsizetype from = quoted ? i + 1 : i;
    qsizetype j = from;
    while (j < n) {
        const QChar c = t[j];
        if (quoted ? c == u'\'' : (c.isSpace() || c == u'&' || c == u';' || c == u'"' || c == u'\''))
            break;
        j += c == u'\\' && j + 1 < n ? 2 : 1;
    }
    return {from, j};
}

} // namespace

QString percentDecoded(const QString &s)
{
    return s.contains(u'%') ? QString::fromUtf8(QByteArray::fromPercentEncoding(s.toUtf8())) : s;
}

QVector<std::pair<qsizetype, qsizetype>> passwordSpans(const QString &t)
{
    QVector<std::pair<qsizetype, qsizetype>> spans;
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n;) {
        if (!isKeyChar(t[i])) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && isKeyChar(t[j]))
            ++j;
        if (isPasswordKey(t.mid(i, j - i))) {
            qsizetype k = j;
            while (k < n && t[k].isSpace())
                ++k;
            bool assigned = false;
            if (k < n && t[k] == u'=') {
                assigned = true;
                for (++k; k < n && t[k].isSpace();)
                    ++k;
            } else if (j + 1 < n && t[j] == u':' && !t[j + 1].isSpace() && t[j + 1] != u'/') {
                assigned = true;
                k = j + 1;
            }
            if (assigned) {
                const auto [from, to] = valueAt(t, k);
                if (to > from)
                    spans.append({from, to});
                i = qMax(to, j);
                continue;
            }
        }
        i = j;
    }
    static const QRegularExpression scheme(QStringLiteral("postgres(?:ql)?://"), QRegularExpression::CaseInsensitiveOption);
    for (auto it = scheme.globalMatch(t); it.hasNext();) {
        const qsizetype start = it.next().capturedEnd();
        qsizetype at = start;
        // libpq ends the user information at "@" or "/".
        while (at < n && t[at] != u'@' && t[at] != u'/' && !t[at].isSpace() && t[at] != u'"' && t[at] != u'\'')
            ++at;
        if (at >= n || t[at] != u'@')
            continue;
        const qsizetype colon = t.indexOf(u':', start);
        if (colon >= 0 && colon + 1 < at)
            spans.append({colon + 1, at});
    }
    // In order, and overlapping ones made one.
    std::sort(spans.begin(), spans.end());
    QVector<std::pair<qsizetype, qsizetype>> merged;
    for (const auto &span : spans)
        if (!merged.isEmpty() && span.first <= merged.back().second)
            merged.back().second = qMax(merged.back().second, span.second);
        else
            merged.append(span);
    return merged;
}

QStringList writtenPasswords(const QString &dataSource)
{
    QStringList out;
    for (const auto &[from, to] : passwordSpans(dataSource)) {
        const QString written = dataSource.mid(from, to - from);
        out << written << percentDecoded(written);
    }
    out.removeDuplicates();
    return out;
}

QString masked(const QString &text, QStringList secrets)
{
    static const QString kMasked = QStringLiteral("***");
    QString out = text;
    secrets.removeAll(QString());
    // The longest first, so that a password inside another one is not left half shown.
    std::sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &s : secrets)
        out.replace(s, kMasked);
    const auto spans = passwordSpans(out);
    for (qsizetype i = spans.size() - 1; i >= 0; --i)
        out.replace(spans[i].first, spans[i].second - spans[i].first, kMasked);
    return out;
}

bool parseTableCommand(const QString &command, QStringList &parts)
{
    qsizetype i = 0;
    const qsizetype n = command.size();
    while (true) {
        QString part;
        if (i < n && command[i] == u'[') {
            const qsizetype close = command.indexOf(u']', i + 1);
            if (close < 0)
                return false;
            part = command.mid(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const qsizetype dot = command.indexOf(u'.', i);
            const qsizetype end = dot < 0 ? n : dot;
            part = command.mid(i, end - i).trimmed();
            if (part.contains(u'[') || part.contains(u']') || part.contains(u';'))
                return false;
            i = end;
        }
        if (part.isEmpty())
            return false;
        parts << part;
        if (i >= n)
            return parts.size() <= 2;
        if (command[i] != u'.')
            return false;
        ++i;
    }
}

QString rowConflictText(bool rowDeleted, bool forDelete)
{
    if (rowDeleted)
        return forDelete ? QStringLiteral("The row was already deleted by another user")
                         : QStringLiteral("The row was deleted by another user after it was read; your change "
                                          "was not saved");
    return forDelete ? QStringLiteral("The row was changed by another user after it was read; it was not "
                                      "deleted. Refresh to see the change, then delete again")
                     : QStringLiteral("The row was changed by another user after it was read; your change was "
                                      "not saved. Refresh to see the other change, then edit again");
}

QByteArray writtenMask(const WrittenValues &values)
{
    QByteArray m(values.size(), '0');
    for (int i = 0; i < values.size(); ++i)
        if (values[i].has_value())
            m[i] = '1';
    return m;
}

} // namespace db

namespace db {

// Here, with the rest every provider shares, so that a plugin's sessions
// find the interface's type information in their own copy.
std::unique_ptr<ProviderTransaction> ProviderSession::beginTransaction()
{
    throw rtl::EOleException(QStringLiteral("The %1 cannot group changes into one transaction").arg(describe()),
                             rtl::E_FAIL_CODE);
}

} // namespace db
