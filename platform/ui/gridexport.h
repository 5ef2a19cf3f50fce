#pragma once
// Writers that take every row of an open dataset out of the program: CSV
// text, and a paged table for a printer or a PDF file. They read through the
// dataset's row reader, so they need no grid and leave its rows as they are.
// A cancelled write returns false; a failed one throws with the system's reason.
#include <QDate>
#include <QElapsedTimer>
#include <QPageLayout>
#include <QPageRanges>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QIODevice;
class QPagedPaintDevice;
class QProgressDialog;
class QWidget;

namespace db {
class TADOTable;
}

namespace ui {

// The wait cursor, then rows done and a cancel button once an export has
// run for a while.
class ExportProgress {
public:
    ExportProgress(QWidget *parent, QString title, int showAfterMs = 500);
    ~ExportProgress();
    ExportProgress(const ExportProgress &) = delete;
    ExportProgress &operator=(const ExportProgress &) = delete;

    // A new pass over the rows; `total` of -1 when unknown.
    void beginPass(const QString &label, qint64 total = -1);
    // One more row done; false once the user has cancelled.
    bool step()
    {
        if ((++done_ & 0xff) == 0)
            update();
        return !cancelled_;
    }
    bool cancelled() const { return cancelled_; }
    qint64 rowsDone() const { return done_; }

private:
    void update();
    void restoreCursor();

    QPointer<QWidget> parent_;
    QString title_, label_;
    int showAfter_;
    static constexpr int kUpdateMs = 50;
    QElapsedTimer clock_, shown_; // since the start, since the dialog was last brought up to date
    std::unique_ptr<QProgressDialog> dialog_;
    qint64 done_ = 0, total_ = -1;
    bool cancelled_ = false;
    bool waitCursor_ = false;
};

// A width at which a window shows `title` in full in its title bar.
int titleWidth(const QWidget &window, const QString &title);

// ";" where the decimal separator is a comma, "," elsewhere.
QChar csvSeparator();

// The text on one line: tabs and line breaks become blanks.
QString oneLine(QString text);

// UTF-8 with a byte-order mark, CRLF line ends, a header of the column
// names, RFC 4180 quoting, the texts the grid shows, an empty field for a
// null (and "" for an empty text).
bool writeCsv(const db::TADOTable &table, QIODevice &out, ExportProgress *progress = nullptr);

// What heads every page.
struct PageHeading {
    QString title;
    QDate date;
};

// Paints the rows as a table on `device` (a printer or a PDF writer): the
// heading and «Страница N из M» on every page, the column titles repeated,
// widths fitted to the page, turned to landscape when the columns do not
// fit upright; only the pages in `pages` (counted from 1), all when it is
// empty. A cancelled print run is aborted.
bool paintTable(const db::TADOTable &table, const PageHeading &heading, QPagedPaintDevice &device,
                ExportProgress *progress = nullptr, const QPageRanges &pages = {});

// Whole files, written to a temporary name and renamed at the end: a
// failure or a cancel leaves whatever was there before.
bool saveCsv(const db::TADOTable &table, const QString &path, ExportProgress *progress = nullptr);
bool savePdf(const db::TADOTable &table, const PageHeading &heading, const QString &path,
             ExportProgress *progress = nullptr, const std::optional<QPageLayout> &layout = std::nullopt,
             const QPageRanges &pages = {});

} // namespace ui
