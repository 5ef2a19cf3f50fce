/*
 * Reads a Jet file in a child process, so that a fault in the reader ends the child and comes back
 * here as an exception. IsolatedSource starts the child through its Channel, takes a greeting with
 * the catalogue, then asks for one table at a time; the answers come as frames, rows being decoded
 * as the caller pulls them. The child's side is serveSource, which wraps a real TableSource and
 * answers requests until its input closes. Both sides share the Encoder and Decoder, so a change
 * to one needs the same change in the other. The pipe carries one answer after another, so the
 * rows of a table must be read to their end before the next request.
 */
#include "isolatedsource.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/importer.h"
#include "platform/rtl/decimal.h"
#include "platform/rtl/exceptions.h"

namespace data {

namespace {

// ---------------------------------------------------------------- frames
// A frame: a 32-bit little-endian length of what follows, a kind byte, the
// payload. Numbers are little-endian; a text is its UTF-8 length and bytes.

constexpr char kMagic[] = "avtoreestr-table-source-1";
// Checked before the payload is allocated, so a garbled length cannot ask for up to 4 GB; it also
// keeps lengths within an int, which Decoder::take needs.
constexpr quint32 kMaxFrame = 512u << 20;
// The descriptor the child writes its frames to. Standard output is not used for them, so stray
// printing cannot get in among the frames.
constexpr int kFramesFd = 3;

// Hello to Failure travel from the child to the parent, the two Ask kinds the other way. Row and
// AskRows differ in case alone.
enum Kind : char {
    Hello = 'H',
    Definition = 'D',
    Row = 'r',
    End = 'E',
    Failure = 'X',
    AskTable = 't',
    AskRows = 'R',
};

// The byte before each value of a row. The numbers are what goes over the pipe, so a new tag
// belongs after the others, with a case in both encodeValue and decodeValue.
enum Tag : quint8 { Null, Bool, Int, Real, Exact, Stamp, Text, Bytes, Last = Bytes };

// Appends frames to one buffer, which may hold many finished ones. One frame is open at a time,
// between begin and finish, as start_ remembers a single beginning.
class Encoder {
public:
    void begin(char kind)
    {
        // Four zero bytes hold the place of the length, which is known only at finish.
        start_ = buf_.size();
        buf_.append(4, '\0');
        buf_.append(kind);
    }
    void finish()
    {
        // The length counts the kind byte but not itself: an End frame takes 5 bytes in the buffer
        // and its length says 1.
        qToLittleEndian<quint32>(quint32(buf_.size() - start_ - 4), buf_.data() + start_);
    }
    void u8(quint8 v) { buf_.append(char(v)); }
    void i32(qint32 v) { fixed(v); }
    void i64(qint64 v) { fixed(v); }
    void f64(double v) { fixed(v); }
    void bytes(const QByteArray &b)
    {
        fixed(quint32(b.size()));
        buf_.append(b);
    }
    void text(const QString &s) { bytes(s.toUtf8()); }
    QByteArray &buffer() { return buf_; }

private:
    template <class T> void fixed(T v)
    {
        char b[sizeof(T)];
        qToLittleEndian(v, b);
        buf_.append(b, sizeof b);
    }
    QByteArray buf_;
    qsizetype start_ = 0;
};

// Reads a payload; any overrun, unknown value or leftover throws `Garbled`.
struct Garbled {
    QString what;
};

// Keeps a reference to the payload, not a copy: the payload must outlive the decoder and stay
// unchanged while it reads. Call done() last, as it is what catches leftover bytes.
class Decoder {
public:
    explicit Decoder(const QByteArray &payload) : p_(payload) {}
    quint8 u8() { return quint8(take(1)[0]); }
    qint32 i32() { return qFromLittleEndian<qint32>(take(4)); }
    qint64 i64() { return qFromLittleEndian<qint64>(take(8)); }
    double f64() { return qFromLittleEndian<double>(take(8)); }
    qint32 count()
    {
        // An item takes at least one byte, so a count above the bytes left cannot be true: with 12
        // bytes left, 13 is refused. This also bounds what a caller allocates from the count.
        const qint32 n = i32();
        if (n < 0 || n > p_.size() - at_)
            throw Garbled{QStringLiteral("a count of %1 where %2 bytes are left").arg(n).arg(p_.size() - at_)};
        return n;
    }
    QByteArray bytes()
    {
        const quint32 n = qFromLittleEndian<quint32>(take(4));
        if (n > quint32(p_.size() - at_))
            throw Garbled{QStringLiteral("a length of %1 where %2 bytes are left").arg(n).arg(p_.size() - at_)};
        // A deep copy, since the payload buffer is filled anew for the next frame.
        return QByteArray(take(int(n)), n);
    }
    QString text() { return QString::fromUtf8(bytes()); }
    void done() const
    {
        if (at_ != p_.size())
            throw Garbled{QStringLiteral("%1 bytes past the end of a frame").arg(p_.size() - at_)};
    }

private:
    const char *take(int n)
    {
        // Compared with what is left rather than by adding to at_, and at_ moves only once the
        // bytes are known to be there.
        if (n > p_.size() - at_)
            throw Garbled{QStringLiteral("a frame that ends too soon")};
        const char *p = p_.constData() + at_;
        at_ += n;
        return p;
    }
    const QByteArray &p_;
    qsizetype at_ = 0;
};

// The order of the fields is the format: decodeTable reads them back in the same order, with
// nothing in between to tell them apart.
void encodeTable(Encoder &e, const SourceTable &t)
{
    e.text(t.name);
    e.i64(t.rowCount);
    e.i32(qint32(t.columns.size()));
    for (const SourceColumn &c : t.columns) {
        e.text(c.name);
        e.i32(int(c.type));
        e.i32(c.size);
        e.i32(c.precision);
        e.i32(c.scale);
        e.u8(c.autoNumber);
    }
    e.i32(qint32(t.primaryKey.size()));
    for (int k : t.primaryKey)
        e.i32(k);
}

SourceTable decodeTable(Decoder &d)
{
    SourceTable t;
    t.name = d.text();
    t.rowCount = d.i64();
    for (qint32 n = d.count(); n > 0; --n) {
        SourceColumn c;
        c.name = d.text();
        const qint32 type = d.i32();
        // Checked before the cast, so that JetType never gets a number outside one byte.
        if (type < 0 || type > 0xff)
            throw Garbled{QStringLiteral("a column type of %1").arg(type)};
        c.type = JetType(type);
        c.size = d.i32();
        c.precision = d.i32();
        c.scale = d.i32();
        c.autoNumber = d.u8() != 0;
        t.columns.append(c);
    }
    for (qint32 n = d.count(); n > 0; --n) {
        const qint32 k = d.i32();
        // Key columns are indexes into the columns just read, which is why the columns come first.
        // In a table of 3 columns 0 to 2 pass and 3 is refused.
        if (k < 0 || k >= t.columns.size())
            throw Garbled{QStringLiteral("a key column %1 of %2").arg(k).arg(t.columns.size())};
        t.primaryKey.append(k);
    }
    return t;
}

// Writes a tag, then the value in the form that tag calls for. Null has a tag and nothing after
// it.
void encodeValue(Encoder &e, const QVariant &v)
{
    if (!v.isValid()) {
        e.u8(Null);
    } else if (v.metaType() == QMetaType::fromType<rtl::Decimal>()) {
        e.u8(Exact);
        // As text, so that no digit is lost on the way, as it could be through a double.
        e.text(v.value<rtl::Decimal>().toString());
    } else {
        switch (v.typeId()) {
        case QMetaType::Bool: e.u8(Bool); e.u8(v.toBool()); break;
        case QMetaType::Double: e.u8(Real); e.f64(v.toDouble()); break;
        // The moment travels as milliseconds since 1970 and comes back as a UTC date-time,
        // whatever time zone the value had here.
        case QMetaType::QDateTime: e.u8(Stamp); e.i64(v.toDateTime().toMSecsSinceEpoch()); break;
        case QMetaType::QString: e.u8(Text); e.text(v.toString()); break;
        case QMetaType::QByteArray: e.u8(Bytes); e.bytes(v.toByteArray()); break;
        // Integers of every width end here and come back as 64-bit ones, so the receiver must not
        // rely on the original integer type.
        default: e.u8(Int); e.i64(v.toLongLong()); break;
        }
    }
}

QVariant decodeValue(Decoder &d)
{
    switch (d.u8()) {
    case Null: return QVariant();
    case Bool: return d.u8() != 0;
    case Int: return d.i64();
    case Real: return d.f64();
    case Exact: {
        const QString s = d.text();
        const auto v = rtl::Decimal::fromText(s);
        if (!v)
            throw Garbled{QStringLiteral("\"%1\" as a decimal").arg(s.left(40))};
        return QVariant::fromValue(*v);
    }
    case Stamp: return QDateTime::fromMSecsSinceEpoch(d.i64(), Qt::UTC);
    case Text: return d.text();
    case Bytes: return d.bytes();
    }
    throw Garbled{QStringLiteral("an unknown kind of value")};
}

void encodeRow(Encoder &e, const SourceRow &r)
{
    e.i32(qint32(r.values.size()));
    for (const QVariant &v : r.values)
        encodeValue(e, v);
    // Columns whose value could not be read follow as pairs of column index and text. They still
    // have their place among the values above, so the number of values stays that of the columns.
    e.i32(qint32(r.unreadable.size()));
    for (auto it = r.unreadable.begin(); it != r.unreadable.end(); ++it) {
        e.i32(it.key());
        e.text(it.value());
    }
}

// Fills a row object that the caller may use again for each row, so whatever the last row left in
// it has to go. The column count comes from the definition sent before the rows.
void decodeRow(Decoder &d, SourceRow &r, int columns)
{
    const qint32 n = d.count();
    if (n != columns)
        throw Garbled{QStringLiteral("a row of %1 values in a table of %2 columns").arg(n).arg(columns)};
    r.values.resize(n);
    for (qint32 i = 0; i < n; ++i)
        r.values[i] = decodeValue(d);
    // Without this, an unreadable column of the previous row would be reported for this one too.
    r.unreadable.clear();
    for (qint32 k = d.count(); k > 0; --k) {
        const qint32 column = d.i32();
        if (column < 0 || column >= columns)
            throw Garbled{QStringLiteral("an unreadable column %1 of %2").arg(column).arg(columns)};
        r.unreadable.insert(column, d.text());
    }
}

// A pipe may take part of the bytes, or a signal may break in before any are written; the loop
// goes on from where it stopped. False means that the rest could not be written.
bool writeAll(int fd, const char *p, qsizetype n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

// ---------------------------------------------------------------- the child

// Frames for the parent, sent in chunks: a row alone is too small a write.
class FrameSender {
public:
    Encoder &frame(char kind)
    {
        mark_ = e_.buffer().size();
        e_.begin(kind);
        return e_;
    }
    // Up to 64 KB wait in the buffer. Where the parent is waiting for an answer, flush() has to be
    // called as well, or both sides would wait for each other.
    void sent()
    {
        e_.finish();
        mark_ = -1;
        if (e_.buffer().size() >= 64 * 1024)
            flush();
    }
    // What went out before a failure, without the frame it cut short.
    void flushWhole()
    {
        // With 300 bytes of whole frames and a row broken off at 340, the buffer goes back to 300.
        // Between frames mark_ is -1 and nothing is cut.
        if (mark_ >= 0)
            e_.buffer().truncate(mark_);
        mark_ = -1;
        flush();
    }
    void flush()
    {
        if (!writeAll(kFramesFd, e_.buffer().constData(), e_.buffer().size()))
            _exit(3); // the parent is gone
        e_.buffer().clear();
    }

private:
    Encoder e_;
    qsizetype mark_ = -1;
};

// A request is laid out unlike a frame: the kind first, then a length that counts the name alone.
// For the table "Orders" that is the kind, 6 and six bytes. False at the end of input, on a read
// error or for a name over 1 MB; serveSource then stops serving.
bool readRequest(char &kind, QString &name)
{
    char head[5];
    auto readAll = [](char *p, size_t n) {
        while (n > 0) {
            const ssize_t r = ::read(STDIN_FILENO, p, n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    };
    if (!readAll(head, 5))
        return false;
    const quint32 n = qFromLittleEndian<quint32>(head + 1);
    if (n > 1u << 20)
        return false;
    QByteArray b(qsizetype(n), '\0');
    if (!readAll(b.data(), n))
        return false;
    kind = head[0];
    name = QString::fromUtf8(b);
    return true;
}

// ---------------------------------------------------------------- the parent

QString signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return QStringLiteral("SIGSEGV, a memory fault");
    case SIGBUS: return QStringLiteral("SIGBUS, a bus error");
    case SIGFPE: return QStringLiteral("SIGFPE, an arithmetic fault");
    case SIGILL: return QStringLiteral("SIGILL, an illegal instruction");
    case SIGABRT: return QStringLiteral("SIGABRT, it aborted");
    case SIGTRAP: return QStringLiteral("SIGTRAP, a trap");
    case SIGKILL: return QStringLiteral("SIGKILL");
    case SIGPIPE: return QStringLiteral("SIGPIPE");
    }
    return QStringLiteral("signal %1").arg(sig);
}

// Words for an error message: "reading row 7" and "Orders" give: reading row 7 of the table
// "Orders". Without a table the step stands alone.
QString step(const QString &what, const QString &table)
{
    return table.isEmpty() ? what : QStringLiteral("%1 of the table \"%2\"").arg(what, table);
}

} // namespace

// One child process and the two pipes to it. pid_ is above 0 while there is a child to reap;
// stop() and died() set it to -1, and from then on ask() refuses. Call start() first, and next()
// only when an answer is due, since it waits for one.
class IsolatedSource::Channel {
public:
    Channel(QString file, ReaderLimits limits) : file_(std::move(file)), limits_(limits) {}
    ~Channel()
    {
        stop();
        if (pipeIgnored_)
            sigaction(SIGPIPE, &oldPipe_, nullptr);
    }

