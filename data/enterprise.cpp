/*
 * Defines what the program expects of its database, and creates and checks databases by it.
 * Creation joins scripts embedded as resources, tables before the rules and queries that build on
 * them, and runs them through a provider session. Checking opens a connection, compares it with
 * the shared lists tables() and storedQueries(), and gathers shortfalls instead of stopping at the
 * first faulty table or query. refuseExistingEnterprise matches names against the same lists, so
 * editing them changes creation on PostgreSQL as well as checking.
 */
#include "enterprise.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "data/schemaversion.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/sqlite/sqlitefiles.h"
#include "platform/rtl/exceptions.h"

// Q_INIT_RESOURCE declares a function with external linkage, so it has to be used outside any
// namespace; inside data it would name a function that does not exist and fail to link.
static void initResources() { Q_INIT_RESOURCE(enterprise); }

namespace data {

// Ordinals are zero-based field positions. Column 0 is left out because checkDatabase requires it
// to be an auto-number, which the program does not write. Keep each column list non-empty and in
// ascending order: its last ordinal decides how many columns a table must have.
const QVector<TableContract> &tables()
{
    static const QVector<TableContract> all{
        {QStringLiteral("бригады"),
         {{1, Kind::Text, QStringLiteral("Название бригады")},
          {2, Kind::Text, QStringLiteral("Фамилия бригадира")},
          {3, Kind::Integer, QStringLiteral("Номер мастера")}}},
        {QStringLiteral("водители"), {{1, Kind::Text, QStringLiteral("ФИО водителя")}}},
        {QStringLiteral("грузовой транспорт"),
         {{1, Kind::Text, QStringLiteral("Марка машины")},
          {2, Kind::Integer, QStringLiteral("N водителя")},
          {3, Kind::Integer, QStringLiteral("Пробег")},
          {4, Kind::Date, QStringLiteral("Дата поступления")},
          {5, Kind::Date, QStringLiteral("Дата списания")},
          {6, Kind::Text, QStringLiteral("Государственный номер")},
          {7, Kind::Integer, QStringLiteral("Заводской номер")}}},
        {QStringLiteral("категории персонала"), {{1, Kind::Text, QStringLiteral("Должность")}}},
        {QStringLiteral("мастера"),
         {{1, Kind::Text, QStringLiteral("ФИО мастера")}, {2, Kind::Integer, QStringLiteral("N начальника")}}},
        {QStringLiteral("начальники участков"), {{1, Kind::Text, QStringLiteral("ФИО начальника участка")}}},
        {QStringLiteral("обслуживающий персонал"),
         {{1, Kind::Text, QStringLiteral("ФИО работника")},
          {2, Kind::Integer, QStringLiteral("Категория")},
          {3, Kind::Integer, QStringLiteral("Бригада")}}},
        {QStringLiteral("объекты гаражного хозяйства"), {{1, Kind::Text, QStringLiteral("Название гаража")}}},
        {QStringLiteral("пассажирский транспорт"),
         {{1, Kind::Text, QStringLiteral("Марка машины")},
          {2, Kind::Integer, QStringLiteral("N водителя")},
          {3, Kind::Integer, QStringLiteral("N маршрута")},
          {4, Kind::Integer, QStringLiteral("Число пассажиров")},
          {5, Kind::Integer, QStringLiteral("Пробег")},
          {6, Kind::Text, QStringLiteral("Государственный номер")},
          {7, Kind::Integer, QStringLiteral("Заводской номер")}}},
        {QStringLiteral("ремонты"),
         {{1, Kind::Integer, QStringLiteral("N машины")},
          {2, Kind::Integer, QStringLiteral("N бригады")},
          {3, Kind::Integer, QStringLiteral("N сооружения")},
          {4, Kind::Text, QStringLiteral("Отремонтированная деталь")},
          {5, Kind::Date, QStringLiteral("Дата ремонта")},
          {6, Kind::Integer, QStringLiteral("Цена ремонта")}}},
    };
    return all;
}

// The order matters as well as the names, since compileQueries pairs its results with this list by
// index. The names run from Запрос2 to Запрос14, thirteen in all.
const QStringList &storedQueries()
{
    static const QStringList all = [] {
        QStringList l;
        for (int i = 2; i <= 14; ++i)
            l << QStringLiteral("Запрос%1").arg(i);
        return l;
    }();
    return all;
}

QString defaultDatabasePath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated as unset, so the path does not depend on the working
    // directory. With /srv/data the result is /srv/data/avtoreestr/avtoreestr.db; with "data" or
    // nothing it lies under ~/.local/share.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/avtoreestr/avtoreestr.db");
}

