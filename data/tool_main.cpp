// avtoreestr-db: sets up, checks, imports, backs up and restores the enterprise database.
#include <QCoreApplication>

#include "data/tool.h"
#include "data/tool_commands.h"

namespace {

// A row of the table below, which serves both the help text and the dispatch in main(), so a new
// command needs one row and no other change here.
struct Command {
    const char *name;
    const char *summary;
    // Receives the arguments with the command's own name still in front, the place where
    // QCommandLineParser expects the program's name. The result becomes the exit code.
    int (*run)(const QStringList &arguments);
};

// One line per command; each lives in its own data/tool_<name>.cpp.
const Command commands[] = {
    {"init", "creates the demo database and the data-link file (or sets up a PostgreSQL database)",
     tool::runInit},
    {"check", "checks a database against what the program needs", tool::runCheck},
    {"backup", "copies the database while the desks keep working", tool::runBackup},
    {"restore", "puts a backup in place of the database, keeping the current one", tool::runRestore},
    {"import", "brings existing records from a Jet database file (Access .mdb or .accdb)", tool::runImport},
    {"upgrade", "brings an older database's schema up to this program's, keeping every row", tool::runUpgrade},
    {"access", "puts a server login in the group that reads or the one that also changes rows", tool::runAccess},
};

QString overview()
{
    QString text = QStringLiteral("Usage: avtoreestr-db <command> [options]\n"
                                  "Sets up, checks, imports, backs up, restores and upgrades the Avtoreestr enterprise database.\n\nCommands:\n");
    // Names are padded to 8 characters so the summaries line up: "init" gets four spaces,
    // "restore" one. A name longer than 8 is not cut but pushes its summary to the right.
    for (const Command &c : commands)
        text += QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(c.name).leftJustified(8), QLatin1String(c.summary));
    text += QStringLiteral("\nOptions:\n  -h, --help     Shows this help and exits.\n"
                           "  -v, --version  Shows the version and exits.\n\n"
                           "'avtoreestr-db <command> --help' describes one command.");
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    // The application object must exist before arguments() is asked for.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("avtoreestr-db"));
    QCoreApplication::setApplicationVersion(QStringLiteral(AVTOREESTR_VERSION));
    QStringList args = app.arguments();
    // Drops the program's path, so the command name comes first.
    args.removeFirst();
    // A missing command prints the same text as --help, but to the error stream and with the Usage
    // status, so a script can tell the two apart.
    if (args.isEmpty()) {
        tool::err(overview());
        return tool::Usage;
    }
    // Only the first argument is looked at here, so in "init --help" the option reaches the init
    // command.
    const QString first = args.front();
    if (first == QLatin1String("-h") || first == QLatin1String("--help")) {
        tool::out(overview());
        return tool::Ok;
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        tool::out(QStringLiteral("avtoreestr-db ") + QCoreApplication::applicationVersion());
        return tool::Ok;
    }
    // The match is exact and case-sensitive: "Init" falls through to the unknown command message.
    for (const Command &c : commands)
        if (first == QLatin1String(c.name))
            return c.run(args);
    tool::err(QStringLiteral("avtoreestr-db: unknown command '%1'").arg(first));
    tool::err(QStringLiteral("Try 'avtoreestr-db --help'."));
    return tool::Usage;
}
