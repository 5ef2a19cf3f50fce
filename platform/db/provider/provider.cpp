/*
 * Supplies the default behaviour for engines that do not override it, and small helpers for
 * command names, conflict texts and write masks. The default reads walk a result through fetch()
 * in batches of up to 1000, each starting after the last key of the batch before. Ordering,
 * transactions and scalar queries are refused through fail(), which throws.
 */
#include "platform/db/provider/provider.h"
#include "platform/db/provider/failure.h"
#include "platform/db/provider/roworder.h"
#include "platform/rtl/exceptions.h"

#include <QStringList>

// What every provider shares, built into the program and into each provider
// plugin alike: nothing here may reach an engine.
namespace db {

qint64 ProviderCursor::readThrough()
{
    qint64 n = 0;
    std::optional<RowKey> after;
    for (;;) {
        const QVector<Row> rows = fetch(after, std::nullopt, false, 1000);
        // Only an empty batch ends the loop, not a short one: 2500 rows in full batches take four
        // fetches, of 1000, 1000, 500 and 0.
        if (rows.isEmpty())
            return n;
        n += rows.size();
        after = rows.back().key;
    }
}

std::optional<RowKey> ProviderCursor::findNext(const FindRequest &request, const std::optional<RowKey> &after)
{
    const FindMatcher matcher(request);
    std::optional<RowKey> from = after;
    for (;;) {
        const QVector<Row> rows = fetch(from, std::nullopt, false, 1000);
        if (rows.isEmpty())
            return std::nullopt;
        for (const Row &r : rows)
            for (int c : request.columns) {
                const QVariant v = value(r, c);
                // A NULL is skipped before matching, so no pattern finds it. Without a shown
                // callback the QVariant's own text is matched.
                if (v.isValid() && !v.isNull() && matcher.matches(request.shown ? request.shown(c, v) : v.toString()))
                    return r.key;
            }
        from = rows.back().key;
    }
}

std::unique_ptr<ProviderCursor> ProviderSession::openOrdered(const QString &command, const RowOrder &order)
{
    // Filters without a sort column are refused too.
    if (!order.isNone())
        fail(QStringLiteral("This database cannot sort or filter its rows"));
    return openTable(command);
}

// Names are appended to parts and the final count includes what it already held, so pass an empty
// list. After false it may hold the names read so far.
bool parseTableCommand(const QString &command, QStringList &parts)
{
    qsizetype i = 0;
    const qsizetype n = command.size();
    while (true) {
        QString part;
        if (i < n && command[i] == u'[') {
            // A dot inside brackets belongs to the name: dbo.[a.b] gives dbo and a.b.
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
        // Refuses an empty command, a..b, and a trailing dot, which brings the loop back here with
        // nothing left to read.
        if (part.isEmpty())
            return false;
        parts << part;
        if (i >= n)
            return parts.size() <= 2;
        // Reached only after a closing bracket, where even a blank before the dot is refused.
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
    // A column set to NULL still counts as written: 5, no entry, NULL gives 101.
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
    fail(QStringLiteral("The %1 cannot group changes into one transaction").arg(describe()));
}

QVariant ProviderSession::scalar(const QString &query)
{
    Q_UNUSED(query);
    fail(QStringLiteral("The %1 cannot answer a query of its own").arg(describe()));
}

} // namespace db
