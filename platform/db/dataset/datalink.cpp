/*
 * Reads, parses and creates the small text file that tells the program which database provider and
 * data source to use. Reading goes one way: the bytes are loaded under a size limit, decoded to
 * text, split into lines, and the one settings line is parsed into key and value pairs. The reader
 * reports trouble through fail(), while the parser and the writer hand the reason back as text.
 * The writer quotes values by the rules the parser undoes, so a path with semicolons or quotes
 * survives the round trip. No state is kept between calls.
 */
#include "datalink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/db/provider/failure.h"
#include "platform/rtl/exceptions.h"

namespace db {

QString defaultDataLinkPath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\index.udl");
#else
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset, so the result never depends on the working
    // directory. With a home of /home/u the base is then /home/u/.config.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/avtoreestr/index.udl");
#endif
}

// Walks the text once, with i at the start of the next part. Pairs go into `out` as they are read,
// so after a false return it may hold those that came before the bad part. Empty text gives true
// and adds nothing.
bool parseConnectionString(const QString &text, ConnectionProperties &out, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    const auto noEquals = [&](const QString &part) {
        return refuse(QStringLiteral("is not of the form Key=Value;Key=Value: '") + part.trimmed()
                      + QStringLiteral("' has no '='"));
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype eq = text.indexOf(u'=', i);
        qsizetype semi = text.indexOf(u';', i);
        // A ';' ahead of the next '=' ends a part without a key. Blank parts are skipped, so
        // ";;A=1" yields just A; a part with text in it is refused.
        if (semi >= 0 && (eq < 0 || semi < eq)) {
            if (!text.mid(i, semi - i).trimmed().isEmpty())
                return noEquals(text.mid(i, semi - i));
            i = semi + 1;
            continue;
        }
        // No ';' is left here either, or the branch above would have taken it. Only blanks may
        // follow the last pair.
        if (eq < 0)
            return text.mid(i).trimmed().isEmpty() || noEquals(text.mid(i));
        // Keys are stored in upper case, so lookups must use that form: "Data Source" is found as
        // "DATA SOURCE".
        const QString key = text.mid(i, eq - i).trimmed().toUpper();
        if (key.isEmpty())
            return refuse(QStringLiteral("is not of the form Key=Value;Key=Value: a part has no key before '='"));
        i = eq + 1;
        while (i < n && text[i] == u' ')
            ++i;
        QString value;
        // Inside quotes a ';' and outer blanks belong to the value. Either quote mark may open it,
        // and only the same one closes it: "a""b;c" in double quotes gives a"b;c.
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar q = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == q) {
                    if (i + 1 < n && text[i + 1] == q) { // doubled quote stands for itself
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                return refuse(QStringLiteral("has a quote that is not closed"));
            while (i < n && text[i] == u' ')
                ++i;
            // Only the end or a ';' may follow the closing quote, so A="x" y is refused rather
            // than cut to x.
            if (i < n && text[i] != u';')
                return refuse(QStringLiteral("has text after the closing quote of %1").arg(key));
        } else {
            qsizetype end = text.indexOf(u';', i);
            if (end < 0)
                end = n;
            // An unquoted value runs to the next ';' and loses its outer blanks. It may be empty:
            // "A=;B=1" stores A with no text.
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        out.insert(key, value);
        if (i < n && text[i] == u';')
            ++i;
    }
    return true;
}

static QString decodeDataLink(const QByteArray &bytes, bool &ok)
{
    ok = true;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto dec = QStringDecoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                               : QStringConverter::Utf16BE);
        QString s = dec(bytes.mid(2));
        ok = !dec.hasError();
        return s;
    }
    QByteArray b = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    // A zero byte is valid UTF-8, so the decoder below would let it through; it has to be caught
    // here.
    if (b.contains('\0')) { // UTF-16 without a mark, or binary
        ok = false;
        return {};
    }
    auto dec = QStringDecoder(QStringConverter::Utf8);
    QString s = dec(b);
    ok = !dec.hasError();
    return s;
}

[[noreturn]] static void tooLarge(const QString &path, qint64 size)
{
    fail(QStringLiteral("The file '%1' is not a data link file: it is %2 bytes long; a data link file is at "
                        "most %3 bytes").arg(path, QString::number(size), QString::number(kMaxDataLinkBytes)));
}

