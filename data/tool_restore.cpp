// avtoreestr-db restore: a checked backup in place of the database, the
// previous file kept beside it, refused while a desk has the database open.
#include <QFileInfo>

#include "data/tool.h"
#include "data/tool_commands.h"
#include "platform/db/dataset/datalink.h"
#include "platform/rtl/exceptions.h"

namespace tool {

// The link file decides what is replaced; the command line names only the backup. The checking and
// the swap happen inside the provider's restore(), and this function supplies the contract check
// and reports the outcome.
int runRestore(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("backup"), QStringLiteral("The backup to put in place."),
                                 QStringLiteral("<backup>"));
    int status = Ok;
    if (!parse(parser, arguments,
               QStringLiteral("Puts a backup in place of the database named by the data-link file (%1).\n"
                              "The backup must pass the full integrity check and the contract check first;\n"
                              "the current database is kept beside it under a dated name. Refused while a\n"
                              "desk has the database open.")
                   .arg(db::defaultDataLinkPath()),
               status))
        return status;
    const QStringList positional = parser.positionalArguments();
    // Both no argument and several are refused, since one backup must be meant without doubt.
    if (positional.size() != 1)
        return usageError(QStringLiteral("restore"), QStringLiteral("give one backup file"));
    const QString backup = QFileInfo(positional.front()).absoluteFilePath();

    db::ConnectionProperties props;
    db::Provider *provider = nullptr;
    if (!dataLinkDatabase(props, provider))
        return Failed;
    // A provider without file maintenance keeps its data on a server, where there is no file to
    // swap. The flag true asks for the restore side; the upgrade command passes false for a dump.
    db::FileMaintenance *m = provider->fileMaintenance();
    if (!m)
        return serverToolsServe(provider, props, true, backup);
    const QString database = QFileInfo(props.value(QStringLiteral("DATA SOURCE"))).absoluteFilePath();
    db::FileMaintenance::Restored done;
    try {
        // The contract check is passed in as a callback, so restore() can apply it to the backup
        // itself.
        done = m->restore(backup, database,
                          contractCheck(provider->name(), QStringLiteral("The backup %1").arg(backup)),
                          terminalProgress());
    } catch (const rtl::Exception &e) {
        err(rtl::withFullStop(e.message()));
        err(QStringLiteral("Nothing was restored; the database was left as it is."));
        return Failed;
    }
    out(QStringLiteral("Restored %1\nfrom %2.").arg(database, backup));
    // An empty keptAs means that no file stood at the database's path.
    out(done.keptAs.isEmpty() ? QStringLiteral("There was no database there before.")
                              : QStringLiteral("The previous database is kept as %1.").arg(done.keptAs));
    // With a warning the restore has still taken place, as the lines above have said. The status
    // is Failed all the same, so that a script does not pass over it.
    if (!done.warning.isEmpty()) {
        err(QStringLiteral("But: %1").arg(rtl::withFullStop(done.warning)));
        return Failed;
    }
    return Ok;
}

} // namespace tool
