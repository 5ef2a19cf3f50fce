// Backups, restores and integrity checks of a database file, with SQLite's
// own online backup (sqlite3_backup_*): it copies the pages as they are,
// in steps that can report progress, from the snapshot of one read
// transaction, so other programs keep writing meanwhile.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#include <memory>

#include "platform/db/provider/failure.h"
#include "platform/db/sqlite/sqlitefiles.h"
#include "platform/db/sqlite/sqliteopen.h"
#include "platform/db/sqlite/sqliteprovider.h"
#include "platform/rtl/exceptions.h"

namespace db::sqlite {

namespace {

using Step = FileMaintenance::RestoreStep;

// 1 MiB of 4 KiB pages: progress moves often enough on a big file, and a
// step costs next to nothing beyond its pages.
constexpr int kPagesPerStep = 256;
constexpr int kWaitMs = 30000;

// One connection of our own.
class Handle {
public:
    Handle(const QString &path, int flags)
    {
        const int rc = sqlite3_open_v2(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData(), &db_,
                                       flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = db_ ? error() : QStringLiteral("out of memory");
            sqlite3_close_v2(db_);
            db_ = nullptr;
            fail(QStringLiteral("The file '%1' cannot be opened: %2").arg(path, msg));
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kWaitMs);
    }
    // A connection opened elsewhere, now ours to close.
    explicit Handle(sqlite3 *db) : db_(db) {}
    ~Handle() { close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    void close()
    {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    sqlite3 *get() const { return db_; }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }
    int code() const { return sqlite3_extended_errcode(db_) & 0xff; }
    // The first column of every row; false when the statement failed.
    bool rows(const char *sql, QStringList &out)
    {
        sqlite3_stmt *st = nullptr;
        if ((stopped_ = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) & 0xff) != SQLITE_OK)
            return false;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            // No text for a value that has one: the engine ran out of memory.
            if (!text && sqlite3_column_type(st, 0) != SQLITE_NULL) {
                rc = SQLITE_NOMEM;
                break;
            }
            out << QString::fromUtf8(text);
        }
        sqlite3_finalize(st);
        stopped_ = rc == SQLITE_DONE ? SQLITE_OK : rc & 0xff;
        return rc == SQLITE_DONE;
    }
    // Why the last rows() stopped short (a primary result code), or SQLITE_OK.
    int stopped() const { return stopped_; }
    bool exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    sqlite3 *db_ = nullptr;
    int stopped_ = SQLITE_OK;
};

bool damaged(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// Why a file could not be read, in the engine's words.
[[noreturn]] void unreadable(const Handle &h, const QString &path)
{
    if (h.code() == SQLITE_NOTADB)
        fail(QStringLiteral("The file '%1' is not a database: %2").arg(path, h.error()));
    if (h.code() == SQLITE_CORRUPT)
        fail(QStringLiteral("The database file '%1' is damaged: %2").arg(path, h.error()));
    fail(QStringLiteral("The database file '%1' cannot be read: %2").arg(path, h.error()));
}

const char *checkName(bool full) { return full ? "PRAGMA integrity_check" : "PRAGMA quick_check"; }

// The engine's findings, and its error when damage made it stop looking.
// A check stopped by anything else (memory, a lock, the disk) has no
// verdict, whatever it found before: a page it could not get for want of
// memory is no damage, and the pages it never reached are not sound.
QStringList faultsOf(Handle &h, bool full, const QString &path)
{
    QStringList found;
    const bool finished = h.rows(checkName(full), found);
    auto unfinished = [&](const QString &why) {
        fail(QStringLiteral("The integrity check (%1) of '%2' could not be finished: %3")
                 .arg(QLatin1String(checkName(full)), path, why));
    };
    if (!finished && !damaged(h.stopped()))
        unfinished(h.stopped() == SQLITE_NOMEM ? QStringLiteral("out of memory") : h.error());
    if (finished && found == QStringList{QStringLiteral("ok")})
        return {};
    // A finding may span lines, headed by "*** in database main ***": we look at one database only.
    QStringList out;
    for (const QString &row : found)
        for (const QString &line : row.split(u'\n', Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("*** in database ")))
                out << line;
    if (!finished)
        out << h.error();
    if (out.isEmpty())
        unfinished(QStringLiteral("the engine gave no verdict"));
    return out;
}

QString firstFaults(const QStringList &faults)
{
    QString s = faults.mid(0, 3).join(QStringLiteral("; "));
    if (faults.size() > 3)
        s += QStringLiteral("; and %1 more").arg(faults.size() - 3);
    return s;
}

// Copies every page of `from` into `to` (the file that becomes `target`)
// in steps; `from` may hold a read transaction of its own, whose snapshot
// is then what is copied.
void copyPages(Handle &from, Handle &to, const QString &target, const CopyProgress &progress)
{
    QStringList ps;
    const qint64 pageSize = from.rows("PRAGMA page_size", ps) ? ps.value(0).toLongLong() : 4096;
    sqlite3_backup *b = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!b)
        fail(to.error());
    int rc;
    try {
        do {
            rc = sqlite3_backup_step(b, kPagesPerStep);
            if (progress && (rc == SQLITE_OK || rc == SQLITE_DONE)) {
                const qint64 total = sqlite3_backup_pagecount(b);
                progress((total - sqlite3_backup_remaining(b)) * pageSize, total * pageSize);
            }
        } while (rc == SQLITE_OK);
    } catch (...) {
        sqlite3_backup_finish(b);
        throw;
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("'%1' cannot be written: %2").arg(target, to.error()));
}

// A finished copy becomes one self-contained file: a copy of a database in
// write-ahead-log mode would otherwise need a log beside it once opened.
void makeSelfContained(Handle &h, const QString &what)
{
    QStringList mode;
    if (!h.rows("PRAGMA journal_mode = DELETE", mode) || mode.value(0).compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        fail(QStringLiteral("The copy of '%1' cannot be made a single file: %2").arg(what, h.error()));
}

// The file as init makes one: in log mode. A desk that only reads then
// holds a lock for as long as it has the file open, where in rollback mode
// it holds none while idle, and the next restore's probe sees it.
void makeLogged(const QString &path, const QString &target)
{
    Handle h(path, SQLITE_OPEN_READWRITE);
    QStringList mode;
    if (!h.rows("PRAGMA journal_mode = WAL", mode) || mode.value(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        fail(QStringLiteral("'%1' cannot be put in log mode: %2").arg(target, h.error()));
}

// The database held so that no other program can open it: refused while
// one has it open (in log mode every connection holds a shared lock while
// it is open). A file the engine cannot read at all cannot be locked
// either; no desk can use it then, and it is taken as it is.
class ExclusiveLock {
public:
    // `foldLog`: the log goes into the file and the file leaves log mode,
    // so that no log is left beside it, and the lock itself makes none (no
    // journal): nothing of ours outlives the file's change of name.
    // Without it, a probe that changes nothing.
    ExclusiveLock(const QString &path, bool foldLog, const QString &action = QStringLiteral("restore"))
        : h_(path, SQLITE_OPEN_READWRITE)
    {
        sqlite3_busy_timeout(h_.get(), 0);
        QStringList mode;
        const bool ok = foldLog ? h_.rows("PRAGMA journal_mode = DELETE", mode) && h_.exec("PRAGMA locking_mode = EXCLUSIVE")
                                      && h_.exec("PRAGMA journal_mode = OFF") && h_.exec("BEGIN EXCLUSIVE") && h_.exec("COMMIT")
                                : h_.exec("PRAGMA locking_mode = EXCLUSIVE") && h_.exec("BEGIN EXCLUSIVE") && h_.exec("COMMIT");
        if (ok)
            return;
        if (damaged(h_.code())) {
            h_.close();
            return;
        }
        if (h_.code() == SQLITE_BUSY || h_.code() == SQLITE_LOCKED)
            fail(QStringLiteral("The database '%1' is in use: a program has it open, so an exclusive lock "
                                "cannot be had. Close Avtoreestr on every desk that uses it, then %2 "
                                "again").arg(path, action));
        fail(QStringLiteral("The database '%1' cannot be locked for the %2: %3").arg(path, action, h_.error()));
    }

private:
    Handle h_;
};

QString stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")); }

// "avtoreestr.db" -> "avtoreestr-before-restore-2024-05-01-101500.db"
QString keptName(const QFileInfo &db, int n)
{
    const QString suffix = db.suffix().isEmpty() ? QString() : u'.' + db.suffix();
    const QString stem = db.fileName().left(db.fileName().size() - suffix.size());
    return db.dir().filePath(QStringLiteral("%1-before-restore-%2%3%4")
                                 .arg(stem, stamp(), n > 1 ? QStringLiteral("-%1").arg(n) : QString(), suffix));
}

// A program that reads the file as it is, without the log and index it
// may not make, holds no lock; it still has the file open.
void refuseIfOpenElsewhere(const QString &path)
{
    if (const qint64 pid = files::openedByOtherProcess(path))
        fail(QStringLiteral("The database '%1' is in use: a program (process %2) has it open. Close Avtoreestr on "
                            "every desk that uses it, then restore again").arg(path).arg(pid));
}

class SqliteMaintenance : public FileMaintenance {
public:
    QStringList integrityFaults(const QString &file, bool full) override;
    QVector<Compiled> compileQueries(const QString &file, const QStringList &names) override;
    void backup(const QString &database, const QString &destination, bool fullCheck, const CopyCheck &check,
                const CopyProgress &progress) override;
    Restored restore(const QString &backup, const QString &database, const CopyCheck &check,
                     const CopyProgress &progress, const std::function<void(RestoreStep)> &afterStep) override;
    void refuseInUse(const QString &database, const QString &action) override
    {
        ExclusiveLock probe(database, false, action);
    }
};

QStringList SqliteMaintenance::integrityFaults(const QString &file, bool full)
{
    // As the program's readers open it: reading only, and a user who may
    // not make the -wal and -shm files for the file's owner reads without them.
    ConnectOptions reading;
    reading.readOnly = true;
    Handle h(openDatabase(file, reading).db);
    return faultsOf(h, full, file);
}

QVector<FileMaintenance::Compiled> SqliteMaintenance::compileQueries(const QString &file, const QStringList &names)
{
    ConnectOptions reading;
    reading.readOnly = true;
    Handle h(openDatabase(file, reading).db);
    QVector<Compiled> out;
    for (const QString &name : names) {
        Compiled c;
        // Found by name as a window finds it; then compiled as the window's
        // statement is, which resolves every table and column a view names.
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h.get(), "SELECT name FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE "
                                    "AND type IN ('table', 'view') LIMIT 1", -1, &st, nullptr);
        const QByteArray wanted = name.toUtf8();
        sqlite3_bind_text(st, 1, wanted.constData(), int(wanted.size()), SQLITE_STATIC);
        QByteArray real;
        const int found = sqlite3_step(st);
        if (found == SQLITE_ROW)
            real = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        if (found != SQLITE_ROW && found != SQLITE_DONE) {
            c.fault = h.error();
        } else if (real.isEmpty()) {
            c.fault = QStringLiteral("The database has no table or query named '%1'").arg(name);
        } else {
            const QByteArray sql = "SELECT * FROM main.\"" + real.replace('"', "\"\"") + '"';
            st = nullptr;
            if (sqlite3_prepare_v2(h.get(), sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
                c.fault = h.error();
            } else {
                for (int i = 0; i < sqlite3_column_count(st); ++i)
                    c.columns << QString::fromUtf8(sqlite3_column_name(st, i));
                if (c.columns.isEmpty())
                    c.fault = QStringLiteral("CommandText does not return a result set");
            }
            sqlite3_finalize(st);
        }
        out << c;
    }
    return out;
}

void SqliteMaintenance::backup(const QString &database, const QString &destination, bool fullCheck,
                               const CopyCheck &check, const CopyProgress &progress)
{
    const QFileInfo src(database);
    if (!src.exists())
        fail(QStringLiteral("The database file '%1' does not exist").arg(database));
    if (!src.isFile())
        fail(QStringLiteral("'%1' is not a database file").arg(database));
    files::NewDatabaseFile part(destination, QStringLiteral("part"));

    // Its owner (or root, whose -wal and -shm files the engine gives the
    // owner) opens it to write, so that the last one out folds the log in;
    // anyone else as the program's readers do, leaving nothing beside it.
    std::unique_ptr<Handle> opened;
    bool withoutLocks = false;
#ifdef Q_OS_UNIX
    const bool owner = ::geteuid() == 0 || ::geteuid() == src.ownerId();
#else
    const bool owner = true;
#endif
    if (src.isWritable() && owner) {
        opened = std::make_unique<Handle>(database, SQLITE_OPEN_READWRITE);
        // The log and index stay, emptied, as every writer leaves them: a
        // desk that only reads then reads through them, and its lock shows.
        int persist = 1;
        sqlite3_file_control(opened->get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    } else {
        ConnectOptions reading;
        reading.readOnly = true;
        const Opened o = openDatabase(database, reading);
        withoutLocks = o.immutable;
        opened = std::make_unique<Handle>(o.db);
    }
    Handle &source = *opened;
    // A read transaction of our own: every page comes from one moment, and
    // other programs' commits neither wait for us nor make the copy start over.
    if (!source.exec("BEGIN") || !source.exec("SELECT count(*) FROM sqlite_schema")) {
        if (!src.isWritable() && source.code() == SQLITE_READONLY)
            fail(QStringLiteral("The database '%1' cannot be read by this user: it may only read the file, and "
                                "reading a database in log mode while no desk has it open needs writing to its "
                                "folder (%2)").arg(database, source.error()));
        unreadable(source, database);
    }
    {
        Handle copy(part.buildPath(), SQLITE_OPEN_READWRITE);
        copyPages(source, copy, part.path(), progress);
        source.close();
        // Read without locks: a writer who began meanwhile may have moved
        // pages under the copy. Every writer works through the -wal file.
        if (withoutLocks && QFileInfo::exists(database + QStringLiteral("-wal")))
            fail(QStringLiteral("Another program began to change the database '%1' while it was copied by a user "
                                "who may only read it; back it up again").arg(database));
        makeSelfContained(copy, database);
        const QStringList faults = faultsOf(copy, fullCheck, database);
        if (!faults.isEmpty())
            fail(QStringLiteral("The database '%1' is damaged: its copy fails the integrity check (%2): %3")
                     .arg(database, QLatin1String(checkName(fullCheck)), firstFaults(faults)));
    }
    if (check)
        check(part.buildPath());
    const QString late = part.place();
    if (!late.isEmpty())
        fail(QStringLiteral("The backup %1 was made, but its name may not outlast a power cut: %2").arg(part.path(), late));
}

FileMaintenance::Restored SqliteMaintenance::restore(const QString &backup, const QString &database,
                                                     const CopyCheck &check, const CopyProgress &progress,
                                                     const std::function<void(RestoreStep)> &afterStep)
{
    auto reached = [&](Step s) {
        if (afterStep)
            afterStep(s);
    };
    const QFileInfo from(backup);
    if (!from.exists())
        fail(QStringLiteral("The backup '%1' does not exist").arg(backup));
    if (!from.isFile())
        fail(QStringLiteral("The backup '%1' is not a file").arg(backup));
    QFileInfo target(database);
    // A link is followed: the file it names is the one the desks use.
    if (target.isSymLink() && target.exists())
        target = QFileInfo(target.canonicalFilePath());
    const QString db = target.absoluteFilePath();
    const QString folder = target.absolutePath();
    if (!QFileInfo(folder).isDir())
        fail(QStringLiteral("The folder '%1' of the database does not exist").arg(folder));
    const bool hadDatabase = target.exists();
    if (hadDatabase && !target.isFile())
        fail(QStringLiteral("The database '%1' is not a file").arg(db));
    // The file is locked and folded, and its folder gets the new file and
    // the kept name: both need writing.
    if (!QFileInfo(folder).isWritable() || (hadDatabase && !target.isWritable()))
        fail(QStringLiteral("The database '%1' cannot be replaced: this user may not write to it or to its folder")
                 .arg(db));
    if (hadDatabase && files::sameFile(backup, db))
        fail(QStringLiteral("'%1' is the database itself").arg(backup));
    // Refused now rather than after a long copy; taken again for the swap.
    if (hadDatabase)
        ExclusiveLock probe(db, false);
    if (hadDatabase)
        refuseIfOpenElsewhere(db);

    using files::NewDatabaseFile;
    NewDatabaseFile candidate(db, QStringLiteral("restore"), NewDatabaseFile::Start::EmptyFile,
                              hadDatabase ? NewDatabaseFile::Placing::Replace : NewDatabaseFile::Placing::NoReplace);
    files::copyAccess(hadDatabase ? db : QString(), candidate.buildPath());
    {
        Handle in(backup, SQLITE_OPEN_READONLY);
        if (!in.exec("BEGIN") || !in.exec("SELECT count(*) FROM sqlite_schema"))
            unreadable(in, backup);
        Handle out(candidate.buildPath(), SQLITE_OPEN_READWRITE);
        copyPages(in, out, db, progress);
        in.close();
        makeSelfContained(out, backup);
    }
    reached(Step::Copied);
    {
        Handle h(candidate.buildPath(), SQLITE_OPEN_READONLY);
        const QStringList faults = faultsOf(h, true, backup);
        if (!faults.isEmpty())
            fail(QStringLiteral("The backup '%1' is damaged (%2): %3")
                     .arg(backup, QLatin1String(checkName(true)), firstFaults(faults)));
    }
    if (check)
        check(candidate.buildPath());
    makeLogged(candidate.buildPath(), db);
    reached(Step::Checked);

    std::optional<ExclusiveLock> lock;
    if (hadDatabase)
        lock.emplace(db, true);
    if (hadDatabase)
        refuseIfOpenElsewhere(db);
    reached(Step::Locked);

    Restored result;
    QStringList movedLogs;
    try {
        if (hadDatabase) {
            for (int n = 1; result.keptAs.isEmpty(); ++n) {
                const QString name = keptName(target, n);
                if (files::addName(db, name))
                    result.keptAs = name;
            }
            // A log the engine could not fold in (a damaged file) goes with
            // the file it belongs to; beside the new database it would be
            // read as part of it.
            for (const QString &s : files::logSuffixes()) {
                if (!QFileInfo::exists(db + s))
                    continue;
                if (!files::addName(db + s, result.keptAs + s))
                    fail(QStringLiteral("'%1' already exists").arg(result.keptAs + s));
                movedLogs << s;
                files::removeName(db + s);
            }
            files::syncFolder(folder);
        }
        reached(Step::Kept);
    } catch (...) {
        // Back as it was: the logs under their names, the second name gone.
        for (const QString &s : movedLogs)
            if (files::addName(result.keptAs + s, db + s) || files::sameFile(result.keptAs + s, db + s))
                files::removeName(result.keptAs + s);
        if (!result.keptAs.isEmpty() && files::sameFile(result.keptAs, db))
            files::removeName(result.keptAs);
        throw;
    }

    result.warning = candidate.place([&] { reached(Step::Swapped); });
    if (result.warning.isEmpty()) {
        try {
            reached(Step::Synced);
        } catch (const rtl::Exception &e) {
            result.warning = e.message();
        }
    }
    return result;
}

} // namespace

FileMaintenance *SqliteProvider::fileMaintenance()
{
    static SqliteMaintenance maintenance;
    return &maintenance;
}

} // namespace db::sqlite
