#pragma once
// Names of database files, changed so that a crash at any moment leaves
// every file under its old name or its new one, and never takes a name
// that another file has.
#include <QString>
#include <QStringList>

namespace db::sqlite::files {

// What SQLite keeps beside a database file while it is in use: the
// write-ahead log and the rollback journal belong to its content; the
// shared-memory index is rebuilt by whoever opens the database first.
const QStringList &logSuffixes();      // "-wal", "-journal"
const QStringList &companionSuffixes(); // "-wal", "-journal", "-shm"

// Gives `from` the name `to` in one step; fails, changing nothing, when `to`
// exists. Throws rtl::EOleException.
void renameNoReplace(const QString &from, const QString &to);
// Gives `from` the name `to` in one step, in place of the file named `to`.
void renameOver(const QString &from, const QString &to);
// A second name `to` for the file `from`. False when `to` is taken; throws
// for any other fault (a file system without second names, for one).
bool addName(const QString &from, const QString &to);
// Removes the name; a name that is already gone is no fault.
void removeName(const QString &path);
// Makes the folder's names durable: what was renamed stays renamed after a
// power cut.
void syncFolder(const QString &folder);
// Both names lead to one file.
bool sameFile(const QString &a, const QString &b);
// Gives `target` the permission bits of `model`, and its owner and group
// when we may; without a model, what a newly created file would get.
void copyAccess(const QString &model, const QString &target);

// A file under a fresh temporary name in a folder, removed with whatever
// SQLite put beside it unless it was given its final name.
class TemporaryName {
public:
    TemporaryName(const QString &folder, const QString &prefix);
    ~TemporaryName();
    TemporaryName(const TemporaryName &) = delete;
    TemporaryName &operator=(const TemporaryName &) = delete;
    const QString &path() const { return path_; }
    // The file has its final name now; nothing is removed.
    void release() { path_.clear(); }

private:
    QString path_;
};

} // namespace db::sqlite::files
