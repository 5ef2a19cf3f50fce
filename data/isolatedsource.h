#pragma once
// A table source read in a child process of its own. The Jet reader runs a
// C library on files that come from elsewhere; a damaged file can make it
// fault, grow without limit or loop. The child reads under limits on memory
// and CPU time and streams what it reads over a pipe in frames that this
// side checks; whatever the child does, this side fails with
// rtl::EDatabaseError naming the file and the step, and goes on no further.
//
// The child is a program this side starts (the tool itself in a hidden
// mode); it calls serveSource, which answers the requests on its standard
// input with frames on descriptor 3.
#include <QString>
#include <QStringList>
#include <sys/types.h>

#include "data/tablesource.h"

namespace data {

// What the child says of its file before any table.
struct SourceFacts {
    QString format;       // "Jet 4 (Access 2000-2003)"
    int pageSize = 0;
    int version = 0;      // the header's version byte
    int textCodePage = 0; // Jet 3: the code page of texts
};

struct ReaderLimits {
    qint64 memoryBytes = 0; // address space; 0: the default for the file's size
    int cpuSeconds = 0;     // 0: the default for the file's size
    int quietSeconds = 30;  // the longest the child may go without a frame
};

class IsolatedSource : public TableSource {
public:
    // Starts `program` with `arguments` (the file is the last of them) and
    // reads its first frame. Throws rtl::EDatabaseError when it cannot.
    IsolatedSource(const QString &file, const QString &program, const QStringList &arguments,
                   const ReaderLimits &limits = {});
    ~IsolatedSource() override;
    IsolatedSource(const IsolatedSource &) = delete;
    IsolatedSource &operator=(const IsolatedSource &) = delete;

    const SourceFacts &facts() const { return facts_; }

    QString describe() const override { return file_; }
    QStringList tableNames() override { return tables_; }
    QVector<OtherObject> otherObjects() override { return others_; }
    SourceTable table(const QString &name) override;
    std::unique_ptr<SourceRows> rows(const QString &name) override;

    // The memory and CPU limits the child runs under for a file of `bytes`.
    static ReaderLimits defaultLimits(qint64 bytes);

    class Channel;

private:
    QString file_;
    SourceFacts facts_;
    QStringList tables_;
    QVector<OtherObject> others_;
    std::unique_ptr<Channel> channel_;
};

// The child's side: answers table and row requests from fd 0 with frames on
// fd 3 until its input ends. Returns the process's exit status.
int serveSource(TableSource &source, const SourceFacts &facts);
// The child's side when the file cannot even be opened.
int serveFailure(const QString &message);

} // namespace data
