// avtoreestr-db: sets up and checks the enterprise database.
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

#include "data/enterprise.h"
#include "platform/db/datalink.h"
#include "platform/rtl/exceptions.h"

static void out(const QString &s) { std::fputs((s + u'\n').toLocal8Bit().constData(), stdout); }
static void err(const QString &s) { std::fputs((s + u'\n').toLocal8Bit().constData(), stderr); }

static int usage()
{
    err(QStringLiteral("usage: avtoreestr-db init\n"
                       "       avtoreestr-db init --server <connection string>\n"
                       "       avtoreestr-db check [database file]\n"
                       "       avtoreestr-db check --server <connection string>\n\n"
                       "init   creates the demo database (%1)\n"
                       "       and the data-link file (%2) pointing at it;\n"
                       "       it never replaces either.\n"
                       "init --server  creates the tables, queries and sample rows in an existing, empty\n"
                       "       PostgreSQL database (a libpq connection string or URI, for example\n"
                       "       'service=avtoreestr' or 'host=db.local dbname=avto user=clerk'), and writes\n"
                       "       the data-link file if there is none. Passwords belong in ~/.pgpass.\n"
                       "check  checks the database named by the data-link file, or the given file or\n"
                       "       server, and lists every shortfall; exit status 1 when there is any.")
            .arg(data::defaultDatabasePath(), db::defaultDataLinkPath()));
    return 2;
}

static int init()
{
    const QString dbPath = data::defaultDatabasePath();
    const QString link = db::defaultDataLinkPath();
    if (QFileInfo::exists(link)) {
        err(QStringLiteral("The data-link file %1 already exists; nothing was changed.").arg(link));
        try {
            const auto props = db::readDataLinkFile(link);
            err(QStringLiteral("It names provider %1, data source %2.")
                    .arg(props.value(QStringLiteral("PROVIDER")), props.value(QStringLiteral("DATA SOURCE"))));
        } catch (const rtl::Exception &e) {
            err(QStringLiteral("It cannot be used: %1").arg(e.message()));
        }
        return 1;
    }
    if (QFileInfo::exists(dbPath)) {
        err(QStringLiteral("A database already exists at %1; nothing was changed.\n"
                           "To use it, write this line into %2:\nProvider=SQLite;Data Source=%1")
                .arg(dbPath, link));
        return 1;
    }
    try {
        data::createSqliteDatabase(dbPath);
    } catch (const rtl::Exception &e) {
        err(QStringLiteral("The database could not be created: %1").arg(e.message()));
        return 1;
    }
    const QString problem = db::writeDataLinkFile(link, QStringLiteral("SQLite"), dbPath);
    if (!problem.isEmpty()) {
        err(QStringLiteral("The database was created at %1, but %2.").arg(dbPath, problem));
        return 1;
    }
    out(QStringLiteral("Created the demo database %1\nand the data-link file %2.").arg(dbPath, link));
    return 0;
}

static QString quotedValue(QString v)
{
    return u'"' + v.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Several desks on one PostgreSQL database.
static int initServer(const QString &conninfo)
{
    try {
        data::createPostgresDatabase(conninfo);
    } catch (const rtl::Exception &e) {
        err(QStringLiteral("The database could not be set up: %1").arg(e.message()));
        return 1;
    }
    out(QStringLiteral("Created the tables, the queries and the sample rows."));
    const QString link = db::defaultDataLinkPath();
    if (QFileInfo::exists(link)) {
        out(QStringLiteral("The data-link file %1 already exists and was left as it is; to use this database,\n"
                           "write this line into it:\nProvider=PostgreSQL;Data Source=%2")
                .arg(link, quotedValue(conninfo)));
        return 0;
    }
    const QString problem = db::writeDataLinkFile(link, QStringLiteral("PostgreSQL"), conninfo);
    if (!problem.isEmpty()) {
        err(QStringLiteral("The database is ready, but %1.").arg(problem));
        return 1;
    }
    out(QStringLiteral("Wrote the data-link file %1.").arg(link));
    return 0;
}

static int check(const QStringList &args)
{
    QString cs;
    if (args.size() == 2 && args.front() == QLatin1String("--server")) {
        cs = QStringLiteral("Provider=PostgreSQL;Data Source=") + quotedValue(args.back());
    } else if (args.isEmpty()) {
        cs = QStringLiteral("FILE NAME=") + db::defaultDataLinkPath();
    } else {
        const QString file = args.front();
        if (!QFileInfo::exists(file)) {
            err(QStringLiteral("%1: no such file").arg(file));
            return 1;
        }
        QString quoted = file;
        quoted.replace(u'"', QStringLiteral("\"\""));
        cs = QStringLiteral("Provider=SQLite;Mode=Read;Data Source=\"%1\"").arg(quoted);
    }
    QStringList report;
    const QStringList shortfalls = data::checkDatabase(cs, &report);
    for (const QString &line : report)
        out(line);
    for (const QString &line : shortfalls)
        out(QStringLiteral("SHORTFALL ") + line);
    out(shortfalls.isEmpty() ? QStringLiteral("No shortfall.")
                             : QStringLiteral("%1 shortfall(s).").arg(shortfalls.size()));
    return shortfalls.isEmpty() ? 0 : 1;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString cmd = args.takeFirst();
    if (cmd == QLatin1String("init") && args.isEmpty())
        return init();
    if (cmd == QLatin1String("init") && args.size() == 2 && args.front() == QLatin1String("--server"))
        return initServer(args.back());
    if (cmd == QLatin1String("check") && (args.size() <= 1 || (args.size() == 2 && args.front() == QLatin1String("--server"))))
        return check(args);
    return usage();
}