    void start(const QString &program, const QStringList &arguments)
    {
        int frames[2], requests[2];
        if (pipe2(frames, O_CLOEXEC) != 0)
            throw rtl::EDatabaseError(QStringLiteral("No pipe can be made to read %1: %2").arg(file_, QString::fromLocal8Bit(strerror(errno))));
        if (pipe2(requests, O_CLOEXEC) != 0) {
            // Kept aside because the calls to close may change errno.
            const int e = errno;
            ::close(frames[0]);
            ::close(frames[1]);
            throw rtl::EDatabaseError(QStringLiteral("No pipe can be made to read %1: %2").arg(file_, QString::fromLocal8Bit(strerror(e))));
        }
        // Everything the child needs, made before the fork: after it only
        // async-signal-safe calls may run.
        const QByteArray exe = QFile::encodeName(program);
        QList<QByteArray> args{exe};
        for (const QString &a : arguments)
            args << a.toLocal8Bit();
        // These pointers lead into the byte arrays of args, which must not change or go away
        // before the exec.
        std::vector<char *> argv;
        for (QByteArray &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const rlimit memory{rlim_t(limits_.memoryBytes), rlim_t(limits_.memoryBytes)};
        // The soft limit sends SIGXCPU; the hard one, a second on, SIGKILL.
        const rlimit cpu{rlim_t(limits_.cpuSeconds), rlim_t(limits_.cpuSeconds + 1)};
#if defined(__SANITIZE_ADDRESS__)
        // A sanitizer's shadow memory needs far more address space than any
        // limit: its allocator fails instead once the child's memory passes it.
        QList<QByteArray> environment;
        for (char **e = environ; *e; ++e)
            if (!QByteArray(*e).startsWith("ASAN_OPTIONS="))
                environment << QByteArray(*e);
        environment << "ASAN_OPTIONS=" + qgetenv("ASAN_OPTIONS") + ":allocator_may_return_null=1:soft_rss_limit_mb="
                + QByteArray::number(limits_.memoryBytes >> 20);
        std::vector<char *> envp;
        for (QByteArray &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
#endif
        // Taken before the fork, for the child to compare with its own parent.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) {
            const int e = errno;
            for (int fd : {frames[0], frames[1], requests[0], requests[1]})
                ::close(fd);
            throw rtl::EDatabaseError(QStringLiteral("No process can be started to read %1: %2").arg(file_, QString::fromLocal8Bit(strerror(e))));
        }
        if (pid_ == 0) {
            // Gone with the parent, whatever ends it; Ctrl+C is the parent's to handle.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent ended before the prctl took effect, no signal will come; a different
            // parent id shows that this happened.
            if (getppid() != parent)
                _exit(125);
            // Ignored signals stay ignored across an exec, so this holds in the reader program
            // too.
            signal(SIGINT, SIG_IGN);
            signal(SIGTERM, SIG_IGN);
            signal(SIGPIPE, SIG_DFL);
            // Descriptors made by dup2 do not carry the close-on-exec flag, so these copies stay
            // open in the new program while the pipes' original ends close.
            dup2(requests[0], STDIN_FILENO);
            dup2(frames[1], kFramesFd);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, STDOUT_FILENO);
            setrlimit(RLIMIT_CPU, &cpu);
#if defined(__SANITIZE_ADDRESS__)
            (void)memory;
            execve(exe.constData(), argv.data(), envp.data());
#else
            setrlimit(RLIMIT_AS, &memory);
            execv(exe.constData(), argv.data());
#endif
            // Reached only when the exec failed; died() reads this status as a reader that could
            // not be started. _exit leaves alone the exit handlers and unwritten buffers copied
            // from the parent.
            _exit(127);
        }
        ::close(frames[1]);
        ::close(requests[0]);
        // The child's ends had to be closed here first: with a copy of the writing end still open
        // in this process, the end of the child would never show as the end of the pipe.
        in_ = frames[0];
        out_ = requests[1];
        // A child that is gone makes a write fail, not end this process.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &oldPipe_);
        pipeIgnored_ = true;
    }

