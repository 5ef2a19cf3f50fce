#include "sqliteopen.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/db/provider/failure.h"
#include "platform/db/sqlite/sqlitestatement.h"

namespace db::sqlite {

sqlite3 *openFile(const QString &path, int flags, const ConnectOptions &o, bool immutable)
{
    sqlite3 *db = nullptr;
    const QString abs = QFileInfo(path).absoluteFilePath();
    // As a URI only when it must be one: a plain name is never read as one.
    const QByteArray name = immutable ? "file:" + QUrl::toPercentEncoding(abs, "/") + "?immutable=1" : abs.toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &db,
                                   flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE
                                       | (immutable ? SQLITE_OPEN_URI : 0),
                                   nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close_v2(db);
        fail(QStringLiteral("The database file '%1' cannot be opened: %2").arg(path, msg));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, qMax(0, o.connectionTimeoutSeconds) * 1000);
    return db;
}

void exec(sqlite3 *db, const char *sql)
{
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void keepSideFiles(sqlite3 *db)
{
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    exec(db, "PRAGMA journal_size_limit = 4194304");
}

namespace {

// Makes sure the file is a database we can read; names the fault if not.
void validate(sqlite3 *db, const QString &path)
{
    char *err = nullptr;
    const int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc == SQLITE_OK)
        return;
    const int prim = rc & 0xff;
    const QString engine = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    if (prim == SQLITE_NOTADB)
        fail(QStringLiteral("The file '%1' is not a database").arg(path));
    if (prim == SQLITE_BUSY || prim == SQLITE_LOCKED)
        fail(QStringLiteral("The database file '%1' is locked by another program").arg(path));
    if (prim == SQLITE_CORRUPT)
        fail(QStringLiteral("The database file '%1' is damaged: %2").arg(path, engine));
    fail(QStringLiteral("The database file '%1' cannot be read: %2").arg(path, engine));
}

[[noreturn]] void notADatabase(const QString &path, const QString &why = QString())
{
    fail(QStringLiteral("The file '%1' is not a database").arg(path) + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
}

#ifdef Q_OS_UNIX
bool mayWrite(const QString &path)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}
#endif

// What a database file is, read from its header alone. Anything but an
// existing regular file that begins as a database does is refused before
// the engine sees it: the engine would make a new database of an empty
// file, and would wait on a pipe.
struct FileFacts {
    bool walMode = false; // the header asks for a write-ahead log
    uint owner = 0;
};

#ifdef Q_OS_UNIX
// The first bytes of a database file, read through the engine's file layer.
qint64 readHeader(const QByteArray &name, char *header, int size, const QString &path)
{
    sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
    QByteArray full(vfs->mxPathname + 1, '\0');
    if (vfs->xFullPathname(vfs, name.constData(), int(full.size()), full.data()) != SQLITE_OK)
        fail(QStringLiteral("The database file '%1' cannot be opened: its full name is too long").arg(path));
    std::unique_ptr<char[]> store(new char[size_t(vfs->szOsFile)]());
    auto *file = reinterpret_cast<sqlite3_file *>(store.get());
    int flags = 0;
    if (vfs->xOpen(vfs, full.constData(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags) != SQLITE_OK) {
        if (file->pMethods)
            file->pMethods->xClose(file);
        fail(QStringLiteral("The database file '%1' cannot be read: %2").arg(path, qt_error_string(errno)));
    }
    const int rc = file->pMethods->xRead(file, header, size, 0);
    file->pMethods->xClose(file);
    if (rc == SQLITE_OK)
        return size;
    if (rc == SQLITE_IOERR_SHORT_READ) // the engine fills the rest with zeros
        return qint64(qstrnlen(header, size_t(size)));
    fail(QStringLiteral("The database file '%1' cannot be read").arg(path));
}
#endif

FileFacts inspectFile(const QString &path)
{
    FileFacts facts;
    static const char magic[] = "SQLite format 3"; // and its terminating zero
    char header[100];
    qint64 got = 0;
#ifdef Q_OS_UNIX
    // No descriptor of our own on the file: closing one would drop every
    // lock this process holds on it (POSIX locks belong to the process), so
    // a desk whose other window has the database open would look closed to
    // every other desk, and the last of them to close would fold and empty
    // the log under it. What the file is comes from stat; its header is
    // read through the engine's own file layer, which keeps its
    // descriptors open while the process holds locks on the file.
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT)
            fail(QStringLiteral("The database file '%1' does not exist").arg(path));
        if (e == EACCES)
            fail(QStringLiteral("The database file '%1' cannot be read: permission denied").arg(path));
        fail(QStringLiteral("The database file '%1' cannot be opened: %2").arg(path, qt_error_string(e)));
    }
    if (S_ISDIR(st.st_mode))
        fail(QStringLiteral("The database file '%1' is a folder").arg(path));
    if (S_ISSOCK(st.st_mode))
        notADatabase(path, QStringLiteral("it is a socket"));
    if (!S_ISREG(st.st_mode))
        notADatabase(path, S_ISFIFO(st.st_mode) ? QStringLiteral("it is a pipe") : QStringLiteral("it is a device"));
    if (::access(name.constData(), R_OK) != 0 && errno == EACCES)
        fail(QStringLiteral("The database file '%1' cannot be read: permission denied").arg(path));
    facts.owner = st.st_uid;
    if (st.st_size == 0)
        notADatabase(path, QStringLiteral("it is empty"));
    got = readHeader(name, header, sizeof header, path);
#else
    const QFileInfo fi(path);
    if (!fi.exists())
        fail(QStringLiteral("The database file '%1' does not exist").arg(path));
    if (fi.isDir())
        fail(QStringLiteral("The database file '%1' is a folder").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("The database file '%1' cannot be read: %2").arg(path, f.errorString()));
    if (f.isSequential())
        notADatabase(path, QStringLiteral("it is a device"));
    if (f.size() == 0)
        notADatabase(path, QStringLiteral("it is empty"));
    got = f.read(header, sizeof header);
#endif
    if (got < qint64(sizeof magic) || std::memcmp(header, magic, sizeof magic) != 0)
        notADatabase(path);
    facts.walMode = got >= 20 && header[18] == 2 && header[19] == 2;
    return facts;
}

} // namespace

