#include "gridexport.h"

#include <QApplication>
#include <QDir>
#include <QFileDevice>
#include <QFontMetricsF>
#include <QHash>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProgressDialog>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <numeric>
#include <vector>

#include "platform/db/dataset/adotable.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"

namespace ui {

namespace {

[[noreturn]] void createFailed(const QString &path, const QString &reason)
{
    throw rtl::Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason));
}

[[noreturn]] void writeFailed(const QString &path, const QString &reason)
{
    throw rtl::Exception(QStringLiteral("Cannot write file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason));
}

[[noreturn]] void writeFailed(QIODevice &out)
{
    const auto *file = qobject_cast<QFileDevice *>(&out);
    writeFailed(file ? file->fileName() : QString(), out.errorString());
}

// The providers carry a null as an invalid value.
bool isNull(const QVariant &v)
{
    return !v.isValid();
}

// A column's texts as the grid shows them. Formatting a date is slow next to
// the rest of a row, and a table repeats few dates over many rows, so their
// texts are kept; the settings cannot change while an export runs.
class ColumnTexts {
public:
    explicit ColumnTexts(const db::TField *field)
        : field_(field), dates_(field->dataType() == db::FieldType::Date)
    {
    }
    QString text(const QVariant &v)
    {
        if (!dates_ || v.typeId() != QMetaType::QDate)
            return field_->formatValue(v);
        const qint64 day = v.toDate().toJulianDay();
        if (const auto it = dateTexts_.constFind(day); it != dateTexts_.cend())
            return *it;
        QString t = field_->formatValue(v);
        if (dateTexts_.size() < kMaxDates)
            dateTexts_.insert(day, t);
        return t;
    }

private:
    static constexpr qsizetype kMaxDates = 1 << 16;
    const db::TField *field_;
    bool dates_;
    QHash<qint64, QString> dateTexts_;
};

// ---------------------------------------------------------------- CSV

// Lines gather in UTF-16 and go out in UTF-8 a chunk at a time: one
// conversion and one write per chunk, and memory that does not grow.
class CsvOut {
public:
    static constexpr qsizetype kChunkChars = 64 * 1024;

    explicit CsvOut(QIODevice &out) : out_(out) { buf_.reserve(kChunkChars + 1024); }
    QString &line() { return buf_; }
    void endLine()
    {
        buf_ += u"\r\n";
        if (buf_.size() >= kChunkChars)
            flush();
    }
    void flush()
    {
        if (buf_.isEmpty())
            return;
        const QByteArray bytes = buf_.toUtf8();
        buf_.resize(0); // keeps the capacity
        writeAll(bytes.constData(), bytes.size());
    }
    // A short write is tried again, so a failure comes back with its reason.
    void writeAll(const char *p, qint64 size)
    {
        while (size > 0) {
            const qint64 n = out_.write(p, size);
            if (n <= 0)
                writeFailed(out_);
            p += n;
            size -= n;
        }
    }

private:
    QIODevice &out_;
    QString buf_;
};

void appendField(QString &line, const QString &text, QChar sep)
{
    if (text.isEmpty()) {
        line += u"\"\""; // an empty text, told apart from a null
        return;
    }
    const bool quoted = std::any_of(text.cbegin(), text.cend(), [sep](QChar c) {
        return c == sep || c == u'"' || c == u'\n' || c == u'\r';
    });
    if (!quoted) {
        line += text;
        return;
    }
    line += u'"';
    for (const QChar c : text) {
        if (c == u'"')
            line += u'"';
        line += c;
    }
    line += u'"';
}

// ---------------------------------------------------------------- pages

// Narrow columns keep their width; the wide ones share what is left
// equally and show their texts cut short.
QVector<double> fitWidths(const QVector<double> &natural, double available)
{
    const double total = std::accumulate(natural.cbegin(), natural.cend(), 0.0);
    if (total <= available || natural.isEmpty())
        return natural;
    QVector<double> sorted = natural;
    std::sort(sorted.begin(), sorted.end());
    double left = available;
    double cap = 0;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const double share = left / double(sorted.size() - i);
        if (sorted[i] > share) {
            cap = share;
            break;
        }
        left -= sorted[i];
    }
    QVector<double> out = natural;
    for (double &w : out)
        w = std::min(w, cap);
    return out;
}

// The table's type on the page, in points: smaller when the columns would not fit.
constexpr double kCellPoints = 9;
constexpr double kSmallestCellPoints = 6;

struct TableFonts {
    QFont body, bold;
    QFontMetricsF metrics, boldMetrics;
    double pad;
    TableFonts(double points, QPaintDevice &device)
        : body(sized(points, false)), bold(sized(points, true)), metrics(body, &device), boldMetrics(bold, &device),
          pad(metrics.height() * 0.3)
    {
    }
    static QFont sized(double points, bool boldFace)
    {
        QFont f = QApplication::font();
        f.setPointSizeF(points);
        f.setBold(boldFace);
        return f;
    }
};

} // namespace

