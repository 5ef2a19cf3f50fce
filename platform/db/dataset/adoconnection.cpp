/*
 * Opens and closes the session that a group of datasets shares. open() turns the connection string
 * into provider properties, directly or through a data-link file, finds the provider, settles
 * read-only access and timeouts, connects, and then lets the program-wide hook see the session.
 * Tables work on that one session, so close() shuts them before the session goes. Tables that
 * follow other connections' commits share one ChangeWatch, made when the first of them asks for
 * it.
 */
#include "adoconnection.h"

#include "platform/db/dataset/busy.h"

#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/changewatch.h"
#include "platform/db/dataset/datalink.h"
#include "platform/db/provider/failure.h"
#include "platform/db/provider/passwords.h"
#include "platform/rtl/exceptions.h"

namespace db {

TADOConnection::TADOConnection(QObject *parent) : QObject(parent) {}

TADOConnection::~TADOConnection()
{
    // Left to themselves the members would go in reverse order of declaration, without the tables
    // having been closed.
    close();
}

// Whether a Mode value asks for reading alone. The value is the access
// (Read, Write, ReadWrite) and the sharing (Share Deny None, ...), by name
// joined with '|' or as the number they add up to; the sharing is the
// engine's business. False in `ok` for anything else.
static bool readOnlyMode(const QString &mode, bool &ok)
{
    ok = true;
    const QString m = mode.simplified();
    if (m.isEmpty())
        return false;
    bool numeric = false;
    const uint n = m.toUInt(&numeric);
    // The number is a sum of bits: 17 is 16 (ShareDenyNone) plus 1 (Read) and means read-only,
    // while 19 holds access 3 and does not. A bit outside the three masks, as in 32, clears ok.
    if (numeric) {
        constexpr uint kAccess = 0x3, kShare = 0x1c, kRecursive = 0x400000;
        ok = (n & ~(kAccess | kShare | kRecursive)) == 0;
        return (n & kAccess) == 1;
    }
    bool read = false, write = false;
    // "Read|Share Deny None" is read-only, but "Read|Write" is not, as both flags get set. An
    // empty part, as after the bar in "Read|", matches no name and clears ok.
    for (const QString &part : m.split(u'|')) {
        const QString p = part.simplified().toLower();
        if (p == QLatin1String("read"))
            read = true;
        else if (p == QLatin1String("write"))
            write = true;
        else if (p == QLatin1String("readwrite"))
            read = write = true;
        else if (p != QLatin1String("share deny none") && p != QLatin1String("share deny read")
                 && p != QLatin1String("share deny write") && p != QLatin1String("share exclusive")
                 && p != QLatin1String("recursive"))
            ok = false;
    }
    return read && !write;
}

ConnectionProperties TADOConnection::resolveProperties() const
{
    const QString cs = connectionString_.trimmed();
    static const QLatin1String fileName("FILE NAME=");
    if (cs.startsWith(fileName, Qt::CaseInsensitive)) {
        QString path = cs.mid(fileName.size()).trimmed();
        // Takes off one matching pair of quotes. The length test keeps a lone quote character from
        // counting as both ends of a pair.
        if (path.size() >= 2 && (path.front() == u'"' || path.front() == u'\'') && path.back() == path.front())
            path = path.mid(1, path.size() - 2);
        return readDataLinkFile(path);
    }
    ConnectionProperties props;
    if (!parseConnectionString(cs, props))
        fail(QStringLiteral("The connection string is not of the form Key=Value;Key=Value"));
    if (props.value(QStringLiteral("PROVIDER")).isEmpty())
        fail(QStringLiteral("The connection string names no provider"));
    return props;
}

void TADOConnection::open()
{
    // Opening an open connection does nothing, so changed settings take effect only after close().
    if (session_)
        return;
    const BusyScope busy;
    ConnectionProperties props = resolveProperties();
    const QString providerName = props.value(QStringLiteral("PROVIDER"));
    Provider *p = findProvider(providerName);
    if (!p)
        fail(QStringLiteral("The provider '%1' is not available in this build; available providers: %2")
                 .arg(providerName, providerNames().join(QStringLiteral(", "))));
    ConnectOptions opts;
    opts.connectionTimeoutSeconds = connectionTimeout_;
    opts.commandTimeoutSeconds = commandTimeout_;
    const QString cs = connectionString_.trimmed();
    // Names where the settings came from, so that an error can point at the file or the string to
    // correct.
    opts.origin = cs.startsWith(QLatin1String("FILE NAME="), Qt::CaseInsensitive)
        ? QStringLiteral("The data link file '%1'").arg(cs.mid(10).trimmed())
        : QStringLiteral("The connection string");
    const QString m = props.value(QStringLiteral("MODE"));
    bool modeOk = true;
    const bool readMode = readOnlyMode(m, modeOk);
    // A misspelt mode is refused before connecting; otherwise a database meant for reading would
    // be opened for writing.
    if (!modeOk)
        fail(opts.origin + QStringLiteral(" has Mode=") + m
             + QStringLiteral(", which is not a connection mode; write Mode=Read (or Mode=1) to open the database "
                              "for reading only, or Mode=ReadWrite"));
    // Either side can ask for read-only access, and neither can lift it: mode_ set to ReadWrite
    // does not override Mode=Read in the string.
    opts.readOnly = mode_ == ConnectMode::Read || readMode;
    try {
        session_ = p->connect(props, opts);
    } catch (const rtl::EOleException &e) {
        // A provider may quote its data source, which may be meant for another.
        const QString shown = maskPasswords(e.message());
        // With nothing to mask the original exception goes on untouched; otherwise a new one
        // carries the masked text and the same error code.
        if (shown == e.message())
            throw;
        throw rtl::EOleException(shown, e.errorCode());
    }
    providerName_ = p->name();
    // Runs when session_ is already set, so the hook meets a connection that counts as open.
    if (openedHook())
        openedHook()(*session_, providerName_);
}

TADOConnection::OpenedHook &TADOConnection::openedHook()
{
    // One hook for the whole program, built at the first call, so it can be set before any
    // connection exists. Setting another replaces it.
    static OpenedHook hook;
    return hook;
}

void TADOConnection::setOpenedHook(OpenedHook hook) { openedHook() = std::move(hook); }

void TADOConnection::close()
{
    // The loop runs over a copy, so a table that leaves datasets_ while closing does not disturb
    // it.
    const auto sets = datasets_;
    for (TADOTable *t : sets)
        t->close();
    watch_.reset();
    session_.reset();
}

void TADOConnection::follow(TADOTable *t, bool on)
{
    // The watch is made on the first request; removing a table when there is no watch does
    // nothing.
    if (on) {
        if (!watch_)
            watch_ = std::make_unique<ChangeWatch>(this);
        watch_->add(t);
    } else if (watch_) {
        watch_->remove(t);
    }
}

} // namespace db
