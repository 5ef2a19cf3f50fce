// backup_bench [rows]: how long a backup and a restore of a big database
// take, against the two other ways SQLite offers to copy one (its backup
// in a single step, and VACUUM INTO), on a table shaped like "ремонты".
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sqlite3.h>

#include "datasetbench.h"
#include "platform/db/provider/provider.h"
#include "platform/rtl/exceptions.h"

using namespace bench;

namespace {

void exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, err);
        std::exit(1);
    }
}

void build(const QString &path, int rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "CREATE TABLE \"ремонты\" (\"N ремонта\" INTEGER PRIMARY KEY, \"N машины\" INTEGER, \"N бригады\" INTEGER, "
             "\"N сооружения\" INTEGER, \"Отремонтированная деталь\" VARCHAR(60), \"Дата ремонта\" DATE, "
             "\"Цена ремонта\" INTEGER)");
    exec(db, "CREATE INDEX \"ремонты по машинам\" ON \"ремонты\" (\"N машины\")");
    exec(db, "BEGIN");
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO \"ремонты\" VALUES (NULL, ?, ?, ?, ?, ?, ?)", -1, &st, nullptr);
    Gen g;
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int(st, 1, g.machine());
        sqlite3_bind_int(st, 2, g.brigade());
        sqlite3_bind_int(st, 3, g.facility());
        sqlite3_bind_text(st, 4, g.part(), -1, SQLITE_STATIC);
        const QByteArray d = g.date().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        sqlite3_bind_text(st, 5, d.constData(), int(d.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 6, g.price());
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

double oneStepBackup(const QString &from, const QString &to)
{
    const auto t0 = Clock::now();
    sqlite3 *src = nullptr, *dst = nullptr;
    sqlite3_open(QFile::encodeName(from).constData(), &src);
    sqlite3_open(QFile::encodeName(to).constData(), &dst);
    sqlite3_backup *b = sqlite3_backup_init(dst, "main", src, "main");
    sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    sqlite3_close(dst);
    sqlite3_close(src);
    return ms(Clock::now() - t0);
}

double vacuumInto(const QString &from, const QString &to)
{
    const auto t0 = Clock::now();
    sqlite3 *src = nullptr;
    sqlite3_open(QFile::encodeName(from).constData(), &src);
    const QByteArray sql = "VACUUM INTO '" + QFile::encodeName(to) + "'";
    exec(src, sql.constData());
    sqlite3_close(src);
    return ms(Clock::now() - t0);
}

} // namespace

int main(int argc, char **argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("big.db"));
    build(db, rows);
    const double mib = double(QFileInfo(db).size()) / (1 << 20);
    std::printf("%d rows, %.1f MiB\n", rows, mib);
    db::FileMaintenance *m = db::findProvider(QStringLiteral("SQLite"))->fileMaintenance();
    int n = 0;
    auto fresh = [&] { return dir.filePath(QStringLiteral("copy-%1.db").arg(++n)); };
    try {
        for (bool full : {false, true}) {
            const double t = bestOf(3, [&] {
                const auto t0 = Clock::now();
                m->backup(db, fresh(), full, {}, {});
                return ms(Clock::now() - t0);
            });
            std::printf("backup, %s check:          %8.1f ms  (%.0f MiB/s)\n", full ? "full " : "quick", t,
                        mib / t * 1000);
        }
        const double one = bestOf(3, [&] { return oneStepBackup(db, fresh()); });
        std::printf("sqlite3_backup in one step, no check: %6.1f ms\n", one);
        const double vac = bestOf(3, [&] { return vacuumInto(db, fresh()); });
        std::printf("VACUUM INTO, no check:          %8.1f ms\n", vac);
        const QString backup = fresh();
        m->backup(db, backup, false, {}, {});
        const double r = bestOf(3, [&] {
            const auto t0 = Clock::now();
            m->restore(backup, db, {}, {});
            return ms(Clock::now() - t0);
        });
        std::printf("restore (copy, full check, swap):   %8.1f ms\n", r);
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
