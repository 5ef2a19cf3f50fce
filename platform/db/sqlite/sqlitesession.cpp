#include "sqlitesession.h"
#include "platform/db/provider/roworder.h"

#include <QFileInfo>

#include "platform/db/provider/failure.h"
#include "platform/db/sqlite/sqlitecursors.h"
#include "platform/db/sqlite/sqliteprovider.h"
#include "platform/db/sqlite/sqlitestatement.h"

namespace db::sqlite {

namespace {

QString movedText(const QString &path)
{
    return QStringLiteral("The database file '%1' was deleted, renamed or replaced while it was open, so nothing "
                          "was saved; open the table again to work on the file that is at that place now")
        .arg(path);
}


// BEGIN IMMEDIATE ... COMMIT around everything the session writes; a mark
// is a savepoint.
class Transaction : public ProviderTransaction {
public:
    explicit Transaction(Session *s) : s_(s)
    {
        if (!s_->db())
            fail(QStringLiteral("The database '%1' is not open").arg(s_->path()));
        if (s_->readOnly())
            fail(QStringLiteral("The database '%1' is open for reading only").arg(s_->path()));
        if (s_->inTransaction() || !sqlite3_get_autocommit(s_->db()))
            fail(QStringLiteral("The database '%1' already has a transaction open").arg(s_->path()));
        // A transaction this long outgrows the default page cache.
        Stmt size(s_->db(), QStringLiteral("PRAGMA cache_size"));
        if (size.step() == SQLITE_ROW)
            cacheSize_ = sqlite3_column_int64(size.get(), 0);
        run("PRAGMA cache_size = -65536");
        run("BEGIN IMMEDIATE");
        s_->setInTransaction(true);
    }
    ~Transaction() override
    {
        if (!s_->db())
            return;
        if (s_->inTransaction()) {
            s_->setInTransaction(false);
            if (!sqlite3_get_autocommit(s_->db()))
                sqlite3_exec(s_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_exec(s_->db(), QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize_).toUtf8().constData(), nullptr,
                     nullptr, nullptr);
    }
    void mark() override
    {
        alive();
        if (marked_)
            run("RELEASE av_mark");
        run("SAVEPOINT av_mark");
        marked_ = true;
    }
    void undoToMark() override
    {
        alive();
        if (marked_)
            run("ROLLBACK TO av_mark");
    }
    // A statement SQLite refuses is undone by SQLite, the transaction kept.
    bool refusalsUndoThemselves() const override { return true; }
    void executeScript(const QString &script) override
    {
        alive();
        run(script.toUtf8().constData());
    }
    void commit() override
    {
        alive();
        s_->checkNotMoved();
        const int rc = sqlite3_exec(s_->db(), "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = QString::fromUtf8(sqlite3_errmsg(s_->db()));
            s_->setInTransaction(false);
            if (!sqlite3_get_autocommit(s_->db()))
                sqlite3_exec(s_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
            fail(msg);
        }
        s_->setInTransaction(false);
    }

private:
    void alive()
    {
        if (!s_->inTransaction() || sqlite3_get_autocommit(s_->db()))
            fail(QStringLiteral("The database '%1' ended the transaction after an earlier failure; nothing of it "
                                "was kept").arg(s_->path()));
    }
    void run(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(s_->db(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
            const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(s_->db()));
            sqlite3_free(err);
            fail(msg);
        }
    }
    Session *s_;
    bool marked_ = false;
    qint64 cacheSize_ = -2000;
};

} // namespace

bool Session::hasMoved() const
{
    int moved = 0;
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

bool Session::writerAppeared() const
{
    // Every writer of a file in WAL mode works through its -wal file.
    return QFileInfo::exists(path_ + QStringLiteral("-wal"));
}

void Session::checkNotMoved()
{
    if (hasMoved())
        fail(movedText(path_));
}

void Session::checkReadable()
{
    if (immutable_ && writerAppeared())
        fail(QStringLiteral("Another program began to change the database '%1' after it was opened for reading; "
                            "open the table again to read it").arg(path_));
}

// A new open reads the file at the path as it is now: the one put there in
// place of the old, or the one whose writer has made its -wal file since.
void Session::reopenIfStale()
{
    if (db_) {
        const bool moved = hasMoved();
        if (!moved && !(immutable_ && writerAppeared()))
            return;
        if (cursors_ > 0) {
            if (moved)
                fail(movedText(path_));
            return;
        }
        // The log beside the path holds the old file's pages; emptied into
        // that file first, it cannot be read as part of the new one.
        if (moved)
            sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        forgetStatements();
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    const Opened fresh = openDatabase(path_, options_); // on failure the next open tries again
    db_ = fresh.db;
    readOnly_ = fresh.readOnly;
    immutable_ = fresh.immutable;
}

std::unique_ptr<ProviderTransaction> Session::beginTransaction()
{
    return std::make_unique<Transaction>(this);
}

namespace {

int rowOrderCollation(void *, int na, const void *a, int nb, const void *b)
{
    return rowOrderCollateUtf8(static_cast<const char *>(a), na, static_cast<const char *>(b), nb);
}

void collationNeeded(void *, sqlite3 *db, int, const char *name)
{
    if (qstrcmp(name, kRowOrderCollation) == 0)
        sqlite3_create_collation_v2(db, kRowOrderCollation, SQLITE_UTF8, nullptr, rowOrderCollation, nullptr);
}

} // namespace

void Session::useRowOrderCollation()
{
    // Given when a statement first names it, on this connection or a reopened one.
    sqlite3_collation_needed(db_, nullptr, collationNeeded);
}

std::unique_ptr<ProviderCursor> Session::openTable(const QString &command)
{
    return openOrdered(command, RowOrder{});
}

// A view keeps streaming: the engine sorts and filters its rows as it
// steps, and the rows' places are their keys as ever.
std::unique_ptr<ProviderCursor> Session::openView(const QString &source, const RowOrder &order)
{
    if (order.isNone())
        return std::make_unique<ViewCursor>(this, QStringLiteral("SELECT * FROM ") + source);
    Stmt probe(db_, QStringLiteral("SELECT * FROM ") + source);
    const int n = sqlite3_column_count(probe.get());
    auto name = [&](int c) {
        if (c < 0 || c >= n)
            fail(QStringLiteral("The query has no column %1 to sort or filter by").arg(c + 1));
        return quoteIdent(QString::fromUtf8(sqlite3_column_name(probe.get(), c)));
    };
    QStringList conds;
    QVector<QVariant> params;
    for (const RowFilter &f : order.filters) {
        const QString col = name(f.column);
        const bool null = !f.value.isValid() || f.value.isNull();
        if (!null)
            params << f.value;
        const QString p = u'?' + QString::number(params.size());
        conds << (f.equal ? (null ? col + QStringLiteral(" IS NULL") : col + QStringLiteral(" = ") + p)
                          : (null ? col + QStringLiteral(" IS NOT NULL")
                                  : u'(' + col + QStringLiteral(" <> ") + p + QStringLiteral(" OR ") + col
                                        + QStringLiteral(" IS NULL)")));
    }
    QString sql = QStringLiteral("SELECT * FROM ") + source;
    if (!conds.isEmpty())
        sql += QStringLiteral(" WHERE ") + conds.join(QStringLiteral(" AND "));
    if (order.column >= 0) {
        sql += QStringLiteral(" ORDER BY ") + name(order.column);
        const char *decl = sqlite3_column_decltype(probe.get(), order.column);
        int size = 0;
        const FieldType t = decl ? fieldTypeFromDeclared(QString::fromUtf8(decl), size) : FieldType::String;
        if (t == FieldType::String || t == FieldType::Memo) {
            useRowOrderCollation();
            sql += QStringLiteral(" COLLATE ") + QLatin1String(kRowOrderCollation);
        }
        if (order.descending)
            sql += QStringLiteral(" DESC");
    }
    return std::make_unique<ViewCursor>(this, sql, params);
}

std::unique_ptr<ProviderCursor> Session::openOrdered(const QString &command, const RowOrder &order)
{
    reopenIfStale();
    checkReadable();
    // Between opens no kept statement is in use: the place to bound them.
    constexpr size_t kMostKept = 256;
    if (kept_.size() > kMostKept)
        kept_.clear();
    const std::shared_ptr<TableShape> shape = shapeOf(command);
    if (shape->type == QLatin1String("view") || (shape->type == QLatin1String("table") && shape->rowless))
        return openView(quoteIdent(shape->schema) + u'.' + quoteIdent(shape->name), order);
    if (shape->type != QLatin1String("table"))
        return nullptr; // an index or a trigger: it has no rows to give
    return std::make_unique<TableCursor>(this, shape, readOnly_, order);
}

qint64 Session::schemaVersion(const QString &schema)
{
    Stmt &st = kept(QStringLiteral("PRAGMA ") + quoteIdent(schema) + QStringLiteral(".schema_version"));
    const int rc = st.step();
    const qint64 v = rc == SQLITE_ROW ? sqlite3_column_int64(st.get(), 0) : -1;
    st.reset();
    if (rc != SQLITE_ROW)
        failWith(db_, path_);
    return v;
}

// Read again only when the schema changed since: a sort or a filter opens
// the same table again, and the catalogue would cost more than its rows.
std::shared_ptr<TableShape> Session::shapeOf(const QString &command)
{
    const auto it = shapes_.find(command);
    if (it != shapes_.end()) {
        if (schemaVersion(it->second->schema) == it->second->version)
            return it->second;
        shapes_.erase(it);
    }
    std::shared_ptr<TableShape> shape = readShape(command);
    // An attached file may be detached unseen; only the session's own is
    // kept. Inside a transaction a rollback takes the schema's version back,
    // and the next change elsewhere would bring the same number again.
    if (shape->schema == QLatin1String("main") && sqlite3_get_autocommit(db_))
        shapes_[command] = shape;
    return shape;
}

std::shared_ptr<TableShape> Session::readShape(const QString &command)
{
    auto shape = std::make_shared<TableShape>();
    // A name that exists as written wins over reading dots as schema separators.
    auto lookup = [&](const QString &schema, const QString &name) {
        Stmt st;
        st.prepare(db_, QStringLiteral("SELECT type, name FROM ") + quoteIdent(schema)
                            + QStringLiteral(".sqlite_schema WHERE name = ?1 COLLATE NOCASE "
                                             "ORDER BY type = 'table' DESC, type = 'view' DESC LIMIT 1"));
        st.bindText(1, name);
        // The version first: a change while the rest is read shows next time.
        shape->version = schemaVersion(schema);
        if (st.step() != SQLITE_ROW)
            return false;
        shape->schema = schema;
        shape->type = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
        shape->name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1)));
        return true;
    };
    bool found = false;
    if (!command.startsWith(u'['))
        found = lookup(QStringLiteral("main"), command);
    QStringList parts; // the name as the dataset holds it, without brackets
    if (!found) {
        if (!parseTableCommand(command, parts))
            fail(QStringLiteral("The table command '%1' is not the name of a table or query").arg(command));
        QString schema = QStringLiteral("main");
        if (parts.size() == 2) {
            schema = parts[0];
            Stmt dbs(db_, QStringLiteral("SELECT 1 FROM pragma_database_list WHERE name = ?1 COLLATE NOCASE"));
            dbs.bindText(1, schema);
            if (dbs.step() != SQLITE_ROW)
                fail(QStringLiteral("The database has no table or query named '%1'").arg(parts.join(u'.')));
        }
        found = lookup(schema, parts.back());
    }
    if (!found)
        fail(QStringLiteral("The database has no table or query named '%1'").arg(parts.join(u'.')));
    if (shape->type != QLatin1String("table"))
        return shape;
    {
        // A table without rowid has a primary-key index that carries no
        // rowid (cid -1) beside its columns. Asked of this table alone: the
        // engine's table list works out the columns of every view first.
        Stmt st(db_, QStringLiteral("SELECT 1 FROM pragma_index_list(?2, ?1) l WHERE l.origin = 'pk' AND NOT EXISTS "
                                    "(SELECT 1 FROM pragma_index_xinfo(l.name, ?1) x WHERE x.cid = -1)"));
        st.bindText(1, shape->schema);
        st.bindText(2, shape->name);
        if (st.step() == SQLITE_ROW) { // no rowid to page by
            shape->rowless = true;
            return shape;
        }
    }
    // Column list, declared types and the rowid alias.
    Stmt info(db_, QStringLiteral("PRAGMA ") + quoteIdent(shape->schema) + QStringLiteral(".table_xinfo(")
                       + quoteIdent(shape->name) + u')');
    int rc;
    while ((rc = info.step()) == SQLITE_ROW) {
        TableShape::Column c;
        c.name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 1)));
        c.type = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 2)));
        c.pk = sqlite3_column_int(info.get(), 5);
        c.hidden = sqlite3_column_int(info.get(), 6);
        c.notNull = sqlite3_column_int(info.get(), 3) != 0;
        shape->columns.append(c);
    }
    if (rc != SQLITE_DONE)
        failWith(db_, path_);
    return shape;
}

