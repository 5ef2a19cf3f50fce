#pragma once
// The version of the enterprise schema: what a database carries, what this
// program makes, and the steps between them. Views and rules (triggers)
// hold no rows, so an upgrade replaces them whole from this program's
// scripts; each step holds the rest of what its version changed (indexes,
// constraints). The number is the same on both engines.
#include <QString>
#include <QStringList>
#include <QVector>

namespace db { class ProviderSession; }

namespace data {

enum class Dialect { SQLite, PostgreSQL };

// The dialect of a provider's name; throws rtl::Exception for one that has
// no scripts here.
Dialect dialectOf(const QString &provider);

// The version this program makes and knows: its last step's number.
int schemaVersion();

struct UpgradeStep {
    int version;
    QString summary; // the step file's first comment, one line
    QString script;  // its statements, with no transaction control
};
// The steps from `from` (exclusive) up to schemaVersion(), in order.
QVector<UpgradeStep> upgradeSteps(Dialect dialect, int from);

// The tables' rules (triggers and the functions they call) and the stored
// queries with their indexes, each safe to run again on any version.
QString rulesScript(Dialect dialect);
QString viewsScript(Dialect dialect);
// PostgreSQL: the group roles and their rights on the tables and the
// queries (grants.sql), safe to run again; it follows the queries, since a
// view made anew has lost its grants.
QString grantsScript();
// The groups grants.sql gives rights to: reading only, and clerking.
inline const char *const kReaderGroup = "avtoreestr_reader";
inline const char *const kClerkGroup = "avtoreestr_clerk";
// Those of them the server lacks.
QStringList missingGroups(db::ProviderSession &session);

// Drops the thirteen stored queries, so that views whose columns changed
// can be made anew.
QString dropViewsScript();
// Records `version` in the database (no transaction control).
QString versionScript(Dialect dialect, int version);

// The version a database records; 0 when it records none, as an earlier
// release's database does.
int recordedVersion(db::ProviderSession &session, Dialect dialect);
// The version of a database that records none, recognised by what it
// holds; 1, the oldest, when nothing places it.
int recognisedVersion(db::ProviderSession &session, Dialect dialect);
// The recorded version, or else the recognised one.
int databaseVersion(db::ProviderSession &session, Dialect dialect);

// The indexes of the stored queries that the database lacks, by name.
QStringList missingViewIndexes(db::ProviderSession &session, Dialect dialect);

// For the program: one line on standard error, at the first database it
// opens whose schema is older than this program's, naming the command that
// brings it up to date. It changes nothing, and says nothing of a fault in
// finding the version (the windows report what matters).
void noteOlderSchema(db::ProviderSession &session, const QString &provider);

} // namespace data
