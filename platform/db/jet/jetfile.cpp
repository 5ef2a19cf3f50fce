/*
 * Reads Access databases through libmdb and hands out their tables and rows as SourceTable and
 * SourceRow. Opening a file checks its header, then sorts the catalogue into user tables and other
 * objects; table and rows look a name up there, read its definition and describe it. A JetRows
 * then fetches row by row, decoding values from the page buffer of the one library handle that
 * everything shares, so a flag in State admits one reader at a time. Library calls that read the
 * file run inside the guard, and once it reports itself broken nothing more is released through
 * the library.
 */
#include "jetfile.h"

#include <QFile>
#include <QtEndian>
#include <charconv>
#include <mdbtools.h>

#include "platform/db/jet/jetmessages.h"
#include "platform/db/jet/jetvalues.h"
#include "platform/db/jet/libraryguard.h"
#include "platform/rtl/decimal.h"
#include "platform/rtl/exceptions.h"

namespace db::jet {

namespace {

// A row's offset on its page carries two flag bits above it.
constexpr int kRowOffsetMask = 0x1fff;
// Room for the part of an OLE object that one page holds.
constexpr int kOleChunk = 16384;

// A Single as the double of its shortest text: the number Access shows,
// which reads back as the same Single, rather than the float's binary
// expansion (0.05, not 0.0500000007450581).
double singleAsShown(float f)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, f).ptr;
    // The plain conversion stands if the text cannot be parsed.
    double d = f;
    std::from_chars(text, end, d);
    return d;
}

QVariant exact(const QString &canonical)
{
    // Text that does not parse gives a default Decimal, not a null, so callers pass only what
    // currencyText or decimalText built.
    return QVariant::fromValue(rtl::Decimal::fromText(canonical).value_or(rtl::Decimal()));
}

// The number of bytes a fixed-size value of this type needs.
int fixedSize(JetType t)
{
    // 0 means there is no size to check: Text, Memo, Binary and OLE vary in length, and a Boolean
    // has no bytes of its own. The 17 of a Decimal are a sign byte and four 32-bit words.
    switch (t) {
    case JetType::Byte: return 1;
    case JetType::Integer: return 2;
    case JetType::LongInteger: case JetType::Complex: case JetType::Single: return 4;
    case JetType::Currency: case JetType::Double: case JetType::DateTime: return 8;
    case JetType::ReplicationId: return 16;
    case JetType::Decimal: return 17;
    default: return 0;
    }
}

QByteArray doingFor(const char *what, const QString &table)
{
    // Returned as an owning QByteArray because the guard takes a plain char pointer: the caller
    // must keep it alive for the whole run.
    return QStringLiteral("%1 of the table \"%2\"").arg(QLatin1String(what), table).toUtf8();
}

} // namespace

struct JetFile::State {
    explicit State(const QString &file) : path(file), guard(file) {}
    QString path;
    LibraryGuard guard;
    MdbHandle *mdb = nullptr;
    QStringList tables;
    QVector<OtherObject> others;
    // The entries belong to the library's handle and are good only while it is open.
    QHash<QString, MdbCatalogEntry *> entries;
    // True while a JetRows exists. Another read in that time would move the shared page buffer and
    // handle under it.
    bool reading = false;

    MdbCatalogEntry *entry(const QString &name) const
    {
        MdbCatalogEntry *e = entries.value(name);
        if (!e)
            throw rtl::EDatabaseError(messages::noSuchTable(path, name));
        return e;
    }

    // Reads a table's definition; the caller frees it with freeTable.
    MdbTableDef *readTable(MdbCatalogEntry *e, const QString &name)
    {
        // Set inside the guarded call and tested after it, so a refusal by the library and a fault
        // in it are reported separately. The rewind leaves the table ready for its first fetch.
        MdbTableDef *t = nullptr;
        const QByteArray doing = doingFor("reading the definition", name);
        guard.run(doing.constData(), [&] {
            t = mdb_read_table(e);
            if (t) {
                mdb_read_columns(t);
                mdb_read_indices(t);
                mdb_rewind_table(t);
            }
        });
        if (!t)
            throw rtl::EDatabaseError(messages::libraryRefused(path, QString::fromUtf8(doing)));
        // On an absurd definition the library gives up on the column or
        // index list and returns the table without it.
        if (!t->columns || t->columns->len < t->num_cols || (t->num_idxs && (!t->indices || t->indices->len < t->num_idxs))) {
            // Freed here because the caller gets no pointer to free once this throws. Letting a
            // short list through, say 7 columns where 12 are declared, would make describeTable
            // index past its end.
            freeTable(t);
            throw rtl::EDatabaseError(messages::libraryRefused(path, QString::fromUtf8(doing)));
        }
        return t;
    }

