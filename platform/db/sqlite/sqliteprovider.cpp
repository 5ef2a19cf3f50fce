/*
 * Turns connection properties into a Session: both ways in take the path from DATA SOURCE and
 * refuse bad input before the engine is called, but one opens an existing file through
 * openDatabase while the other sets up a new file here.
 */
#include "sqliteprovider.h"

#include <QFileInfo>

#include "platform/db/provider/failure.h"
#include "platform/db/provider/passwords.h"
#include "platform/db/sqlite/sqliteopen.h"
#include "platform/db/sqlite/sqlitesession.h"

namespace db::sqlite {

std::unique_ptr<ProviderSession> SqliteProvider::connect(const ConnectionProperties &props,
                                                         const ConnectOptions &options)
{
    const QString origin = options.origin.isEmpty() ? QStringLiteral("The data link") : options.origin;
    // Taken silently, a password would look as if it protected the file.
    if (const QString key = passwordProperty(props); !key.isEmpty())
        fail(QStringLiteral("%1 carries a password, but SQLite database files have none; remove %2 from it")
                 .arg(origin, key));
    const QString path = props.value(QStringLiteral("DATA SOURCE"));
    if (path.isEmpty())
        fail(QStringLiteral("%1 names no database file; add Data Source=<database file>").arg(origin));
    return std::make_unique<Session>(openDatabase(path, options), path, options);
}

std::unique_ptr<ProviderSession> SqliteProvider::create(const ConnectionProperties &props,
                                                        const ConnectOptions &options)
{
    const QString path = props.value(QStringLiteral("DATA SOURCE"));
    if (path.isEmpty())
        fail(QStringLiteral("No database file given"));
    // SQLITE_OPEN_CREATE opens a file that is already there, so without this check an existing
    // database would be switched to WAL.
    if (QFileInfo::exists(path))
        fail(QStringLiteral("The database file '%1' already exists; it was left as it is").arg(path));
    Opened o;
    o.db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, options);
    // The journal mode is stored in the file and holds for later connections; foreign key
    // enforcement lasts only for this connection.
    exec(o.db, "PRAGMA journal_mode = WAL");
    exec(o.db, "PRAGMA foreign_keys = ON");
    keepSideFiles(o.db);
    // Replaces the connection timeout openFile set: 30 seconds becomes 30000 ms, and a negative
    // value becomes 0, which means no waiting on locks.
    sqlite3_busy_timeout(o.db, qMax(0, options.commandTimeoutSeconds) * 1000);
    return std::make_unique<Session>(o, path, options);
}

} // namespace db::sqlite
