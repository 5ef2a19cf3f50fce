/*
 * Gives the avtoreestr-db commands their common ground: line output, argument parsing, access to
 * the data-link file and the pieces used in copying databases. Most helpers report a fault on
 * standard error themselves and hand back an exit status or false, so a command can simply return.
 * The check made by contractCheck throws instead, because it runs inside a copy operation that has
 * to be stopped.
 */
#include "data/tool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

#include "data/enterprise.h"
#include "platform/db/dataset/datalink.h"
#include "platform/rtl/exceptions.h"

namespace tool {

// Flushing after each line keeps standard output and standard error in the order they were written
// when both go to the same place.
static void write(FILE *f, const QString &s)
{
    std::fputs((s + u'\n').toLocal8Bit().constData(), f);
    std::fflush(f);
}

void out(const QString &line) { write(stdout, line); }
void err(const QString &line) { write(stderr, line); }

int usageError(const QString &command, const QString &message)
{
    err(QStringLiteral("avtoreestr-db %1: %2").arg(command, message));
    err(QStringLiteral("Try 'avtoreestr-db %1 --help'.").arg(command));
    return Usage;
}

// The command adds its own options and positional arguments before calling this, since parsing
// happens here. QCommandLineParser skips the first argument as the program's name, and that place
// is taken by the command's name. status is left untouched when the result is true.
bool parse(QCommandLineParser &parser, const QStringList &arguments, const QString &summary, int &status)
{
    const QString command = arguments.value(0);
    parser.setApplicationDescription(summary);
    // Makes -server mean the same as --server, instead of a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    parser.addOption(help);
    // parse() only reports failure, where process() would print and end the program itself; that
    // leaves the wording and the exit status to usageError.
    if (!parser.parse(arguments)) {
        status = usageError(command, parser.errorText());
        return false;
    }
    if (parser.isSet(help)) {
        // The parser names the program file; the usage line names the command.
        QString text = parser.helpText();
        const qsizetype eol = text.indexOf(u'\n');
        QString first = text.left(eol);
        const qsizetype opts = first.indexOf(QStringLiteral(" [options]"));
        // For the access command, "Usage: /usr/bin/avtoreestr-db [options] user" becomes "Usage:
        // avtoreestr-db access [options] user". A first line of another shape is printed
        // unchanged.
        if (first.startsWith(QStringLiteral("Usage: ")) && opts > 0)
            first = QStringLiteral("Usage: avtoreestr-db ") + command + first.mid(opts);
        out((first + text.mid(eol)).trimmed());
        status = Ok;
        return false;
    }
    return true;
}

// Doubling the inner quotes keeps a semicolon or quote in the value from ending it: a"b;c becomes
// "a""b;c".
QString quotedValue(QString value)
{
    return u'"' + value.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

int linkToNewDatabase(const QString &provider, const QString &dataSource, const QString &shown)
{
    const QString link = db::defaultDataLinkPath();
    // An existing file may point at a database in use, so it is never overwritten. This still
    // counts as success, since the new database itself was made.
    if (QFileInfo::exists(link)) {
        out(QStringLiteral("The data-link file %1 already exists and was left as it is; to use this database,\n"
                           "write this line into it:\nProvider=%2;Data Source=%3")
                .arg(link, provider, shown));
        return Ok;
    }
    const QString problem = db::writeDataLinkFile(link, provider, dataSource);
    if (!problem.isEmpty()) {
        err(QStringLiteral("The database is ready, but %1.").arg(problem));
        return Failed;
    }
    out(QStringLiteral("Wrote the data-link file %1.").arg(link));
    return Ok;
}

bool dataLinkDatabase(db::ConnectionProperties &props, db::Provider *&provider)
{
    try {
        props = db::readDataLinkFile(db::defaultDataLinkPath());
    } catch (const rtl::Exception &e) {
        err(rtl::withFullStop(e.message()));
        return false;
    }
    const QString name = props.value(QStringLiteral("PROVIDER"));
    provider = db::findProvider(name);
    if (!provider) {
        err(QStringLiteral("The data-link file %1 names the provider '%2', which this build does not have.")
                .arg(db::defaultDataLinkPath(), name));
        return false;
    }
    // Only a provider that works on database files needs a path here; a server's properties pass
    // without a DATA SOURCE.
    if (provider->fileMaintenance() && props.value(QStringLiteral("DATA SOURCE")).trimmed().isEmpty()) {
        err(QStringLiteral("The data-link file %1 names no database file; add Data Source=<database file>.")
                .arg(db::defaultDataLinkPath()));
        return false;
    }
    return true;
}

int serverToolsServe(const db::Provider *provider, const db::ConnectionProperties &props, bool restore,
                     const QString &file)
{
    QString command;
    try {
        // Building the command throws when it would reveal the password, so the reason is printed
        // in place of the command.
        command = provider->serverToolCommand(props, restore, file);
    } catch (const rtl::Exception &e) {
        err(rtl::withFullStop(e.message()));
        err(QStringLiteral("The %1 command for it is not shown, since it would show the password.")
                .arg(restore ? QStringLiteral("pg_restore") : QStringLiteral("pg_dump")));
        return Failed;
    }
    if (command.isEmpty()) {
        err(QStringLiteral("The provider %1 offers no backups.").arg(provider->name()));
        return Failed;
    }
    if (restore)
        out(QStringLiteral("The database is kept by a %1 server, and the server's own tools restore it.\n"
                           "Close Avtoreestr on every desk, then run:\n  %2").arg(provider->name(), command));
    else
        out(QStringLiteral("The database is kept by a %1 server, and the server's own tools back it up. Run:\n  %2")
                .arg(provider->name(), command));
    return Failed;
}

db::CopyCheck contractCheck(const QString &provider, const QString &what)
{
    // The copy's own integrity is checked where it is made. Its queries are
    // compiled, not run: a copy is as sound as its source, and running the
    // reports over every row would cost more than the copy itself.
    return [provider, what](const QString &copy) {
        const QStringList shortfalls = data::checkDatabase(
            QStringLiteral("Provider=%1;Mode=Read;Data Source=%2").arg(provider, quotedValue(copy)), nullptr, nullptr,
            data::IntegrityCheck::None, data::QueryCheck::Compile);
        if (shortfalls.isEmpty())
            return;
        QString list = shortfalls.mid(0, 3).join(QStringLiteral("; "));
        // With five shortfalls the message lists three and ends in "and 2 more shortfall(s)".
        if (shortfalls.size() > 3)
            list += QStringLiteral("; and %1 more shortfall(s)").arg(shortfalls.size() - 3);
        throw rtl::Exception(QStringLiteral("%1 lacks what the program needs: %2").arg(what, list));
    };
}

db::CopyProgress terminalProgress()
{
    if (!::isatty(STDERR_FILENO))
        return {};
    // Starting at -1 lets 0% be shown; after that a line is printed only when the whole percentage
    // changes.
    return [shown = -1](qint64 done, qint64 total) mutable {
        constexpr qint64 kBig = 16 << 20, kMiB = 1 << 20;
        // Copies under 16 MiB show nothing, and this return also keeps a total of zero away from
        // the division below.
        if (total < kBig)
            return;
        const int percent = int(done * 100 / total);
        if (percent == shown)
            return;
        shown = percent;
        // The carriage return redraws the same line, and the newline comes only when the copy is
        // complete. With 5 of 40 MiB done it shows 12%.
        std::fprintf(stderr, "\rCopying: %3d%% (%lld of %lld MiB)%s", percent, static_cast<long long>(done / kMiB),
                     static_cast<long long>(total / kMiB), done >= total ? "\n" : "");
        std::fflush(stderr);
    };
}

// Local time, largest unit first, so names carrying it sort by age; it has no colons, which some
// file systems refuse.
QString timeStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")); }

} // namespace tool
