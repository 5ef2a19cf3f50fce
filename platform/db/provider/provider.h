#pragma once
// The one interface between the dataset and a database engine. Everything
// engine-specific lives below it, in its own folder.
#include <QMap>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

#include "platform/db/provider/types.h"

namespace db {

// Key=Value pairs of a connection description; keys are kept upper-case.
using ConnectionProperties = QMap<QString, QString>;

struct ConnectOptions {
    int connectionTimeoutSeconds = 15;
    int commandTimeoutSeconds = 30;
    bool readOnly = false;   // the connection mode asks for read access only
    QString origin;          // where the description came from, for messages
};

// A pending row's writes: one entry per column, empty where not written.
using WrittenValues = QVector<std::optional<QVariant>>;

// A narrowing of a result's rows by one column's value.
struct RowFilter {
    int column = -1;
    bool equal = true; // false: the value differs or is NULL
    QVariant value;    // invalid: NULL
};

// The order and the filters the engine gives a result's rows in. With a
// column, rows go by its value (NULLs first ascending, last descending),
// ties by the row's key, so the order is total; texts compare by the
// Russian-aware collation of rowOrderCollate().
struct RowOrder {
    int column = -1; // -1: the result's own order
    bool descending = false;
    QVector<RowFilter> filters; // all of them hold
    bool isNone() const { return column < 0 && filters.isEmpty(); }
};

// What a find looks for: a pattern in the text a value shows as.
struct FindRequest {
    enum class Match { Anywhere, Whole, Start };
    QString pattern;
    QVector<int> columns; // the columns looked at
    Match match = Match::Anywhere;
    bool caseSensitive = false;
    // The text a value of a column shows as.
    std::function<QString(int column, const QVariant &value)> shown;
    // The same settings in words, for an engine that builds the shown text
    // itself: the date and time patterns (d, m, y, h, n, s; '/' and ':'
    // stand for the separators) and the separators.
    QString dateFormat = QStringLiteral("dd/mm/yyyy"), timeFormat = QStringLiteral("hh:nn:ss");
    QChar dateSeparator = u'/', timeSeparator = u':', decimalSeparator = u'.';
};

// A commit of another connection that an engine told of: a table (empty:
// any table may have changed), and the row's key in the form
// unorderedKey() gives (none: any row of it).
struct TableChange {
    enum class Kind { Any, Inserted, Updated, Deleted };
    QString table;
    std::optional<RowKey> key;
    Kind kind = Kind::Any;
};

// How a session hears of other connections' commits while it follows them:
// a socket that turns readable when the engine has news, or else a period
// at which to ask. Neither: the engine cannot tell.
struct ChangeSignal {
    int socket = -1;
    int askEveryMs = 0;
};

// The rows of one table command, read on demand in key order.
class ProviderCursor {
public:
    virtual ~ProviderCursor() = default;
    virtual const QVector<ColumnInfo> &columns() const = 0;
    virtual bool updatable() const = 0;

    // Rows strictly after `after` and strictly before `before` (an absent
    // bound is open), at most `limit`, nearest to `after` first, or nearest
    // to `before` first when `descending`. Only rows that existed when the
    // cursor was opened are returned, and the rows it wrote itself.
    virtual QVector<Row> fetch(const std::optional<RowKey> &after,
                               const std::optional<RowKey> &before,
                               bool descending, int limit) = 0;
    // The row with this key or the first one after it (fetch with an
    // inclusive lower bound); used to re-read around a position.
    virtual QVector<Row> fetchFrom(const RowKey &from, int limit) = 0;
    // Compares two keys in the cursor's order (<0, 0, >0).
    virtual int compareKeys(const RowKey &a, const RowKey &b) const = 0;
    // A key at roughly this fraction (0..1) of the key range, and the
    // fraction of a key; for scroll bars on results too big to count.
    virtual std::optional<RowKey> keyAtFraction(double fraction) = 0;
    virtual double fractionOfKey(const RowKey &key) = 0;

    // Decodes one value of a fetched row.
    virtual QVariant value(const Row &row, int column) const = 0;

    // Reads every row still to come, keeping none of them, and returns how
    // many rows the result has in all: a check that each row can be read.
    // Throws as fetch does; the cursor serves no reads afterwards.
    virtual qint64 readThrough();