// The name may include a folder, as in postgresql/schema.sql. A missing script throws, because an
// empty text would run without complaint and leave a database half made.
QString builtInScript(const QString &name)
{
    initResources();
    QFile f(QStringLiteral(":/enterprise/sql/") + name);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::Exception(QStringLiteral("The built-in script %1 is missing").arg(name));
    return QString::fromUtf8(f.readAll());
}

// Gives bare file names sorted by name, so a caller has to put the folder back in front before
// passing one to builtInScript. An unknown folder gives an empty list.
QStringList builtInScripts(const QString &folder)
{
    initResources();
    return QDir(QStringLiteral(":/enterprise/sql/") + folder).entryList(QDir::Files, QDir::Name);
}

static QString resource(const char *name) { return builtInScript(QLatin1String(name)); }

QString schemaScript() { return resource("schema.sql"); }
QString viewsScript() { return resource("views.sql"); }
QString sampleScript() { return resource("sample.sql"); }

void buildSqliteDatabase(const QString &path, bool withSample)
{
    // The session lives until this function returns, so the database is closed again before
    // createSqliteDatabase moves on to place(). The SQLite provider has to be registered by now.
    auto session = db::findProvider(QStringLiteral("SQLite"))
                       ->create(db::ConnectionProperties{{QStringLiteral("DATA SOURCE"), path}}, db::ConnectOptions{});
    // Rules, queries and version share one transaction, so the version is committed only together
    // with what it stands for. The sample has a transaction of its own after that. COMMIT is
    // appended straight to the version script, whose last statement must therefore be complete.
    session->executeScript(schemaScript() + QStringLiteral("\nBEGIN;\n") + rulesScript(Dialect::SQLite) + u'\n'
                           + viewsScript() + u'\n' + versionScript(Dialect::SQLite, schemaVersion())
                           + QStringLiteral("COMMIT;\n")
                           + (withSample ? QStringLiteral("\nBEGIN;\n") + sampleScript() + QStringLiteral("\nCOMMIT;\n")
                                         : QString()));
}

void createSqliteDatabase(const QString &path, bool withSample)
{
    using db::sqlite::files::NewDatabaseFile;
    // SQLite creates a missing database file but not a missing folder, so the parent folders are
    // made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    NewDatabaseFile file(path, QStringLiteral("init"), NewDatabaseFile::Start::FreeName);
    // The database is built at buildPath(), and place() is called only once it is complete. If a
    // script throws, place() is not reached.
    buildSqliteDatabase(file.buildPath(), withSample);
    const QString late = file.place();
    // A non-empty answer still means that the database was made. A caller that catches this
    // exception must not take it to mean that there is no file.
    if (!late.isEmpty())
        throw rtl::Exception(QStringLiteral("The database %1 was made, but its name may not outlast a power cut: %2")
                                 .arg(file.path(), late));
}

// Has no BEGIN or COMMIT of its own, so whoever runs it supplies the transaction, as
// postgresScript does. The grants come last, when the tables and queries already exist.
QString postgresSchemaScript()
{
    return resource("postgresql/schema.sql") + u'\n' + rulesScript(Dialect::PostgreSQL) + u'\n'
        + resource("postgresql/views.sql") + u'\n' + versionScript(Dialect::PostgreSQL, schemaVersion()) + u'\n'
        + grantsScript();
}

QString postgresCountersScript() { return resource("postgresql/counters.sql"); }

// The counters script follows the sample rows, or the bare schema when there are none. PostgreSQL
// can roll back table creation too, so with everything in one transaction a failure leaves nothing
// behind.
QString postgresScript(bool withSample)
{
    return QStringLiteral("BEGIN;\n") + postgresSchemaScript() + (withSample ? u'\n' + sampleScript() : QString())
        + u'\n' + postgresCountersScript() + QStringLiteral("\nCOMMIT;\n");
}

