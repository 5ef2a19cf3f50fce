#pragma once
// A real SQLite file in a temporary folder, with the data-link file at its
// fixed place under a temporary XDG_CONFIG_HOME.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

#include "platform/db/adoconnection.h"
#include "platform/db/adotable.h"
#include "platform/db/datalink.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"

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
        sqlite3 *db = nullptr;
        QVERIFY(sqlite3_open(dbPath.toUtf8().constData(), &db) == SQLITE_OK);
        char *err = nullptr;
        const int rc = sqlite3_exec(db, text.toUtf8().constData(), nullptr, nullptr, &err);
        const QString msg = err ? QString::fromUtf8(err) : QString();
        sqlite3_free(err);
        sqlite3_close(db);
        QVERIFY2(rc == SQLITE_OK, qPrintable(msg));
    }

    QString scalar(const QString &query) const
    {
        sqlite3 *db = nullptr;
        sqlite3_open(dbPath.toUtf8().constData(), &db);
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
