#include "sqlitefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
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

} // namespace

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

void renameNoReplace(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return;
    int code = errno;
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

bool addName(const QString &from, const QString &to)
{
    if (::link(native(from).constData(), native(to).constData()) == 0)
        return true;
    const int code = errno;
    if (code == EEXIST)
        return false;
    fail(QStringLiteral("'%1' cannot be given the second name '%2': %3").arg(from, to, systemText(code)));
}

void removeName(const QString &path)
{
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("'%1' cannot be removed: %2").arg(path, systemText(errno)));
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        fail(QStringLiteral("The folder '%1' cannot be written to disk: %2").arg(folder, systemText(code)));
    }
    ::close(fd);
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return ::stat(native(a).constData(), &sa) == 0 && ::stat(native(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void copyAccess(const QString &model, const QString &target)
{
    const QByteArray t = native(target);
    struct stat st;
    if (!model.isEmpty() && ::stat(native(model).constData(), &st) == 0) {
        // Desks of other users keep the access they had; only root may give
        // a file away, and anyone else keeps it as their own.
        if (::geteuid() == 0 && ::chown(t.constData(), st.st_uid, st.st_gid) != 0)
            fail(QStringLiteral("'%1' cannot be given the owner of '%2': %3").arg(target, model, systemText(errno)));
        if (::chmod(t.constData(), st.st_mode & 07777) != 0)
            fail(QStringLiteral("'%1' cannot be given the permissions of '%2': %3").arg(target, model, systemText(errno)));
        return;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(t.constData(), 0666 & ~mask) != 0)
        fail(QStringLiteral("'%1' cannot be given its permissions: %2").arg(target, systemText(errno)));
}

TemporaryName::TemporaryName(const QString &folder, const QString &prefix)
{
    QTemporaryFile f(QDir(folder).filePath(prefix + QStringLiteral("XXXXXX")));
    f.setAutoRemove(false);
    if (!f.open())
        fail(QStringLiteral("No file can be created in the folder '%1': %2").arg(folder, f.errorString()));
    path_ = f.fileName();
}

TemporaryName::~TemporaryName()
{
    if (path_.isEmpty())
        return;
    for (const QString &suffix : companionSuffixes())
        QFile::remove(path_ + suffix);
    QFile::remove(path_);
}

} // namespace db::sqlite::files