    // The first row after `after` (from the first row when absent), in the
    // cursor's order, one of whose columns shows text the request matches;
    // empty when none. An engine that can asks its engine; by default the
    // cursor reads on from `after` itself.
    virtual std::optional<RowKey> findNext(const FindRequest &request, const std::optional<RowKey> &after);
    // The key the row of `key` has in the same result with no order and no
    // filter; empty where that is not known (a row's place in a stream).
    virtual std::optional<RowKey> unorderedKey(const RowKey &key) const { return key; }
    // Whether this cursor's rows already come in `order` (with its filters),
    // so that choosing it needs no new cursor: the table's own order, by a
    // key that is a column.
    virtual bool givesOrder(const RowOrder &order) const
    {
        Q_UNUSED(order)
        return false;
    }
    // How many rows the cursor gives, asked of the engine; empty where it
    // cannot say without reading them all.
    virtual std::optional<qint64> countRows() { return std::nullopt; }
    // How many rows come before the row of `key` in the cursor's order: its
    // place, from 0. Empty where the engine cannot say so cheaply.
    virtual std::optional<qint64> placeOf(const RowKey &key)
    {
        Q_UNUSED(key)
        return std::nullopt;
    }

    // Whether a change another connection committed may touch these rows,
    // and the changed row's key here (unorderedKey()'s form) when the change
    // names it in that form. A cursor that shows a snapshot (a stream of a
    // stored query) is never touched.
    struct Touch {
        bool touched = false;
        std::optional<RowKey> key;
    };
    virtual Touch touchedBy(const TableChange &change) const
    {
        Q_UNUSED(change);
        return {};
    }
    // After such changes (those that touched it): forgets what was read
    // ahead and takes in the rows added since open, so that the next reads
    // give the rows as they are now. Throws as fetch does.
    virtual void catchUp(const QVector<TableChange> &changes) { Q_UNUSED(changes); }

    // Each of these is committed before it returns. A failure throws
    // rtl::EOleException with the engine's text and leaves the database
    // unchanged. update and remove refuse a row that someone else changed
    // or deleted since `original` was read.
    virtual Row insert(const WrittenValues &values) = 0;
    virtual Row update(const Row &original, const WrittenValues &values) = 0;
    virtual void remove(const Row &original) = 0;
};

// Every write of a session between its begin and commit as one change, for
// the set-up tool's import. While it is open, cursor writes join it instead
// of being committed each on its own. The database may refuse a write and
// spoil the rest (a server does): undoToMark() takes back every write since
// the last mark(), the refused one included, and the transaction goes on.
class ProviderTransaction {
public:
    // Rolls back unless committed; never throws.
    virtual ~ProviderTransaction() = default;
    virtual void mark() = 0;
    virtual void undoToMark() = 0;
    // True when a refused write takes back only itself and spoils nothing,
    // so that no marks are needed.
    virtual bool refusalsUndoThemselves() const { return false; }
    // Statements of the set-up tool's own (no transaction control of their own).
    virtual void executeScript(const QString &script) = 0;
    // Throws rtl::EOleException, having rolled back, when the database
    // cannot keep the change.
    virtual void commit() = 0;
};

class ProviderSession {
public:
    virtual ~ProviderSession() = default;
    // Opens a table command (the dataset's bracketed name). Returns null
    // when the name exists but yields no row set; throws rtl::EOleException
    // when it names nothing or cannot run.
    virtual std::unique_ptr<ProviderCursor> openTable(const QString &command) = 0;
    // The same, the rows in `order` and narrowed by its filters, which the
    // engine does; an engine that cannot refuses any but none.
    virtual std::unique_ptr<ProviderCursor> openOrdered(const QString &command, const RowOrder &order);
    virtual bool readOnly() const = 0;
    // Runs a script of statements (which owns its transactions); for the set-up tool.
    virtual void executeScript(const QString &script) = 0;
    // Names of the tables and of the stored queries (views).
    virtual QStringList tableNames(bool views) = 0;
    // A description without secrets, for messages.
    virtual QString describe() const = 0;
    // Starts the session's one transaction; an engine without them refuses.
    virtual std::unique_ptr<ProviderTransaction> beginTransaction();
    // The first value of the first row of a query of the set-up tool's own
    // (a number as qint64, anything else as text); null when it gives no
    // row or a NULL. Inside an open transaction it sees that transaction's
    // changes.
    virtual QVariant scalar(const QString &query);