    void freeTable(MdbTableDef *t) noexcept
    {
        if (!t || guard.broken())
            return; // the library's state is unknown after a fault: leave it
        // This runs in a destructor and on the way to another exception, so a failure here must
        // not get out.
        try {
            guard.run("letting go of a table", [&] { mdb_free_tabledef(t); });
        } catch (...) {
        }
    }
};

namespace {

SourceTable describeTable(const QString &name, MdbTableDef *t, int version)
{
    SourceTable out;
    out.name = name;
    out.rowCount = t->num_rows;
    // A key names its columns by number, which need not be their position. Columns numbered 0, 2
    // and 3 give {0, -1, 1, 2}, so number 2 is found at position 1.
    QVector<int> byNumber; // col_num -> position
    for (unsigned i = 0; i < t->num_cols; ++i) {
        auto *col = static_cast<MdbColumn *>(g_ptr_array_index(t->columns, i));
        SourceColumn c;
        c.name = QString::fromUtf8(col->name);
        // A type outside the enum keeps its number through the cast, and readValue reports that
        // number for each value that is not null.
        c.type = JetType(col->col_type);
        switch (c.type) {
        // A col_size of 100 is 100 characters in Jet 3 and 50 in later versions.
        case JetType::Text:
            // Jet 4 and later keep two bytes a character.
            c.size = version == 0 ? col->col_size : col->col_size / 2;
            break;
        case JetType::Binary:
            c.size = col->col_size;
            break;
        // A pair read as precision 2 and scale 18 becomes 18 and 2; a pair in the right order
        // passes unchanged.
        case JetType::Decimal:
            // A scale above the precision cannot be: then the two were read crosswise.
            c.precision = qMax(col->col_prec, col->col_scale);
            c.scale = qMin(col->col_prec, col->col_scale);
            break;
        default:
            break;
        }
        // The library fills these flags only for the types they belong to.
        c.autoNumber = (c.type == JetType::LongInteger && col->is_long_auto)
            || (c.type == JetType::ReplicationId && col->is_uuid_auto);
        out.columns.append(c);
        // Numbers skipped on the way get -1, which the key look-up below reads as no such column.
        if (col->col_num >= byNumber.size())
            byNumber.resize(col->col_num + 1, -1);
        if (col->col_num >= 0)
            byNumber[col->col_num] = int(i);
    }
    if (t->indices) {
        for (unsigned i = 0; i < t->num_idxs && i < t->indices->len; ++i) {
            auto *idx = static_cast<MdbIndex *>(g_ptr_array_index(t->indices, i));
            if (idx->index_type != 1) // 1: the primary key
                continue;
            // The order of the key's columns is kept. Their numbers count from 1 here and from 0
            // in col_num, hence the subtraction; one that matches no column is left out.
            for (unsigned k = 0; k < idx->num_keys && k < MDB_MAX_IDX_COLS; ++k) {
                const int number = idx->key_col_num[k] - 1;
                const int pos = number >= 0 && number < byNumber.size() ? byNumber[number] : -1;
                if (pos >= 0)
                    out.primaryKey.append(pos);
            }
            break;
        }
    }
    return out;
}

// Owns the table definition and frees it at the end, but only borrows the State, so it must be
// destroyed before its JetFile.
class JetRows : public JetFile::Rows {
public:
    JetRows(JetFile::State *s, QString file, QString name, MdbTableDef *t, int version)
        : s_(s), file_(std::move(file)), name_(std::move(name)), t_(t), version_(version),
          doingFetch_(doingFor("reading a row", name_)), doingValue_(doingFor("reading a value", name_))
    {
        s_->reading = true;
        fields_.resize(int(t->num_cols));
        meta_ = describeTable(name_, t_, version_);
        // The library keeps raw addresses into these two lists once a column is bound, so they get
        // their full size first and must not be resized afterwards.
        ole_.resize(int(t->num_cols));
        olen_.assign(t->num_cols, 0);
        for (int i = 0; i < meta_.columns.size(); ++i)
            if (meta_.columns[i].type == JetType::OleObject) {
                // The library reads an object through a buffer bound to its column.
                ole_[i] = QByteArray(kOleChunk, '\0');
                // The library counts bound columns from 1.
                mdb_bind_column(t_, i + 1, ole_[i].data(), &olen_[size_t(i)]);
            }
    }
    ~JetRows() override
    {
        s_->freeTable(t_);
        s_->reading = false;
    }

