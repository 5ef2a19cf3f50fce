/*
 * Fills a new enterprise database from a TableSource, or copies a source's tables as they are into
 * a new SQLite file. Both ways set up a Destination, write rows through a TableWriter inside one
 * transaction and commit; a file takes its final name only after that. A row that cannot go in is
 * recorded with its reason in the ImportReport, while a failure of the run itself is thrown and
 * leaves the transaction uncommitted. The enterprise import takes parent tables first, because
 * references are looked up among the keys written earlier in the same run. An InterruptGuard spans
 * either run, as the signal flag and the list of files to remove are process-wide.
 */
#include "importer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "data/enterprise.h"
#include "platform/db/provider/integerrange.h"
#include "platform/db/provider/provider.h"
#include "platform/db/sqlite/sqlitefiles.h"
#include "platform/rtl/decimal.h"
#include "platform/rtl/exceptions.h"

namespace data {

// Summed from the tables' lists on each call, so there is no separate count to keep in step with
// them.
qint64 ImportReport::refusedRows() const
{
    qint64 n = 0;
    for (const TableImport &t : tables)
        n += t.refused.size();
    return n;
}

namespace {

// ---------------------------------------------------------------- interruption

// Ctrl+C or a termination request: the import stops at the next row and
// undoes itself. A second one stops at once, removing the file being built.
volatile sig_atomic_t interruptedBy = 0;
// Plain fixed arrays, because the signal handler reads them and must not allocate. The slots hold
// the database, its -wal and its -shm file; a slot whose first byte is zero is unused.
char buildingFiles[3][4096];

// The first signal only stores its number, and the work stops where InterruptGuard::check() next
// looks. The second removes the registered files by hand and ends the process with the shell's
// usual code, such as 130 for SIGINT (128 + 2).
void onInterrupt(int sig)
{
    if (interruptedBy) {
        for (const char *path : buildingFiles)
            if (path[0])
                unlink(path);
        // _exit runs no destructors and no exit handlers, which could not be run from inside a
        // signal handler; that is why the files are unlinked just above.
        _exit(128 + sig);
    }
    interruptedBy = sig;
}

// Holds the signal handlers for the length of one import. Its state is global, so guards must not
// be nested: the inner one's destructor would clear the outer one's flag and file names.
class InterruptGuard {
public:
    InterruptGuard()
    {
        // Cleared before the handlers go in, so that nothing left over from an earlier run can
        // stop this one or have its files unlinked.
        interruptedBy = 0;
        std::memset(buildingFiles, 0, sizeof buildingFiles);
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~InterruptGuard()
    {
        // The former handlers come back first; wiping the names before that would let a second
        // signal find nothing to remove.
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        std::memset(buildingFiles, 0, sizeof buildingFiles);
        interruptedBy = 0;
    }
    // Registers the file under construction for the handler, in the file system's own encoding. A
    // name of 4096 bytes or more does not fit with its closing zero and is left out, as a
    // shortened one would name some other file.
    static void building(const QString &path)
    {
        const QByteArray base = QFile::encodeName(path);
        const QByteArray names[3] = {base, base + "-wal", base + "-shm"};
        for (int i = 0; i < 3; ++i)
            if (size_t(names[i].size()) < sizeof buildingFiles[i])
                std::memcpy(buildingFiles[i], names[i].constData(), size_t(names[i].size()) + 1);
    }
    // Turns the stored signal into an exception at a point where unwinding can clean up. The
    // message promises that nothing was kept, so a call belongs before the commit or, for a file,
    // before keep().
    static void check()
    {
        if (interruptedBy)
            throw rtl::EAbort(QStringLiteral("The import was interrupted (%1); nothing of it was kept")
                                  .arg(interruptedBy == SIGINT ? QStringLiteral("Ctrl+C")
                                                               : QStringLiteral("a termination request")));
    }

private:
    struct sigaction oldInt_ {}, oldTerm_ {};
};

// ---------------------------------------------------------------- destination

// The data source in quotes, as a data link may hold any text.
QString connectionStringFor(const QString &provider, QString dataSource)
{
    // A quote inside the value is doubled so that it does not end it: a"b.db becomes Data
    // Source="a""b.db".
    return QStringLiteral("Provider=%1;Data Source=\"%2\"").arg(provider, dataSource.replace(u'"', QStringLiteral("\"\"")));
}

// The database being built, and where it goes when it is done.
class Destination {
public:
    // A new SQLite file: refused when `path` or a side file of it exists;
    // built under a temporary name beside it. A dry run builds in a
    // temporary folder and never touches `path`, so what is there already
    // is no reason to refuse it.
    static std::unique_ptr<Destination> sqliteFile(const QString &path, bool dryRun, bool enterprise)
    {
        using db::sqlite::files::NewDatabaseFile;
        // The constructor is private, so make_unique cannot reach it. Owning the object from the
        // start also means that a throw further down runs the destructor, which takes back the
        // folders made so far.
        auto d = std::unique_ptr<Destination>(new Destination);
        d->finalPath_ = QFileInfo(path).absoluteFilePath();
        const QString folder = QFileInfo(d->finalPath_).absolutePath();
        if (!dryRun)
            db::sqlite::files::refuseTaken(d->finalPath_);
        if (dryRun) {
            d->scratch_ = std::make_unique<QTemporaryDir>();
            if (!d->scratch_->isValid())
                throw rtl::Exception(QStringLiteral("No temporary folder can be made for the dry run"));
            d->buildPath_ = d->scratch_->filePath(QStringLiteral("dry-run.db"));
        } else {
            // Folders made for it go again if it is not kept.
            for (QString f = folder; !QFileInfo::exists(f) && f != QFileInfo(f).absolutePath(); f = QFileInfo(f).absolutePath())
                d->madeFolders_ << f;
            // The missing folders are listed before mkpath makes them, since afterwards the new
            // ones could not be told apart. With only /a present, /a/b/c/x.db lists /a/b/c and
            // then /a/b, the order the destructor needs for removing them.
            if (!QDir().mkpath(folder))
                throw rtl::Exception(QStringLiteral("The folder %1 cannot be made").arg(folder));
            d->file_ = std::make_unique<NewDatabaseFile>(d->finalPath_, QStringLiteral("import"),
                                                         NewDatabaseFile::Start::FreeName);
            d->buildPath_ = d->file_->buildPath();
        }
        // Registered before a database is opened under this name, so that a second signal during
        // the build finds it.
        InterruptGuard::building(d->buildPath_);
        db::Provider *p = db::findProvider(QStringLiteral("SQLite"));
        const db::ConnectionProperties props{{QStringLiteral("DATA SOURCE"), d->buildPath_}};
        // The enterprise file gets its schema and views here, without sample rows, since imported
        // rows need empty tables. Otherwise the database starts empty and copyTables creates each
        // table itself.
        if (enterprise) {
            buildSqliteDatabase(d->buildPath_, false);
            d->session_ = p->connect(props, db::ConnectOptions{});
        } else {
            d->session_ = p->create(props, db::ConnectOptions{});
        }
        d->description_ = d->finalPath_;
        return d;
    }

