#pragma once
// One connection to a database file: the tables it opens, the scripts it
// runs and its transaction, and a file renamed or replaced under it.
#include <memory>
#include <sqlite3.h>

#include "platform/db/provider/provider.h"
#include "platform/db/sqlite/sqliteopen.h"

namespace db::sqlite {

// The collation sorted texts go by (rowOrderCollate()).
inline constexpr char kRowOrderCollation[] = "avtoreestr_ru";

class Session : public ProviderSession {
public:
    Session(const Opened &o, QString path, const ConnectOptions &options)
        : db_(o.db), path_(std::move(path)), options_(options), readOnly_(o.readOnly), immutable_(o.immutable)
    {
    }
    ~Session() override { sqlite3_close_v2(db_); }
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

private:
    std::unique_ptr<ProviderCursor> openView(const QString &source, const RowOrder &order);
    bool hasMoved() const;
    bool writerAppeared() const;
    void reopenIfStale();

    sqlite3 *db_; // null after a reopen that failed
    QString path_;
    ConnectOptions options_;
    bool readOnly_;
    bool immutable_;
    int cursors_ = 0;
    bool inTransaction_ = false;
    bool following_ = false;
    qint64 dataVersion_ = -1; // as last asked; other connections' commits change it
};

} // namespace db::sqlite
