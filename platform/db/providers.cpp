/*
 * Looks up database providers in one fixed list, built on first use and shared by both lookups,
 * and splits a dotted table name into its parts.
 */
#include "platform/db/provider.h"
#include "platform/db/postgresql/pgprovider.h"
#include "platform/db/sqlite/sqliteprovider.h"

namespace db {

static QVector<Provider *> &registry()
{
    // Function-local statics are built at the first call and last until the program exits, so the
    // pointers handed out stay valid.
    static sqlite::SqliteProvider sqliteProvider;
    static postgresql::PostgresProvider postgresProvider;
    static QVector<Provider *> all{&sqliteProvider, &postgresProvider};
    return all;
}

Provider *findProvider(const QString &name)
{
    for (Provider *p : registry())
        if (p->name().compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

QStringList providerNames()
{
    QStringList names;
    for (Provider *p : registry())
        names << p->name();
    return names;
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
        // Refuses an empty command, [] and a trailing dot: after "a." the loop runs once more at
        // the end and gets an empty part.
        if (part.isEmpty())
            return false;
        parts << part;
        // "[a.b].c" gives a.b and c; "a.b.c" is refused here, its three parts already in the list.
        if (i >= n)
            return parts.size() <= 2;
        if (command[i] != u'.')
            return false;
        ++i;
    }
}

} // namespace db