    // An existing PostgreSQL database: refused when it has any of our names.
    static std::unique_ptr<Destination> server(const QString &conninfo)
    {
        auto d = std::unique_ptr<Destination>(new Destination);
        d->conninfo_ = conninfo;
        db::ConnectOptions options;
        options.origin = QStringLiteral("The connection string");
        d->session_ = db::findProvider(QStringLiteral("PostgreSQL"))
                          ->create(db::ConnectionProperties{{QStringLiteral("DATA SOURCE"), conninfo}}, options);
        refuseExistingEnterprise(*d->session_);
        d->description_ = d->session_->describe();
        return d;
    }

    // The session is closed first, so that the engine has let go of the file before it is removed.
    // Any transaction must be gone by then, which is why the callers keep theirs in an inner
    // block. On a server file_ is null and madeFolders_ empty, so only the session is closed.
    ~Destination()
    {
        session_.reset();
        if (!kept_) {
            file_.reset(); // the temporary file goes with what the engine put beside it
            for (const QString &f : madeFolders_) // the deepest first; only when empty
                QDir().rmdir(f);
        }
    }

    // Not to be called after keep(), which closes the session and leaves the pointer null.
    db::ProviderSession &session() { return *session_; }
    // The connection text doubles as the mark of the kind of destination, so server() must be
    // given one that is not empty.
    bool onServer() const { return !conninfo_.isEmpty(); }
    const QString &description() const { return description_; }

    // After the commit: the file takes its name, never replacing another.
    void keep()
    {
        // The file may change its name only once the engine has closed it. On a server there is
        // nothing further to do, as the commit already made the result final.
        session_.reset();
        if (onServer())
            return;
        QString late;
        try {
            // file_ is null in a dry run, so the callers skip keep() there. If place() throws,
            // kept_ is still false and the destructor takes back the folders as well.
            late = file_->place();
        } catch (const rtl::Exception &e) {
            throw rtl::Exception(QStringLiteral("The database was built, but it cannot take its name %1: %2; it was "
                                                "removed").arg(finalPath_, e.message()));
        }
        // Set before the throw below: the file already stands under its name at that point, so the
        // destructor must not try to clear away the folders around it.
        kept_ = true;
        if (!late.isEmpty())
            throw rtl::Exception(QStringLiteral("The database %1 was made, but its name may not outlast a power cut: %2")
                                     .arg(finalPath_, late));
    }

