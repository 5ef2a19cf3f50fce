// The server's own tools back up and restore a PostgreSQL database; the
// set-up tool only says how, for the database a data link names.
#include "pgconnection.h"
#include "pgprovider.h"

#include "platform/db/provider/failure.h"
#include "platform/rtl/exceptions.h"

namespace db::postgresql {

namespace {

// One word for a POSIX shell, whatever it holds.
QString shellWord(QString s)
{
    return u'\'' + s.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

} // namespace

QString PostgresProvider::serverToolCommand(const ConnectionProperties &props, bool restore,
                                            const QString &file) const
{
    // Until a connection string can be shown with its password masked,
    // one that carries a password is not shown at all.
    refusePasswords(props, QString());
    const QString source = props.value(QStringLiteral("DATA SOURCE")).trimmed();
    if (source.isEmpty())
        fail(QStringLiteral("The data link names no database; add Data Source=<PostgreSQL connection string>"));
    refusePasswords(source, QString());
    if (restore)
        // One transaction: a restore that fails half-way leaves the database as it was.
        return QStringLiteral("pg_restore --clean --if-exists --single-transaction --dbname=%1 %2")
            .arg(shellWord(source), shellWord(file));
    return QStringLiteral("pg_dump --format=custom --file=%1 --dbname=%2").arg(shellWord(file), shellWord(source));
}

} // namespace db::postgresql
