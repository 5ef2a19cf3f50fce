/*
 * Works out which schema version a database has and supplies the scripts that bring it up to date.
 * Each dialect has its own set of built-in scripts, and the highest numbered upgrade step sets the
 * program's own version. A database's version is the number it records or, failing that, the
 * newest one whose telltale phrase turns up in its schema text; the same text shows which query
 * indexes are absent. The script functions only return text, so running it, and the transaction
 * around it, are left to the caller.
 */
#include "schemaversion.h"

#include <cstdio>
#include <QRegularExpression>
#include <QVariant>

#include "data/enterprise.h"
#include "platform/db/provider/passwords.h"
#include "platform/db/provider/provider.h"
#include "platform/rtl/exceptions.h"

namespace data {

namespace {

// The prefix carries its own slash so that a name can be appended directly: rules.sql stays as it
// is for SQLite and becomes postgresql/rules.sql for PostgreSQL.
QString folder(Dialect d) { return d == Dialect::SQLite ? QString() : QStringLiteral("postgresql/"); }

// The step files, NNN.sql, by number.
QMap<int, QString> stepFiles(Dialect d)
{
    // QMap keeps its keys sorted, which gives upgradeSteps its ascending order and schemaVersion
    // its last key. A file counts only when its name is three digits and .sql: 007.sql is stored
    // under 7, while 7.sql is passed over.
    QMap<int, QString> out;
    const QString dir = folder(d) + QStringLiteral("upgrade");
    static const QRegularExpression name(QStringLiteral("^(\\d{3})\\.sql$"));
    for (const QString &f : builtInScripts(dir)) {
        const auto m = name.match(f);
        if (m.hasMatch())
            out.insert(m.captured(1).toInt(), dir + u'/' + f);
    }
    return out;
}

// Everything of the schema a database holds, as text to look for marks in:
// its own definitions on SQLite, the server's rendering of them on PostgreSQL.
QString schemaText(db::ProviderSession &s, Dialect d)
{
    // SQLite stores a NULL sql for the indexes it makes itself. Without coalesce the whole
    // concatenation would be NULL for them and group_concat would drop the entry.
    if (d == Dialect::SQLite)
        return s.scalar(QStringLiteral("SELECT group_concat(type || ' ' || name || ' ' || coalesce(sql, ''), char(10)) "
                                       "FROM sqlite_schema"))
            .toString();
    // The index lines are built as 'index ' and the name to match the type and name that SQLite's
    // text starts with, so one search phrase serves both engines. string_agg gives NULL over no
    // rows; concat_ws skips it, where || would turn the whole result into NULL.
    return s.scalar(QStringLiteral(
                        "SELECT concat_ws(E'\\n',"
                        " (SELECT string_agg(viewname || ' ' || definition, E'\\n') FROM pg_catalog.pg_views"
                        "   WHERE schemaname = current_schema()),"
                        " (SELECT string_agg('index ' || indexname, E'\\n') FROM pg_catalog.pg_indexes"
                        "   WHERE schemaname = current_schema()),"
                        " (SELECT string_agg(p.proname || ' ' || p.prosrc, E'\\n') FROM pg_catalog.pg_proc p"
                        "   WHERE p.pronamespace = current_schema()::regnamespace))"))
        .toString();
}

// What each version first held, newest first; a database that records no
// version is the newest whose mark it holds.
struct Mark {
    int version;
    Dialect dialect;
    QString text;
};
const QVector<Mark> &marks()
{
    // The order matters, since recognisedVersion stops at the first match and a newer schema still
    // holds older marks. A version may have a mark for one dialect only: a PostgreSQL database
    // with the CURRENT_DATE mark is taken for 6, as 7 has none there. A phrase must match the text
    // as schemaText renders it, not as the script spells it.
    static const QVector<Mark> all{
        // The references refuse in Russian.
        {7, Dialect::SQLite, QStringLiteral("нет водителя с таким номером (N водителя)")},
        // A write-off date still to come keeps a vehicle in service.
        {6, Dialect::SQLite, QStringLiteral("\"Дата списания\" > date('now', 'localtime')")},
        {6, Dialect::PostgreSQL, QStringLiteral("\"Дата списания\" > CURRENT_DATE")},
        // Запрос11 joins each vehicle table by its key.
        {5, Dialect::PostgreSQL, QStringLiteral("\"грузовой транспорт\" g ON")},
        // The reports' indexes.
        {4, Dialect::SQLite, QStringLiteral("index ремонты машин по ценам")},
        {4, Dialect::PostgreSQL, QStringLiteral("index ремонты машин по ценам")},
        // The vehicle rules refuse in Russian.
        {3, Dialect::SQLite, QStringLiteral("уже есть в пассажирском транспорте")},
        {3, Dialect::PostgreSQL, QStringLiteral("уже есть в %s транспорте")},
        // Запрос9's share column.
        {2, Dialect::SQLite, QStringLiteral("Доля среди машин в эксплуатации, %")},
        {2, Dialect::PostgreSQL, QStringLiteral("Доля среди машин в эксплуатации, %")},
    };
    return all;
}

} // namespace

Dialect dialectOf(const QString &provider)
{
    if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
        return Dialect::SQLite;
    if (provider.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0)
        return Dialect::PostgreSQL;
    throw rtl::Exception(QStringLiteral("The provider '%1' has no enterprise schema").arg(provider));
}

// Computed once, on the first call. With no step files the version is 1, the same number
// recognisedVersion falls back to. The two dialects must have the same step numbers, which the
// assertion checks in debug builds only.
int schemaVersion()
{
    static const int v = [] {
        const auto steps = stepFiles(Dialect::SQLite);
        Q_ASSERT(steps.keys() == stepFiles(Dialect::PostgreSQL).keys());
        return steps.isEmpty() ? 1 : steps.lastKey();
    }();
    return v;
}

QVector<UpgradeStep> upgradeSteps(Dialect dialect, int from)
{
    QVector<UpgradeStep> out;
    const auto files = stepFiles(dialect);
    for (auto it = files.begin(); it != files.end(); ++it) {
        // The starting version is excluded because the database already has it: from 5, with steps
        // up to 7, gives 6 and 7.
        if (it.key() <= from)
            continue;
        const QString script = builtInScript(it.value());
        // The summary is the first comment, without its "-- N: ".
        QString summary = script.section(u'\n', 0, 0);
        // A first line of "-- 7: New indexes" becomes "New indexes". A line without that prefix is
        // kept whole.
        summary.remove(QRegularExpression(QStringLiteral("^--\\s*\\d+:\\s*")));
        out.push_back({it.key(), summary, script});
    }
    return out;
}

QString rulesScript(Dialect dialect) { return builtInScript(folder(dialect) + QStringLiteral("rules.sql")); }
QString viewsScript(Dialect dialect) { return builtInScript(folder(dialect) + QStringLiteral("views.sql")); }

QString grantsScript() { return builtInScript(folder(Dialect::PostgreSQL) + QStringLiteral("grants.sql")); }

QStringList missingGroups(db::ProviderSession &session)
{
    QStringList out;
    for (const char *g : {kReaderGroup, kClerkGroup})
        if (session.scalar(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname = '%1'")
                               .arg(QLatin1String(g)))
                .toLongLong()
            == 0)
            out << QLatin1String(g);
    return out;
}

// The names contain spaces and Cyrillic letters, hence the quotes. IF EXISTS lets the script run
// on a database that lacks some of the queries.
QString dropViewsScript()
{
    QString out;
    for (const QString &q : storedQueries())
        out += QStringLiteral("DROP VIEW IF EXISTS \"%1\";\n").arg(q);
    return out;
}

// On PostgreSQL the old rows are deleted before the new one goes in, so a repeated run still
// leaves a single row. The caller's transaction keeps a failure between the two from losing the
// number.
QString versionScript(Dialect dialect, int version)
{
    if (dialect == Dialect::SQLite)
        return QStringLiteral("PRAGMA user_version = %1;\n").arg(version);
    // One row of our own; the program never reads it.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS \"avtoreestr_schema\" (\"version\" integer NOT NULL);\n"
                          "DELETE FROM \"avtoreestr_schema\";\n"
                          "INSERT INTO \"avtoreestr_schema\" (\"version\") VALUES (%1);\n")
        .arg(version);
}

