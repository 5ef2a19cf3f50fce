#pragma once
// Rows kept in an unnamed temporary file, in the order they were added, and
// read back by position. The file never has a name (it goes with the
// process), and only every 64th row's place is kept in memory, so a million
// rows cost the process about a hundred kilobytes.
#include <QByteArray>
#include <QTemporaryFile>
#include <QVector>

namespace db {

class RowSpool {
public:
    RowSpool() = default;
    RowSpool(const RowSpool &) = delete;
    RowSpool &operator=(const RowSpool &) = delete;

    qint64 size() const { return count_; }
    // Throws rtl::EOleException when the file cannot be made or written;
    // the rows added before stay readable.
    void append(const QByteArray &row);
    // Rows [from, from + n), all of which must have been added.
    QVector<QByteArray> read(qint64 from, qint64 n);

private:
    static constexpr qint64 kBlock = 64;
    void flush();
    [[noreturn]] void fail(const QString &what) const;

    QTemporaryFile file_;
    QByteArray pending_;  // added, not yet written
    qint64 written_ = 0;  // bytes in the file
    qint64 count_ = 0;
    QVector<qint64> blockStart_; // where rows 0, 64, 128... begin
};

} // namespace db
