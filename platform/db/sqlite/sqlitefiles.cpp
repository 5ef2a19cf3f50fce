/*
 * Builds a new SQLite database under a hidden temporary name in its destination folder, then
 * renames it into place together with its side files. NewDatabaseFile checks the destination first
 * and takes its name from TemporaryName; the caller fills the file at that path and then calls
 * place(). Until the rename succeeds, failures go through fail() and the temporary files are
 * cleaned up by destructors; after it, place() hands errors back as text. The free functions
 * supply the renames, links, folder sync and access copying, and also tell whether a database is
 * in use.
 */
#include "sqlitefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/db/provider/failure.h"
#include "platform/rtl/exceptions.h"

namespace db::sqlite::files {

namespace {

QString systemText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Is there a name (a dangling link counts: the engine would follow it)?
bool taken(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

// The longest name a file in `folder` may have, in bytes.
qsizetype nameMax(const QString &folder)
{
    // pathconf gives -1 both on an error and when there is no limit, hence the fallback. The limit
    // counts bytes, so callers measure the encoded name and not its characters.
    const long n = ::pathconf(native(folder).constData(), _PC_NAME_MAX);
    return n > 0 ? qsizetype(n) : 255;
}

// Picks the wording in refuseTaken(). The header is 16 bytes: 15 visible characters and the
// literal's closing zero, which the explicit length takes in. A shorter or unreadable file gives
// false.
bool beginsAsDatabase(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(16) == QByteArray("SQLite format 3", 16);
}

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

// What each side file is, for the one who has to move it away.
[[noreturn]] void refuseSideFile(const QString &path, const QString &suffix)
{
    const bool index = suffix == QLatin1String("-shm"), journal = suffix == QLatin1String("-journal");
    fail(QStringLiteral("%1%2 lies where the new database would go: %3 of a database that is no longer there, "
                        "which the engine would read as part of the new one. Nothing was changed; move the %4 "
                        "away first")
             .arg(path, suffix,
                  index ? QStringLiteral("the shared-memory index") : journal ? QStringLiteral("the rollback journal")
                                                                       : QStringLiteral("the write-ahead log"),
                  index ? QStringLiteral("index") : journal ? QStringLiteral("journal") : QStringLiteral("log")));
}

// The longest side file's suffix; its name must fit too.
constexpr qsizetype kLongestSuffix = 8; // "-journal"

} // namespace

// The side files that can hold changes the main file does not have yet. The "-shm" index is left
// out because it holds no data of its own.
const QStringList &logSuffixes()
{
    static const QStringList s{QStringLiteral("-wal"), QStringLiteral("-journal")};
    return s;
}

const QStringList &companionSuffixes()
{
    static const QStringList s{QStringLiteral("-wal"), QStringLiteral("-journal"), QStringLiteral("-shm")};
    return s;
}

// The kernel checks for the target and renames in one step, so a file that appears at the last
// moment is not overwritten.
void renameNoReplace(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return;
    int code = errno;
    // link() also refuses an existing target, so the fallback keeps the no-replace rule; for a
    // moment the file has both names. When addName() returns false the target is taken, and the
    // code joins the EEXIST message below.
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        // A file system without that rename: a second name, then the first goes.
        if (addName(from, to)) {
            removeName(from);
            return;
        }
        code = EEXIST;
    }
    if (code == EEXIST)
        fail(QStringLiteral("'%1' already exists; it was left as it is").arg(to));
    fail(QStringLiteral("'%1' cannot be renamed to '%2': %3").arg(from, to, systemText(code)));
}

void renameOver(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        fail(QStringLiteral("'%1' cannot be renamed to '%2': %3").arg(from, to, systemText(errno)));
}

// Returns false for a taken name alone; every other error goes to fail().
bool addName(const QString &from, const QString &to)
{
    if (::link(native(from).constData(), native(to).constData()) == 0)
        return true;
    const int code = errno;
    if (code == EEXIST)
        return false;
    fail(QStringLiteral("'%1' cannot be given the second name '%2': %3").arg(from, to, systemText(code)));
}

// A name that is already gone counts as removed.
void removeName(const QString &path)
{
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("'%1' cannot be removed: %2").arg(path, systemText(errno)));
}

// A rename changes the folder, not the file, so the folder itself must be synced for the new name
// to survive a power loss.
void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Saved first, since close() may overwrite errno.
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        fail(QStringLiteral("The folder '%1' cannot be written to disk: %2").arg(folder, systemText(code)));
    }
    ::close(fd);
}