    // How the contract check reaches the result.
    QString connectionString(bool dryRun) const
    {
        if (onServer())
            return connectionStringFor(QStringLiteral("PostgreSQL"), conninfo_);
        // Outside a dry run this names the final path, which exists only after keep(). The dry
        // run's path lasts as long as this object, because the scratch folder goes with it.
        return connectionStringFor(QStringLiteral("SQLite"), dryRun ? buildPath_ : finalPath_);
    }

private:
    Destination() = default;
    // Members are destroyed in reverse order, which would leave the session until after file_ and
    // scratch_; the destructor therefore resets it by hand first.
    std::unique_ptr<db::ProviderSession> session_;
    // Set for a dry run only; file_ is its counterpart for a real file, and a server has neither.
    std::unique_ptr<QTemporaryDir> scratch_;
    std::unique_ptr<db::sqlite::files::NewDatabaseFile> file_;
    QString finalPath_, buildPath_, conninfo_, description_;
    QStringList madeFolders_;
    bool kept_ = false;
};

// ---------------------------------------------------------------- values

bool isDecimal(const QVariant &v) { return v.metaType() == QMetaType::fromType<rtl::Decimal>(); }

// Used in messages and also, through fit(), as the text stored when a number or date goes into a
// text column, so a change of format here changes imported data. The C locale keeps the decimal
// point a point. A date at midnight gives 2020-01-02 alone, and milliseconds appear only when they
// are not zero.
QString valueText(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("empty");
    if (isDecimal(v))
        return v.value<rtl::Decimal>().toString();
    switch (v.typeId()) {
    case QMetaType::Double:
        return QLocale::c().toString(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.time() == QTime(0, 0) ? dt.date().toString(Qt::ISODate)
                                        : dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                                       : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    case QMetaType::QByteArray:
        return QStringLiteral("%1 bytes").arg(v.toByteArray().size());
    default:
        return v.toString();
    }
}

// Up to 40 characters are shown whole; a longer text becomes its first 37 and three dots, which is
// 40 again.
QString quotedText(const QString &s)
{
    return u'"' + (s.size() > 40 ? s.left(37) + QStringLiteral("...") : s) + u'"';
}

// An exact decimal text ("-12.7500") as a whole number, when it is one.
std::optional<qint64> wholeDecimal(const QString &text)
{
    // The fraction may hold zeros only: "12.00" has two zeros in two places and gives 12, while
    // "12.50" has one in two and gives nothing. "12" and "12." pass with an empty fraction. Digits
    // too many for 64 bits fail in toLongLong and give nothing as well.
    static const QRegularExpression re(QStringLiteral("^(-?)(\\d+)(?:\\.(\\d*))?$"));
    const auto m = re.match(text);
    if (!m.hasMatch() || m.captured(3).count(u'0') != m.captured(3).size())
        return std::nullopt;
    bool ok = false;
    const qint64 v = (m.captured(1) + m.captured(2)).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// The phrase completes a sentence that begins "holds". Empty values do not get here, as fit()
// deals with them first.
const char *kindOfValue(const QVariant &v)
{
    if (isDecimal(v))
        return "a number";
    switch (v.typeId()) {
    case QMetaType::Bool: return "a yes/no value";
    case QMetaType::QDateTime: return "a date";
    case QMetaType::QByteArray: return "binary data";
    case QMetaType::QString: return "a text";
    default: return "a number";
    }
}

// The value as the column takes it, or empty with the reason it cannot.
std::optional<QVariant> fit(const QVariant &v, JetType from, const db::ColumnInfo &to, QString &why)
{
    using T = db::FieldType;
    // Two kinds of empty must be kept apart: an optional holding an invalid QVariant is a
    // successful empty value, while nullopt means the row is refused and `why` says so.
    if (!v.isValid()) {
        if (to.required) {
            why = QStringLiteral("is empty, and the column needs a value");
            return std::nullopt;
        }
        return QVariant();
    }
    Q_UNUSED(from);
    const int type = v.typeId();
    const bool exactDecimal = isDecimal(v);
    // Whole-number columns are recognised by having a range; for other column types the range is
    // absent and the switch below decides.
    if (const auto range = db::integerRange(to.type)) {
        std::optional<qint64> n;
        if (exactDecimal) {
            n = v.value<rtl::Decimal>().toInt64();
        } else if (type == QMetaType::LongLong) {
            n = v.toLongLong();
        } else if (type == QMetaType::Double) {
            const double d = v.toDouble();
            // The limit lies just under 2^63 (about 9.22e18), so the cast cannot overflow. NaN and
            // the infinities fail isfinite, and 2.5 fails the comparison with its truncated self.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
                n = qint64(d);
        } else if (type == QMetaType::QString) {
            n = wholeDecimal(v.toString().trimmed());
        } else {
            why = QStringLiteral("holds %1, and the column holds whole numbers").arg(QLatin1String(kindOfValue(v)));
            return std::nullopt;
        }
        if (!n) {
            why = QStringLiteral("holds %1, which is not a whole number").arg(exactDecimal || type == QMetaType::Double
                                                                                 ? valueText(v) : quotedText(v.toString()));
            return std::nullopt;
        }
        // Refused, not cut to size: where the range is 0 to 255, both ends are accepted and 300 is
        // turned away.
        if (*n < range->low || *n > range->high) {
            why = QStringLiteral("holds %1, outside the column's range %2 to %3").arg(*n).arg(range->low).arg(range->high);
            return std::nullopt;
        }
        return QVariant(*n);
    }
    switch (to.type) {
    case T::String: case T::Memo: {
        // Numbers and dates have an agreed written form in valueText() and are stored as that;
        // yes/no values and bytes have none that could stand for them, so they are refused.
        if (type == QMetaType::Bool || type == QMetaType::QByteArray) {
            why = QStringLiteral("holds %1, and the column holds texts").arg(QLatin1String(kindOfValue(v)));
            return std::nullopt;
        }
        const QString text = type == QMetaType::QString ? v.toString() : valueText(v);
        // Characters as the engines count them: a pair of surrogates is one.
        qsizetype length = text.size();
        for (const QChar c : text)
            length -= c.isLowSurrogate() ? 1 : 0;
        // A size of zero or less means no stated limit, and a Memo column is not measured. With a
        // size of 10, ten characters pass and eleven are refused.
        if (to.type == T::String && to.size > 0 && length > to.size) {
            why = QStringLiteral("holds a text of %1 characters, and the column holds at most %2 (%3)")
                      .arg(length).arg(to.size).arg(quotedText(text));
            return std::nullopt;
        }
        return QVariant(text);
    }
    case T::Date: case T::DateTime: case T::Time: {
        if (type != QMetaType::QDateTime) {
            why = QStringLiteral("holds %1, and the column holds dates").arg(QLatin1String(kindOfValue(v)));
            return std::nullopt;
        }
        const QDateTime dt = v.toDateTime();
        if (to.type == T::Date) {
            // A time of day would be lost without a word in a date-only column, so only midnight
            // is accepted.
            if (dt.time() != QTime(0, 0)) {
                why = QStringLiteral("holds %1, a date with a time of day, and the column holds dates only")
                          .arg(valueText(v));
                return std::nullopt;
            }
            return QVariant(dt.date());
        }
        // A Time column gets the time part alone; the date beside it is not looked at.
        if (to.type == T::Time)
            return QVariant(dt.time());
        return QVariant(dt);
    }
    // Texts are not parsed for this column type: they leave the switch and are refused with the
    // general reason at the end.
    case T::Float:
        if (type == QMetaType::LongLong || type == QMetaType::Double)
            return QVariant(v.toDouble());
        if (exactDecimal)
            return QVariant(v.value<rtl::Decimal>().toDouble());
        break;
    case T::BCD: case T::Currency:
        if (exactDecimal)
            return v;
        if (type == QMetaType::LongLong)
            return QVariant::fromValue(rtl::Decimal(v.toLongLong()));
        // A double is accepted only when fromDouble() yields a decimal for it; otherwise the value
        // falls through to the refusal.
        if (type == QMetaType::Double)
            if (const auto d = rtl::Decimal::fromDouble(v.toDouble()))
                return QVariant::fromValue(*d);
        break;
    case T::Boolean:
        if (type == QMetaType::Bool)
            return v;
        // Any whole number other than zero counts as yes, so both 1 and -1 do. Doubles, decimals
        // and texts are refused.
        if (type == QMetaType::LongLong)
            return QVariant(v.toLongLong() != 0);
        break;
    default:
        break;
    }
    // Reached when a listed column type accepted none of the value's forms, and for column types
    // the switch does not list.
    why = QStringLiteral("holds %1, which the column does not take").arg(QLatin1String(kindOfValue(v)));
    return std::nullopt;
}

// Ordinals count from zero, so the row's own number is reported as column 0.
QString columnLabel(int ordinal, const QString &name)
{
    return QStringLiteral("column %1 (%2)").arg(ordinal).arg(name);
}

// ---------------------------------------------------------------- writing

// Writes rows to one table inside the destination's transaction. Where a
// row the database refuses spoils the writes since the last mark (on a
// server), rows go in batches: a refusal takes the batch back, writes its
// good rows again, and records the refused one.
class TableWriter {
public:
    // When the transaction undoes a refused row by itself, marks_ is false and no batches are
    // kept. Otherwise the first mark has to stand before the first insert, or the first refusal
    // would have nothing to return to.
    TableWriter(db::ProviderTransaction &tx, std::unique_ptr<db::ProviderCursor> cursor)
        : tx_(tx), cursor_(std::move(cursor)), marks_(!tx.refusalsUndoThemselves())
    {
        if (marks_)
            tx_.mark();
    }

    // Empty on success, else the database's reason.
    QString write(const db::WrittenValues &values)
    {
        // Only EOleException counts as a refusal of the row; any other exception passes through
        // and ends the import.
        if (!marks_) {
            try {
                return keptAsWritten(cursor_->insert(values), values);
            } catch (const rtl::EOleException &e) {
                return e.message();
            }
        }
        QString changed;
        try {
            changed = keptAsWritten(cursor_->insert(values), values);
        } catch (const rtl::EOleException &e) {
            // Going back to the mark also removes the good rows written since. After 120 good rows
            // and one refusal, the 120 are inserted again and a new mark is set behind them, so
            // that the next refusal does not touch them. A failure while they are written again is
            // not caught and ends the import.
            tx_.undoToMark();
            for (const db::WrittenValues &again : batch_)
                cursor_->insert(again); // they went in before, on the same rows
            tx_.mark();
            batch_.clear();
            return e.message();
        }
        // keptAsWritten() has already taken this row out, so it must not join the batch, or a
        // later refusal would write it again. The rows before it still stand.
        if (!changed.isEmpty())
            return changed;
        batch_.append(values);
        // A full batch is sealed by a new mark, so one refusal costs at most 499 rows written
        // again, and the copies held in memory stay bounded.
        if (batch_.size() >= kBatch) {
            tx_.mark();
            batch_.clear();
        }
        return QString();
    }

    const QVector<db::ColumnInfo> &columns() const { return cursor_->columns(); }

private:
    // An engine may keep fewer digits of a decimal than it was given (SQLite
    // keeps a double): such a row is taken out again and refused, not kept
    // changed. Empty when every decimal reads back as written.
    QString keptAsWritten(const db::Row &row, const db::WrittenValues &values)
    {
        for (int c = 0; c < values.size(); ++c) {
            // Only decimals are compared; a column without a value and values of other types are
            // passed over.
            if (!values[c] || !isDecimal(*values[c]))
                continue;
            const QVariant back = cursor_->value(row, c);
            const rtl::Decimal written = values[c]->value<rtl::Decimal>();
            if (isDecimal(back) && back.value<rtl::Decimal>() == written)
                continue;
            // The insert itself succeeded, so the row has to be removed explicitly before it can
            // be reported as refused.
            cursor_->remove(row);
            return QStringLiteral("%1 holds %2, and the database keeps it as %3 only; the row was not kept")
                .arg(columnLabel(c, cursor_->columns()[c].name), written.toString(), valueText(back));
        }
        return QString();
    }

    // Rows between two marks: a larger number means more rows to write again after a refusal, a
    // smaller one more marks.
    static constexpr int kBatch = 500;
    db::ProviderTransaction &tx_;
    std::unique_ptr<db::ProviderCursor> cursor_;
    const bool marks_;
    // The rows that went in since the last mark, in their order. It must match what the database
    // holds beyond the mark, and stays empty when marks_ is false.
    QVector<db::WrittenValues> batch_;
};

// ---------------------------------------------------------------- the ten tables

// The ten tables, parents first, with the columns that name a row of
// another table (as the schema's REFERENCES and the repair triggers do).
struct Reference {
    // The ordinal in the referring table. Its value is looked up among the column 0 numbers of the
    // tables named below.
    int column;
    QStringList tables; // a row of any of them will do
};
// One table of the import, under its name in the destination, with the references to be checked in
// each of its rows.
struct Step {
    QString table;
    QVector<Reference> references;
};

// The order matters: importTable() finds a reference's target only in tables already imported, so
// a table placed above its parent would have its referring rows refused. The repairs come last and
// may point, in column 1, to a row of either transport table.
const QVector<Step> &steps()
{
    static const QVector<Step> all{
        {QStringLiteral("начальники участков"), {}},
        {QStringLiteral("мастера"), {{2, {QStringLiteral("начальники участков")}}}},
        {QStringLiteral("бригады"), {{3, {QStringLiteral("мастера")}}}},
        {QStringLiteral("категории персонала"), {}},
        {QStringLiteral("обслуживающий персонал"),
         {{2, {QStringLiteral("категории персонала")}}, {3, {QStringLiteral("бригады")}}}},
        {QStringLiteral("объекты гаражного хозяйства"), {}},
        {QStringLiteral("водители"), {}},
        {QStringLiteral("грузовой транспорт"), {{2, {QStringLiteral("водители")}}}},
        {QStringLiteral("пассажирский транспорт"), {{2, {QStringLiteral("водители")}}}},
        {QStringLiteral("ремонты"),
         {{1, {QStringLiteral("грузовой транспорт"), QStringLiteral("пассажирский транспорт")}},
          {2, {QStringLiteral("бригады")}},
          {3, {QStringLiteral("объекты гаражного хозяйства")}}}},
    };
    return all;
}

// The source's table of this name: as written, else in any case (Jet
// names are not case-sensitive, so there is at most one).
QString findSourceTable(const QStringList &names, const QString &ours)
{
    if (names.contains(ours))
        return ours;
    // What comes back is the source's own spelling, which is needed to read the table and to tell
    // later which source tables were used. An empty string means there is none.
    for (const QString &n : names)
        if (n.compare(ours, Qt::CaseInsensitive) == 0)
            return n;
    return QString();
}

// The column 0 numbers of one table's rows. `written` decides whether a reference holds; `refused`
// only lets a message say that the target was there but turned away.
struct Keys {
    QSet<qint64> written, refused;
};

// The source's row count may be lower than what is read, so the total is raised to match: row 12
// of a stated 10 is reported as 12 of 12.
void progressAt(const ImportOptions &o, const QString &table, qint64 done, qint64 total)
{
    if (o.progress)
        o.progress(table, done, qMax(total, done));
}

// Takes a row through its tests in a fixed order: readable and fitting values, a number, no
// duplicate, references that hold, and last the database's own verdict. The first failure refuses
// the row with one reason, and the loop goes on to the next.
TableImport importTable(TableSource &source, const QString &sourceName, const Step &step,
                        db::ProviderTransaction &tx, db::ProviderSession &session, QHash<QString, Keys> &keys,
                        const ImportOptions &options)
{
    TableImport out;
    out.table = step.table;
    out.sourceName = sourceName;
    const SourceTable src = source.table(sourceName);
    TableWriter writer(tx, session.openTable(step.table));
    const QVector<db::ColumnInfo> &cols = writer.columns();
    // Columns are paired by position, not by name. With 6 in the source and 4 in the table, shared
    // is 4 and the note speaks of columns 4 to 5; with 3 and 4, column 3 stays empty.
    const int shared = int(qMin(src.columns.size(), cols.size()));
    if (src.columns.size() > cols.size()) {
        QStringList extra;
        for (qsizetype k = cols.size(); k < src.columns.size(); ++k)
            extra << src.columns[k].name;
        out.notes << QStringLiteral("columns %1 to %2 of the source (%3) have no place in the table; their values "
                                    "are not imported")
                         .arg(cols.size()).arg(src.columns.size() - 1).arg(extra.join(QStringLiteral(", ")));
    } else if (src.columns.size() < cols.size()) {
        QStringList empty;
        for (qsizetype k = src.columns.size(); k < cols.size(); ++k)
            empty << cols[k].name;
        out.notes << QStringLiteral("the source's table has %1 columns; columns %2 to %3 (%4) stay empty")
                         .arg(src.columns.size()).arg(src.columns.size()).arg(cols.size() - 1)
                         .arg(empty.join(QStringLiteral(", ")));
    }
    Keys &mine = keys[step.table];
    auto rows = source.rows(sourceName);
    SourceRow row;
    qint64 n = 0;
    while (rows->next(row)) {
        InterruptGuard::check();
        ++n;
        ++out.read;
        RefusedRow refusal;
        refusal.sourceRow = n;
        const QVariant keyValue = row.values.value(0);
        // Taken from the raw value before any conversion, so that a row refused for column 0
        // itself can still be named in the report.
        refusal.key = keyValue.isValid() ? valueText(keyValue) : QString();
        auto refuse = [&](const QString &why) {
            refusal.reason = why;
            out.refused.append(refusal);
        };
        db::WrittenValues values(cols.size());
        QString why;
        int bad = -1;
        for (int k = 0; k < cols.size() && bad < 0; ++k) {
            // Only ordinals the table has are visited, so an unreadable value in a surplus source
            // column does not refuse the row.
            if (row.unreadable.contains(k)) {
                why = QStringLiteral("cannot be read: %1").arg(row.unreadable.value(k));
                bad = k;
                break;
            }
            // A column the source lacks counts as empty, so if the table requires it, fit()
            // refuses the row.
            const QVariant v = k < shared ? row.values.value(k) : QVariant();
            if (auto fitted = fit(v, k < shared ? src.columns[k].type : JetType::Unknown, cols[k], why))
                values[k] = *fitted;
            else
                bad = k;
        }
        if (bad >= 0) {
            refuse(QStringLiteral("%1 %2").arg(columnLabel(bad, cols[bad].name), why));
            // The number is known only if column 0 was fitted before the failing column.
            // Remembering it lets a row that refers to this one say that its target was refused.
            if (values[0] && values[0]->isValid())
                mine.refused.insert(values[0]->toLongLong());
            progressAt(options, step.table, n, src.rowCount);
            continue;
        }
        // Column 0 is the row's number, which the other tables refer to.
        if (!values[0] || !values[0]->isValid()) {
            // Reached where the column itself allows an empty value; where it requires one, fit()
            // has already refused the row.
            refuse(QStringLiteral("%1 is empty: the row has no number").arg(columnLabel(0, cols[0].name)));
            progressAt(options, step.table, n, src.rowCount);
            continue;
        }
        const qint64 key = values[0]->toLongLong();
        // Compared with written rows only: if the first row numbered 7 was refused, a later row
        // numbered 7 may still go in. A duplicate is not added to `refused`, since its number does
        // stand in the table.
        if (mine.written.contains(key)) {
            refuse(QStringLiteral("%1 holds %2, the number of an earlier row").arg(columnLabel(0, cols[0].name)).arg(key));
            progressAt(options, step.table, n, src.rowCount);
            continue;
        }
        for (const Reference &r : step.references) {
            // An empty reference is allowed and points to nothing. Whether the column may be empty
            // was settled by fit().
            if (r.column >= cols.size() || !values[r.column] || !values[r.column]->isValid())
                continue;
            const qint64 target = values[r.column]->toLongLong();
            bool found = false, refusedThere = false;
            for (const QString &t : r.tables) {
                found = found || keys[t].written.contains(target);
                refusedThere = refusedThere || keys[t].refused.contains(target);
            }
            if (!found) {
                why = QStringLiteral("%1 refers to %2, which is not a row of %3%4")
                          .arg(columnLabel(r.column, cols[r.column].name)).arg(target)
                          .arg(QStringLiteral("\"") + r.tables.join(QStringLiteral("\" or \"")) + u'"',
                               refusedThere ? QStringLiteral(" (that row was refused)") : QString());
                break;
            }
        }
        // `why` serves as the flag here: it is still empty after every column has fitted, so any
        // text in it comes from a failed reference.
        if (!why.isEmpty()) {
            refuse(why);
            mine.refused.insert(key);
            progressAt(options, step.table, n, src.rowCount);
            continue;
        }
        const QString engine = writer.write(values);
        if (!engine.isEmpty()) {
            refuse(QStringLiteral("the database refused it: %1").arg(engine));
            mine.refused.insert(key);
        } else {
            // Recorded only after the database has taken the row, so that no later row can be
            // accepted on the strength of one that is not there.
            mine.written.insert(key);
            ++out.written;
        }
        progressAt(options, step.table, n, src.rowCount);
    }
    // A last call with equal numbers, so that progress ends complete even when the source stated
    // more rows than it gave.
    progressAt(options, step.table, n, n);
    return out;
}

// Shortfalls go into the report and are not thrown. No notes are asked for, so the schema's
// version is not checked. `checked` is set last and is not reached if the check itself throws.
void runCheck(ImportReport &report, const QString &connectionString)
{
    report.checkShortfalls = checkDatabase(connectionString, &report.checkReport);
    report.checked = true;
}

} // namespace

ImportReport importEnterprise(TableSource &source, const ImportTarget &target, const ImportOptions &options)
{
    // Declared first, so it is destroyed last: signals are still handled here while the
    // destination clears up its files.
    InterruptGuard interrupts;
    ImportReport report;
    report.source = source.describe();
    report.dryRun = options.dryRun;
    const QStringList names = source.tableNames();
    // A wrong file, or one whose catalogue lost its names, would make an
    // empty database that looks like a finished import.
    for (const Step &step : steps())
        if (findSourceTable(names, step.table).isEmpty())
            report.missingTables << step.table;
    // Only a source with none of the tables is turned away, and before a destination exists, so
    // there is nothing to undo. If some are missing, those tables stay empty and get a note.
    if (report.missingTables.size() == steps().size()) {
        QStringList quoted;
        for (const QString &n : names)
            quoted << u'"' + n + u'"';
        throw rtl::Exception(QStringLiteral("%1 holds none of the ten tables of the enterprise database (%2); nothing "
                                            "was made (to copy its tables as they are, import it with --all-tables)")
                                 .arg(source.describe(), names.isEmpty() ? QStringLiteral("it has no tables at all")
                                                                          : QStringLiteral("its tables are ") + quoted.join(QStringLiteral(", "))));
    }
    auto dest = target.conninfo.isEmpty() ? Destination::sqliteFile(target.sqlitePath, options.dryRun, true)
                                          : Destination::server(target.conninfo);
    report.destination = dest->description();
    {
        // The transaction lives in this block so that it is gone before keep() or the destructor
        // closes its session.
        auto tx = dest->session().beginTransaction();
        // On a server the tables are made in the same transaction as the rows, so a rollback
        // removes both. A file already has its schema from sqliteFile().
        if (dest->onServer())
            tx->executeScript(postgresSchemaScript());
        QHash<QString, Keys> keys;
        QStringList used;
        for (const Step &step : steps()) {
            InterruptGuard::check();
            const QString sourceName = findSourceTable(names, step.table);
            if (sourceName.isEmpty()) {
                TableImport t;
                t.table = step.table;
                t.notes << QStringLiteral("the source has no table of this name; the table stays empty");
                report.tables.append(t);
                continue;
            }
            used << sourceName;
            report.tables.append(importTable(source, sourceName, step, *tx, dest->session(), keys, options));
        }
        for (const QString &n : names)
            if (!used.contains(n))
                report.notImported << QStringLiteral("table \"%1\"").arg(n);
        for (const db::jet::OtherObject &o : source.otherObjects())
            report.notImported << QStringLiteral("%1 \"%2\"").arg(o.kind, o.name);
        // This has to follow the rows, because the counters are moved past the numbers in use.
        if (dest->onServer())
            tx->executeScript(postgresCountersScript());
        // The last look before the commit. On a server it is also the last one of all, since
        // committed rows could no longer be reported as not kept.
        InterruptGuard::check();
        if (options.dryRun && dest->onServer())
            return report; // the transaction rolls back; a check would not see it
        tx->commit();
    }
    // A file is still only under its temporary name: an interruption now
    // still leaves nothing.
    if (!dest->onServer())
        InterruptGuard::check();
    // Only a file gets here in a dry run. The check reads the scratch database through a
    // connection of its own, so it needs the commit above.
    if (options.dryRun) {
        runCheck(report, dest->connectionString(true));
        return report; // the scratch file goes with dest
    }
    // The check opens the file by its final name and so comes after keep(). Shortfalls it finds
    // are reported, and the database stays.
    dest->keep();
    runCheck(report, dest->connectionString(false));
    return report;
}

// Gives callers elsewhere the same stopping point. Without a live guard the flag is zero and the
// call does nothing.
void stopIfInterrupted() { InterruptGuard::check(); }

// ---------------------------------------------------------------- every table

namespace {

// Inner quotes are doubled, so a"b becomes "a""b". The copy is needed because replace() edits its
// string in place.
QString quoteIdent(const QString &name)
{
    QString s = name;
    return u'"' + s.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// The one case in which a key is declared beside its column: INTEGER PRIMARY KEY is how SQLite
// marks a column as its row number, which it fills itself.
bool isSoleAutoKey(const SourceTable &t, int column)
{
    return t.primaryKey == QVector<int>{column} && t.columns[column].type == JetType::LongInteger
        && t.columns[column].autoNumber;
}

// The key is written once: beside the column for a sole auto-number, otherwise as a PRIMARY KEY
// clause at the end, which also covers keys of several columns. A source table without a key gets
// none.
QString createTable(const SourceTable &t)
{
    QStringList parts;
    for (int k = 0; k < t.columns.size(); ++k) {
        const bool soleKey = t.primaryKey == QVector<int>{k};
        QString col = quoteIdent(t.columns[k].name) + u' ' + declaredType(t.columns[k], soleKey);
        if (isSoleAutoKey(t, k))
            col += QStringLiteral(" PRIMARY KEY");
        parts << col;
    }
    if (!t.primaryKey.isEmpty() && !(t.primaryKey.size() == 1 && isSoleAutoKey(t, t.primaryKey[0]))) {
        QStringList keyCols;
        for (int k : t.primaryKey)
            keyCols << quoteIdent(t.columns[k].name);
        parts << QStringLiteral("PRIMARY KEY (%1)").arg(keyCols.join(QStringLiteral(", ")));
    }
    return QStringLiteral("CREATE TABLE %1 (\n    %2\n);").arg(quoteIdent(t.name), parts.join(QStringLiteral(",\n    ")));
}

} // namespace

// `soleKey` says that this column alone is the primary key. SQLite also takes INTEGER as the row
// number when the key stands in a separate clause, hence INT for a sole key that is not an
// auto-number. Sizes and precisions below 1 are raised to 1, and the types that leave the switch
// become BLOB.
QString declaredType(const SourceColumn &c, bool soleKey)
{
    switch (c.type) {
    case JetType::Boolean: return QStringLiteral("BOOLEAN");
    case JetType::Byte: return QStringLiteral("BYTE");
    case JetType::Integer: return QStringLiteral("SMALLINT");
    case JetType::LongInteger:
        // INTEGER alone as the key would be the row number the database fills.
        return soleKey && !c.autoNumber ? QStringLiteral("INT") : QStringLiteral("INTEGER");
    case JetType::Complex: return QStringLiteral("INTEGER");
    case JetType::Currency: return QStringLiteral("CURRENCY");
    case JetType::Single: return QStringLiteral("REAL");
    case JetType::Double: return QStringLiteral("DOUBLE");
    case JetType::DateTime: return QStringLiteral("DATETIME");
    case JetType::Text: return QStringLiteral("VARCHAR(%1)").arg(qMax(c.size, 1));
    case JetType::Memo: return QStringLiteral("TEXT");
    case JetType::ReplicationId: return QStringLiteral("VARCHAR(38)");
    case JetType::Decimal: return QStringLiteral("DECIMAL(%1,%2)").arg(qMax(c.precision, 1)).arg(c.scale);
    case JetType::Binary: case JetType::OleObject: case JetType::Unknown: break;
    }
    return QStringLiteral("BLOB");
}

// The wording for readers of the types declaredType() gives; the two switches should be changed
// together, as with the 38 characters of a replication id.
QString kindName(const SourceColumn &c, bool soleKey)
{
    switch (c.type) {
    case JetType::Boolean: return QStringLiteral("yes/no");
    case JetType::Byte: return QStringLiteral("byte (0 to 255)");
    case JetType::Integer: return QStringLiteral("16-bit integer");
    case JetType::LongInteger:
        return soleKey && c.autoNumber ? QStringLiteral("row number (auto-number)") : QStringLiteral("integer");
    case JetType::Complex: return QStringLiteral("integer (a reference to hidden rows)");
    case JetType::Currency: return QStringLiteral("currency");
    case JetType::Single: case JetType::Double: return QStringLiteral("floating point");
    case JetType::DateTime: return QStringLiteral("date and time");
    case JetType::Text: return QStringLiteral("text of at most %1").arg(c.size);
    case JetType::Memo: return QStringLiteral("long text");
    case JetType::ReplicationId: return QStringLiteral("text of at most 38");
    case JetType::Decimal: return QStringLiteral("decimal (%1 digits, %2 after the point)").arg(c.precision).arg(c.scale);
    case JetType::Binary: case JetType::OleObject: case JetType::Unknown: break;
    }
    return QStringLiteral("binary");
}

// Copies each table under its own name and columns. Values go to the writer as the source gave
// them, without fit(), reference checks or a contract check afterwards, so a row is refused only
// when it cannot be read or the database rejects it.
ImportReport copyTables(TableSource &source, const QString &sqlitePath, const ImportOptions &options)
{
    InterruptGuard interrupts;
    ImportReport report;
    report.source = source.describe();
    report.dryRun = options.dryRun;
    auto dest = Destination::sqliteFile(sqlitePath, options.dryRun, false);
    report.destination = dest->description();
    {
        auto tx = dest->session().beginTransaction();
        for (const QString &name : source.tableNames()) {
            InterruptGuard::check();
            const SourceTable src = source.table(name);
            // Run inside the transaction and before openTable(), which needs the table to exist;
            // an interruption therefore undoes the tables along with their rows.
            tx->executeScript(createTable(src));
            TableImport out;
            out.table = out.sourceName = name;
            TableWriter writer(*tx, dest->session().openTable(name));
            auto rows = source.rows(name);
            SourceRow row;
            while (rows->next(row)) {
                InterruptGuard::check();
                ++out.read;
                RefusedRow refusal;
                refusal.sourceRow = out.read;
                // Serves only to name the row in the report: the key column if the key is a single
                // one, otherwise column 0.
                const int keyColumn = src.primaryKey.size() == 1 ? src.primaryKey[0] : 0;
                if (keyColumn < row.values.size() && row.values[keyColumn].isValid())
                    refusal.key = valueText(row.values[keyColumn]);
                // All columns are copied here, so one unreadable value is enough to refuse the
                // row. Only one such column is named.
                if (!row.unreadable.isEmpty()) {
                    const int k = row.unreadable.keys().front();
                    refusal.reason = QStringLiteral("%1 cannot be read: %2")
                                         .arg(columnLabel(k, src.columns[k].name), row.unreadable.value(k));
                    out.refused.append(refusal);
                } else {
                    db::WrittenValues values(src.columns.size());
                    // A row with fewer values than columns gives empty ones for the rest.
                    for (int k = 0; k < src.columns.size(); ++k)
                        values[k] = row.values.value(k);
                    const QString engine = writer.write(values);
                    if (engine.isEmpty()) {
                        ++out.written;
                    } else {
                        refusal.reason = QStringLiteral("the database refused it: %1").arg(engine);
                        out.refused.append(refusal);
                    }
                }
                progressAt(options, name, out.read, src.rowCount);
            }
            progressAt(options, name, out.read, out.read);
            report.tables.append(out);
        }
        for (const db::jet::OtherObject &o : source.otherObjects())
            report.notImported << QStringLiteral("%1 \"%2\"").arg(o.kind, o.name);
        InterruptGuard::check();
        tx->commit();
    }
    InterruptGuard::check();
    if (!options.dryRun)
        dest->keep();
    return report;
}

} // namespace data