    // The next frame's kind and payload; `doing` names the step for a failure.
    char next(QByteArray &payload, const QString &doing)
    {
        char head[5];
        fill(head, 5, doing);
        const quint32 n = qFromLittleEndian<quint32>(head);
        // The length includes the kind byte, so 0 is impossible, and 1 means an empty payload.
        if (n < 1 || n > kMaxFrame)
            garbled(doing, QStringLiteral("a frame length of %1").arg(n));
        payload.resize(qsizetype(n - 1));
        fill(payload.data(), n - 1, doing);
        const char kind = head[4];
        if (kind == Failure) {
            QString message;
            try {
                Decoder d(payload);
                message = d.text();
                d.done();
            } catch (const Garbled &g) {
                garbled(doing, g.what);
            }
            // The reader explained itself, so its message is passed on as it is, without the
            // wording of failure() about damage. The child has nothing more to send and is reaped
            // here.
            stop();
            throw rtl::EDatabaseError(message);
        }
        return kind;
    }

    void ask(char kind, const QString &name)
    {
        // Any failure that ended the child leaves pid_ at -1, so a later request gets this message
        // instead of a write to a closed pipe.
        if (pid_ <= 0)
            throw rtl::EDatabaseError(QStringLiteral("The Jet file %1 cannot be read any further after the fault "
                                                     "reported before").arg(file_));
        const QByteArray n = name.toUtf8();
        char head[5];
        head[0] = kind;
        qToLittleEndian<quint32>(quint32(n.size()), head + 1);
        // A reader that is gone may have sent frames before it went: the
        // reading finds out, after them.
        if (writeAll(out_, head, 5))
            writeAll(out_, n.constData(), n.size());
    }

