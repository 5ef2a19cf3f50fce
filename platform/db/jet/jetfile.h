#pragma once
// A Jet database file (Access .mdb / .accdb) read through libmdb, as a
// table source: its user tables, their columns with Jet types and key, and
// their rows in file order with typed values.
#include <memory>

#include "platform/db/jet/jetheader.h"
#include "platform/db/jet/tablesource.h"

namespace db::jet {

class JetFile : public TableSource {
public:
    // Checks the file first (readJetHeader), then opens it and reads its
    // catalogue. Throws rtl::EDatabaseError naming the file and the fault.
    explicit JetFile(const QString &path);
    ~JetFile() override;
    JetFile(const JetFile &) = delete;
    JetFile &operator=(const JetFile &) = delete;

    const JetHeader &header() const { return header_; }
    // The code page Jet 3 texts are read in (0 for later versions: UCS-2);
    // 0 also when MDB_JET3_CHARSET names a character set that is not one.
    int textCodePage() const { return textCodePage_; }

    QString describe() const override { return path_; }
    QStringList tableNames() override;
    QVector<OtherObject> otherObjects() override;
    SourceTable table(const QString &name) override;
    // The rows; at the end, throws when fewer rows could be read than the
    // table's definition counts.
    std::unique_ptr<SourceRows> rows(const QString &name) override;

    struct State;

private:
    QString path_;
    JetHeader header_;
    int textCodePage_ = 0;
    std::unique_ptr<State> d_;
};

} // namespace db::jet
