/*
 * Tidies failure messages for display: endings are trimmed or completed, and empty provider texts
 * replaced.
 */
#include "exceptions.h"

namespace rtl {

static QString chopTail(QString s)
{
    // Mixed endings go in one pass: "failed. \r\n" becomes "failed", and a text of only dots and
    // blanks becomes empty, which triggers the fallbacks.
    while (!s.isEmpty() && (s.back().unicode() <= 0x20 || s.back() == u'.'))
        s.chop(1);
    return s;
}

QString normaliseProviderText(const QString &description, quint32 code, const QString &systemText)
{
    QString s = chopTail(description);
    if (s.isEmpty())
        s = chopTail(systemText);
    if (s.isEmpty())
        s = QStringLiteral("OLE error ") + QString::number(code, 16).rightJustified(8, u'0').toUpper();
    return s;
}

QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString prefixed(const QString &componentName, const QString &text)
{
    return componentName + QStringLiteral(": ") + text;
}

} // namespace rtl