    [[noreturn]] void garbled(const QString &doing, const QString &what)
    {
        stop();
        throw rtl::EDatabaseError(failure(doing, QStringLiteral("sent what is not a frame of its own (%1)").arg(what)));
    }

    QString failure(const QString &doing, const QString &what) const
    {
        return QStringLiteral("The Jet file %1 cannot be read: while %2, its reader %3; the file is damaged "
                              "(Access's Compact and Repair may mend it)").arg(file_, doing, what);
    }

private:
    // Reads exactly n bytes or throws. The quiet time starts again with each piece that arrives,
    // so a long table may take any time as long as bytes keep coming.
    void fill(char *p, quint32 n, const QString &doing)
    {
        while (n > 0) {
            pollfd pfd{in_, POLLIN, 0};
            const int ready = poll(&pfd, 1, limits_.quietSeconds * 1000);
            if (ready < 0 && errno == EINTR) {
                // A signal handler's return makes poll fail with EINTR, which is how Ctrl+C gets
                // noticed during a wait. For any other signal this returns and the wait begins
                // again.
                stopIfInterrupted();
                continue;
            }
            if (ready == 0) {
                stop();
                throw rtl::EDatabaseError(failure(doing, QStringLiteral("gave no sign of life for %1 s and was "
                                                                        "stopped").arg(limits_.quietSeconds)));
            }
            const ssize_t r = ready < 0 ? -1 : ::read(in_, p, n);
            if (r < 0 && errno == EINTR) {
                stopIfInterrupted();
                continue;
            }
            if (r <= 0)
                died(doing);
            p += r;
            n -= quint32(r);
        }
    }