// Throws if the database already holds even one of the program's table or query names. Names are
// compared exactly, letter case included.
void refuseExistingEnterprise(db::ProviderSession &session)
{
    QStringList ours;
    for (const TableContract &t : tables())
        ours << t.name;
    ours << storedQueries();
    QStringList present;
    for (const QString &name : session.tableNames(false) + session.tableNames(true))
        if (ours.contains(name))
            present << QStringLiteral("\"%1\"").arg(name);
    if (!present.isEmpty()) {
        // The message names three at most. With five matches it lists three and adds "and 2 more
        // of the tables and queries"; with three or fewer the number is not positive and nothing
        // is added.
        const qsizetype more = present.size() - 3;
        throw rtl::Exception(QStringLiteral("The %1 already has %2%3; nothing was changed")
                                 .arg(session.describe(), present.mid(0, 3).join(QStringLiteral(", ")),
                                      more > 0 ? QStringLiteral(" and %1 more of the tables and queries").arg(more)
                                               : QString()));
    }
}

void createPostgresDatabase(const QString &conninfo, bool withSample)
{
    db::Provider *p = db::findProvider(QStringLiteral("PostgreSQL"));
    db::ConnectOptions options;
    options.origin = QStringLiteral("The connection string");
    auto session = p->create(db::ConnectionProperties{{QStringLiteral("DATA SOURCE"), conninfo}}, options);
    // Must come before the script and use the same session, so that what was looked at is the
    // database about to be filled.
    refuseExistingEnterprise(*session);
    session->executeScript(postgresScript(withSample));
}

// Tells whether a column of type t can take the values the program writes. Integer also accepts
// the fractional and decimal types, which can hold whole numbers, and Date accepts DateTime.
// AutoInc fits no kind, because the database fills such a column itself.
static bool kindFits(Kind k, db::FieldType t)
{
    using T = db::FieldType;
    switch (k) {
    case Kind::Text:
        return t == T::String || t == T::Memo;
    case Kind::Integer:
        return t == T::Integer || t == T::SmallInt || t == T::ShortInt || t == T::Byte || t == T::Word
            || t == T::Float || t == T::BCD || t == T::Currency;
    case Kind::Date:
        return t == T::Date || t == T::DateTime;
    }
    return false;
}

static const char *kindName(Kind k)
{
    return k == Kind::Text ? "text" : k == Kind::Integer ? "integer" : "date";
}

// The engine's own findings about the file, one shortfall per line.
static void checkIntegrity(const db::TADOConnection &conn, IntegrityCheck integrity, QStringList &shortfalls,
                           QStringList *report)
{
    if (integrity == IntegrityCheck::None)
        return;
    const db::ConnectionProperties props = conn.resolveProperties();
    db::Provider *p = db::findProvider(props.value(QStringLiteral("PROVIDER")));
    // Stays null both for an unknown provider and for one that offers no file maintenance; either
    // way the check ends without a shortfall.
    db::FileMaintenance *m = p ? p->fileMaintenance() : nullptr;
    if (!m)
        return; // a server looks after its own files
    const bool full = integrity == IntegrityCheck::Full;
    const QString which = full ? QStringLiteral("full") : QStringLiteral("quick");
    QStringList faults;
    try {
        // An empty list means no damage was found. A check that could not be carried out throws
        // instead, and is recorded below in different words.
        faults = m->integrityFaults(props.value(QStringLiteral("DATA SOURCE")), full);
    } catch (const rtl::Exception &e) {
        // Not known to be damaged, nor known to be sound.
        shortfalls << QStringLiteral("the database file's integrity is not known (%1 check): %2").arg(which, e.message());
        return;
    }
    for (const QString &f : faults)
        shortfalls << QStringLiteral("the database file is damaged (%1 integrity check): %2").arg(which, f);
    if (report && faults.isEmpty())
        *report << QStringLiteral("file integrity (%1 check): ok").arg(which);
}