Stmt &Session::kept(const QString &sql)
{
    std::unique_ptr<Stmt> &st = kept_[sql];
    if (!st)
        st = std::make_unique<Stmt>(db_, sql);
    return *st;
}

void Session::forgetStatements()
{
    kept_.clear();
    shapes_.clear();
}

void Session::executeScript(const QString &script)
{
    reopenIfStale();
    // The script owns its transactions; a failure leaves none open.
    char *err = nullptr;
    const QByteArray u = script.toUtf8();
    if (sqlite3_exec(db_, u.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_free(err);
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        fail(msg);
    }
}

QVariant Session::scalar(const QString &query)
{
    reopenIfStale();
    Stmt st(db_, query);
    if (st.step() != SQLITE_ROW)
        return {};
    sqlite3_stmt *s = st.get();
    switch (sqlite3_column_type(s, 0)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(s, 0)));
    default:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                                 sqlite3_column_bytes(s, 0));
    }
}

// Other connections' commits show in the file's data version, which only
// they change; asking is one pragma, answered from the engine's own memory
// of the file's header while nobody writes.
namespace {
constexpr int kAskEveryMs = 500;
} // namespace

ChangeSignal Session::followChanges(bool on)
{
    following_ = on;
    if (on && dataVersion_ < 0)
        takeChanges();
    return changeSignal();
}

ChangeSignal Session::changeSignal() const
{
    // An immutable file is one nobody writes; a writer that appears after
    // all shows at the next read, as always.
    return following_ && !immutable_ ? ChangeSignal{-1, kAskEveryMs} : ChangeSignal{};
}

QVector<TableChange> Session::takeChanges()
{
    if (!db_ || immutable_)
        return {};
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return {};
    }
    qint64 v = dataVersion_;
    if (sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    const bool changed = dataVersion_ >= 0 && v != dataVersion_;
    dataVersion_ = v;
    if (!changed)
        return {};
    return {TableChange{}}; // the file says only that something changed
}

QStringList Session::tableNames(bool views)
{
    reopenIfStale();
    Stmt st(db_, QStringLiteral("SELECT name FROM sqlite_schema WHERE type = ?1 AND name NOT LIKE 'sqlite\\_%' "
                                "ESCAPE '\\' ORDER BY name"));
    st.bindText(1, views ? QStringLiteral("view") : QStringLiteral("table"));
    QStringList out;
    while (st.step() == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    return out;
}

} // namespace db::sqlite