// The whole file, when it is a regular file of at most kMaxDataLinkBytes.
static QByteArray readSmallFile(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    // Not blocking: a pipe or a device is refused by what it is, never read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("The data link file '%1' cannot be read: %2").arg(path, qt_error_string(errno)));
    // Closes the descriptor on every way out, an exception included.
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // Asks about the open descriptor, not the path, so the file tested is the one read even if the
    // path is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail(QStringLiteral("The data link file '%1' cannot be read: %2").arg(path, qt_error_string(errno)));
    if (S_ISDIR(st.st_mode))
        fail(QStringLiteral("The data link file '%1' is a folder, not a file").arg(path));
    if (!S_ISREG(st.st_mode))
        fail(QStringLiteral("The data link file '%1' is not a regular file: it is a %2")
                 .arg(path, S_ISFIFO(st.st_mode) ? QStringLiteral("pipe")
                          : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? QStringLiteral("device")
                                                                         : QStringLiteral("socket")));
    if (st.st_size > kMaxDataLinkBytes)
        tooLarge(path, st.st_size);
    // One byte more than allowed tells a file that grew since fstat.
    QByteArray bytes(kMaxDataLinkBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    // One read may return fewer bytes than asked for, so it goes on until the end of the file or a
    // full buffer. A read interrupted by a signal is repeated.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("The data link file '%1' cannot be read: %2").arg(path, qt_error_string(errno)));
        if (n == 0)
            break;
        got += n;
    }
    // The buffer caps `got`, so for a file that grew the message gives the limit plus one, not its
    // full size.
    if (got > kMaxDataLinkBytes)
        tooLarge(path, got);
    bytes.truncate(got);
    return bytes;
#else
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("The data link file '%1' cannot be read: %2").arg(path, f.errorString()));
    if (f.isSequential())
        fail(QStringLiteral("The data link file '%1' is not a regular file").arg(path));
    if (f.size() > kMaxDataLinkBytes)
        tooLarge(path, f.size());
    const QByteArray bytes = f.read(kMaxDataLinkBytes + 1);
    if (bytes.size() > kMaxDataLinkBytes)
        tooLarge(path, bytes.size());
    return bytes;
#endif
}

ConnectionProperties readDataLinkFile(const QString &path)
{
    QFileInfo info(path);
    if (!info.exists())
        fail(QStringLiteral("The data link file '%1' does not exist; create it with \"avtoreestr-db init\" "
                            "or write Provider=SQLite;Data Source=<database file> into it")
                 .arg(path));
    bool ok = false;
    const QString text = decodeDataLink(readSmallFile(path), ok);
    if (!ok)
        fail(QStringLiteral("The file '%1' is not a data link file: it is neither UTF-8 nor UTF-16 text "
                            "with a byte-order mark").arg(path));

    ConnectionProperties props;
    bool found = false;
    // Empty lines stay in the list, so ln + 1 is the line number an editor shows. Trimming each
    // line also drops the '\r' of Windows line ends.
    const QStringList lines = text.split(u'\n');
    for (qsizetype ln = 0; ln < lines.size(); ++ln) {
        const QString line = lines[ln].trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.compare(QLatin1String("[oledb]"), Qt::CaseInsensitive) == 0)
            continue;
        const QString where = QStringLiteral("The file '%1' is not a data link file: line %2 ")
                                  .arg(path, QString::number(ln + 1));
        if (found)
            fail(where + QStringLiteral("is a second Key=Value line; a data link file holds all its settings on "
                                        "one line, separated by ';'"));
        QString why;
        if (!parseConnectionString(line, props, &why))
            fail(where + why);
        if (props.isEmpty())
            fail(where + QStringLiteral("is not of the form Key=Value;Key=Value"));
        found = true;
    }
    if (!found)
        fail(QStringLiteral("The file '%1' is not a data link file: it holds no Key=Value line").arg(path));
    // Catches a missing key and an empty one alike, as "Provider=" passes the parser. The data
    // source is not checked here.
    if (props.value(QStringLiteral("PROVIDER")).isEmpty())
        fail(QStringLiteral("The data link file '%1' names no provider; add Provider=SQLite;"
                            "Data Source=<database file>").arg(path));
    return props;
}

// Returns an empty string on success, else the reason. An existing file is never overwritten.
QString writeDataLinkFile(const QString &path, const QString &provider, const QString &dataSource)
{
    if (QFileInfo::exists(path))
        return QStringLiteral("the data link file '%1' already exists").arg(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // NewOnly makes the open fail if the file appeared after the test above. A folder that could
    // not be made also shows up here.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("cannot create %1: %2").arg(path, f.errorString());
    QString ds = dataSource;
    // Quotes what the parser would otherwise cut, trim or take for an opening quote: a;b.db is
    // written as "a;b.db", and inner double quotes are doubled.
    if (ds.contains(u';') || ds.contains(u'"') || ds.startsWith(u' ') || ds.endsWith(u' ') || ds.startsWith(u'\''))
        ds = u'"' + ds.replace(u'"', QStringLiteral("\"\"")) + u'"';
    // The reader skips the first two lines and parses the third. Both values go into one arg()
    // call, so a path containing %1 is written as it stands.
    const QString text = QStringLiteral("[oledb]\n; Everything after this line is an OLE DB initstring\n"
                                        "Provider=%1;Data Source=%2\n").arg(provider, ds);
    // Flushing here brings out a failed write, such as on a full disk, while it can still be
    // reported.
    if (f.write(text.toUtf8()) < 0 || !f.flush())
        return QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return {};
}

} // namespace db