    bool next(SourceRow &row) override
    {
        MdbHandle *mdb = s_->mdb;
        MdbTableDef *t = t_;
        int got = 0;
        s_->guard.run(doingFetch_.constData(), [&] { got = mdb_fetch_row(t); });
        if (!got) {
            // A read that stopped early also looks like an end, so the count is held against the
            // definition's: 1000 rows declared and 990 read throws rather than passing for a whole
            // table. A count too high throws as well.
            if (read_ != qint64(t_->num_rows))
                throw rtl::EDatabaseError(messages::rowsMissing(file_, name_, t_->num_rows, read_));
            return false;
        }
        ++read_;
        // The row once more, for its null marks: the library tells an empty
        // text from a null only there.
        MdbField *fields = fields_.data();
        // Stays -1 if the row is not found, so one test covers that and a failure to split it into
        // fields.
        int cracked = -1;
        s_->guard.run(doingFetch_.constData(), [&] {
            int start = 0;
            size_t length = 0;
            // The fetch has already moved cur_row on, so the row just read is one before it. The
            // mask drops the flags: 0x4fa0 becomes offset 0x0fa0, or 4000.
            if (mdb_find_row(mdb, int(t->cur_row) - 1, &start, &length) == 0)
                cracked = mdb_crack_row(t, start & kRowOffsetMask, length, fields);
        });
        if (cracked < 0)
            throw rtl::EDatabaseError(messages::libraryRefused(file_, QString::fromUtf8(doingFetch_)));
        // Clears what the previous row left, since readValue sets nothing for a null.
        row.values.fill(QVariant(), meta_.columns.size());
        row.unreadable.clear();
        // Values on the data page first: memo and OLE reads visit other pages.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < meta_.columns.size(); ++i) {
                const JetType type = meta_.columns[i].type;
                // The fields hold offsets into the page buffer, which must still show this row's
                // page when they are used. Columns Long, Memo, Text are therefore read in the
                // order 0, 2, 1.
                const bool onOtherPages = type == JetType::Memo || type == JetType::OleObject;
                if (onOtherPages == (pass == 1))
                    readValue(i, row);
            }
        return true;
    }

private:
    // Decodes one field into the type SourceRow promises. A malformed value is noted in
    // `unreadable` and stays null instead of throwing, so it does not cost the rest of the row.
    void readValue(int i, SourceRow &row)
    {
        const MdbField &f = fields_[i];
        const JetType type = meta_.columns[i].type;
        MdbHandle *mdb = s_->mdb;
        // Must come before the null test: here a set null mark means false, so a Boolean column
        // never yields a null.
        if (type == JetType::Boolean) {
            // A yes/no value is its null mark.
            row.values[i] = !f.is_null;
            return;
        }
        // A true null gets no entry in `unreadable`, which is what tells it from a value that
        // could not be read.
        if (f.is_null)
            return;
        const int pageSize = int(mdb->fmt->pg_size);
        // Offsets come from the file. On a page of 4096 bytes a value at 4090 with 8 bytes would
        // end at 4098, so it is refused before anything is read.
        if (f.start < 0 || f.siz < 0 || f.start + f.siz > pageSize) {
            row.unreadable.insert(i, QStringLiteral("the value lies outside its page"));
            return;
        }
        // Points into the shared page buffer and is good only until another page is read, so each
        // case copies what it needs.
        const unsigned char *p = mdb->pg_buf + f.start;
        const int need = fixedSize(type);
        if (need > 0 && f.siz < need) {
            row.unreadable.insert(i, QStringLiteral("the value has %1 bytes where %2 are needed").arg(f.siz).arg(need));
            return;
        }
        switch (type) {
        case JetType::Byte:
            row.values[i] = qint64(p[0]);
            return;
        case JetType::Integer:
            row.values[i] = qint64(qFromLittleEndian<qint16>(p));
            return;
        case JetType::LongInteger: case JetType::Complex:
            row.values[i] = qint64(qFromLittleEndian<qint32>(p));
            return;
        // Stored as a whole number of ten-thousandths: 12345 becomes "1.2345". Going through text
        // keeps it exact, where a double would round.
        case JetType::Currency:
            row.values[i] = exact(currencyText(qFromLittleEndian<qint64>(p)));
            return;
        case JetType::Single:
            // The shortest text that reads back as the same Single: the number
            // as Access shows it, not the float's binary expansion.
            row.values[i] = singleAsShown(qFromLittleEndian<float>(p));
            return;
        case JetType::Double:
            row.values[i] = qFromLittleEndian<double>(p);
            return;
        // The value counts days from 30 December 1899, and its fraction is the time of day even
        // when negative: -1.25 is 29 December at 06:00.
        case JetType::DateTime: {
            const double days = qFromLittleEndian<double>(p);
            if (const auto dt = dateTimeFromDays(days))
                row.values[i] = *dt;
            else
                row.unreadable.insert(i, messages::dateOutOfRange(days));
            return;
        }
        // Takes the scale from the description, where a crosswise pair has been put right. A
        // stored 12345 with scale 2 becomes "123.45".
        case JetType::Decimal:
            row.values[i] = exact(decimalText(p, meta_.columns[i].scale));
            return;
        case JetType::Binary:
            row.values[i] = QByteArray(reinterpret_cast<const char *>(p), f.siz);
            return;
        case JetType::ReplicationId: {
            char *text = nullptr;
            const int start = f.start;
            s_->guard.run(doingValue_.constData(), [&] { text = mdb_uuid_to_string(mdb->pg_buf, start); });
            row.values[i] = QString::fromLatin1(text);
            g_free(text);
            return;
        }
        case JetType::Text: case JetType::Memo: {
            // The stored length is the first four bytes without their top two bits. A two-byte
            // character needs at most three bytes in UTF-8, so three times the byte count is
            // ample: 100000 bytes get room for 300016. A field too short for the memo header has
            // no length to go by.
            if (type == JetType::Memo && f.siz >= MDB_MEMO_OVERHEAD) {
                // The library writes the text into a buffer of its bind size:
                // make room for the longest UTF-8 the stored length can give.
                const qint64 stored = qFromLittleEndian<quint32>(p) & 0x3fffffff;
                mdb_set_bind_size(mdb, size_t(qMax<qint64>(MDB_BIND_SIZE, 3 * stored + 16)));
            } else {
                // The size belongs to the handle and not to the column, so it is set back after a
                // long memo.
                mdb_set_bind_size(mdb, MDB_BIND_SIZE);
            }
            char *text = nullptr;
            const int start = f.start, size = f.siz, code = int(type);
            s_->guard.run(doingValue_.constData(),
                          [&] { text = mdb_col_to_string(mdb, mdb->pg_buf, start, code, size); });
            // Real nulls have returned already, so an empty or missing text here becomes an empty
            // string.
            row.values[i] = QString::fromUtf8(text ? text : "");
            g_free(text);
            return;
        }
        case JetType::OleObject: {
            void *data = nullptr;
            size_t size = 0;
            auto *col = static_cast<MdbColumn *>(g_ptr_array_index(t_->columns, i));
            // Works from what the fetch left in the buffer bound to this column by the
            // constructor. The result is the caller's and comes from malloc, hence free and not
            // g_free.
            s_->guard.run(doingValue_.constData(), [&] { data = mdb_ole_read_full(mdb, col, &size); });
            row.values[i] = QByteArray(static_cast<const char *>(data), qsizetype(size));
            free(data);
            return;
        }
        default:
            row.unreadable.insert(i, QStringLiteral("its column is of a type this program does not read (%1)")
                                         .arg(int(type)));
        }
    }

