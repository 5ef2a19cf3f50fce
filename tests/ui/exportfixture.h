#pragma once
// What the export tests share: reading a CSV file back by RFC 4180, running
// poppler's tools on a PDF, refusing writes for real (a second user before a
// read-only folder, a file-size limit for a full disk), and answering the
// modal dialogs an export opens, and a save that fails at its last step.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/rtl/exceptions.h"

struct CsvField {
    QString text;
    bool null = false; // unquoted and empty
    bool operator==(const CsvField &) const = default;
};
using CsvRecord = QVector<CsvField>;

// Parses `bytes` strictly: records end in CRLF (a bare CR or LF counts
// only inside quotes), a quote inside a quoted field is doubled, and a
// quote may not appear inside an unquoted one. `error` says what broke.
inline QVector<CsvRecord> parseCsv(const QByteArray &bytes, QChar sep, QString *error)
{
    const QString s = QString::fromUtf8(bytes);
    QVector<CsvRecord> out;
    CsvRecord rec;
    qsizetype i = 0;
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("%1 at character %2").arg(why).arg(i);
        return QVector<CsvRecord>{};
    };
    while (i < s.size()) {
        CsvField f;
        if (s.at(i) == u'"') {
            ++i;
            for (;;) {
                if (i >= s.size())
                    return fail(QStringLiteral("unclosed quote"));
                if (s.at(i) == u'"') {
                    if (i + 1 < s.size() && s.at(i + 1) == u'"') {
                        f.text += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                f.text += s.at(i++);
            }
        } else {
            while (i < s.size() && s.at(i) != sep && s.at(i) != u'\r' && s.at(i) != u'\n') {
                if (s.at(i) == u'"')
                    return fail(QStringLiteral("quote inside an unquoted field"));
                f.text += s.at(i++);
            }
            f.null = f.text.isEmpty();
        }
        rec.append(f);
        if (i < s.size() && s.at(i) == sep) {
            ++i;
            if (i == s.size())
                return fail(QStringLiteral("separator at the end"));
            continue;
        }
        if (s.mid(i, 2) != QLatin1String("\r\n"))
            return fail(QStringLiteral("a record not ended by CRLF"));
        i += 2;
        out.append(rec);
        rec.clear();
    }
    if (!rec.isEmpty())
        return fail(QStringLiteral("the last record has no line end"));
    return out;
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<cannot read>");
    return f.readAll();
}

// Everything in a folder, hidden files too, for "nothing was left behind".
inline QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Runs a program of poppler-utils; its standard output.
inline QString poppler(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of one page (or all), each table row on a line of its own.
inline QString pdfText(const QString &path, int page = 0)
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    return poppler(QStringLiteral("pdftotext"), args << QStringLiteral("-enc") << QStringLiteral("UTF-8") << path
                                                      << QStringLiteral("-"));
}

inline int pdfPages(const QString &path)
{
    const auto m = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
                       .match(poppler(QStringLiteral("pdfinfo"), {path}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// "w x h" in points, from pdfinfo's page size line.
inline QSizeF pdfPageSize(const QString &path)
{
    const auto m = QRegularExpression(QStringLiteral("^Page size:\\s+([\\d.]+) x ([\\d.]+) pts"),
                                      QRegularExpression::MultilineOption)
                       .match(poppler(QStringLiteral("pdfinfo"), {path}));
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

// While it lives the process acts as the user nobody for file access
// (tests run as root, which no permission bit stops), so a read-only
// folder really refuses.
struct AsSecondUser {
    bool switched = false;
    AsSecondUser()
    {
        if (geteuid() != 0)
            return;
        const passwd *pw = getpwnam("nobody");
        switched = pw && setegid(pw->pw_gid) == 0 && seteuid(pw->pw_uid) == 0;
    }
    ~AsSecondUser()
    {
        if (switched && (seteuid(0) != 0 || setegid(0) != 0))
            qFatal("cannot become root again");
    }
};

// A folder the second user may enter but not write into.
inline QString readOnlyFolder(const QString &parent)
{
    const QString dir = QDir(parent).filePath(QStringLiteral("только чтение"));
    QDir().mkpath(dir);
    QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                      | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                   | QFile::ReadGroup | QFile::ExeGroup);
    return dir;
}

// Files may not grow past `bytes` while it lives: a write beyond fails
// with EFBIG as on a full disk (the signal that would end the process is ignored).
struct FileSizeLimit {
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
    }
};

// While it lives, a folder holding a file takes the place of `path` as
// soon as an export's progress dialog shows: the save has opened its
// temporary file by then, and the rename that ends it fails at the last step.
class FolderAppearsAt : public QObject {
public:
    explicit FolderAppearsAt(QString path) : path_(std::move(path)) { qApp->installEventFilter(this); }
    ~FolderAppearsAt() override { qApp->removeEventFilter(this); }
    bool made() const { return made_; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (!made_ && e->type() == QEvent::Show && o->inherits("QProgressDialog")) {
            QFile::remove(path_);
            made_ = QDir().mkpath(path_);
            QFile inside(QDir(path_).filePath(QStringLiteral("keep")));
            made_ = made_ && inside.open(QIODevice::WriteOnly);
        }
        return false;
    }

private:
    QString path_;
    bool made_ = false;
};

// Runs `save`, which writes `path` and returns whether it finished, while a
// folder takes the place of `path`: empty when it failed as it should, with
// "Cannot write file" naming the file and a reason, else what went wrong.
template <typename Save> QString failsAtTheLastStep(const QString &path, Save &&save)
{
    FolderAppearsAt folder(path);
    QString said;
    try {
        if (save())
            return QStringLiteral("reported done");
        return QStringLiteral("reported cancelled");
    } catch (const rtl::Exception &e) {
        said = e.message();
    }
    if (!folder.made())
        return QStringLiteral("no folder was made at the name");
    const QString prefix = QStringLiteral("Cannot write file \"%1\". ").arg(path);
    if (!said.startsWith(prefix) || said.size() == prefix.size())
        return said;
    return QFileInfo(path).isDir() ? QString() : QStringLiteral("the folder at the name is gone");
}

// Runs `answer` on the first modal dialog of type T that opens (within a
// few seconds); a dialog left open afterwards is rejected, so a test never
// hangs on one.
template <class T>
class ModalAnswer : public QObject {
public:
    explicit ModalAnswer(std::function<void(T *)> answer) : answer_(std::move(answer))
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
        clock_.start();
    }
    bool seen() const { return seen_; }

private:
    void poll()
    {
        if (seen_)
            return;
        T *d = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) {
            if (clock_.elapsed() > 5000)
                timer_.stop();
            return;
        }
        seen_ = true;
        timer_.stop();
        QPointer<T> guard(d);
        answer_(d);
        if (guard && guard->isVisible())
            guard->reject();
    }
    std::function<void(T *)> answer_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool seen_ = false;
};

// Types `path` into a file dialog's name box and accepts, as a user would.
// (selectFile leaves the box alone while it has the focus.)
inline bool saveAs(QFileDialog *d, const QString &path)
{
    auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!name)
        return false;
    name->setText(path);
    static_cast<QDialog *>(d)->accept();
    return true;
}