Opened openDatabase(const QString &path, const ConnectOptions &o)
{
    const FileFacts facts = inspectFile(path);
    Opened out;
#ifdef Q_OS_UNIX
    const QString abs = QFileInfo(path).absoluteFilePath();
    const QString dir = QFileInfo(abs).absolutePath();
    const QString wal = abs + QStringLiteral("-wal"), shm = abs + QStringLiteral("-shm");
    const bool fileWritable = mayWrite(abs);
    const bool dirWritable = mayWrite(dir);
    const bool walExists = exists(wal), shmExists = exists(shm);
    const bool sideFiles = walExists && shmExists;
    // Side files someone else made and this user cannot write would fail
    // every change: reading is all that is left.
    const bool sideWritable = (!walExists || mayWrite(wal)) && (!shmExists || mayWrite(shm));
    // A change needs its journal: the -wal and -shm files, or room to make them.
    const bool journalRoom = dirWritable || (facts.walMode && sideFiles);
    out.readOnly = o.readOnly || !fileWritable || !sideWritable || !journalRoom;
    if (out.readOnly && facts.walMode && !sideFiles) {
        // The engine would make the -wal and -shm files now, owned by this
        // user, and leave them: a writer who is someone else could not write
        // them, even after this reader is gone. Only what a writer would
        // make itself is made: by the file's owner, or by root, whose files
        // the engine hands to the owner. Anyone else reads the file as it
        // is, without them; no writer is at work while they do not exist.
        const uint me = ::geteuid();
        out.immutable = !(dirWritable && fileWritable && (me == 0 || me == facts.owner));
    }
#else
    Q_UNUSED(facts);
    out.readOnly = o.readOnly || !QFileInfo(path).isWritable();
#endif
    sqlite3 *db = openFile(path, out.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, o, out.immutable);
    validate(db, path);
    exec(db, "PRAGMA foreign_keys = ON");
    if (!out.readOnly) {
        // Readers then never block writers, and two desks can share the file.
        Stmt jm(db, QStringLiteral("PRAGMA journal_mode"));
        if (jm.step() == SQLITE_ROW
            && qstricmp(reinterpret_cast<const char *>(sqlite3_column_text(jm.get(), 0)), "wal") != 0) {
            jm.reset();
            exec(db, "PRAGMA journal_mode = WAL");
        }
        keepSideFiles(db);
    }
    sqlite3_busy_timeout(db, qMax(0, o.commandTimeoutSeconds) * 1000);
    out.db = db;
    return out;
}

} // namespace db::sqlite