    JetFile::State *s_;
    QString file_, name_;
    MdbTableDef *t_;
    int version_;
    // Built once because they are needed for every row.
    QByteArray doingFetch_, doingValue_;
    SourceTable meta_;
    QVector<MdbField> fields_;
    QVector<QByteArray> ole_;
    std::vector<int> olen_;
    // Rows fetched so far, compared with the definition's count at the end.
    qint64 read_ = 0;
};

} // namespace

JetFile::JetFile(const QString &path) : path_(path)
{
    // Throws on a damaged or foreign file before the library gets to see it.
    header_ = readJetHeader(path);
    d_ = std::make_unique<State>(path);
    const QByteArray name = QFile::encodeName(path);
    MdbHandle *mdb = nullptr;
    d_->guard.run("opening the file", [&] { mdb = mdb_open(name.constData(), MDB_NOFLAGS); });
    if (!mdb)
        throw rtl::EDatabaseError(messages::libraryRefused(path, QStringLiteral("opening the file")));
    d_->mdb = mdb;

    // The library reads Jet 3 texts in the code page the header names, or
    // the one MDB_JET3_CHARSET names; later versions keep UCS-2.
    if (header_.version == 0) {
        // 1252 stands in when the header names no code page.
        textCodePage_ = header_.codePage > 0 ? header_.codePage : 1252;
        // The variable overrides the header. "windows-1250" and "cp1250" both give 1250, and a
        // name that is no number, such as "KOI8-R", gives 0.
        if (const char *forced = getenv("MDB_JET3_CHARSET"))
            textCodePage_ = QByteArray(forced).toUpper().replace("WINDOWS-", "").replace("CP", "").toInt();
    }

    bool catalogue = false;
    d_->guard.run("reading the catalogue", [&] { catalogue = mdb_read_catalog(mdb, MDB_ANY) != nullptr; });
    if (!catalogue)
        throw rtl::EDatabaseError(messages::libraryRefused(path, QStringLiteral("reading the catalogue")));
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto *e = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        const QString n = QString::fromUtf8(e->object_name);
        if (mdb_is_user_table(e)) {
            // The list keeps the file's order, which the hash used for look-up does not. Objects
            // of kinds not tested here are passed over.
            d_->tables << n;
            d_->entries.insert(n, e);
        } else if (e->object_type == MDB_QUERY) {
            d_->others.append({QStringLiteral("stored query"), n});
        } else if (e->object_type == MDB_LINKED_TABLE) {
            d_->others.append({QStringLiteral("linked table"), n});
        }
    }
}