// stat() follows links, so a link and its target are the same file. Inode numbers are unique only
// within one device, so both numbers are compared. If either path cannot be looked up, the answer
// is false.
bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return ::stat(native(a).constData(), &sa) == 0 && ::stat(native(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Whether another process holds a lock on part of the file.
bool lockedByOther(const QString &path, off_t start, off_t length)
{
    // O_NONBLOCK keeps the open from waiting on a pipe. Record locks belong to the process: the
    // probe does not report this process's own, and closing the descriptor releases those it holds
    // on the file.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct flock probe {};
    // A write lock conflicts with read locks too, so plain readers are found as well. F_GETLK
    // takes no lock; it sets l_type to F_UNLCK when nothing stands in the way.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace

bool inUse(const QString &path)
{
    // The engine's lock bytes begin at 1 GiB: its pending, reserved and shared locks.
    constexpr off_t kLockBytes = 0x40000000, kLockLength = 512;
    // The 512 bytes are one pending, one reserved and 510 shared. Length 0 on the "-shm" file
    // means up to its end, whatever its size.
    if (lockedByOther(path, kLockBytes, kLockLength) || lockedByOther(path + QStringLiteral("-shm"), 0, 0))
        return true;
    // A log or journal with content counts as use even when no process holds a lock, as it may
    // still have to be applied to the database.
    for (const QString &s : logSuffixes())
        if (QFileInfo(path + s).size() > 0)
            return true;
    return false;
}

// Gives the id of the first other process found with the file open, or 0 if none is seen or the
// path cannot be looked up. Descriptors are matched by device and inode, so the name they were
// opened under does not matter.
qint64 openedByOtherProcess(const QString &path)
{
    struct stat file;
    if (::stat(native(path).constData(), &file) != 0)
        return 0;
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid == self || !pid.front().isDigit())
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st;
            if (::stat(native(fds + u'/' + fd).constData(), &st) == 0 && st.st_dev == file.st_dev
                && st.st_ino == file.st_ino)
                return pid.toLongLong();
        }
    }
    return 0;
}

void copyAccess(const QString &model, const QString &target)
{
    const QByteArray t = native(target);
    struct stat st;
    // The owner is set before the mode because chown can clear the set-user and set-group bits. An
    // empty model, or one that cannot be looked up, leads to the default permissions below.
    if (!model.isEmpty() && ::stat(native(model).constData(), &st) == 0) {
        // Desks of other users keep the access they had; only root may give
        // a file away, and anyone else keeps it as their own.
        if (::geteuid() == 0 && ::chown(t.constData(), st.st_uid, st.st_gid) != 0)
            fail(QStringLiteral("'%1' cannot be given the owner of '%2': %3").arg(target, model, systemText(errno)));
        if (::chmod(t.constData(), st.st_mode & 07777) != 0)
            fail(QStringLiteral("'%1' cannot be given the permissions of '%2': %3").arg(target, model, systemText(errno)));
        return;
    }
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // file gets 0644, as a plainly created one would, where QTemporaryFile gives 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(t.constData(), 0666 & ~mask) != 0)
        fail(QStringLiteral("'%1' cannot be given its permissions: %2").arg(target, systemText(errno)));
}

TemporaryName::TemporaryName(const QString &folder, const QString &prefix)
{
    // Room for the random letters and for the engine's side files.
    QString cut = prefix;
    // With a limit of 255 bytes the prefix may keep 241: 255 less 6 random letters and 8 for
    // "-journal". Whole characters are chopped but bytes are measured, as one character may take
    // several.
    while (!cut.isEmpty() && QFile::encodeName(cut).size() + 6 + kLongestSuffix > nameMax(folder))
        cut.chop(1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTemporaryFile f(QDir(folder).filePath(cut + QStringLiteral("XXXXXX")));
        // The file must outlive this object, because its presence is what reserves the name.
        f.setAutoRemove(false);
        if (!f.open())
            fail(QStringLiteral("No file can be created in the folder '%1': %2").arg(folder, f.errorString()));
        // A side file left under this name by a crash would be read as ours.
        if (std::none_of(companionSuffixes().begin(), companionSuffixes().end(),
                         [&](const QString &s) { return taken(f.fileName() + s); })) {
            path_ = f.fileName();
            return;
        }
        f.remove();
    }
    fail(QStringLiteral("No temporary file without old side files can be made in the folder '%1'").arg(folder));
}

