#include "data/tool.h"

#include <QCoreApplication>
#include <cstdio>

namespace tool {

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

bool parse(QCommandLineParser &parser, const QStringList &arguments, const QString &summary, int &status)
{
    const QString command = arguments.value(0);
    parser.setApplicationDescription(summary);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    parser.addOption(help);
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
        if (first.startsWith(QStringLiteral("Usage: ")) && opts > 0)
            first = QStringLiteral("Usage: avtoreestr-db ") + command + first.mid(opts);
        out((first + text.mid(eol)).trimmed());
        status = Ok;
        return false;
    }
    return true;
}

QString quotedValue(QString value)
{
    return u'"' + value.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

} // namespace tool