// ---------------------------------------------------------------- progress

ExportProgress::ExportProgress(QWidget *parent, QString title, int showAfterMs)
    : parent_(parent), title_(std::move(title)), showAfter_(showAfterMs)
{
    clock_.start();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor_ = true;
}

ExportProgress::~ExportProgress()
{
    dialog_.reset();
    restoreCursor();
}

void ExportProgress::restoreCursor()
{
    if (waitCursor_)
        QGuiApplication::restoreOverrideCursor();
    waitCursor_ = false;
}

void ExportProgress::beginPass(const QString &label, qint64 total)
{
    label_ = label;
    total_ = total;
    done_ = 0;
    update();
}

void ExportProgress::update()
{
    if (cancelled_)
        return;
    const int maximum = total_ > 0 ? int(std::min<qint64>(total_, INT_MAX)) : 0; // 0: a busy bar
    if (dialog_) {
        // Often enough to follow and to hear the cancel button, no more.
        if (shown_.elapsed() < kUpdateMs && done_ > 0)
            return;
    } else {
        if (clock_.elapsed() < showAfter_)
            return;
        dialog_ = std::make_unique<QProgressDialog>(parent_.data());
        dialog_->setWindowTitle(title_);
        dialog_->setCancelButtonText(QStringLiteral("Отмена"));
        // Nothing else may change the dataset or close its window meanwhile.
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setMinimumDuration(0);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setRange(0, maximum);
        restoreCursor(); // the cancel button wants the arrow
        dialog_->show();
    }
    if (dialog_->maximum() != maximum)
        dialog_->setRange(0, maximum);
    dialog_->setLabelText(total_ > 0 ? QStringLiteral("%1\nСтрок: %2 из %3").arg(label_).arg(done_).arg(total_)
                                     : QStringLiteral("%1\nСтрок: %2").arg(label_).arg(done_));
    if (maximum > 0)
        dialog_->setValue(int(std::min<qint64>(done_, maximum)));
    // The dialog's own processing skips an unchanged value; the cancel
    // button must be heard all the same.
    QCoreApplication::processEvents();
    shown_.start();
    if (dialog_->wasCanceled())
        cancelled_ = true;
}

QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    return text;
}

// ---------------------------------------------------------------- CSV

QChar csvSeparator()
{
    return rtl::formatSettings().decimalSeparator == u',' ? u';' : u',';
}

bool writeCsv(const db::TADOTable &table, QIODevice &out, ExportProgress *progress)
{
    db::TADOTable::RowReader rows(table);
    const QChar sep = csvSeparator();
    const int n = rows.columnCount();
    if (progress)
        progress->beginPass(QStringLiteral("Сохранение в CSV..."));
    std::vector<ColumnTexts> texts;
    for (int c = 0; c < n; ++c)
        texts.emplace_back(table.field(c));
    CsvOut csv(out);
    csv.writeAll("\xEF\xBB\xBF", 3);
    QString &line = csv.line();
    for (int c = 0; c < n; ++c) {
        if (c > 0)
            line += sep;
        appendField(line, table.field(c)->fieldName(), sep);
    }
    csv.endLine();
    while (rows.next()) {
        for (int c = 0; c < n; ++c) {
            if (c > 0)
                line += sep;
            const QVariant v = rows.value(c);
            if (!isNull(v))
                appendField(line, texts[size_t(c)].text(v), sep);
        }
        csv.endLine();
        if (progress && !progress->step())
            return false;
    }
    csv.flush();
    return true;
}

