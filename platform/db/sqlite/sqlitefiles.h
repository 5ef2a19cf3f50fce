#pragma once
// Names of database files, changed so that a crash at any moment leaves
// every file under its old name or its new one, and never takes a name
// that another file has.
#include <QString>
#include <QStringList>
#include <functional>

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
// Another program has the database open, as far as its locks tell: a
// connection to a file in log mode holds one for as long as it is open, and
// any connection while it reads or writes. A log or journal with content
// beside it counts too: it may still belong to the file.
bool inUse(const QString &path);
// The id of another process that has the file open, as far as this user
// may see (root sees every process); 0 when none. It sees a reader that
// holds no lock at all, one that reads a file as it is.
qint64 openedByOtherProcess(const QString &path);
// Gives `target` the permission bits of `model`, and its owner and group
// when we may; without a model, what a newly created file would get.
void copyAccess(const QString &model, const QString &target);

// A file under a fresh temporary name in a folder, removed with whatever
// SQLite put beside it unless it was given its final name. No side file of
// that name lies there when it is made.
class TemporaryName {
public:
    // The name, at most as long as the folder allows, is `prefix` (cut short
    // when it must be) and six random letters.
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

// Throws, naming it, when a new database may not be made at `path`: a file
// is there, or a side file that SQLite would read as part of a new
// database of that name (a log or journal, or the shared-memory index).
void refuseTaken(const QString &path);

// A new database file: built under a hidden temporary name beside `path`,
// and given that name only when it is whole, so that a crash or a failure
// at any moment leaves no half-built file under it. Until then, and on any
// failure, nothing of it is left: the temporary file goes with whatever
// SQLite put beside it. Every command that makes a database file makes it
// through this.
class NewDatabaseFile {
public:
    // The temporary file exists and is empty (for a copy of pages into it),
    // or only its name is reserved (for the engine to create it).
    enum class Start { EmptyFile, FreeName };
    // Never replace a file at `path`, or put the new file in place of the
    // database there (a restore: the old one kept under another name and
    // held so that nothing else has it open).
    enum class Placing { NoReplace, Replace };

    // Refuses (see refuseTaken) at once, before anything is made; when
    // replacing, only a file at `path` that is not a regular file.
    // `purpose` becomes part of the temporary name (".avtoreestr.db.part-…").
    NewDatabaseFile(const QString &path, const QString &purpose, Start start = Start::EmptyFile,
                    Placing placing = Placing::NoReplace);
    NewDatabaseFile(const NewDatabaseFile &) = delete;
    NewDatabaseFile &operator=(const NewDatabaseFile &) = delete;

    const QString &path() const { return path_; }
    const QString &buildPath() const { return build_.path(); }

    // Gives the built file, closed by every connection, its name. The side
    // files the engine keeps beside it (its emptied log and index) go with
    // it, the file itself last; a side file or file that appeared at the
    // name meanwhile is refused and nothing moves. Then the folder is
    // synced, so the name survives a power cut. `afterRename` runs between
    // the two. Throws while the file is not in place; once it is, returns
    // what went wrong after the rename (empty when nothing did).
    [[nodiscard]] QString place(const std::function<void()> &afterRename = {});

private:
    QString path_;
    Placing placing_;
    TemporaryName build_;
};

} // namespace db::sqlite::files
