/*
 * Quotes names for SQL text and turns a connection's last error into one of the program's failure
 * texts.
 */
#include "sqlitestatement.h"

namespace db::sqlite {

QString quoteIdent(const QString &name)
{
    QString s = name;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

[[noreturn]] void failWith(sqlite3 *db, const QString &path)
{
    const int code = sqlite3_extended_errcode(db);
    // The low byte of an extended code is its primary code, so SQLITE_BUSY_SNAPSHOT, 517 = 2 * 256
    // + 5, still counts as SQLITE_BUSY.
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
        fail(QStringLiteral("The database '%1' is locked by another user and stayed locked for the "
                            "whole wait; nothing was changed, try again").arg(path));
    if ((code & 0xff) == SQLITE_READONLY)
        fail(QStringLiteral("The database '%1' is open for reading only").arg(path));
    if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB)
        fail(QStringLiteral("The database file '%1' is damaged: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db))));
    fail(QString::fromUtf8(sqlite3_errmsg(db)));
}

} // namespace db::sqlite
