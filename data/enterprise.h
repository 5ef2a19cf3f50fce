#pragma once
// The enterprise database: the ten tables the program opens by name, the
// columns it writes by ordinal, and the thirteen stored queries.
#include <QString>
#include <QStringList>
#include <QVector>

namespace db { class ProviderSession; }

namespace data {

enum class Kind { Text, Integer, Date };

struct WrittenColumn {
    int ordinal;
    Kind kind;
    QString label;
};

struct TableContract {
    QString name;
    QVector<WrittenColumn> columns;
};

const QVector<TableContract> &tables();
const QStringList &storedQueries();

// Where `avtoreestr-db init` puts the demo database:
// $XDG_DATA_HOME/avtoreestr/avtoreestr.db (default ~/.local/share/...).
QString defaultDatabasePath();

// The SQL shipped inside the program, by its name under data/sql/
// ("views.sql", "postgresql/upgrade/004.sql"), and the names of a folder's
// scripts there.
QString builtInScript(const QString &name);
QStringList builtInScripts(const QString &folder);

// The demo database's SQL.
QString schemaScript();
QString viewsScript();
QString sampleScript();

// Creates a new database with the schema, the views and (when asked) the
// sample data. Throws rtl::Exception on failure; never replaces a file, and
// refuses a side file of that name (see db::sqlite::files::NewDatabaseFile).
void createSqliteDatabase(const QString &path, bool withSample = true);
// The same, built at `path` itself, which must not exist yet: for a caller
// that makes the file its own way.
void buildSqliteDatabase(const QString &path, bool withSample);

// The same database on a PostgreSQL server, for several desks at once: the
// tables, views, sample rows (when asked) and counters as one transaction.
QString postgresScript(bool withSample = true);

// Its parts, for a caller that runs them inside a transaction of its own
// (no BEGIN or COMMIT in them): the tables and views; and the counters
// moved past the numbers already in use.
QString postgresSchemaScript();
QString postgresCountersScript();

// Throws rtl::Exception, naming what it found, when the database already
// has any of the ten tables or thirteen stored queries.
void refuseExistingEnterprise(db::ProviderSession &session);

// Creates it in an existing database reached by a libpq connection string.
// Refuses, touching nothing, when the database already has any of the ten
// tables or thirteen stored queries. Throws rtl::Exception on failure.
void createPostgresDatabase(const QString &conninfo, bool withSample = true);

// How much of a database file's own integrity the check looks at: none,
// the engine's quick check, or its full check (which also compares every
// index with its table).
enum class IntegrityCheck { None, Quick, Full };

// How far the stored queries are taken: compiled only, which proves that
// every table and column they name is there (a database file's queries;
// others are opened); opened as a window opens them, which runs each to its
// first rows; or read to their last row, keeping none, so that a fault in
// any row shows.
enum class QueryCheck { Compile, Open, ReadAll };

// Checks a database against the contract through a connection string
// (as a window's connection would use it), and a database file's integrity
// as `integrity` says. Returns one line per shortfall; `report` gets a line
// per table and query that meets it, `notes` what this connection may not
// do that the database itself would allow (only reading, for one), which
// is no shortfall. With `notes`, the schema's version is checked too: an
// older one is a note, a newer one a shortfall.
QStringList checkDatabase(const QString &connectionString, QStringList *report = nullptr,
                          QStringList *notes = nullptr, IntegrityCheck integrity = IntegrityCheck::Quick,
                          QueryCheck queries = QueryCheck::Open);

} // namespace data