TemporaryName::~TemporaryName()
{
    if (path_.isEmpty())
        return;
    // Side files go before the main file, so an interrupted cleanup does not leave them behind on
    // their own.
    for (const QString &suffix : companionSuffixes())
        QFile::remove(path_ + suffix);
    QFile::remove(path_);
}

void refuseTaken(const QString &path)
{
    if (taken(path))
        fail((beginsAsDatabase(path) ? QStringLiteral("A database already exists at %1; nothing was changed")
                                     : QStringLiteral("A file already exists at %1; nothing was changed"))
                 .arg(path));
    for (const QString &s : companionSuffixes())
        if (taken(path + s))
            refuseSideFile(path, s);
}

namespace {

// The folder the new file goes to, once its name has passed.
QString checkedFolder(const QString &path, NewDatabaseFile::Placing placing)
{
    const QString folder = folderOf(path);
    if (!QFileInfo(folder).isDir())
        fail(QStringLiteral("No database can be made at %1: the folder %2 does not exist").arg(path, folder));
    // With a limit of 255 bytes the name may have 247, so that name plus "-journal" still fits.
    const qsizetype bytes = QFile::encodeName(QFileInfo(path).fileName()).size(), most = nameMax(folder) - kLongestSuffix;
    if (bytes > most)
        fail(QStringLiteral("No database can be made at %1: its name is %2 bytes long, and the engine needs room "
                            "beside it for its side files (\"-journal\"): at most %3 bytes in that folder")
                 .arg(path).arg(bytes).arg(most));
    if (placing == NewDatabaseFile::Placing::NoReplace) {
        refuseTaken(path);
    } else {
        // lstat looks at the link itself, so a symbolic link is refused here and not replaced. A
        // missing file passes.
        struct stat st;
        if (::lstat(native(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            fail(QStringLiteral("'%1' is not a database file").arg(path));
    }
    return folder;
}

// For "/data/shop.db" and the purpose "copy" this gives ".shop.db.copy-", to which TemporaryName
// adds its random letters.
QString temporaryPrefix(const QString &path, const QString &purpose)
{
    return u'.' + QFileInfo(path).fileName() + u'.' + purpose + u'-';
}

} // namespace

// The temporary file lies in the destination's folder, so the later rename stays within one file
// system. build_ is made from path_, so path_ must be declared before it in the class.
NewDatabaseFile::NewDatabaseFile(const QString &path, const QString &purpose, Start start, Placing placing)
    : path_(QFileInfo(path).absoluteFilePath()), placing_(placing),
      build_(checkedFolder(path_, placing), temporaryPrefix(path_, purpose))
{
    // Frees the name for a builder that wants to create the file itself. build_ still holds the
    // path, so whatever is made there is cleaned up.
    if (start == Start::FreeName)
        removeName(build_.path());
}

// Returns an empty text on success, or the message of an error that came after the file was
// already in place.
QString NewDatabaseFile::place(const std::function<void()> &afterRename)
{
    const QString &from = build_.path();
    // The folder's own side files of that name: the engine would take them
    // as the new file's. Replacing, the index of the file replaced goes.
    QStringList ours;
    // Every suffix is checked before anything moves, so a refusal here leaves the folder
    // unchanged. Even when replacing, a "-wal" or "-journal" at the destination is refused.
    for (const QString &s : companionSuffixes()) {
        const bool replaceable = placing_ == Placing::Replace && s == QLatin1String("-shm");
        if (taken(path_ + s) && !replaceable)
            refuseSideFile(path_, s);
        if (taken(from + s))
            ours << s;
    }
    QStringList moved;
    try {
        // Side files move ahead of the database, so it does not appear under its final name
        // without them.
        for (const QString &s : ours) {
            if (placing_ == Placing::Replace && s == QLatin1String("-shm"))
                renameOver(from + s, path_ + s);
            else
                renameNoReplace(from + s, path_ + s);
            // Noted only after the rename succeeded, so the cleanup below removes just what was
            // moved here.
            moved << s;
        }
        if (placing_ == Placing::NoReplace)
            renameNoReplace(from, path_);
        else
            renameOver(from, path_);
    } catch (...) {
        // What went ahead of the file is only an emptied log and an index.
        for (const QString &s : moved)
            QFile::remove(path_ + s);
        throw;
    }
    build_.release();
    // The database can no longer be taken back, so an rtl::Exception becomes the returned text. If
    // afterRename throws, the folder sync is skipped.
    try {
        if (afterRename)
            afterRename();
        syncFolder(folderOf(path_));
    } catch (const rtl::Exception &e) {
        return e.message();
    }
    return {};
}

} // namespace db::sqlite::files