    // The pipe ended early: how the child ended says why.
    [[noreturn]] void died(const QString &doing)
    {
        int status = 0;
        rusage usage{};
        // Closed before the wait: a child still running then meets the end of its input or a
        // broken pipe, instead of blocking while this process waits for it.
        closePipes();
        pid_t got;
        do
            got = wait4(pid_, &status, 0, &usage);
        while (got < 0 && errno == EINTR);
        // Reaped, so the number may soon belong to another process; stop() must not send it a
        // signal.
        pid_ = -1;
        QString why;
        // Linux gives ru_maxrss in kilobytes.
        const qint64 used = qint64(usage.ru_maxrss) * 1024;
        // The limit is on address space, while this is the peak of resident memory, which stays
        // below it. Half is therefore taken as near: with a limit of 1 GB, a peak of 512 MB or
        // more.
        const bool nearMemoryLimit = limits_.memoryBytes > 0 && used * 2 >= limits_.memoryBytes;
        // The order matters: running out of time or memory also shows as a signal or an odd
        // status, so those causes are tried before the plain ones. The time test adds a second
        // because tv_sec drops fractions: with 120 s allowed, 119 counts as used up.
        if (got < 0) {
            why = QStringLiteral("was lost");
        } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)
                   && qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1 >= limits_.cpuSeconds) {
            why = QStringLiteral("used up the %1 s of processor time allowed to it").arg(limits_.cpuSeconds);
        } else if (nearMemoryLimit) {
            why = QStringLiteral("ran out of the %1 MB of memory allowed to it (%2)")
                      .arg(limits_.memoryBytes >> 20)
                      .arg(WIFSIGNALED(status) ? signalName(WTERMSIG(status))
                                               : QStringLiteral("status %1").arg(WEXITSTATUS(status)));
        } else if (WIFSIGNALED(status)) {
            why = QStringLiteral("was ended by %1").arg(signalName(WTERMSIG(status)));
        } else if (WEXITSTATUS(status) == 127) {
            why = QStringLiteral("could not be started");
        } else {
            why = QStringLiteral("ended (status %1) before it had sent everything").arg(WEXITSTATUS(status));
        }
        throw rtl::EDatabaseError(failure(doing, why));
    }