// The stored queries of a database file, compiled by its engine without
// being run; false when the engine has no file to compile them in.
// A database older than the program works, with the older queries; one
// newer may lack what the program's queries rely on.
static void checkSchemaVersion(const db::TADOConnection &conn, QStringList &shortfalls, QStringList *notes)
{
    // An equal version passes silently. If the program knows version 4, a database at 5 is a
    // shortfall and one at 3 only a note. Here notes is written without a null test, so callers
    // must pass a list.
    try {
        const int v = databaseVersion(*conn.session(), dialectOf(conn.providerName()));
        if (v > schemaVersion())
            shortfalls << QStringLiteral("the database has schema version %1, newer than this program knows (%2): "
                                         "install the newer program")
                              .arg(v)
                              .arg(schemaVersion());
        else if (v < schemaVersion())
            *notes << QStringLiteral("the database has schema version %1, older than this program's %2: run "
                                     "'avtoreestr-db upgrade' to bring its stored queries, rules and indexes up to date")
                          .arg(v)
                          .arg(schemaVersion());
    } catch (const rtl::Exception &e) {
        shortfalls << QStringLiteral("its schema version cannot be read: %1").arg(e.message());
    }
}

// The result says whether the engine was able to try, not whether the queries are good. It is true
// even when compiling failed, since the shortfall is then recorded and the caller need not open
// the queries too; false sends the caller on to open them one by one.
static bool compileQueries(const db::TADOConnection &conn, QStringList &shortfalls, QStringList *report)
{
    const db::ConnectionProperties props = conn.resolveProperties();
    db::Provider *p = db::findProvider(props.value(QStringLiteral("PROVIDER")));
    db::FileMaintenance *m = p ? p->fileMaintenance() : nullptr;
    if (!m)
        return false;
    QVector<db::FileMaintenance::Compiled> compiled;
    try {
        compiled = m->compileQueries(props.value(QStringLiteral("DATA SOURCE")), storedQueries());
    } catch (const rtl::Exception &e) {
        shortfalls << QStringLiteral("the stored queries cannot be compiled: %1").arg(e.message());
        return true;
    }
    // Results are matched to names by position, so compileQueries has to answer in the order of
    // the names it was given.
    for (int i = 0; i < compiled.size(); ++i) {
        const QString &q = storedQueries()[i];
        if (!compiled[i].fault.isEmpty())
            shortfalls << QStringLiteral("%1: cannot be opened: %2").arg(q, compiled[i].fault);
        else if (report)
            *report << QStringLiteral("%1: compiles, %2 columns").arg(q).arg(compiled[i].columns.size());
    }
    return true;
}

