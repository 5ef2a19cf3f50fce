#pragma once
// Shared by the commands of avtoreestr-db: output, argument parsing and the
// messages every command gives the same way.
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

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

} // namespace tool