    void closePipes()
    {
        for (int *fd : {&in_, &out_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

public:
    // May be called again, or after died(): closed pipes and a reaped child are passed over. The
    // wait after the kill keeps the child from staying as a zombie.
    void stop()
    {
        closePipes();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    QString file_;
    ReaderLimits limits_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    struct sigaction oldPipe_ {};
    bool pipeIgnored_ = false;
};

namespace {

// Pulls the rows of one table from the channel, one frame for each call. It holds a reference to
// the channel, so the IsolatedSource must outlive it.
class IsolatedRows : public SourceRows {
public:
    IsolatedRows(IsolatedSource::Channel &c, SourceTable t) : c_(c), t_(std::move(t)) {}
    bool next(SourceRow &row) override
    {
        // After the End frame nothing more is due, and another read would wait until the quiet
        // time ran out.
        if (ended_)
            return false;
        const QString doing = step(QStringLiteral("reading row %1").arg(read_ + 1), t_.name);
        const char kind = c_.next(payload_, doing);
        try {
            Decoder d(payload_);
            if (kind == End) {
                d.done();
                ended_ = true;
                return false;
            }
            if (kind != Row)
                throw Garbled{QStringLiteral("a frame of kind %1 among rows").arg(int(kind))};
            decodeRow(d, row, int(t_.columns.size()));
            d.done();
        } catch (const Garbled &g) {
            c_.garbled(doing, g.what);
        }
        ++read_;
        return true;
    }

private:
    IsolatedSource::Channel &c_;
    SourceTable t_;
    QByteArray payload_;
    qint64 read_ = 0;
    bool ended_ = false;
};

// Takes the answer that table() and rows() both begin with. The name must come back spelled
// exactly as it was asked for; another one means that requests and answers are out of step.
SourceTable readDefinition(IsolatedSource::Channel &c, const QString &name, const QString &doing)
{
    QByteArray payload;
    const char kind = c.next(payload, doing);
    try {
        if (kind != Definition)
            throw Garbled{QStringLiteral("a frame of kind %1 for a table's definition").arg(int(kind))};
        Decoder d(payload);
        SourceTable t = decodeTable(d);
        d.done();
        if (t.name != name)
            throw Garbled{QStringLiteral("the table \"%1\" for \"%2\"").arg(t.name, name)};
        return t;
    } catch (const Garbled &g) {
        c.garbled(doing, g.what);
    }
}

} // namespace

// Limits from the file's size in bytes. A file of 100 MB gets the 1 GB floor and 180 s; one of 300
// MB gets 1200 MB and 300 s. The division drops the remainder, so 250 MB counts as two hundreds
// and gives 240 s. Processor time stops growing at a day.
ReaderLimits IsolatedSource::defaultLimits(qint64 bytes)
{
    ReaderLimits l;
    // A few times the file, and never less than 1 GB: a reader that needs
    // more is going round in circles.
    l.memoryBytes = qMax<qint64>(qint64(1) << 30, 4 * bytes);
    // About a minute per 100 MB, and two minutes at the least.
    l.cpuSeconds = int(qMin<qint64>(120 + bytes / (100 << 20) * 60, 24 * 3600));
    return l;
}

// Starts the reader and waits for its greeting, so a file that cannot be opened fails here and not
// at the first table. If this throws, channel_ is destroyed and takes the child with it.
IsolatedSource::IsolatedSource(const QString &file, const QString &program, const QStringList &arguments,
                               const ReaderLimits &given)
    : file_(file)
{
    ReaderLimits limits = defaultLimits(QFileInfo(file).size());
    // Zero or less in the given memory or processor limit means the default for the file's size;
    // the quiet time is taken as given.
    if (given.memoryBytes > 0)
        limits.memoryBytes = given.memoryBytes;
    if (given.cpuSeconds > 0)
        limits.cpuSeconds = given.cpuSeconds;
    limits.quietSeconds = given.quietSeconds;
    channel_ = std::make_unique<Channel>(file, limits);
    channel_->start(program, arguments);
    const QString doing = QStringLiteral("opening the file and reading its catalogue");
    QByteArray payload;
    const char kind = channel_->next(payload, doing);
    try {
        if (kind != Hello)
            throw Garbled{QStringLiteral("a frame of kind %1 to begin with").arg(int(kind))};
        Decoder d(payload);
        // Checked before anything else is read, since the fields after it have a meaning only if
        // the program at the other end speaks the same format.
        if (d.bytes() != QByteArray(kMagic))
            throw Garbled{QStringLiteral("another greeting")};
        facts_.format = d.text();
        facts_.pageSize = d.i32();
        facts_.version = d.i32();
        facts_.textCodePage = d.i32();
        for (qint32 n = d.count(); n > 0; --n)
            tables_ << d.text();
        for (qint32 n = d.count(); n > 0; --n) {
            OtherObject o;
            o.kind = d.text();
            o.name = d.text();
            others_.append(o);
        }
        d.done();
    } catch (const Garbled &g) {
        channel_->garbled(doing, g.what);
    }
}

// Defined here because destroying channel_ needs the complete Channel, which this file alone
// defines.
IsolatedSource::~IsolatedSource() = default;

SourceTable IsolatedSource::table(const QString &name)
{
    const QString doing = step(QStringLiteral("reading the definition"), name);
    channel_->ask(AskTable, name);
    return readDefinition(*channel_, name, doing);
}

std::unique_ptr<SourceRows> IsolatedSource::rows(const QString &name)
{
    const QString doing = step(QStringLiteral("reading the definition"), name);
    channel_->ask(AskRows, name);
    // The definition is read at once, so a missing or broken table shows here; the row frames
    // behind it wait in the pipe for IsolatedRows.
    return std::make_unique<IsolatedRows>(*channel_, readDefinition(*channel_, name, doing));
}

// ---------------------------------------------------------------- the child

int serveFailure(const QString &message)
{
    FrameSender s;
    s.frame(Failure).text(message);
    s.sent();
    s.flush();
    return 1;
}

// Runs in the child and returns its exit status: 0 once the parent closes the request pipe, 1
// after a failure it could report, 2 for an unknown request.
int serveSource(TableSource &source, const SourceFacts &facts)
{
    FrameSender s;
    try {
        Encoder &e = s.frame(Hello);
        e.bytes(QByteArray(kMagic));
        e.text(facts.format);
        e.i32(facts.pageSize);
        e.i32(facts.version);
        e.i32(facts.textCodePage);
        // Called with the Hello frame still open: if the catalogue cannot be read, flushWhole()
        // drops the unfinished greeting and the parent gets the Failure frame first.
        const QStringList names = source.tableNames();
        e.i32(qint32(names.size()));
        for (const QString &n : names)
            e.text(n);
        const QVector<OtherObject> others = source.otherObjects();
        e.i32(qint32(others.size()));
        for (const OtherObject &o : others) {
            e.text(o.kind);
            e.text(o.name);
        }
        s.sent();
        s.flush();
        char kind = 0;
        QString name;
        while (readRequest(kind, name)) {
            if (kind != AskTable && kind != AskRows)
                return 2;
            const SourceTable t = source.table(name);
            encodeTable(s.frame(Definition), t);
            s.sent();
            if (kind == AskRows) {
                // Sends the definition ahead, so that the parent has it before the first row is
                // looked for, however long that takes.
                s.flush();
                auto rows = source.rows(name);
                SourceRow row;
                while (rows->next(row)) {
                    encodeRow(s.frame(Row), row);
                    s.sent();
                }
                s.frame(End);
                s.sent();
            }
            s.flush();
        }
        return 0;
    } catch (const rtl::Exception &e) {
        // The rows read before the fault go out first, so the parent receives them and then the
        // failure, in that order.
        s.flushWhole();
        return serveFailure(e.message());
    }
}

} // namespace data
