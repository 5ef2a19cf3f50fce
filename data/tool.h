#pragma once
// Shared by the commands of avtoreestr-db: output, argument parsing and the
// messages every command gives the same way.
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "platform/db/provider/provider.h"

namespace tool {

// Exit statuses of every command.
enum Status { Ok = 0, Failed = 1, Usage = 2 };

void out(const QString &line);
void err(const QString &line);

// Parses a command's arguments (`arguments` starts with the command's own
// name). Returns true when the command should go on; otherwise `status`
// says how to end: --help printed (Ok) or a usage error reported (Usage).
bool parse(QCommandLineParser &parser, const QStringList &arguments, const QString &summary,
           int &status);
// A usage error found after parsing: reported like the parser's own.
int usageError(const QString &command, const QString &message);

// A value quoted for a Key=Value;Key=Value connection string.
QString quotedValue(QString value);

// For the commands that make a database (init, import): writes the
// data-link file naming it when there is none; when there is one, leaves it
// and shows the line that would name it, with `shown` as its data source.
// Returns Failed, having said why, when the file cannot be written.
int linkToNewDatabase(const QString &provider, const QString &dataSource, const QString &shown);

// For the commands that work on a whole database (backup, restore): the
// database the data-link file names. False, with the fault reported, when
// the file cannot be used.
bool dataLinkDatabase(db::ConnectionProperties &props, db::Provider *&provider);
// Says that the server's own tool serves, with its command for the data
// link's database and `file` (never with a password). Returns Failed: the
// command itself did nothing.
int serverToolsServe(const db::Provider *provider, const db::ConnectionProperties &props, bool restore,
                     const QString &file);
// Refuses (throws rtl::Exception) a copy that lacks what the program needs.
db::CopyCheck contractCheck(const QString &provider, const QString &what);
// The backup command's own path: a checked copy of the database file
// `source` at `given` (a new file, a folder, or empty for the backups
// folder), named in `destination` and said. False, having said why, when
// no backup was made.
bool backupDatabase(db::Provider *provider, const QString &source, const QString &given, bool fullCheck,
                    QString &destination);
// A copy's progress on the terminal, for a big file; nothing otherwise.
db::CopyProgress terminalProgress();
// PostgreSQL: says on standard error which of the group roles the server
// lacks, this user having been unable to make them.
void noteMissingGroups(db::ProviderSession &session);
// "yyyy-MM-dd-HHmmss" of now, as backup names carry it.
QString timeStamp();

} // namespace tool
