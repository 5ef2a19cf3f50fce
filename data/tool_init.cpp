// avtoreestr-db init: the demo database and the data-link file, or the same
// tables on a PostgreSQL server.
#include <QFileInfo>

#include "data/enterprise.h"
#include "data/schemaversion.h"
#include "data/tool.h"
#include "data/tool_commands.h"
#include "platform/db/dataset/datalink.h"
#include "platform/db/provider/passwords.h"
#include "platform/rtl/exceptions.h"

namespace tool {

// Both targets are checked before anything is written, then the database is made first and the
// link last. A failed creation therefore leaves no link pointing at a database that is not there.
static int initFile()
{
    const QString dbPath = data::defaultDatabasePath();
    const QString link = db::defaultDataLinkPath();
    // The link is checked first because it may name quite another database, even one on a server,
    // and the desks would lose it if it were replaced.
    if (QFileInfo::exists(link)) {
        err(QStringLiteral("The data-link file %1 already exists; nothing was changed.").arg(link));
        // Reading the old link only adds detail to the refusal. If it cannot be read, that is
        // reported too, and the command still ends with Failed.
        try {
            const auto props = db::readDataLinkFile(link);
            // The data source can be a whole server connection string with a password in it, so it
            // is masked before it is printed.
            const QString source = props.value(QStringLiteral("DATA SOURCE"));
            err(QStringLiteral("It names provider %1, data source %2.")
                    .arg(props.value(QStringLiteral("PROVIDER")), db::maskPasswords(source)));
        } catch (const rtl::Exception &e) {
            err(QStringLiteral("It cannot be used: %1").arg(db::maskPasswords(e.message())));
        }
        return Failed;
    }
    if (QFileInfo::exists(dbPath)) {
        // The two-argument arg() fills both markers in one pass, so a path that itself contains %2
        // is not mistaken for a marker.
        err(QStringLiteral("A database already exists at %1; nothing was changed.\n"
                           "To use it, write this line into %2:\nProvider=SQLite;Data Source=%1")
                .arg(dbPath, link));
        return Failed;
    }
    try {
        data::createSqliteDatabase(dbPath);
    } catch (const rtl::Exception &e) {
        err(QStringLiteral("The database could not be created: %1").arg(e.message()));
        return Failed;
    }
    // The result is the problem in words, empty on success. On failure the new database stays on
    // disk, so a second run stops at the check for dbPath above, whose message gives the line to
    // write by hand.
    const QString problem = db::writeDataLinkFile(link, QStringLiteral("SQLite"), dbPath);
    if (!problem.isEmpty()) {
        err(QStringLiteral("The database was created at %1, but %2.").arg(dbPath, problem));
        return Failed;
    }
    out(QStringLiteral("Created the demo database %1\nand the data-link file %2.").arg(dbPath, link));
    return Ok;
}

// Several desks on one PostgreSQL database.
static int initServer(const QString &conninfo)
{
    // Only a failure here ends the command early. Once the tables exist, trouble with the group
    // roles is reported and the link is still attempted.
    try {
        data::createPostgresDatabase(conninfo);
    } catch (const rtl::Exception &e) {
        err(QStringLiteral("The database could not be set up: %1").arg(e.message()));
        return Failed;
    }
    out(QStringLiteral("Created the tables, the queries and the sample rows."));
    // The tables serve their owner even where the groups could not be made.
    try {
        // This session only asks about the group roles and closes at the end of the try block.
        auto session = db::findProvider(QStringLiteral("PostgreSQL"))
                           ->connect(db::ConnectionProperties{{QStringLiteral("DATA SOURCE"), conninfo}},
                                     db::ConnectOptions{});
        if (data::missingGroups(*session).isEmpty())
            out(QStringLiteral("The group roles %1 (reads) and %2 (also changes rows) have their rights; "
                               "'avtoreestr-db access USER reader|clerk' puts a login in one.")
                    .arg(QLatin1String(data::kReaderGroup), QLatin1String(data::kClerkGroup)));
        else
            noteMissingGroups(*session);
    } catch (const rtl::Exception &e) {
        // An unknown state of the roles does not change the exit status, which comes from the
        // linking step below.
        err(QStringLiteral("Whether the group roles exist is not known: %1").arg(db::maskPasswords(e.message())));
    }
    // The connection string goes in twice: as given, and quoted with its passwords masked.
    return linkToNewDatabase(QStringLiteral("PostgreSQL"), conninfo, quotedValue(db::maskPasswords(conninfo)));
}

int runInit(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Sets up an existing, empty PostgreSQL database instead: a libpq connection string or "
                       "URI, for example 'service=avtoreestr' or 'host=db.local dbname=avto user=clerk'. "
                       "Passwords belong in ~/.pgpass."),
        QStringLiteral("connection string"));
    parser.addOption(server);
    int status = Ok;
    // When parse() returns false the command is over, and status holds the exit code to hand back.
    if (!parse(parser, arguments,
               QStringLiteral("Creates the demo database (%1)\nand the data-link file (%2) pointing at it; "
                              "it never replaces either.")
                   .arg(data::defaultDatabasePath(), db::defaultDataLinkPath()),
               status))
        return status;
    // A connection string typed without --server ends here, instead of being ignored while a demo
    // file is created.
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("init"), QStringLiteral("unexpected argument '%1'")
                                                      .arg(parser.positionalArguments().front()));
    // The presence of the option decides, not its value, so an empty connection string still takes
    // the server path.
    return parser.isSet(server) ? initServer(parser.value(server)) : initFile();
}

} // namespace tool
