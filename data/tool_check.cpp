// avtoreestr-db check: the database against the contract the program needs.
#include <QFileInfo>

#include "data/enterprise.h"
#include "data/tool.h"
#include "data/tool_commands.h"
#include "platform/db/dataset/datalink.h"
#include "platform/db/provider/passwords.h"
#include "platform/rtl/exceptions.h"

namespace tool {

// Turns whichever source was given (server, file or neither) into one connection string, and
// leaves the checking to data::checkDatabase(). The exit status depends on the shortfalls alone;
// notes do not change it.
int runCheck(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Checks a PostgreSQL database: a libpq connection string or URI."),
                                    QStringLiteral("connection string"));
    parser.addOption(server);
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("A database file gets the engine's full integrity check "
                                                 "(PRAGMA integrity_check), not the quick one (PRAGMA quick_check)."));
    parser.addOption(full);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A database file to check instead of the data link's."),
                                 QStringLiteral("[file]"));
    int status = Ok;
    if (!parse(parser, arguments,
               QStringLiteral("Checks the database named by the data-link file (%1), or the given file or server,\n"
                              "for the ten tables, the columns the program writes and the thirteen queries\n"
                              "(reading every row of each), and lists every shortfall; exit status 1 when there is any.")
                   .arg(db::defaultDataLinkPath()),
               status))
        return status;
    // Both refusals come before anything is opened. They name what was given, since a shell
    // pattern can expand to several files without the user noticing.
    const QStringList files = parser.positionalArguments();
    if (parser.isSet(server) && !files.isEmpty())
        return usageError(QStringLiteral("check"),
                          QStringLiteral("give one database file or --server, not both (given --server and %1)")
                              .arg(files.join(QStringLiteral(", "))));
    if (files.size() > 1)
        return usageError(QStringLiteral("check"), QStringLiteral("give one database file, not %1 (%2)")
                                                       .arg(files.size()).arg(files.join(QStringLiteral(", "))));

    QString cs;
    QStringList notes;
    if (parser.isSet(server)) {
        const QString conninfo = parser.value(server);
        // The provider's client may read passwords in more forms than are
        // written; a provider that cannot be loaded is named when connecting.
        const db::Provider *pg = nullptr;
        // A provider that fails to load leaves `pg` null, and the password test below then rests
        // on writtenPasswords() alone.
        try {
            pg = db::findProvider(QStringLiteral("PostgreSQL"));
        } catch (const rtl::Exception &) {
        }
        // One of the two tests finding a password is enough. The refusal comes before the
        // connection string is built, and the message does not repeat what was given, so the
        // password is not printed again.
        if (!db::writtenPasswords(conninfo).isEmpty() || (pg && !pg->secretsIn(conninfo).isEmpty())) {
            err(QStringLiteral("The connection string given with --server carries a password, which a command line "
                               "shows to every user of the computer; nothing was checked. Remove it, and put the "
                               "password into the PostgreSQL password file (~/.pgpass, or the file PGPASSFILE "
                               "names), or name a service of the service file (~/.pg_service.conf) as "
                               "--server service=<name>."));
            return Failed;
        }
        // A libpq string has its own equals signs and may have semicolons; quoting keeps them
        // inside the one Data Source value instead of ending it or starting another property.
        cs = QStringLiteral("Provider=PostgreSQL;Data Source=") + quotedValue(conninfo);
    } else if (files.isEmpty()) {
        // With neither a file nor --server the string only points to the data-link file, and the
        // provider and database come from there.
        cs = QStringLiteral("FILE NAME=") + db::defaultDataLinkPath();
    } else {
        const QString file = files.front();
        // Asked first, so that a mistyped name gets a plain message instead of a list of
        // shortfalls or a connection error.
        if (!QFileInfo::exists(file)) {
            err(QStringLiteral("%1: no such file").arg(file));
            return Failed;
        }
        // Read-only, so that checking never changes the file.
        cs = QStringLiteral("Provider=SQLite;Mode=Read;Data Source=") + quotedValue(file);
    }
    QStringList report;
    const QStringList shortfalls = data::checkDatabase(
        cs, &report, &notes, parser.isSet(full) ? data::IntegrityCheck::Full : data::IntegrityCheck::Quick,
        data::QueryCheck::ReadAll);
    // Added after checkDatabase() has filled `notes`, so it comes last among them. Only a file
    // given as an argument is looked at, not one that the data link names.
    if (!files.isEmpty() && !QFileInfo(files.front()).isWritable())
        notes << QStringLiteral("this user may only read %1: the program opens it for reading only").arg(files.front());
    // Report first, then notes, then shortfalls, so the lines that decide the exit status stand
    // next to the final count. The fixed words NOTE and SHORTFALL let a script pick the lines out.
    for (const QString &line : report)
        out(line);
    for (const QString &line : notes)
        out(QStringLiteral("NOTE ") + line);
    for (const QString &line : shortfalls)
        out(QStringLiteral("SHORTFALL ") + line);
    out(shortfalls.isEmpty() ? QStringLiteral("No shortfall.")
                             : QStringLiteral("%1 shortfall(s).").arg(shortfalls.size()));
    return shortfalls.isEmpty() ? Ok : Failed;
}

} // namespace tool
