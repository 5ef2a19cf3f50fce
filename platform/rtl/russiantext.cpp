/*
 * Puts a Russian wording beside an English message by matching the message against a table of
 * patterns and filling the captured pieces into the Russian form. russianText tries the whole
 * message first, then what follows a leading component name, which it keeps as it is.
 * russianDescription puts the failure's place in front of that result. An empty string means "no
 * wording" between these functions, so an unknown message is left out rather than half translated.
 * The compiled patterns are built on first use and kept for later calls.
 */
#include "russiantext.h"

#include <QRegularExpression>

#include "platform/rtl/exceptions.h"

namespace rtl {

namespace {

// worded() tries the rows from the top and the first match wins. A digit after % is used directly
// as a group number, so a form can reach groups 1 to 9, and a number without a group yields an
// empty piece.
struct Wording {
    const char *english; // the whole text, as a pattern
    const char16_t *russian; // %1... stand for the pattern's groups
};

// The texts the platform raises or shows, each as it is built. A quoted
// text may hold anything, apostrophes too: the patterns take the whole
// text, so the last possible split wins and the words around it stay ours.
const Wording kWordings[] = {
    {"'(.*)' is not a valid integer value", u"Значение «%1» не является целым числом"},
    {"'(.*)' is not a valid integer value for field '(.*)'", u"Значение «%1» не является целым числом для поля «%2»"},
    {"'(.*)' is not a valid date", u"Значение «%1» не является датой"},
    {"'(.*)' is not a valid date and time", u"Значение «%1» не является датой и временем"},
    {"'(.*)' is not a valid time", u"Значение «%1» не является временем"},
    {"'(.*)' is not a valid floating point value for field '(.*)'", u"Значение «%1» не является числом для поля «%2»"},
    {"'(.*)' is not a valid boolean value for field '(.*)'", u"Значение «%1» не является логическим для поля «%2»"},
    {"(.*) is not a valid value for field '(.*)'\\. The allowed range is (.*) to (.*)",
     u"Значение %1 недопустимо для поля «%2». Допустимы значения от %3 до %4"},
    {"Field '(.*)' cannot be modified", u"Поле «%1» нельзя изменить"},
    {"Cannot access field '(.*)' as type Integer", u"Поле «%1» не принимает целое число"},
    {"Cannot access field '(.*)' as type DateTime", u"Поле «%1» не принимает дату"},
    {"List index out of bounds \\((.*)\\)", u"Номер поля за пределами списка (%1)"},
    {"Cannot perform this operation on a closed dataset", u"Действие невозможно: таблица закрыта"},
    {"Cannot perform this operation on an open dataset", u"Действие невозможно: таблица открыта"},
    {"Cannot perform this operation on an empty dataset", u"Действие невозможно: таблица пуста"},
    {"Cannot modify a read-only dataset", u"Таблицу нельзя изменять"},
    {"CommandText does not return a result set", u"Запрос не возвращает строк"},
    {"OLE error ([0-9A-F]{8})", u"Ошибка OLE %1"},
    {"Error creating object\\.  Please verify that the Microsoft Data Access Components 2\\.1 \\(or later\\) have "
     "been properly installed",
     u"Не удалось создать объект. Проверьте, что компоненты доступа к данным Microsoft версии 2.1 или новее "
     u"установлены"},
    {"Delete record\\?", u"Удалить запись?"},
    {"Confirm", u"Подтверждение"},
    {"Application Error", u"Ошибка приложения"},
};

// "ADOTable1: ..." names the dataset first; the name stays as it is.
const QRegularExpression &componentPrefix()
{
    // Group 1 holds only ASCII letters, digits and underscores, so it ends at the first colon, and
    // a message that begins with a quote is never taken for a prefix.
    static const QRegularExpression re(QStringLiteral("\\A([A-Za-z_][A-Za-z0-9_]*): (.*)\\z"),
                                       QRegularExpression::DotMatchesEverythingOption);
    return re;
}

QString worded(const QString &text)
{
    // Compiled in table order, because the loop below uses one index for both lists. The (?:...)
    // keeps \A and \z around the whole pattern, and the dot option lets a quoted text run over
    // several lines.
    static const auto patterns = [] {
        QVector<QRegularExpression> p;
        for (const Wording &w : kWordings)
            p.append(QRegularExpression(QStringLiteral("\\A(?:%1)\\z").arg(QLatin1String(w.english)),
                                        QRegularExpression::DotMatchesEverythingOption));
        return p;
    }();
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        const QRegularExpressionMatch m = patterns[i].match(text);
        if (!m.hasMatch())
            continue;
        // In one pass: a quoted text may hold a "%2" of its own.
        const QString form = QString::fromUtf16(kWordings[i].russian);
        QString russian;
        for (qsizetype at = 0; at < form.size(); ++at) {
            if (form[at] == u'%' && at + 1 < form.size() && form[at + 1].isDigit()) {
                // The increment steps onto the digit and the loop's own step passes it: for «%1»
                // the two quotes are copied and group 1 goes between them.
                russian += m.captured(form[++at].digitValue());
                continue;
            }
            russian += form[at];
        }
        return russian;
    }
    return {};
}

} // namespace

QString russianText(const QString &text)
{
    if (QString russian = worded(text); !russian.isEmpty())
        return russian;
    // "ADOTable1: Delete record?" fails as a whole, then gives "ADOTable1: Удалить запись?" from
    // its two groups.
    const QRegularExpressionMatch m = componentPrefix().match(text);
    if (m.hasMatch())
        if (const QString rest = worded(m.captured(2)); !rest.isEmpty())
            return m.captured(1) + QStringLiteral(": ") + rest;
    return {};
}

QString russianDescription(const Exception &failure)
{
    // Joining a list puts the colon in only when both parts are there; a known place with an
    // unknown message gives the place alone.
    QStringList parts;
    if (!failure.place().isEmpty())
        parts << failure.place();
    if (const QString russian = russianText(failure.message()); !russian.isEmpty())
        parts << russian;
    return parts.join(QStringLiteral(": "));
}

} // namespace rtl