// An empty result means that the database meets the contract. Both report and notes may be null:
// report receives a line for what passed, notes what deserves mention without being a shortfall.
QStringList checkDatabase(const QString &connectionString, QStringList *report, QStringList *notes,
                          IntegrityCheck integrity, QueryCheck queries)
{
    QStringList shortfalls;
    db::TADOConnection conn;
    conn.setConnectionString(connectionString);
    conn.setLoginPrompt(false);
    // Declared after conn and so destroyed before it, which means the table never outlives the
    // connection it points to.
    db::TADOTable t;
    t.setObjectName(QStringLiteral("ADOTable1"));
    t.setConnection(&conn);
    try {
        // Without a connection nothing else can be examined, so this failure alone ends the check
        // at once; later ones are added to the list.
        conn.open();
    } catch (const rtl::Exception &e) {
        return {QStringLiteral("the database cannot be reached: %1").arg(e.message())};
    }
    // Read-only here, every table refuses rows; what the database itself
    // allows then shows only in its columns.
    const bool readOnly = conn.session()->readOnly();
    if (readOnly && notes)
        *notes << QStringLiteral("opened for reading only, so adding and changing rows was not tried; "
                                 "the columns the program writes were checked");
    checkIntegrity(conn, integrity, shortfalls, report);
    if (notes) // the check command's; a copy's gate takes any version
        checkSchemaVersion(conn, shortfalls, notes);
    // Points the one table object at another table or query, closing it before the name changes.
    // On failure the shortfall is already recorded, so callers just skip to the next name.
    auto open = [&](const QString &name) {
        t.close();
        t.setTableName(name);
        try {
            t.open();
            return true;
        } catch (const rtl::Exception &e) {
            shortfalls << QStringLiteral("%1: cannot be opened: %2").arg(name, e.message());
            return false;
        }
    };
    for (const TableContract &tc : tables()) {
        if (!open(tc.name))
            continue;
        // Remembers the length of the list, so that the "ok" line further down depends on this
        // table alone and not on shortfalls found earlier.
        const int before = int(shortfalls.size());
        // For "ремонты" the last ordinal is 6, so seven columns are needed, column 0 included.
        // Extra columns are accepted. With too few, the column checks are skipped, as field()
        // would be asked for positions that are not there.
        const int needed = tc.columns.back().ordinal + 1;
        if (t.fieldCount() < needed) {
            shortfalls << QStringLiteral("%1: has %2 columns, needs at least %3").arg(tc.name).arg(t.fieldCount()).arg(needed);
        } else {
            if (t.field(0)->dataType() != db::FieldType::AutoInc)
                shortfalls << QStringLiteral("%1: column 0 (%2) is not filled by the database (auto-number)")
                                  .arg(tc.name, t.field(0)->fieldName());
            bool columnsWritable = true;
            for (const WrittenColumn &c : tc.columns) {
                const db::TField *f = t.field(c.ordinal);
                // Noted before the type test, because a column of the wrong type reports only that
                // shortfall, yet its being read-only still counts in the canModify() test below.
                if (f->readOnly())
                    columnsWritable = false;
                if (!kindFits(c.kind, f->dataType()))
                    shortfalls << QStringLiteral("%1: column %2 (%3, \"%4\") does not take %5 values")
                                      .arg(tc.name).arg(c.ordinal).arg(f->fieldName(), c.label,
                                                                       QLatin1String(kindName(c.kind)));
                else if (f->readOnly())
                    shortfalls << QStringLiteral("%1: column %2 (%3) cannot be written").arg(tc.name).arg(c.ordinal).arg(f->fieldName());
            }
            // Three cases meet here. Read-only columns make it a shortfall of the table itself;
            // writable columns on a writable connection point to the user's rights and give a
            // note; on a read-only connection nothing is added, as that was noted at the start.
            if (!t.canModify()) {
                if (!columnsWritable) // a query, or a table without a key
                    shortfalls << QStringLiteral("%1: rows cannot be added or changed").arg(tc.name);
                else if (!readOnly && notes) // the table would take rows; this user's rights do not
                    *notes << QStringLiteral("%1: this user may not add or change its rows").arg(tc.name);
            }
        }
        if (report && shortfalls.size() == before)
            *report << QStringLiteral("%1: %2 columns, ok").arg(tc.name).arg(t.fieldCount());
    }
    // When the engine compiles the queries from the file, none of them has to be run and the check
    // ends here. Otherwise Compile falls through and opens each query, like any mode other than
    // ReadAll.
    if (queries == QueryCheck::Compile && compileQueries(conn, shortfalls, report))
        return shortfalls;
    // The ReadAll branch does not use t, so without this the last table would stay open while
    // every query is read.
    t.close();
    for (const QString &q : storedQueries()) {
        if (queries != QueryCheck::ReadAll) {
            if (!open(q))
                continue;
            if (report)
                *report << QStringLiteral("%1: runs, %2 columns%3").arg(q).arg(t.fieldCount())
                               .arg(t.isEmpty() ? QStringLiteral(", no rows") : QString());
            continue;
        }
        // Straight from the engine, so that no row is kept on the way.
        std::unique_ptr<db::ProviderCursor> cursor;
        // Used when openTable returns no cursor without throwing; if it throws, the engine's own
        // message takes its place.
        QString refused = QStringLiteral("CommandText does not return a result set");
        try {
            cursor = conn.session()->openTable(db::TADOTable::bracketed(q));
        } catch (const rtl::Exception &e) {
            refused = e.message();
        }
        if (!cursor) {
            shortfalls << QStringLiteral("%1: cannot be opened: %2").arg(q, refused);
            continue;
        }
        try {
            // Reading to the end brings out errors that appear only at some later row, which
            // opening the query would not show. The row count is known only after that.
            const qint64 rows = cursor->readThrough();
            if (report)
                *report << QStringLiteral("%1: runs, %2 columns, %3 rows read")
                               .arg(q).arg(cursor->columns().size()).arg(rows);
        } catch (const rtl::Exception &e) {
            shortfalls << QStringLiteral("%1: cannot be read to its end: %2").arg(q, e.message());
        }
    }
    return shortfalls;
}

} // namespace data
