#pragma once
// A Jet database file (Access .mdb / .accdb) read through libmdb: its user
// tables, their columns with Jet types and key, and their rows in file
// order with typed values.
#include <memory>

#include "platform/db/jet/jetheader.h"
#include "platform/db/jet/jettable.h"

namespace db::jet {

class JetFile {
public:
    // Checks the file first (readJetHeader), then opens it and reads its
    // catalogue. Throws rtl::EDatabaseError naming the file and the fault.
    explicit JetFile(const QString &path);
    ~JetFile();
    JetFile(const JetFile &) = delete;
    JetFile &operator=(const JetFile &) = delete;

    const JetHeader &header() const { return header_; }
    // The code page Jet 3 texts are read in (0 for later versions: UCS-2);
    // 0 also when MDB_JET3_CHARSET names a character set that is not one.
    int textCodePage() const { return textCodePage_; }

    class Rows {
    public:
        virtual ~Rows() = default;
        // The next row; false after the last. Throws rtl::EDatabaseError
        // when the file cannot be read on.
        virtual bool next(SourceRow &row) = 0;
    };

    QString describe() const { return path_; }
    // The tables with rows, in the file's order.
    QStringList tableNames();
    // Stored queries and linked tables: listed, never read.
    QVector<OtherObject> otherObjects();
    // Throws rtl::EDatabaseError for a name that is not among tableNames().
    SourceTable table(const QString &name);
    // The rows, one reader at a time; at the end, throws when fewer rows
    // could be read than the table's definition counts.
    std::unique_ptr<Rows> rows(const QString &name);

    struct State;

private:
    QString path_;
    JetHeader header_;
    int textCodePage_ = 0;
    std::unique_ptr<State> d_;
};

} // namespace db::jet
