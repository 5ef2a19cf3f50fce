#pragma once
// A real SQLite file in a temporary folder, with the data-link file at its
// fixed place under a temporary XDG_CONFIG_HOME.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/dataset/datalink.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"

// A database file as another program reaches it, straight through the engine.
namespace sqlitefile {

// Runs SQL on the file (made when there is none); empty on success, else
// the engine's words.
inline QString sql(const QString &path, const QString &text)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_busy_timeout(db, 30000);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, text.toUtf8().constData(), nullptr, nullptr, &err);
    const QString msg = rc == SQLITE_OK ? QString() : QString::fromUtf8(err ? err : sqlite3_errmsg(db));
    sqlite3_free(err);
    sqlite3_close(db);
    return msg;
}

// The first value of a query, or "<error: ...>"; a query never makes a
// file. `asIs` reads the file alone, without the log or shared memory
// beside it and without writing a byte: what a copy holds by itself.
inline QString scalar(const QString &path, const QString &query, bool asIs = false)
{
    sqlite3 *db = nullptr;
    const QByteArray name = asIs ? "file:" + QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/")
                                       + "?immutable=1"
                                 : QFile::encodeName(path);
    sqlite3_open_v2(name.constData(), &db, (asIs ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI,
                    nullptr);
    sqlite3_busy_timeout(db, 30000);
    sqlite3_stmt *st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, query.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    else
        out = QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

} // namespace sqlitefile

struct DbFixture {
    QTemporaryDir dir;
    QString dbPath;

    DbFixture()
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        dbPath = dir.filePath(QStringLiteral("test.db"));
    }

    // Runs SQL straight on the file, as another program would.
    void sql(const QString &text) const
    {
        const QString err = sqlitefile::sql(dbPath, text);
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }

    QString scalar(const QString &query) const { return sqlitefile::scalar(dbPath, query); }

    QString dataLinkPath() const { return db::defaultDataLinkPath(); }

    void writeDataLink(const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(dataLinkPath()).absolutePath());
        QFile f(dataLinkPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    void writeStandardDataLink(const QString &extra = QString()) const
    {
        writeDataLink(("[oledb]\n; Everything after this line is an OLE DB initstring\nProvider=SQLite;Data Source="
                       + dbPath + extra + "\n").toUtf8());
    }
};

// A window's named dataset: connection, table, both named as the windows name them.
// The first column's whole numbers of every row, from the first on: the
// order the dataset shows. Leaves it past the last row.
inline QList<int> shownIds(db::TADOTable &t)
{
    QList<int> ids;
    for (t.first(); !t.eof(); t.next())
        ids << int(t.field(0)->value().toLongLong());
    return ids;
}

struct NamedDataset {
    db::TADOConnection conn;
    db::TADOTable table;

    explicit NamedDataset(const QString &connectionString = QStringLiteral("FILE NAME=") + db::defaultDataLinkPath())
    {
        conn.setObjectName(QStringLiteral("ADOConnection1"));
        conn.setConnectionString(connectionString);
        conn.setLoginPrompt(false);
        conn.setMode(db::ConnectMode::ShareDenyNone);
        table.setObjectName(QStringLiteral("ADOTable1"));
        table.setConnection(&conn);
    }
    void open(const QString &name)
    {
        table.close();
        table.setTableName(name);
        table.open();
    }
    QString text(int col) { return table.field(col)->asString(); }
};

// Runs `f` and returns the failure's class and message, or empty strings.
template <typename F> std::pair<QString, QString> failure(F &&f)
{
    try {
        f();
    } catch (const rtl::Exception &e) {
        return {QString::fromLatin1(e.className()), e.message()};
    }
    return {};
}

inline rtl::FormatSettings russianSettings()
{
    rtl::FormatSettings fs = rtl::FormatSettings::fromLocale(QLocale(QStringLiteral("ru_RU")));
    return fs;
}
