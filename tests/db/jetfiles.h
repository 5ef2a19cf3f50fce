#pragma once
// The public Jet test files (read in place, copied before they are
// damaged), the format's own tools to compare with, and the tool under test.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace jettest {

inline QString dataDir()
{
    const QString env = qEnvironmentVariable("AVTOREESTR_JET_TESTDATA");
    return env.isEmpty() ? QStringLiteral(AVTOREESTR_JET_TESTDATA) : env;
}

inline QString file(const QString &name) { return dataDir() + u'/' + name; }

// The files stand beside the checkout, not in it. Without them the tests
// are skipped, unless AVTOREESTR_JET_TESTDATA named a folder: then they fail.
#define REQUIRE_JET_FILES()                                                                                   \
    do {                                                                                                      \
        if (!QFileInfo::exists(jettest::file(QStringLiteral("nwind.mdb")))) {                                  \
            const QString where = QStringLiteral("the Jet test files are not in '%1'").arg(jettest::dataDir()); \
            if (qEnvironmentVariableIsSet("AVTOREESTR_JET_TESTDATA"))                                         \
                QFAIL(qPrintable(where));                                                                      \
            QSKIP(qPrintable(where + QStringLiteral("; set AVTOREESTR_JET_TESTDATA to their folder")));        \
        }                                                                                                     \
    } while (false)

struct Run {
    int status = -1;
    bool crashed = false;
    QByteArray out, err;
};

// The format's own tools print numbers and dates by the C locale.
inline Run run(const QString &program, const QStringList &args, QProcessEnvironment env = {})
{
    if (env.isEmpty()) {
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000)) {
        r.err = "cannot start " + program.toUtf8();
        return r;
    }
    p.closeWriteChannel();
    p.waitForFinished(120000);
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline QStringList lines(const QByteArray &text)
{
    QStringList out = QString::fromUtf8(text).split(u'\n');
    while (!out.isEmpty() && out.back().isEmpty())
        out.removeLast();
    return out;
}

// A file's bytes, to prove it was left as it was.
inline QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first page's part from 0x18 on is scrambled with RC4 under a fixed
// key; damaged copies are made by unscrambling it, changing it, and
// scrambling it again.
inline void rc4(QByteArray &bytes, int at, int length)
{
    const unsigned char key[4] = {0xc7, 0xda, 0x39, 0x6b};
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xff;
        std::swap(s[i], s[j]);
    }
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        bytes[at + n] = char(bytes[at + n] ^ s[(s[i] + s[j]) & 0xff]);
    }
}

// A copy of `source` in `folder` with its header changed by `change`
// (which sees the unscrambled header).
template <class F> QString withHeader(const QString &source, const QString &folder, const QString &name, F change)
{
    QByteArray b = bytesOf(source);
    const int length = b[0x14] == 0 ? 126 : 128;
    rc4(b, 0x18, length);
    change(b);
    rc4(b, 0x18, length);
    const QString path = folder + u'/' + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(b);
    return path;
}

inline QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// DateTestDatabase.mdb with its only table named as one of the enterprise's
// ("водители"): the name is stored as UCS-2 of the same length.
inline QString withOneOfTheTenTables(const QString &folder)
{
    QByteArray b = bytesOf(file(QStringLiteral("DateTestDatabase.mdb")));
    b.replace(QByteArray(reinterpret_cast<const char *>(u"DateTest"), 16),
              QByteArray(reinterpret_cast<const char *>(u"водители"), 16));
    return writeFile(folder + QStringLiteral("/drivers.mdb"), b);
}

} // namespace jettest
