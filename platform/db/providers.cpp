#include "platform/db/provider.h"
#include "platform/db/postgresql/pgprovider.h"
#include "platform/db/sqlite/sqliteprovider.h"

namespace db {

static QVector<Provider *> &registry()
{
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

} // namespace db
