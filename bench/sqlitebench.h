#pragma once
// What the benchmarks on a SQLite file share on the engine's side: the file
// opened as our provider opens it, and the repairs table built straight
// through the engine, so that every benchmark measures the same rows.
#include <QByteArray>
#include <QDate>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

#include "bench/datasetbench.h"

namespace bench {

// A failure of the engine ends the benchmark, named by its program.
[[noreturn]] inline void die(sqlite3 *db, const char *what)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, db ? sqlite3_errmsg(db) : "?");
    std::exit(2);
}

inline void execOrDie(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, sql, err ? err : "?");
        std::exit(2);
    }
}

// Opened as our provider opens its file, so the comparison is like for like.
inline sqlite3 *openPlain(const QByteArray &path, bool create)
{
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.constData(), &db, flags, nullptr) != SQLITE_OK)
        die(db, "open");
    sqlite3_busy_timeout(db, 30000);
    execOrDie(db, "PRAGMA foreign_keys = ON");
    execOrDie(db, "PRAGMA journal_mode = WAL");
    return db;
}

inline const char *const kInsertSql =
    "INSERT INTO \"ремонты\" (\"N машины\", \"N бригады\", \"N сооружения\", \"Отремонтированная деталь\", "
    "\"Дата ремонта\", \"Цена ремонта\") VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// A new file holding the repairs table with `rows` generated rows.
inline void buildTable(const QByteArray &path, int rows)
{
    sqlite3 *db = openPlain(path, true);
    execOrDie(db, "CREATE TABLE \"ремонты\" (\"N ремонта\" INTEGER PRIMARY KEY, \"N машины\" INTEGER NOT NULL, "
                  "\"N бригады\" INTEGER NOT NULL, \"N сооружения\" INTEGER NOT NULL, "
                  "\"Отремонтированная деталь\" VARCHAR(80) NOT NULL, \"Дата ремонта\" DATE NOT NULL, "
                  "\"Цена ремонта\" INTEGER NOT NULL)");
    execOrDie(db, "BEGIN");
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, kInsertSql, -1, &st, nullptr) != SQLITE_OK)
        die(db, "prepare insert");
    Gen g;
    for (int i = 0; i < rows; ++i) {
        const QByteArray d = g.date().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        sqlite3_bind_int(st, 1, g.machine());
        sqlite3_bind_int(st, 2, g.brigade());
        sqlite3_bind_int(st, 3, g.facility());
        sqlite3_bind_text(st, 4, g.part(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, d.constData(), int(d.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 6, g.price());
        if (sqlite3_step(st) != SQLITE_DONE)
            die(db, "insert");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    execOrDie(db, "COMMIT");
    // Every measurement starts from a checkpointed file, not a big log.
    execOrDie(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close_v2(db);
}

} // namespace bench
