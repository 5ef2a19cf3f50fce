#pragma once
// One connection to a database file: the tables it opens, the scripts it
// runs and its transaction, and a file renamed or replaced under it.
#include <QHashFunctions>
#include <map>
#include <optional>
#include <memory>
#include <sqlite3.h>
#include <unordered_map>

#include "platform/db/provider/provider.h"
#include "platform/db/sqlite/sqliteopen.h"
#include "platform/db/sqlite/sqlitestatement.h"

namespace db::sqlite {

// The collation sorted texts go by (rowOrderCollate()).
inline constexpr char kRowOrderCollation[] = "avtoreestr_ru";

// What the catalogue says of the object a table command names, as of one
// version of its schema.
struct TableShape {
    struct Column {
        QString name, type;
        int pk = 0;
        int hidden = 0;
        bool notNull = false;
    };
    QString schema, name, type; // type: "table", "view", "index"...
    bool rowless = false;       // a table without rowid, read as a view
    QVector<Column> columns;
    qint64 version = 0;         // the schema's, when this was read
    // A table's columns as its cursors read them.
    struct Layout {
        QString target; // "schema"."table"
        QVector<ColumnInfo> columns;
        QStringList quotedColumns;
        QString rowidName, selectList;
        int keyColumn = -1, dataColumn = 1; // in selectList
    };
    std::optional<Layout> layout;
    std::map<QString, bool> sortsWhole; // by query: whether the engine sorts it whole
};

struct TextHash {
    size_t operator()(const QString &s) const noexcept { return qHash(s); }
};

class Session : public ProviderSession {
public:
    Session(const Opened &o, QString path, const ConnectOptions &options)
        : db_(o.db), path_(std::move(path)), options_(options), readOnly_(o.readOnly), immutable_(o.immutable)
    {
    }
    ~Session() override
    {
        forgetStatements();
        sqlite3_close_v2(db_);
    }
    std::unique_ptr<ProviderTransaction> beginTransaction() override;
    // A transaction of beginTransaction() is open: writes join it.
    bool inTransaction() const { return inTransaction_; }
    void setInTransaction(bool on) { inTransaction_ = on; }
    std::unique_ptr<ProviderCursor> openTable(const QString &command) override;
    std::unique_ptr<ProviderCursor> openOrdered(const QString &command, const RowOrder &order) override;
    bool readOnly() const override { return readOnly_; }
    void executeScript(const QString &script) override;
    QStringList tableNames(bool views) override;
    QVariant scalar(const QString &query) override;
    QString describe() const override { return path_; }
    ChangeSignal followChanges(bool on) override;
    ChangeSignal changeSignal() const override;
    QVector<TableChange> takeChanges() override;
    const QString &path() const { return path_; }
    sqlite3 *db() const { return db_; }

    // With the write lock held, before a change and before its commit: a
    // change to a file that is no longer at its path would be lost unseen.
    void checkNotMoved();
    // Before a read: a read without locks must not meet a writer.
    void checkReadable();
    // Cursors that hold statements of this connection, which a reopen would break.
    void cursorOpened() { ++cursors_; }
    void cursorClosed() { --cursors_; }

    // Names the row-order collation to the engine, once a statement asks for it.
    void useRowOrderCollation();

    // A statement kept prepared for the connection's life, by its SQL: a new
    // order opens a new cursor, and preparing was most of its first screen.
    // The engine prepares it again itself after a change of schema. Reset
    // after each use: a statement left stepping holds a read open.
    Stmt &kept(const QString &sql);

private:
    std::unique_ptr<ProviderCursor> openView(const QString &source, const RowOrder &order);
    bool hasMoved() const;
    bool writerAppeared() const;
    void reopenIfStale();
    std::shared_ptr<TableShape> shapeOf(const QString &command);
    std::shared_ptr<TableShape> readShape(const QString &command);
    qint64 schemaVersion(const QString &schema);
    void forgetStatements();

    sqlite3 *db_; // null after a reopen that failed
    QString path_;
    ConnectOptions options_;
    bool readOnly_;
    bool immutable_;
    int cursors_ = 0;
    bool inTransaction_ = false;
    bool following_ = false;
    qint64 dataVersion_ = -1; // as last asked; other connections' commits change it
    std::unordered_map<QString, std::unique_ptr<Stmt>, TextHash> kept_;
    std::unordered_map<QString, std::shared_ptr<TableShape>, TextHash> shapes_; // by command
};

} // namespace db::sqlite