int recordedVersion(db::ProviderSession &session, Dialect dialect)
{
    // SQLite reports 0 for a user_version that was never set, which is the very value that stands
    // for no record.
    if (dialect == Dialect::SQLite)
        return int(session.scalar(QStringLiteral("PRAGMA user_version")).toLongLong());
    // to_regclass yields NULL for a table that does not exist instead of raising an error, so a
    // database without the table can be asked. The uncast boolean is expected as the single letter
    // t.
    if (session.scalar(QStringLiteral("SELECT to_regclass('avtoreestr_schema') IS NOT NULL")).toString()
        != QLatin1String("t"))
        return 0;
    // max over an empty table is NULL, which converts to 0 and so also counts as no record.
    return int(session.scalar(QStringLiteral("SELECT max(\"version\") FROM \"avtoreestr_schema\"")).toLongLong());
}

int recognisedVersion(db::ProviderSession &session, Dialect dialect)
{
    const QString text = schemaText(session, dialect);
    for (const Mark &m : marks())
        if (m.dialect == dialect && text.contains(m.text))
            return m.version;
    return 1;
}

// The schema text is fetched and searched only when no positive number is recorded; a recorded
// number is believed without comparing it with the marks.
int databaseVersion(db::ProviderSession &session, Dialect dialect)
{
    const int recorded = recordedVersion(session, dialect);
    return recorded > 0 ? recorded : recognisedVersion(session, dialect);
}

QStringList missingViewIndexes(db::ProviderSession &session, Dialect dialect)
{
    // The index names are read out of the views script itself, so an index added there is checked
    // with no list to maintain here. The pattern needs this exact spelling, with IF NOT EXISTS and
    // a quoted name.
    static const QRegularExpression made(QStringLiteral("CREATE INDEX IF NOT EXISTS \"([^\"]+)\""));
    const QString have = schemaText(session, dialect);
    QStringList out;
    for (auto it = made.globalMatch(viewsScript(dialect)); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!have.contains(QStringLiteral("index ") + name))
            out << name;
    }
    return out;
}

void noteOlderSchema(db::ProviderSession &session, const QString &provider)
{
    static bool said = false;
    if (said)
        return;
    try {
        const Dialect d = dialectOf(provider);
        const int v = databaseVersion(session, d);
        if (v >= schemaVersion())
            return;
        // Set only once an older schema is found. Databases that are up to date, or whose version
        // could not be read, leave it false, so the next one opened is still examined.
        said = true;
        const QString line = QStringLiteral("avtoreestr: the database %1 has schema version %2, older than this "
                                            "program's %3: its reports may count wrong until 'avtoreestr-db upgrade' "
                                            "brings it up to date.\n")
                                 .arg(db::maskPasswords(session.describe()))
                                 .arg(v)
                                 .arg(schemaVersion());
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    } catch (const rtl::Exception &) {
        // Not ours to report: the table's own open says what is wrong.
    }
}

} // namespace data