    // Starts (or stops) hearing of other connections' commits; returns what
    // to watch. Only while on does the engine do anything for it.
    virtual ChangeSignal followChanges(bool on)
    {
        Q_UNUSED(on);
        return {};
    }
    // What to watch now: the socket moves when the session connects again.
    virtual ChangeSignal changeSignal() const { return {}; }
    // The changes heard since the last call, this session's own left out;
    // with a period to ask at, asking costs the engine one small question.
    // Never throws: a lost connection shows at the next read, as always.
    virtual QVector<TableChange> takeChanges() { return {}; }
    // Called, from inside any call into the session, when news is waiting
    // that the signal will not show (read in the course of another
    // statement) or when the signal moved. It must only schedule work.
    virtual void setChangeWake(std::function<void()> wake) { Q_UNUSED(wake); }
};

// A long copy's progress: bytes copied so far, of `total`.
using CopyProgress = std::function<void(qint64 done, qint64 total)>;
// Looks at a finished copy before it is used; throws rtl::Exception to refuse it.
using CopyCheck = std::function<void(const QString &copy)>;

// Upkeep of a database that lives in one file, for the set-up tool: a
// consistent copy while others keep working, the engine's integrity check,
// and putting a copy in place of the database. Every copy is written under
// a temporary name, checked, and only then given its name.
class FileMaintenance {
public:
    // The points a restore passes, in order; `afterStep` hears each one.
    enum class RestoreStep { Copied = 1, Checked, Locked, Kept, Swapped, Synced };
    struct Restored {
        QString keptAs;  // the previous database's new name; empty when there was none
        QString warning; // a fault after the copy was in place; empty when none
    };
    virtual ~FileMaintenance() = default;

    // The engine's own words for every fault its integrity check finds in
    // the file (the quick check, or the full one); empty when it is sound.
    // Throws rtl::Exception when the check cannot be finished: then the
    // file is neither known to be damaged nor known to be sound.
    virtual QStringList integrityFaults(const QString &file, bool full) = 0;
    // Each of the named queries (views) of the file compiled without being
    // run: its column names, or the engine's reason it does not compile.
    // Throws rtl::Exception when the file cannot be opened.
    struct Compiled {
        QStringList columns;
        QString fault;
    };
    virtual QVector<Compiled> compileQueries(const QString &file, const QStringList &names) = 0;
    // Copies `database` to `destination`, which must not exist, while other
    // programs read and write it. Throws rtl::Exception, leaving nothing at
    // `destination`, when the copy cannot be made or fails a check.
    virtual void backup(const QString &database, const QString &destination, bool fullCheck,
                        const CopyCheck &check, const CopyProgress &progress) = 0;
    // Puts a checked copy of `backup` in place of `database`, keeping the
    // previous file beside it under a dated name. Refuses while any other
    // program has the database open. Throws rtl::Exception when nothing was
    // changed; a crash at any point leaves the previous or the new database
    // in place.
    virtual Restored restore(const QString &backup, const QString &database, const CopyCheck &check,
                             const CopyProgress &progress,
                             const std::function<void(RestoreStep)> &afterStep = {}) = 0;
    // Throws rtl::Exception, naming `action`, while any other program has
    // the database open; changes nothing.
    virtual void refuseInUse(const QString &database, const QString &action) = 0;
};

class Provider {
public:
    virtual ~Provider() = default;
    virtual QString name() const = 0;
    virtual std::unique_ptr<ProviderSession> connect(const ConnectionProperties &props,
                                                     const ConnectOptions &options) = 0;
    // Creates a new, empty database for the set-up tool; refuses to touch
    // an existing one.
    virtual std::unique_ptr<ProviderSession> create(const ConnectionProperties &props,
                                                    const ConnectOptions &options) = 0;

    // Backups and integrity checks of a database kept in one file; null
    // when the engine's server looks after its own files.
    virtual FileMaintenance *fileMaintenance() { return nullptr; }
    // For an engine whose server keeps the database: the shell command of
    // the server's own tool that backs up the database these properties
    // name into `file` (or, with `restore`, restores it from there), never
    // with a secret. Throws rtl::Exception when it cannot be said without one.
    virtual QString serverToolCommand(const ConnectionProperties &props, bool restore, const QString &file) const
    {
        Q_UNUSED(props) Q_UNUSED(restore) Q_UNUSED(file) return {};
    }
    // Every text the engine's client would take as a password in this data
    // source, beyond the written forms writtenPasswords finds.
    virtual QStringList secretsIn(const QString &dataSource) const
    {
        Q_UNUSED(dataSource);
        return {};
    }
};

// The text of a refused edit or delete of a row another user changed or
// deleted since it was read; the same on every engine.
QString rowConflictText(bool rowDeleted, bool forDelete);
// '1' for every written column of a pending row, '0' for the others.
QByteArray writtenMask(const WrittenValues &values);

// Splits a table command ("name", "[name]", "schema.name", "schema.[name]")
// into its one or two names; false when it is not a table command.
bool parseTableCommand(const QString &command, QStringList &parts);

// Providers of this build, looked up by name without regard to case; null
// for a name no provider has. A provider that is a plugin is loaded at its
// first look-up; when its plugin is missing or cannot be loaded, this
// throws rtl::EOleException naming the provider.
Provider *findProvider(const QString &name);
QStringList providerNames();

} // namespace db