bool saveCsv(const db::TADOTable &table, const QString &path, ExportProgress *progress)
{
    QSaveFile file(path);
    // Our own chunks are the buffer: a refused write shows at once.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        createFailed(path, file.errorString());
    if (!writeCsv(table, file, progress)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        writeFailed(path, file.errorString());
    return true;
}

// ---------------------------------------------------------------- pages

bool paintTable(const db::TADOTable &table, const PageHeading &heading, QPagedPaintDevice &device,
                ExportProgress *progress, const QPageRanges &pages)
{
    const int n = table.fieldCount();
    const TableFonts base(kCellPoints, device);
    QFont titleFont = base.body;
    titleFont.setPointSizeF(13);
    titleFont.setBold(true);
    const QFontMetricsF tm(titleFont, &device);

    // First pass: how many rows, and how wide each column would like to be.
    QStringList titles;
    QVector<double> natural(n);
    QVector<bool> right(n);
    for (int c = 0; c < n; ++c) {
        titles << oneLine(table.field(c)->fieldName());
        natural[c] = base.boldMetrics.horizontalAdvance(titles[c]) + 2 * base.pad;
        right[c] = table.field(c)->isNumeric();
    }
    qint64 rowCount = 0;
    {
        if (progress)
            progress->beginPass(QStringLiteral("Разметка страниц..."));
        db::TADOTable::RowReader rows(table);
        while (rows.next()) {
            ++rowCount;
            for (int c = 0; c < n; ++c)
                natural[c] = std::max(natural[c], base.metrics.horizontalAdvance(oneLine(rows.text(c))) + 2 * base.pad);
            if (progress && !progress->step())
                return false;
        }
    }
    const double wanted = std::accumulate(natural.cbegin(), natural.cend(), 0.0);
    const QPageLayout layout = device.pageLayout();
    if (layout.orientation() == QPageLayout::Portrait) {
        QPageLayout wide = layout;
        wide.setOrientation(QPageLayout::Landscape);
        const int dpi = device.logicalDpiX();
        const double uprightWidth = layout.paintRectPixels(dpi).width();
        if (wanted > uprightWidth && wide.paintRectPixels(dpi).width() > uprightWidth)
            device.setPageOrientation(QPageLayout::Landscape);
    }

    QPainter p;
    if (!p.begin(&device))
        throw rtl::Exception(QStringLiteral("Cannot start printing"));
    const double width = device.width(), height = device.height();
    // Too wide still: a smaller type first, down to a readable size; then
    // the widest columns share what is left and cut their texts short.
    const double scale = wanted > width ? std::max(kSmallestCellPoints / kCellPoints, width / wanted) : 1.0;
    const TableFonts cells(kCellPoints * scale, device);
    for (double &w : natural)
        w *= scale;
    const QFontMetricsF &fm = cells.metrics, &bm = cells.boldMetrics;
    const double pad = cells.pad;
    const QVector<double> widths = fitWidths(natural, width);
    const double tableWidth = std::accumulate(widths.cbegin(), widths.cend(), 0.0);
    const double rowHeight = fm.height() + pad * 1.4;
    const double headHeight = bm.height() + pad * 1.4;
    const double titleHeight = tm.height() + base.metrics.height();
    const double footHeight = base.metrics.height() * 2;
    const int perPage = std::max(1, int((height - titleHeight - headHeight - footHeight) / rowHeight));
    const qint64 pageCount = std::max<qint64>(1, (rowCount + perPage - 1) / perPage);
    const QString date = rtl::dateToStr(heading.date, rtl::formatSettings());
    QPen pen(Qt::black);
    pen.setWidthF(std::max(1.0, device.logicalDpiX() / 150.0));

    auto cell = [&](double x, double y, int c, double h, const QString &text, const QFontMetricsF &m) {
        const QRectF r(x + pad, y, widths[c] - 2 * pad, h);
        const Qt::Alignment a = (right[c] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        p.drawText(r, int(a) | Qt::TextSingleLine, m.elidedText(text, Qt::ElideRight, std::max(0.0, r.width())));
    };
    auto heads = [&](qint64 page) {
        p.setPen(pen);
        p.setFont(base.body);
        const double dateWidth = base.metrics.horizontalAdvance(date);
        p.drawText(QRectF(0, 0, width, tm.height()), Qt::AlignRight | Qt::AlignVCenter, date);
        p.setFont(titleFont);
        const double titleRoom = std::max(0.0, width - dateWidth - 4 * base.pad);
        p.drawText(QRectF(0, 0, titleRoom, tm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   tm.elidedText(oneLine(heading.title), Qt::ElideRight, titleRoom));
        p.fillRect(QRectF(0, titleHeight, tableWidth, headHeight), QColor(225, 225, 225));
        p.setFont(cells.bold);
        double x = 0;
        for (int c = 0; c < n; ++c) {
            cell(x, titleHeight, c, headHeight, titles[c], bm);
            x += widths[c];
        }
        p.setFont(base.body);
        p.drawText(QRectF(0, height - base.metrics.height(), width, base.metrics.height()),
                   Qt::AlignHCenter | Qt::AlignBottom,
                   QStringLiteral("Страница %1 из %2").arg(page).arg(std::max(page, pageCount)));
    };
    auto rules = [&](int rowsOnPage) {
        p.setPen(pen);
        const double top = titleHeight, bottom = titleHeight + headHeight + rowsOnPage * rowHeight;
        p.drawLine(QPointF(0, top), QPointF(tableWidth, top));
        for (int r = 0; r <= rowsOnPage; ++r) {
            const double y = titleHeight + headHeight + r * rowHeight;
            p.drawLine(QPointF(0, y), QPointF(tableWidth, y));
        }
        double x = 0;
        p.drawLine(QPointF(0, top), QPointF(0, bottom));
        for (int c = 0; c < n; ++c) {
            x += widths[c];
            p.drawLine(QPointF(x, top), QPointF(x, bottom));
        }
    };

    // Second pass: the pages. Rows that came since the first pass go on
    // further pages rather than being lost.
    if (progress)
        progress->beginPass(QStringLiteral("Вывод страниц..."), rowCount);
    db::TADOTable::RowReader rows(table);
    bool more = rows.next();
    bool painted = false;
    qint64 page = 1;
    for (; page == 1 || more; ++page) {
        const bool shown = pages.isEmpty() || pages.contains(int(std::min<qint64>(page, INT_MAX)));
        if (shown) {
            if (painted)
                device.newPage();
            painted = true;
            heads(page);
        }
        int r = 0;
        for (; r < perPage && more; ++r) {
            if (shown) {
                p.setFont(cells.body);
                const double y = titleHeight + headHeight + r * rowHeight;
                double x = 0;
                for (int c = 0; c < n; ++c) {
                    cell(x, y, c, rowHeight, oneLine(rows.text(c)), fm);
                    x += widths[c];
                }
            }
            if (progress && !progress->step()) {
                if (auto *printer = dynamic_cast<QPrinter *>(&device))
                    printer->abort();
                p.end();
                return false;
            }
            more = rows.next();
        }
        if (shown)
            rules(r);
    }
    // A range past the last page: no blank sheet and no empty file, and the
    // user is told, not left waiting for pages that never come.
    if (!painted) {
        if (auto *printer = dynamic_cast<QPrinter *>(&device))
            printer->abort();
        p.end();
        const qint64 last = page - 1;
        throw rtl::Exception(QStringLiteral("The document has %1 page(s); the pages chosen (%2) are not among them. "
                                            "Nothing was printed.")
                                 .arg(last)
                                 .arg(pages.toString()));
    }
    p.end();
    return true;
}

bool savePdf(const db::TADOTable &table, const PageHeading &heading, const QString &path, ExportProgress *progress,
             const std::optional<QPageLayout> &layout, const QPageRanges &pages)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        createFailed(path, file.errorString());
    {
        QPdfWriter pdf(&file);
        pdf.setCreator(QStringLiteral("Avtoreestr"));
        pdf.setTitle(heading.title);
        pdf.setPageLayout(layout ? *layout
                                 : QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                               QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        if (!paintTable(table, heading, pdf, progress, pages)) {
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit())
        writeFailed(path, file.errorString());
    return true;
}

} // namespace ui
