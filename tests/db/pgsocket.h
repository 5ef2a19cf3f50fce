#pragma once
// How a desk's PostgreSQL server looks from the desk when it goes away,
// hangs or comes back, without touching the server the other tests share:
// the desk's connection string names a folder of its own as the host, whose
// socket entry points at the real server's socket, at a socket that takes
// connections and never answers, or at nothing.
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <cerrno>
#include <memory>
#include <vector>

#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/db/libpq.h"

namespace pgsocket {

// One setting of a libpq connection string; empty when it has none.
inline QString setting(const QString &conninfo, const char *key)
{
    char *err = nullptr;
    PQconninfoOption *opts = pq::lib().PQconninfoParse(conninfo.toUtf8().constData(), &err);
    pq::lib().PQfreemem(err);
    QString out;
    for (PQconninfoOption *o = opts; o && o->keyword; ++o)
        if (qstrcmp(o->keyword, key) == 0 && o->val)
            out = QString::fromUtf8(o->val);
    pq::lib().PQconninfoFree(opts);
    return out;
}

inline QString port(const QString &conninfo)
{
    const QString p = setting(conninfo, "port");
    return p.isEmpty() ? QStringLiteral("5432") : p;
}

// The server's socket file, for a server on a Unix socket.
inline QString serverSocket(const QString &conninfo)
{
    return setting(conninfo, "host") + QStringLiteral("/.s.PGSQL.") + port(conninfo);
}

// A socket that takes every connection and says nothing: it closes each at
// once (a server that refuses), or holds it open (one that hangs).
struct SilentServer {
    QString path;
    int fd = -1;
    bool hold = false;
    int taken = 0;
    std::vector<int> held;
    std::unique_ptr<QSocketNotifier> notifier;

    explicit SilentServer(const QString &p) : path(p)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        qstrncpy(a.sun_path, path.toUtf8().constData(), sizeof a.sun_path);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
            qWarning("the silent server cannot listen at %s", qPrintable(path));
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
            for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                ++taken;
                if (hold)
                    held.push_back(c);
                else
                    ::close(c);
            }
        });
    }
    ~SilentServer()
    {
        notifier.reset();
        for (int c : held)
            ::close(c);
        ::close(fd);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    // Whether the other end of a held connection closed it within `ms`.
    bool closedByPeer(int c, int ms) const
    {
        QElapsedTimer t;
        t.start();
        char buf[512];
        while (t.elapsed() < ms) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    return true;
            }
        }
        return false;
    }
};

// The folder a desk's connection string names as its host, with the
// entry libpq connects to, pointing at `socket` to begin with.
struct ServerPath {
    QTemporaryDir dir;
    QString entry;
    ServerPath(const QString &port, const QString &socket) : entry(dir.filePath(QStringLiteral(".s.PGSQL.") + port))
    {
        if (!pointAt(socket))
            qWarning("cannot point %s at %s", qPrintable(entry), qPrintable(socket));
    }
    QString host() const { return dir.path(); }
    // False when the entry cannot be made.
    bool pointAt(const QString &socket)
    {
        const QString next = entry + QStringLiteral(".next");
        QFile::remove(next);
        return QFile::link(socket, next) && ::rename(next.toUtf8().constData(), entry.toUtf8().constData()) == 0;
    }
    bool cut() { return QFile::remove(entry); }
};

} // namespace pgsocket
