#pragma once
// A real enterprise database in a temporary folder (with a Cyrillic name,
// as a clerk's folders have), the data-link file naming it, the XDG folders
// pointed there, and the avtoreestr-db program run as a clerk runs it.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

#include "data/enterprise.h"
#include "db/fixture.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/datalink.h"
#include "platform/db/provider/provider.h"
#include "platform/rtl/exceptions.h"

// What a run of the program gave.
struct ToolRun {
    int status = -1;
    QString out, err;
    QString all() const { return out + err; }
};

namespace backuptest {

inline QString driverColumn() { return QStringLiteral("\"ФИО водителя\""); }

// SQL and queries straight on a file, as another program would run them.
using sqlitefile::scalar;
using sqlitefile::sql;

inline QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing>");
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// The files SQLite keeps beside `path` that exist now.
inline QStringList companions(const QString &path)
{
    QStringList out;
    for (const char *s : {"-wal", "-journal", "-shm"})
        if (QFileInfo::exists(path + QLatin1String(s)))
            out << QLatin1String(s);
    return out;
}

// Overwrites the b-tree page header of `table`'s first page: the kind of
// damage a bad sector or a stray write leaves.
inline void damageTable(const QString &path, const QString &table)
{
    const int page = scalar(path, QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = '%1'").arg(table), true).toInt();
    const int pageSize = scalar(path, QStringLiteral("PRAGMA page_size"), true).toInt();
    QVERIFY2(page > 1 && pageSize > 0, qPrintable(table));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(qint64(page - 1) * pageSize));
    QVERIFY(f.write(QByteArray(12, '\xEE')) == 12);
}

// Changes one letter of a driver's name inside the index over the names,
// and nowhere else: the table and the index then disagree, which only the
// full check looks at. The name sorts last, and still does after the change.
inline void damageIndexEntry(const QString &path)
{
    QCOMPARE(sql(path, QStringLiteral("INSERT INTO \"водители\" (%1) VALUES ('Яяяя'); "
                                      "CREATE INDEX \"водители по имени\" ON \"водители\" (%1)").arg(driverColumn())),
             QString());
    const int page = scalar(path, QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = 'водители по имени'"), true).toInt();
    const int pageSize = scalar(path, QStringLiteral("PRAGMA page_size"), true).toInt();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(qint64(page - 1) * pageSize));
    QByteArray bytes = f.read(pageSize);
    const QByteArray name = QStringLiteral("Яяяя").toUtf8();
    const qsizetype at = bytes.indexOf(name);
    QVERIFY2(at >= 0 && bytes.indexOf(name, at + 1) < 0, "the name is in the index page once");
    QVERIFY(f.seek(qint64(page - 1) * pageSize + at));
    QVERIFY(f.write(QStringLiteral("Яяяю").toUtf8()) == name.size());
}

// The drivers' names the fixtures use as markers, in order.
inline QString markers(const QString &path, bool asIs = false)
{
    return scalar(path, QStringLiteral("SELECT ifnull(group_concat(%1, ','), '') FROM (SELECT %1 FROM \"водители\" "
                                       "WHERE %1 LIKE 'marker %' ORDER BY 1)").arg(driverColumn()),
                  asIs);
}

inline void addMarker(const QString &path, const QString &name)
{
    const QString err = sql(path, QStringLiteral("INSERT INTO \"водители\" (%1) VALUES ('marker %2')").arg(driverColumn(), name));
    QVERIFY2(err.isEmpty(), qPrintable(err));
}

// A folder's entries, hidden ones included.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Another program that holds the database open, idle after one read, or
// in the middle of one (a read transaction left open).
class OtherProgram {
public:
    explicit OtherProgram(const QString &db, bool midRead = false)
    {
        p_.start(QStringLiteral("sqlite3"), {db});
        p_.write(QByteArray(midRead ? "BEGIN; " : "") + "SELECT count(*) || ' ready' FROM sqlite_schema;\n");
        QByteArray said;
        while (!said.contains("ready") && p_.waitForReadyRead(20000))
            said += p_.readAllStandardOutput();
        ready_ = said.contains("ready");
    }
    ~OtherProgram() { close(); }
    bool ready() const { return ready_; }
    void close()
    {
        if (p_.state() == QProcess::NotRunning)
            return;
        p_.closeWriteChannel();
        if (!p_.waitForFinished(20000))
            p_.kill();
        p_.waitForFinished(5000);
    }

private:
    QProcess p_;
    bool ready_ = false;
};

inline db::FileMaintenance *maintenance() { return db::findProvider(QStringLiteral("SQLite"))->fileMaintenance(); }

} // namespace backuptest

struct BackupFixture {
    QTemporaryDir dir;
    QString dbPath;

    BackupFixture()
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("настройки")).toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("данные")).toUtf8());
        dbPath = data::defaultDatabasePath();
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QString dataFolder() const { return QFileInfo(dbPath).absolutePath(); }
    QString backupFolder() const { return dataFolder() + QStringLiteral("/backups"); }

    // The demo database, with `ballast` bytes more in a table of its own
    // (extra tables are no business of the contract), closed cleanly.
    static void createDatabase(const QString &path, qint64 ballast = 0)
    {
        data::createSqliteDatabase(path);
        if (ballast > 0) {
            const QString err = backuptest::sql(
                path, QStringLiteral("CREATE TABLE ballast (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                     "SELECT i + 1 FROM n WHERE i < %1) INSERT INTO ballast SELECT randomblob(4000) FROM n")
                          .arg(ballast / 4000));
            QVERIFY2(err.isEmpty(), qPrintable(err));
        }
    }
    void createDatabase(qint64 ballast = 0)
    {
        createDatabase(dbPath, ballast);
        writeDataLink(QStringLiteral("SQLite"), dbPath);
    }
    void writeDataLink(const QString &provider, const QString &source) const
    {
        QFile::remove(db::defaultDataLinkPath());
        const QString problem = db::writeDataLinkFile(db::defaultDataLinkPath(), provider, source);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    ToolRun tool(const QStringList &args, const QString &workingFolder = QString()) const
    {
        QProcess p;
        if (!workingFolder.isEmpty())
            p.setWorkingDirectory(workingFolder);
        p.start(QStringLiteral(AVTOREESTR_DB_TOOL), args);
        ToolRun r;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            r.err = QStringLiteral("<the program did not finish>");
            return r;
        }
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
};