JetFile::~JetFile()
{
    if (!d_ || !d_->mdb || d_->guard.broken())
        return; // after a fault the library's state is unknown: leave it
    try {
        // Closing also frees the catalogue that `entries` points into, so no table may be read
        // after this.
        MdbHandle *mdb = d_->mdb;
        d_->guard.run("closing the file", [&] { mdb_close(mdb); });
    } catch (...) {
    }
}

QStringList JetFile::tableNames() { return d_->tables; }

QVector<OtherObject> JetFile::otherObjects() { return d_->others; }

SourceTable JetFile::table(const QString &name)
{
    if (d_->reading)
        throw rtl::EDatabaseError(messages::oneReaderAtATime(path_));
    MdbTableDef *t = d_->readTable(d_->entry(name), name);
    SourceTable out = describeTable(name, t, header_.version);
    // The description holds its own copies of the names, so it outlives the definition.
    d_->freeTable(t);
    return out;
}

std::unique_ptr<JetFile::Rows> JetFile::rows(const QString &name)
{
    if (d_->reading)
        throw rtl::EDatabaseError(messages::oneReaderAtATime(path_));
    MdbTableDef *t = d_->readTable(d_->entry(name), name);
    // The definition passes to the JetRows, which frees it and raises the reading flag until it is
    // destroyed.
    return std::make_unique<JetRows>(d_.get(), path_, name, t, header_.version);
}

} // namespace db::jet
