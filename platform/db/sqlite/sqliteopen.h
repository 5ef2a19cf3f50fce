#pragma once
// Opening a database file: what the file is, read before the engine sees
// it, and whether this user may write it and what beside it.
#include <QString>
#include <sqlite3.h>

#include "platform/db/provider/provider.h"

namespace db::sqlite {

// A database file as it was opened.
struct Opened {
    sqlite3 *db = nullptr;
    bool readOnly = false;
    // Read without locks and without the -wal and -shm files, which did not
    // exist and which this user may not make (see openDatabase).
    bool immutable = false;
};
// Opens an existing database file; never creates or rewrites one.
Opened openDatabase(const QString &path, const ConnectOptions &o);

// The engine's connection to `path`, with our settings; throws when it cannot open.
sqlite3 *openFile(const QString &path, int flags, const ConnectOptions &o, bool immutable = false);
// Runs a statement whose failure changes nothing that matters.
void exec(sqlite3 *db, const char *sql);
// A writer leaves the -wal and -shm files in place when it closes (the log
// emptied), so that a reader who may not make them finds them and reads
// through them, seeing every change while writers work.
void keepSideFiles(sqlite3 *db);

} // namespace db::sqlite
