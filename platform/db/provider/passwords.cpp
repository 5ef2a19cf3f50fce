#include "platform/db/provider/passwords.h"

#include <algorithm>

#include <QRegularExpression>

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

QString maskPasswords(const QString &text)
{
    static const QString kMasked = QStringLiteral("***");
    QString out = text;
    // From the end, so that the spans before keep their offsets; spans that
    // overlap came joined, so the longer reading is masked whole.
    const auto spans = passwordSpans(out);
    for (qsizetype i = spans.size() - 1; i >= 0; --i)
        out.replace(spans[i].first, spans[i].second - spans[i].first, kMasked);
    return out;
}

QString passwordProperty(const ConnectionProperties &props)
{
    for (auto it = props.cbegin(); it != props.cend(); ++it)
        if (it.key().contains(QLatin1String("PASSWORD")) || it.key() == QLatin1String("PWD"))
            return it.key();
    return {};
}

} // namespace db
