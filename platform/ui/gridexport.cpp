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
#include <QScreen>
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
    // Both texts go into one arg call, which fills the two places together; in chained calls a
    // path containing %2 would be taken for a placeholder.
    throw rtl::Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason));
}

[[noreturn]] void writeFailed(const QString &path, const QString &reason)
{
    throw rtl::Exception(QStringLiteral("Cannot write file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason));
}

// Only a file device has a name to show; for any other device the message carries an empty one.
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

// A column's texts in the file. Dates go out as ISO 8601 (2005-01-29), which
// every spreadsheet reads as a date whatever its locale; the locale's own
// form arrives as text elsewhere. Formatting a date is slow next to the rest
// of a row, and a table repeats few dates over many rows, so their texts are
// kept.
class ColumnTexts {
public:
    explicit ColumnTexts(const db::TField *field)
        : field_(field), type_(field->dataType())
    {
    }
    QString text(const QVariant &v)
    {
        if (type_ == db::FieldType::DateTime && v.typeId() == QMetaType::QDateTime)
            return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (type_ != db::FieldType::Date || v.typeId() != QMetaType::QDate)
            return field_->formatValue(v);
        const QDate d = v.toDate();
        const qint64 day = d.toJulianDay();
        if (const auto it = dateTexts_.constFind(day); it != dateTexts_.cend())
            return *it;
        QString t = d.toString(Qt::ISODate);
        if (dateTexts_.size() < kMaxDates)
            dateTexts_.insert(day, t);
        return t;
    }

private:
    static constexpr qsizetype kMaxDates = 1 << 16;
    const db::TField *field_;
    db::FieldType type_;
    QHash<qint64, QString> dateTexts_;
};

// ---------------------------------------------------------------- CSV

// Lines gather in UTF-16 and go out in UTF-8 a chunk at a time: one
// conversion and one write per chunk, and memory that does not grow.
class CsvOut {
public:
    static constexpr qsizetype kChunkChars = 64 * 1024;

    // The size is checked only at line ends, so the buffer runs past the chunk size by part of a
    // line; the extra 1024 characters absorb that without a reallocation.
    explicit CsvOut(QIODevice &out) : out_(out) { buf_.reserve(kChunkChars + 1024); }
    QString &line() { return buf_; }
    void endLine()
    {
        buf_ += u"\r\n";
        if (buf_.size() >= kChunkChars)
            flush();
    }
    // The caller must flush after the last line, as there is no destructor to do it. Chunks are
    // cut at line ends, so a surrogate pair is not split between two UTF-8 conversions.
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
            // Zero counts as a failure too, or a device that accepts nothing would keep this loop
            // running for good.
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

// A whole number or decimal, signed or not, as a spreadsheet reads a number.
bool isPlainNumber(const QString &text)
{
    qsizetype i = text.front() == u'-' || text.front() == u'+' ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c >= u'0' && c <= u'9')
            digits = true;
        else if ((c == u'.' || c == u',') && digits && !point && i + 1 < text.size())
            point = true;
        else
            return false;
    }
    return digits;
}

// A text a spreadsheet would take for a formula: it begins with one of the
// characters OWASP lists for CSV injection. A number stays a number.
bool runsAsFormula(const QString &text)
{
    if (text.isEmpty())
        return false;
    switch (text.front().unicode()) {
    case u'=':
    case u'@':
    case u'\t':
    case u'\r':
        return true;
    case u'+':
    case u'-':
        return !isPlainNumber(text);
    default:
        return false;
    }
}

// `guard`: a text cell; one that would run as a formula gets a leading
// single quote inside a quoted field, so the spreadsheet shows it as text.
void appendField(QString &line, const QString &text, QChar sep, bool guard = true)
{
    if (text.isEmpty()) {
        line += u"\"\""; // an empty text, told apart from a null
        return;
    }
    const bool formula = guard && runsAsFormula(text);
    // Any separator a spreadsheet may split on, not only ours: Calc's
    // default import splits on all three.
    const bool quoted = formula || std::any_of(text.cbegin(), text.cend(), [sep](QChar c) {
        return c == sep || c == u',' || c == u';' || c == u'\t' || c == u'"' || c == u'\n' || c == u'\r';
    });
    if (!quoted) {
        line += text;
        return;
    }
    line += u'"';
    if (formula)
        line += u'\'';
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
    // Going from the narrowest up, each column that fits its equal share passes the rest on to the
    // wider ones. Widths 50, 100 and 300 in a space of 300: 50 is within 100, leaving 250; 100 is
    // within 125, leaving 150; 300 exceeds 150, so the cap is 150 and the result is 50, 100, 150.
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

// The order of the members matters: they are initialised as declared, the metrics from the fonts
// and the padding from the metrics. Measuring against the device gives lengths in its own units,
// not the screen's.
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

int titleWidth(const QWidget &window, const QString &title)
{
    // The window manager's title face is not ours to know: a bold face of
    // the window's own size stands for it, with room for the icon and the
    // title bar's three buttons.
    QFont face = window.font();
    face.setBold(true);
    const QFontMetrics fm(face);
    return fm.horizontalAdvance(title) + 8 * fm.height();
}

ExportProgress::ExportProgress(QWidget *parent, QString title, int showAfterMs)
    : parent_(parent), title_(std::move(title)), showAfter_(showAfterMs)
{
    // The delay before the dialog appears counts from here, over all passes together, so several
    // short passes can add up to showing it.
    clock_.start();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor_ = true;
}

ExportProgress::~ExportProgress()
{
    dialog_.reset();
    restoreCursor();
}

// Override cursors form a stack, so the flag keeps a second call, from the destructor after the
// dialog was shown, from removing a cursor that someone else set.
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
    // Besides restarting the count, zero lets update() past its time limit, so an open dialog
    // shows the new pass's label at once.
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
        // Wide enough for its title, within the screen.
        const int screenWidth = dialog_->screen() ? dialog_->screen()->availableGeometry().width() * 9 / 10 : INT_MAX;
        dialog_->setMinimumWidth(std::max(dialog_->sizeHint().width(), std::min(titleWidth(*dialog_, title_), screenWidth)));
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

// Replaces character for character, so the length stays the same and a CR LF pair becomes two
// spaces. Measuring and painting both use it, which keeps the column widths true to what is drawn.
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
    // Where the comma is the decimal sign, a comma between fields would force quotes around every
    // fraction, so the semicolon takes its place.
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
    std::vector<bool> guarded; // numbers are never taken for formulas
    for (int c = 0; c < n; ++c) {
        texts.emplace_back(table.field(c));
        guarded.push_back(!table.field(c)->isNumeric());
    }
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
                appendField(line, texts[size_t(c)].text(v), sep, guarded[size_t(c)]);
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
        // The rows written so far are in a temporary file; this drops them. If writeCsv throws
        // instead, the destructor of the uncommitted file does the same.
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        writeFailed(path, file.errorString());
    return true;
}

// ---------------------------------------------------------------- pages

namespace {

// The first pass: the column titles, how many rows, and how wide each
// column would like to be in the usual type.
struct TableMeasures {
    QStringList titles;
    QVector<double> natural;
    QVector<bool> right;
    qint64 rowCount = 0;

    double wanted() const { return std::accumulate(natural.cbegin(), natural.cend(), 0.0); }
};

// False once cancelled.
bool measureTable(const db::TADOTable &table, const TableFonts &base, ExportProgress *progress, TableMeasures &m)
{
    const int n = table.fieldCount();
    m.natural.resize(n);
    m.right.resize(n);
    for (int c = 0; c < n; ++c) {
        m.titles << oneLine(table.field(c)->fieldName());
        m.natural[c] = base.boldMetrics.horizontalAdvance(m.titles[c]) + 2 * base.pad;
        m.right[c] = table.field(c)->isNumeric();
    }
    if (progress)
        progress->beginPass(QStringLiteral("Разметка страниц..."));
    db::TADOTable::RowReader rows(table);
    while (rows.next()) {
        ++m.rowCount;
        for (int c = 0; c < n; ++c)
            m.natural[c] = std::max(m.natural[c], base.metrics.horizontalAdvance(oneLine(rows.text(c))) + 2 * base.pad);
        if (progress && !progress->step())
            return false;
    }
    return true;
}

// An upright page turns to landscape when the columns do not fit and the
// wide page gives them more room. Done before painting starts.
void chooseOrientation(QPagedPaintDevice &device, double wanted)
{
    const QPageLayout layout = device.pageLayout();
    if (layout.orientation() != QPageLayout::Portrait)
        return;
    QPageLayout wide = layout;
    wide.setOrientation(QPageLayout::Landscape);
    const int dpi = device.logicalDpiX();
    const double uprightWidth = layout.paintRectPixels(dpi).width();
    if (wanted > uprightWidth && wide.paintRectPixels(dpi).width() > uprightWidth)
        device.setPageOrientation(QPageLayout::Landscape);
}

// Where everything goes on a page, in device units.
struct TableLayout {
    QFont titleFont;
    QFontMetricsF title;
    double width, height;
    // Too wide still: a smaller type first, down to a readable size; then
    // the widest columns share what is left and cut their texts short.
    double scale;
    TableFonts cells;
    QVector<double> widths;
    double tableWidth, rowHeight, headHeight, titleHeight, footHeight;
    int perPage;
    qint64 pageCount;
    double penWidth;

    TableLayout(const TableMeasures &m, const TableFonts &base, QPaintDevice &device)
        : titleFont(titleFontOf(base)), title(titleFont, &device), width(device.width()), height(device.height()),
          scale(m.wanted() > width ? std::max(kSmallestCellPoints / kCellPoints, width / m.wanted()) : 1.0),
          cells(kCellPoints * scale, device)
    {
        QVector<double> natural = m.natural;
        for (double &w : natural)
            w *= scale;
        widths = fitWidths(natural, width);
        tableWidth = std::accumulate(widths.cbegin(), widths.cend(), 0.0);
        rowHeight = cells.metrics.height() + cells.pad * 1.4;
        headHeight = cells.boldMetrics.height() + cells.pad * 1.4;
        titleHeight = title.height() + base.metrics.height();
        footHeight = base.metrics.height() * 2;
        perPage = std::max(1, int((height - titleHeight - headHeight - footHeight) / rowHeight));
        pageCount = std::max<qint64>(1, (m.rowCount + perPage - 1) / perPage);
        penWidth = std::max(1.0, device.logicalDpiX() / 150.0);
    }
    double rowTop(int r) const { return titleHeight + headHeight + r * rowHeight; }

    static QFont titleFontOf(const TableFonts &base)
    {
        QFont f = base.body;
        f.setPointSizeF(13);
        f.setBold(true);
        return f;
    }
};

// Paints one page's parts as the layout places them.
class TablePainter {
public:
    TablePainter(QPainter &p, const TableLayout &layout, const TableMeasures &m, const TableFonts &base,
                 const PageHeading &heading)
        : p_(p), l_(layout), m_(m), base_(base), title_(oneLine(heading.title)),
          date_(rtl::dateToStr(heading.date, rtl::formatSettings())), pen_(Qt::black)
    {
        pen_.setWidthF(layout.penWidth);
    }

    // The heading, the column titles and the page number.
    void heads(qint64 page)
    {
        p_.setPen(pen_);
        p_.setFont(base_.body);
        const double dateWidth = base_.metrics.horizontalAdvance(date_);
        p_.drawText(QRectF(0, 0, l_.width, l_.title.height()), Qt::AlignRight | Qt::AlignVCenter, date_);
        p_.setFont(l_.titleFont);
        const double titleRoom = std::max(0.0, l_.width - dateWidth - 4 * base_.pad);
        p_.drawText(QRectF(0, 0, titleRoom, l_.title.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    l_.title.elidedText(title_, Qt::ElideRight, titleRoom));
        p_.fillRect(QRectF(0, l_.titleHeight, l_.tableWidth, l_.headHeight), QColor(225, 225, 225));
        p_.setFont(l_.cells.bold);
        double x = 0;
        for (int c = 0; c < m_.titles.size(); ++c) {
            cell(x, l_.titleHeight, c, l_.headHeight, m_.titles[c], l_.cells.boldMetrics);
            x += l_.widths[c];
        }
        p_.setFont(base_.body);
        p_.drawText(QRectF(0, l_.height - base_.metrics.height(), l_.width, base_.metrics.height()),
                    Qt::AlignHCenter | Qt::AlignBottom,
                    QStringLiteral("Страница %1 из %2").arg(page).arg(std::max(page, l_.pageCount)));
    }

    // Row `r` of the page.
    void row(int r, const db::TADOTable::RowReader &rows)
    {
        p_.setFont(l_.cells.body);
        const double y = l_.rowTop(r);
        double x = 0;
        for (int c = 0; c < m_.titles.size(); ++c) {
            cell(x, y, c, l_.rowHeight, oneLine(rows.text(c)), l_.cells.metrics);
            x += l_.widths[c];
        }
    }

    // The lines around the column titles and the page's rows.
    void rules(int rowsOnPage)
    {
        p_.setPen(pen_);
        const double top = l_.titleHeight, bottom = l_.rowTop(rowsOnPage);
        p_.drawLine(QPointF(0, top), QPointF(l_.tableWidth, top));
        for (int r = 0; r <= rowsOnPage; ++r) {
            const double y = l_.rowTop(r);
            p_.drawLine(QPointF(0, y), QPointF(l_.tableWidth, y));
        }
        double x = 0;
        p_.drawLine(QPointF(0, top), QPointF(0, bottom));
        for (const double w : l_.widths) {
            x += w;
            p_.drawLine(QPointF(x, top), QPointF(x, bottom));
        }
    }

private:
    void cell(double x, double y, int c, double h, const QString &text, const QFontMetricsF &m)
    {
        const double pad = l_.cells.pad;
        const QRectF r(x + pad, y, l_.widths[c] - 2 * pad, h);
        const Qt::Alignment a = (m_.right[c] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        p_.drawText(r, int(a) | Qt::TextSingleLine, m.elidedText(text, Qt::ElideRight, std::max(0.0, r.width())));
    }

    QPainter &p_;
    const TableLayout &l_;
    const TableMeasures &m_;
    const TableFonts &base_;
    QString title_, date_;
    QPen pen_;
};

// Ends a print run that paints no more: a printer drops what it was given.
void abandon(QPainter &p, QPagedPaintDevice &device)
{
    if (auto *printer = dynamic_cast<QPrinter *>(&device))
        printer->abort();
    p.end();
}

} // namespace

bool paintTable(const db::TADOTable &table, const PageHeading &heading, QPagedPaintDevice &device,
                ExportProgress *progress, const QPageRanges &pages)
{
    const TableFonts base(kCellPoints, device);
    TableMeasures measures;
    if (!measureTable(table, base, progress, measures))
        return false;
    chooseOrientation(device, measures.wanted());

    QPainter p;
    if (!p.begin(&device))
        throw rtl::Exception(QStringLiteral("Cannot start printing"));
    const TableLayout layout(measures, base, device);
    TablePainter paint(p, layout, measures, base, heading);

    // Second pass: the pages. Rows that came since the first pass go on
    // further pages rather than being lost.
    if (progress)
        progress->beginPass(QStringLiteral("Вывод страниц..."), measures.rowCount);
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
            paint.heads(page);
        }
        int r = 0;
        for (; r < layout.perPage && more; ++r) {
            if (shown)
                paint.row(r, rows);
            if (progress && !progress->step()) {
                abandon(p, device);
                return false;
            }
            more = rows.next();
        }
        if (shown)
            paint.rules(r);
    }
    // A range past the last page: no blank sheet and no empty file, and the
    // user is told, not left waiting for pages that never come.
    if (!painted) {
        abandon(p, device);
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
        // The writer lives in its own block so that it is gone before the commit and cannot touch
        // the file afterwards.
        QPdfWriter pdf(&file);
        pdf.setCreator(QStringLiteral("Avtoreestr"));
        pdf.setTitle(heading.title);
        // The layout must be set before painting, since paintTable takes its measurements from it
        // and may still turn the page, even one the caller chose.
        pdf.setPageLayout(layout ? *layout
                                 : QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                               QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        if (!paintTable(table, heading, pdf, progress, pages)) {
            // After this the target keeps its former content. An exception from paintTable ends
            // the same way, as the file is then destroyed uncommitted.
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit())
        writeFailed(path, file.errorString());
    return true;
}

} // namespace ui
