// The Jet reader on the public test files: what `import --list` and
// `import --all-tables` give is what the format's own tools (mdb-ver,
// mdb-tables, mdb-schema, mdb-count, mdb-export) give, value for value,
// except the dates those tools cannot print, which are decoded here and
// stated; a damaged, foreign or protected file gets a clear failure.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <sqlite3.h>

#include "jetfiles.h"
#include "platform/db/jet/jetfile.h"
#include "platform/db/jet/jetvalues.h"
#include "platform/db/jet/libraryguard.h"
#include "platform/rtl/exceptions.h"

using namespace jettest;

namespace {

// Runs the database tool as a separate process on sample files and checks its output against the
// command-line tools. Small parsers turn the text of both sides into lists and hashes:
// parseListing for the tool's listing, schemaColumns and schemaKeys for mdb-schema, parseCsv for
// mdb-export. The copy test goes from the source through the tool into an SQLite file, reads that
// back with readSqlite and matches rows with sameValue, which takes the Jet type from a JetFile
// opened on the same source. The remaining tests patch bytes in a copy of a sample, or call the
// decoders and LibraryGuard directly. The tests share one temporary directory, so output names
// have to stay distinct.
struct ListedColumn {
    QString name, type;
};
struct ListedTable {
    QString name;
    // A row count that no listing can give, so a table whose count was never filled in cannot
    // match by accident.
    qint64 rows = -1;
    QStringList key;
    QVector<ListedColumn> columns;
};
struct Listing {
    QString format;
    QVector<ListedTable> tables;
    QStringList queries;
};

// Works line by line and keeps the order of the output: a table line opens a new entry and the
// column lines after it go to that entry. Lines of another shape are passed over, so a change in
// the tool's wording shows up as missing tables or columns in the comparisons, not as an error
// here.
Listing parseListing(const QStringList &lines)
{
    // The line `"Orders": 830 rows; primary key OrderID` gives Orders, 830 and OrderID. The key
    // part is optional, and the greedy name group runs to the last quote that still fits, so a
    // name may hold quotes itself.
    static const QRegularExpression table(QStringLiteral("^\"(.*)\": (\\d+) rows(?:; primary key (.*))?$"));
    // The line `  1. ID: Memo -> TEXT` gives the name ID and the type Memo; the number and the
    // part after the arrow are matched but not used. The greedy name group lets a column name
    // contain ": ".
    static const QRegularExpression column(QStringLiteral("^  (\\d+)\\. (.*): (.*) -> (.*)$"));
    static const QRegularExpression query(QStringLiteral("^  stored query \"(.*)\"$"));
    Listing l;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("Format: ")))
            l.format = line.mid(8);
        if (const auto m = table.match(line); m.hasMatch()) {
            ListedTable t;
            t.name = m.captured(1);
            t.rows = m.captured(2).toLongLong();
            // Without a key the third group captures nothing and the list stays empty, which is
            // also what a lookup in Keys::primary gives for a table it does not know. Splitting an
            // empty text would give a list of one empty name instead.
            if (m.hasCaptured(3) && !m.captured(3).isEmpty())
                t.key = m.captured(3).split(QStringLiteral(", "));
            l.tables.append(t);
        } else if (const auto c = column.match(line); c.hasMatch() && !l.tables.isEmpty()) {
            l.tables.back().columns.append({c.captured(2), c.captured(3)});
        } else if (const auto q = query.match(line); q.hasMatch()) {
            l.queries << q.captured(1);
        }
    }
    return l;
}

// mdb-schema's "access" rendering: each table's columns with their types.
QHash<QString, QVector<ListedColumn>> schemaColumns(const QString &path)
{
    // The outer key is the table name exactly as mdb-schema writes it. Columns are appended in
    // output order, because the listing test compares them by position.
    QHash<QString, QVector<ListedColumn>> out;
    static const QRegularExpression create(QStringLiteral("^CREATE TABLE \\[(.*)\\]$"));
    // The type group is lazy so that the trailing " NOT NULL", comma and space stay out of it: a
    // line with [ID], tabs and `Long Integer NOT NULL, ` gives ID and "Long Integer". A greedy
    // group would swallow them and no type would compare equal.
    static const QRegularExpression column(QStringLiteral("^\\t\\[(.*)\\]\\t+(.*?)(?: NOT NULL)?,? ?$"));
    QString current;
    for (const QString &line : lines(run(QStringLiteral("mdb-schema"), {path, QStringLiteral("access")}).out)) {
        if (const auto m = create.match(line); m.hasMatch())
            current = m.captured(1);
        else if (const auto c = column.match(line); c.hasMatch() && !current.isEmpty())
            out[current].append({c.captured(1), c.captured(2)});
    }
    return out;
}

// mdb-schema's "postgres" rendering knows the keys and the auto-numbers
// (in lower case).
struct Keys {
    // Both members hold lower-case names, so a lookup has to lower its table and column names
    // first. A table without a primary key has no entry, and value() then gives an empty list.
    QHash<QString, QStringList> primary;
    QSet<QString> serial; // "table.column"
};
Keys schemaKeys(const QString &path)
{
    Keys k;
    static const QRegularExpression pk(QStringLiteral("^ALTER TABLE \"(.*)\" ADD CONSTRAINT \".*\" PRIMARY KEY \\((.*)\\);$"));
    static const QRegularExpression create(QStringLiteral("^CREATE TABLE IF NOT EXISTS \"(.*)\"$"));
    static const QRegularExpression serial(QStringLiteral("^\\t\"(.*)\"\\t+SERIAL"));
    QString current;
    for (const QString &line : lines(run(QStringLiteral("mdb-schema"), {path, QStringLiteral("postgres")}).out)) {
        // The key comes in a statement of its own that names its table, so `current` plays no part
        // in it. Quotes are removed before the split: `"orderid", "productid"` becomes the two
        // bare names, in key order.
        if (const auto m = pk.match(line); m.hasMatch())
            k.primary[m.captured(1)] = m.captured(2).remove(u'"').split(QStringLiteral(", "));
        else if (const auto c = create.match(line); c.hasMatch())
            current = c.captured(1);
        else if (const auto s = serial.match(line); s.hasMatch())
            k.serial.insert(current + u'.' + s.captured(1));
    }
    return k;
}

// Our type names beside the tools' "access" ones.
QString toolTypeName(QString ours)
{
    // The auto-number mark goes first, since the "access" rendering does not show it and the
    // lookup needs the bare type name; the listing test checks the mark separately against
    // Keys::serial.
    ours.remove(QStringLiteral(", auto-number"));
    static const QHash<QString, QString> names{
        {QStringLiteral("Yes/No"), QStringLiteral("Boolean")},
        {QStringLiteral("Date/Time"), QStringLiteral("DateTime")},
        {QStringLiteral("Memo"), QStringLiteral("Memo/Hyperlink (255)")},
        {QStringLiteral("OLE Object"), QStringLiteral("OLE (255)")},
    };
    // A name outside the table is returned unchanged, so a type that both sides spell alike needs
    // no entry, and a new difference in spelling makes the comparison fail.
    return names.value(ours, ours);
}

// A CSV text as mdb-export writes it: quoted fields may hold commas,
// doubled quotes and line breaks.
QVector<QStringList> parseCsv(const QByteArray &bytes)
{
    // Walks the text once with a single state, inside or outside quotes. The record `1,"a ""b"""`
    // gives the fields 1 and `a "b"`. Commas and line breaks end a field or a row only outside
    // quotes.
    const QString text = QString::fromUtf8(bytes);
    QVector<QStringList> rows;
    QStringList row;
    QString field;
    // `any` notes that the current row has begun. It lets a last row without a line break be kept,
    // while a text that ends in a line break does not gain an extra empty row.
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote has to be tried before the single one, or its first half would
            // close the field. The bounds test covers a closing quote that is the very last
            // character.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !row.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

// An exact decimal without the zeros that do not change it.
QString decimal(QString s)
{
    // Only digits after a point may go: "12.50" becomes "12.5" and "3.000" becomes "3", but "100"
    // keeps its zeros. "-0.00" is cut down to "-0" and then given as "0", so the sign of a zero
    // makes no difference.
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

// A table read back from the copy, with values in column order as SELECT * gives them. An empty
// `error` means the query could be prepared; callers check it before they use the rows.
struct SqliteRows {
    QStringList declared;
    QVector<QVector<QVariant>> rows;
    QString error;
};

SqliteRows readSqlite(const QString &path, const QString &table)
{
    SqliteRows out;
    sqlite3 *db = nullptr;
    // Opened read-only, so a database that the import failed to make is not created here as an
    // empty one.
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    QString quoted = table;
    // A quote inside a quoted SQL identifier is written twice: the name a"b becomes "a""b". A
    // table name cannot be bound as a parameter in a FROM clause.
    quoted.replace(u'"', QStringLiteral("\"\""));
    if (sqlite3_prepare_v2(db, QStringLiteral("SELECT * FROM \"%1\"").arg(quoted).toUtf8().constData(), -1, &st,
                           nullptr) != SQLITE_OK) {
        out.error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return out;
    }
    for (int c = 0; c < sqlite3_column_count(st); ++c)
        out.declared << QString::fromUtf8(sqlite3_column_decltype(st, c));
    while (sqlite3_step(st) == SQLITE_ROW) {
        QVector<QVariant> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            // SQLite types each value, not the column, so the storage class is asked anew for each
            // cell. A NULL becomes an invalid QVariant and an empty text a valid one;
            // anEmptyTextIsNotANull depends on that difference.
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL: row << QVariant(); break;
            case SQLITE_INTEGER: row << QVariant(qint64(sqlite3_column_int64(st, c))); break;
            case SQLITE_FLOAT: row << QVariant(sqlite3_column_double(st, c)); break;
            case SQLITE_BLOB:
                // The bytes are copied at once, because SQLite's pointer holds only until the next
                // step or the finalize. The length is passed along since a blob may contain zero
                // bytes.
                row << QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c)));
                break;
            default:
                row << QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c))));
            }
        }
        out.rows << row;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// What mdb-export prints for a date it cannot convert (before 1900, after 2100).
const QString kToolsBadDate = QStringLiteral("1900-01-00 00:00:00");

// The dates of DateTest that the tools print as kToolsBadDate, decoded from
// the day counts the file holds (2958101, -728, -363, -463126, -462760,
// -462395 days from 1899-12-30).
QString statedDate(const QString &table, const QString &id, int column)
{
    // An empty result means that no date is stated for this cell. The caller turns that into a
    // failure, so a new unprintable date in another table is reported and not passed over.
    if (table != QLatin1String("DateTest"))
        return QString();
    // Keyed by the row's first column as mdb-export prints it. Day 2958101 lies 364 days before
    // day 2958465, which is 9999-12-31, and so is 9999-01-01.
    static const QHash<QString, QStringList> byId{
        {QStringLiteral("2"), {QStringLiteral("9999-01-01 00:00:00"), QStringLiteral("9999-01-01 00:00:00"),
                               QStringLiteral("9999-01-01 00:00:00")}},
        {QStringLiteral("3"), {QStringLiteral("1898-01-01 00:00:00"), QStringLiteral("1899-01-01 00:00:00"),
                               QStringLiteral("1900-01-01 00:00:00")}},
        {QStringLiteral("4"), {QStringLiteral("0632-01-01 00:00:00"), QStringLiteral("0633-01-01 00:00:00"),
                               QStringLiteral("0634-01-01 00:00:00")}},
    };
    return byId.value(id).value(column - 1); // columns 1 to 3 are the dates
}

// One value of ours as the tools would print it, for the Jet type.
QString asToolsPrint(const QVariant &v, db::jet::JetType type)
{
    using T = db::jet::JetType;
    // A null prints as nothing, the way the tools show it, so at this point it equals an empty
    // text.
    if (!v.isValid())
        return QString();
    switch (type) {
    case T::Currency: case T::Decimal:
        // SQLite may hand an amount back as a floating-point number. Fixed notation with four
        // places avoids an exponent, and decimal() then drops the spare zeros: 12.75 becomes
        // "12.7500" and then "12.75".
        return decimal(v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'f', 4) : v.toString());
    case T::Binary: case T::OleObject:
        // Upper-case hex digits are the form the exported binary fields are compared in; toHex()
        // alone gives lower case.
        return QString::fromLatin1(v.toByteArray().toHex().toUpper());
    default:
        return v.toString();
    }
}

// The Jet type decides how strict the comparison is: numeric for Single and Double, text without
// spare zeros for Currency and Decimal, exact text for the rest. An empty field on their side
// matches a Single or Double only if ours is null, so a stored 0 does not pass for a missing
// value.
bool sameValue(const QString &theirs, const QVariant &ours, db::jet::JetType type, QString &why)
{
    using T = db::jet::JetType;
    switch (type) {
    case T::Single: {
        // The tools print a Single with 8 digits; it reads back as the same Single.
        const bool same = theirs.isEmpty() ? !ours.isValid() : float(theirs.toDouble()) == float(ours.toDouble());
        why = QStringLiteral("Single %1 against %2").arg(theirs, ours.toString());
        return same;
    }
    case T::Double: {
        const double a = theirs.toDouble(), b = ours.toDouble();
        why = QStringLiteral("Double %1 against %2").arg(theirs, ours.toString());
        // The tolerance grows with the larger of the two values, about 1e-12 for values near 1000,
        // and covers the last digits lost in printing. For two zeros it is zero itself, which is
        // why the comparison is <= and not <.
        return theirs.isEmpty() ? !ours.isValid() : std::fabs(a - b) <= 1e-15 * qMax(std::fabs(a), std::fabs(b));
    }
    case T::Currency: case T::Decimal:
        why = QStringLiteral("%1 against %2").arg(theirs, ours.toString());
        // Both sides pass through decimal(), so "12.7500" and "12.75" are equal, but no digit that
        // counts may differ.
        return decimal(theirs) == asToolsPrint(ours, type);
    default:
        why = QStringLiteral("\"%1\" against \"%2\"").arg(theirs, asToolsPrint(ours, type));
        // The tools print a null and an empty text alike.
        return theirs == asToolsPrint(ours, type);
    }
}

} // namespace

// Qt Test runs each slot once for every row of its _data function. `dir` outlives them all and is
// removed with the object, so a file written by one test is still there for the next; the bad-file
// test relies on nobody else making "made.db".
class TestJet : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // Starts the built tool with the caller's environment but with both XDG directories moved into
    // `dir`, so settings or data in the user's home neither affect the result nor get changed.
    Run tool(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        return run(QStringLiteral(AVTOREESTR_DB_TOOL), args, env);
    }

    // The rows for both whole-file tests, one sample for each format family. The version column is
    // needed only by the listing test; the copy test fetches the name alone.
    static void files()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::newRow("Jet 3") << "nwind.mdb" << "JET3";
        QTest::newRow("Jet 4") << "DateTestDatabase.mdb" << "JET4";
        QTest::newRow("ACE") << "ASampleDatabase.accdb" << "ACE12";
    }

private slots:
    // Qt Test calls this before the data functions and tests, which open the sample files without
    // asking whether they are there.
    void initTestCase() { REQUIRE_JET_FILES(); }

    void listIsWhatTheToolsSee_data() { files(); }
    void listIsWhatTheToolsSee()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        const QString path = file(name);
        const Run r = tool({QStringLiteral("import"), QStringLiteral("--list"), path});
        QVERIFY2(r.status == 0, r.err.constData());
        const Listing l = parseListing(lines(r.out));

        // "JET3" / "JET4" / "ACE12" as mdb-ver says it.
        QCOMPARE(QString::fromUtf8(run(QStringLiteral("mdb-ver"), {path}).out).trimmed(), version);
        // Rebuilds the expected start of the format line from the version name: "JET3" gives "Jet"
        // + " " + "3", and "ACE12" gives "ACE 12". Text after that is left open.
        QVERIFY2(l.format.startsWith(version.left(3).replace(QStringLiteral("JET"), QStringLiteral("Jet")) + u' '
                                     + version.mid(3)),
                 qPrintable(l.format));

        QStringList names;
        for (const ListedTable &t : l.tables)
            names << t.name;
        // Lists are compared, not sets, so the order of the tables has to agree with the tools as
        // well.
        QCOMPARE(names, lines(run(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), path}).out));
        QCOMPARE(l.queries, lines(run(QStringLiteral("mdb-queries"), {QStringLiteral("-1"), path}).out));

        const auto schema = schemaColumns(path);
        const Keys keys = schemaKeys(path);
        for (const ListedTable &t : l.tables) {
            QCOMPARE(t.rows, run(QStringLiteral("mdb-count"), {path, t.name}).out.trimmed().toLongLong());
            const QVector<ListedColumn> theirs = schema.value(t.name);
            // This check has to come before the loop: QCOMPARE leaves the test on a mismatch,
            // which keeps theirs[c] in range.
            QCOMPARE(t.columns.size(), theirs.size());
            for (int c = 0; c < t.columns.size(); ++c) {
                QCOMPARE(t.columns[c].name, theirs[c].name);
                QCOMPARE(toolTypeName(t.columns[c].type), theirs[c].type);
                const bool serial = keys.serial.contains(t.name.toLower() + u'.' + t.columns[c].name.toLower());
                // The equality works both ways: a missing auto-number mark fails, and so does one
                // on a column that the tools do not call serial.
                QVERIFY2(t.columns[c].type.endsWith(QStringLiteral(", auto-number")) == serial,
                         qPrintable(t.name + u'.' + t.columns[c].name));
            }
            QStringList key;
            for (const QString &k : t.key)
                key << k.toLower();
            QCOMPARE(key, keys.primary.value(t.name.toLower()));
        }
    }

    void allTablesHoldWhatTheToolsExport_data() { files(); }
    void allTablesHoldWhatTheToolsExport()
    {
        QFETCH(QString, name);
        const QString path = file(name);
        // The bytes are taken before the tool runs, so that the comparison after it can show a
        // write to the source.
        const QByteArray before = bytesOf(path);
        const QString out = dir.filePath(name + QStringLiteral(".db"));
        const Run r = tool({QStringLiteral("import"), QStringLiteral("--all-tables"), path, QStringLiteral("--to"), out});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(r.out.contains(", 0 refused"));
        QCOMPARE(bytesOf(path), before); // the source is only read

        // The source is opened again beside the copy because the Jet column types decide how
        // values are compared, and the SQLite values alone do not tell them.
        db::jet::JetFile jet(path);
        const Keys keys = schemaKeys(path);
        int badDates = 0;
        for (const QString &table : jet.tableNames()) {
            const db::jet::SourceTable meta = jet.table(table);
            // The keys the file defines, the same columns; a sole auto-number
            // key is the row number.
            QStringList key;
            // Holds the answer for the last key column read, so it says something only when the
            // key has a single column; the check below therefore pairs it with key.size() == 1.
            bool rowNumber = false;
            {
                sqlite3 *db = nullptr;
                sqlite3_open_v2(out.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
                sqlite3_stmt *st = nullptr;
                sqlite3_prepare_v2(db, "SELECT name, type FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk", -1, &st,
                                   nullptr);
                const QByteArray n = table.toUtf8();
                sqlite3_bind_text(st, 1, n.constData(), int(n.size()), SQLITE_TRANSIENT);
                while (sqlite3_step(st) == SQLITE_ROW) {
                    key << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))).toLower();
                    // SQLite makes a sole primary key the row number only if its declared type is
                    // exactly INTEGER; INT, for one, would not do.
                    rowNumber = qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), "INTEGER") == 0;
                }
                sqlite3_finalize(st);
                sqlite3_close(db);
            }
            QCOMPARE(key, keys.primary.value(table.toLower()));
            // The size is tested before front() is called, which must not happen on an empty list.
            // A single-column key that is not an auto-number has to be something other than
            // INTEGER.
            QCOMPARE(rowNumber && key.size() == 1, key.size() == 1 && keys.serial.contains(table.toLower() + u'.' + key.front()));
            // The two date options give the same layout as kToolsBadDate and the dates in
            // statedDate, and binary fields are asked for as hex to suit asToolsPrint. Changing
            // one side alone makes those columns differ.
            QVector<QStringList> theirs = parseCsv(run(QStringLiteral("mdb-export"),
                                                       {QStringLiteral("-D"), QStringLiteral("%Y-%m-%d %H:%M:%S"),
                                                        QStringLiteral("-T"), QStringLiteral("%Y-%m-%d %H:%M:%S"),
                                                        QStringLiteral("-b"), QStringLiteral("hex"), path, table}).out);
            // An export starts with a header line even if the table has no rows, so an empty
            // result means the tool gave nothing. takeFirst() needs at least one element.
            QVERIFY(!theirs.isEmpty());
            QStringList header = theirs.takeFirst();
            const SqliteRows ours = readSqlite(out, table);
            QVERIFY2(ours.error.isEmpty(), qPrintable(ours.error));
            // Equal counts, together with a different row of ours for each of theirs, make the
            // match one to one, so surplus rows in the copy cannot go unnoticed.
            QCOMPARE(ours.rows.size(), theirs.size());
            QCOMPARE(header.size(), meta.columns.size());
            // Rows are matched by their first column: the file's order and the
            // new table's key order may differ.
            QMultiHash<QString, int> byFirst;
            // The first column need not be unique, hence a multi-hash: it only narrows down the
            // candidates, and the full comparison decides.
            for (int o = 0; o < ours.rows.size(); ++o)
                byFirst.insert(asToolsPrint(ours.rows[o][0], meta.columns[0].type), o);
            // Brings their first value into the spelling used for the hash keys. Without decimal()
            // a key "12.7500" would not find the entry "12.75".
            auto firstOf = [&](const QStringList &row) {
                const auto t = meta.columns[0].type;
                return t == db::jet::JetType::Currency || t == db::jet::JetType::Decimal ? decimal(row[0]) : row[0];
            };
            // Each of their rows has one of ours, value for value.
            QVector<bool> used(ours.rows.size(), false);
            for (const QStringList &row : theirs) {
                int match = -1;
                for (int o : byFirst.values(firstOf(row))) {
                    // A row already claimed is skipped, so two identical exported rows need two
                    // identical rows in the copy. Once a match is found, the other candidates are
                    // only passed over.
                    if (used[o] || match >= 0)
                        continue;
                    bool all = true;
                    for (int c = 0; c < row.size() && all; ++c) {
                        QString why;
                        QString expected = row[c];
                        // The placeholder is replaced before the comparison, so the copy has to
                        // hold the real date. Columns are counted from 0, and column 0 is the id
                        // that statedDate looks up.
                        if (expected == kToolsBadDate) {
                            expected = statedDate(table, row[0], c);
                            QVERIFY2(!expected.isEmpty(), qPrintable(QStringLiteral("%1: an unexpected date the "
                                                                                     "tools cannot print").arg(table)));
                        }
                        all = sameValue(expected, ours.rows[o][c], meta.columns[c].type, why);
                    }
                    if (all)
                        match = o;
                }
                QVERIFY2(match >= 0, qPrintable(QStringLiteral("%1: no row of ours is %2").arg(table, row.join(u'|'))));
                used[match] = true;
                // Counted once for each exported row after its match is found; counting inside the
                // candidate loop would add the same date again for every candidate tried.
                for (const QString &v : row)
                    badDates += v == kToolsBadDate ? 1 : 0;
            }
        }
        // The tools' blind spot in the date test file: rows 2 to 4.
        QCOMPARE(badDates, name == QLatin1String("DateTestDatabase.mdb") ? 8 : 0);
    }

    // What the reader gives for the dates, at the edges and in between,
    // including negative day counts, whose fraction is still the time of day.
    void jetDates_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("iso");
        // Day counts start from 1899-12-30, and the whole part gives the day and the fraction the
        // time.
        QTest::newRow("day zero") << 0.0 << "1899-12-30 00:00:00.000";
        QTest::newRow("noon of day zero") << 0.5 << "1899-12-30 12:00:00.000";
        // The whole part of -0.5 is 0, so the day stays 1899-12-30 and the half gives noon,
        // exactly as for 0.5. Plain addition to the starting day would give noon of the day
        // before.
        QTest::newRow("negative half: still day zero") << -0.5 << "1899-12-30 12:00:00.000";
        // Whole part -1 is 1899-12-29 and the quarter counts forward from midnight, giving 06:00;
        // plain addition would land on 18:00 of the 28th.
        QTest::newRow("a day back, a quarter on") << -1.25 << "1899-12-29 06:00:00.000";
        QTest::newRow("1900-01-01") << 2.0 << "1900-01-01 00:00:00.000";
        // Day 2 is 1900-01-01, so day 60 is 58 days later, 1900-02-28, and day 61 is already 1
        // March.
        QTest::newRow("leap day 1900 does not exist") << 60.0 << "1900-02-28 00:00:00.000";
        QTest::newRow("Jet's first day") << -657434.0 << "0100-01-01 00:00:00.000";
        // The fraction times 86400 is about 86399.00035 seconds. Rounded to milliseconds this is
        // 23:59:59.000, still inside the last day.
        QTest::newRow("Jet's last second") << 2958465.99998843 << "9999-12-31 23:59:59.000";
        QTest::newRow("after 2100") << 73051.75 << "2100-01-01 18:00:00.000";
        // The value falls short of day 2 by less than a ten-thousandth of a millisecond. Rounding
        // gives a full 86400000 ms, which has to carry into the next date, as there is no time
        // 24:00.
        QTest::newRow("rounds up to the next day") << 1.999999999999 << "1900-01-01 00:00:00.000";
        QTest::newRow("a millisecond") << 1.0 + 1.0 / 86400000.0 << "1899-12-31 00:00:00.001";
        QTest::newRow("the year 1") << -693593.0 << "0001-01-01 00:00:00.000";
    }
    void jetDates()
    {
        QFETCH(double, days);
        QFETCH(QString, iso);
        const auto dt = db::jet::dateTimeFromDays(days);
        // The result may be empty, so it is checked before it is dereferenced.
        QVERIFY(dt);
        QCOMPARE(dt->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), iso);
    }

    void datesOutsideTheYears1To9999AreNotMadeUp()
    {
        // The first two lie one day outside the range: -693593 is 0001-01-01 and 2958465 is
        // 9999-12-31. The huge values would not fit an integer day count, and NaN makes every
        // ordered comparison false, so a check that only looks for too small or too large would
        // let it through.
        for (double days : {-693594.0, 2958466.0, 1e300, -1e300, std::nan(""), HUGE_VAL})
            QVERIFY2(!db::jet::dateTimeFromDays(days), qPrintable(QString::number(days)));
    }

    void exactDecimals_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // sign, then four 32-bit words, most significant first
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("text");
        // The words run from the most significant to the least, but the bytes inside each word run
        // the other way: 123450 is 0x1E23A and is written as 3A E2 01 00. A first byte of 0x80
        // marks a negative number.
        auto bytes = [](bool negative, quint32 w0, quint32 w1, quint32 w2, quint32 w3) {
            QByteArray b(1, negative ? char(0x80) : char(0));
            for (quint32 w : {w0, w1, w2, w3})
                for (int i = 0; i < 4; ++i)
                    b += char((w >> (8 * i)) & 0xff);
            return b;
        };
        QTest::newRow("1234.50") << bytes(false, 0, 0, 0, 123450) << 2 << "1234.50";
        QTest::newRow("negative") << bytes(true, 0, 0, 0, 5) << 3 << "-0.005";
        // The sign is dropped for a zero, but its two decimal places remain.
        QTest::newRow("negative zero") << bytes(true, 0, 0, 0, 0) << 2 << "0.00";
        QTest::newRow("whole") << bytes(false, 0, 0, 0, 42) << 0 << "42";
        // Three full words make 2^96 - 1, which neither a 64-bit integer nor a double can hold
        // exactly, so the digits have to come from exact wide arithmetic.
        QTest::newRow("28 digits") << bytes(false, 0, 0xffffffffu, 0xffffffffu, 0xffffffffu) << 4
                                   << "7922816251426433759354395.0335";
        // A 1 in the second word stands for 2^64. Read in another word order, the result would be
        // 1, 2^32 or 2^96.
        QTest::newRow("words in order") << bytes(false, 0, 1, 0, 0) << 0 << "18446744073709551616";
    }
    void exactDecimals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, scale);
        QFETCH(QString, text);
        QCOMPARE(db::jet::decimalText(reinterpret_cast<const unsigned char *>(bytes.constData()), scale), text);
    }

    void exactCurrency()
    {
        QCOMPARE(db::jet::currencyText(127500), QStringLiteral("12.7500"));
        // The stored integer counts ten-thousandths. Here the whole part is 0, which carries no
        // sign, so the minus has to be written separately.
        QCOMPARE(db::jet::currencyText(-5), QStringLiteral("-0.0005"));
        // The smallest 64-bit value has no positive counterpart in the same type, so its digits
        // cannot be had by simply negating it.
        QCOMPARE(db::jet::currencyText(std::numeric_limits<qint64>::min()), QStringLiteral("-922337203685477.5808"));
        QCOMPARE(db::jet::currencyText(std::numeric_limits<qint64>::max()), QStringLiteral("922337203685477.5807"));
    }

    // A Jet 3 file's texts are in the code page its header names, not
    // always 1252: a Russian file of Access 97 is in 1251.
    void jet3TextsFollowTheFilesCodePage()
    {
        const QString cyrillic = withHeader(file(QStringLiteral("nwind.mdb")), dir.path(), QStringLiteral("cp1251.mdb"),
                                            [](QByteArray &h) {
                                                // The code page number is stored low byte first:
                                                // 1251 is 0x04E3, so E3 goes to 0x3c and 04 to 0x3d.
                                                h[0x3c] = char(1251 & 0xff);
                                                h[0x3d] = char(1251 >> 8);
                                            });
        // The byte 0xE4 is "ä" in 1252 and "д" in 1251; the tools agree.
        QVERIFY(lines(run(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), cyrillic}).out)
                    .contains(QStringLiteral("Umsдtze")));
        const Run r = tool({QStringLiteral("import"), QStringLiteral("--list"), cyrillic});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(r.out.contains("texts in code page 1251"));
        QVERIFY(r.out.contains(QStringLiteral("\"Umsдtze\": 830 rows").toUtf8()));
        const QString copied = dir.filePath(QStringLiteral("cp1251.db"));
        QCOMPARE(tool({QStringLiteral("import"), QStringLiteral("--all-tables"), cyrillic, QStringLiteral("--to"), copied}).status, 0);
        const SqliteRows shipped = readSqlite(copied, QStringLiteral("Umsдtze"));
        QVERIFY2(shipped.error.isEmpty(), qPrintable(shipped.error));
        bool cyrillicText = false;
        // One row with the re-decoded word is enough. It shows that row values, and not only table
        // names, follow the code page on the way into the copy.
        for (const auto &row : shipped.rows)
            cyrillicText = cyrillicText || row.value(8).toString().contains(QStringLiteral("Spezialitдten"));
        QVERIFY(cyrillicText);
        // The unpatched file still reads as 1252, so the results above come from the two changed
        // header bytes.
        db::jet::JetFile plain(file(QStringLiteral("nwind.mdb")));
        QVERIFY(plain.tableNames().contains(QStringLiteral("Umsätze")));
        QCOMPARE(plain.textCodePage(), 1252);
    }

    // A text of no characters is a text, not a null: the file tells them
    // apart only by the row's null marks. The test files hold no empty text,
    // so one is made: row 1 of DateTest (Jet 4) with its last text cut to
    // nothing (its end moved to its start), and row 2's null mark for that
    // column cleared. A Jet 4 row ends in: the offset where the variable
    // columns' data ends, their start offsets (last column first), their
    // number, and the null marks, one bit a column.
    void anEmptyTextIsNotANull()
    {
        QByteArray b = bytesOf(file(QStringLiteral("DateTestDatabase.mdb")));
        // Reads a 16-bit number stored low byte first.
        auto le16 = [&](qsizetype at) { return int(uchar(b[at])) | int(uchar(b[at + 1])) << 8; };
        int changed = 0;
        for (qsizetype page = 0; page < b.size(); page += 4096) {
            // DateTest's data page: a data page whose table definition is page 18.
            if (b[page] != 1 || le16(page + 4) != 18 || le16(page + 6) != 0)
                continue;
            for (int row = 0; row < 2; ++row) {
                // Rows fill the page from its end downwards: the first ends at the page end and
                // each later one where the row before it starts. The starts are listed from 0x0e,
                // two bytes each, and the mask keeps the low 13 bits, which hold the offset.
                const qsizetype end = page + (row == 0 ? 4096 : (le16(page + 0x0e + 2 * (row - 1)) & 0x1fff));
                // Six columns need one byte of null marks, so the two-byte count of variable
                // columns sits three bytes before the row's end.
                const int variable = le16(end - 3);
                QCOMPARE(variable, 2); // LongTextCol, ShortTextCol
                if (row == 0) {
                    // With the row ending at 4096, the count is at 4093, the start of ShortTextCol
                    // at 4089 and the end of the data at 4087. Copying the start over the end
                    // leaves a length of 0, and nothing else in the row has to move.
                    const int shortTextStart = le16(end - 3 - 4);
                    b[end - 3 - 2 * variable - 2] = char(shortTextStart & 0xff);
                    b[end - 3 - 2 * variable - 1] = char(shortTextStart >> 8);
                } else {
                    // A set bit means that the column has a value, so clearing bit 5 makes it null
                    // while its text stays in the row.
                    b[end - 1] = char(b[end - 1] & ~(1 << 5)); // ShortTextCol is column 5
                }
                ++changed;
            }
        }
        // Makes sure the page was found exactly once and both rows were edited; otherwise the
        // checks below would look at an unchanged file.
        QCOMPARE(changed, 2);
        const QString path = writeFile(dir.filePath(QStringLiteral("empty-text.mdb")), b);
        db::jet::JetFile jet(path);
        auto rows = jet.rows(QStringLiteral("DateTest"));
        db::jet::SourceRow row;
        QVERIFY(rows->next(row));
        // toString() gives an empty text for a null too, so only isValid() can tell the two apart.
        QVERIFY(row.values[5].isValid());
        QCOMPARE(row.values[5].toString(), QString());
        // The neighbouring text is intact, so the edit changed the one column and did not shift
        // the offsets.
        QCOMPARE(row.values[4].toString(), QStringLiteral("Hello"));
        QVERIFY(rows->next(row));
        QVERIFY(!row.values[5].isValid());
        QCOMPARE(row.values[4].toString(), QStringLiteral("Year 9999"));
        // And so in the copy.
        const QString out = dir.filePath(QStringLiteral("empty-text.db"));
        QCOMPARE(tool({QStringLiteral("import"), QStringLiteral("--all-tables"), path, QStringLiteral("--to"), out}).status, 0);
        const SqliteRows copied = readSqlite(out, QStringLiteral("DateTest"));
        // QVariant(QString()) is a valid value that holds an empty text, so a NULL in the copy
        // would not compare equal to it.
        QCOMPARE(copied.rows.value(0).value(5), QVariant(QString()));
        QVERIFY(!copied.rows.value(1).value(5).isValid());
    }

    // A Single is kept as the number Access shows (0.15), which reads back as
    // the same Single, not as the float's binary expansion (0.150000006).
    void singlesAreTheNumbersShown()
    {
        db::jet::JetFile jet(file(QStringLiteral("nwind.mdb")));
        auto rows = jet.rows(QStringLiteral("Order Details"));
        db::jet::SourceRow row;
        QSet<double> discounts;
        while (rows->next(row))
            discounts.insert(row.values[4].toDouble());
        // The doubles are compared exactly. A Single of 0.15 merely widened would be 0.150000006
        // and appear in the set as a different element.
        QCOMPARE(discounts, (QSet<double>{0, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.1, 0.15, 0.2, 0.25}));
    }

    // Nothing is read from these, nothing is made from them, and the tool
    // says what is wrong and ends with status 1.
    void badFilesGetAClearFailure_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("importFails"); // the import reads only the ten tables, so not every damage shows there
        const QString nwind = file(QStringLiteral("nwind.mdb"));
        const QByteArray whole = bytesOf(nwind);
        QTest::newRow("empty") << writeFile(dir.filePath(QStringLiteral("empty.mdb")), QByteArray())
                               << "is empty; it is not a Jet database" << true;
        QTest::newRow("text renamed .mdb")
            << writeFile(dir.filePath(QStringLiteral("notes.mdb")), "Shopping list:\nmilk\nbread\n")
            << "is not a Jet database (an Access .mdb or .accdb file)" << true;
        // 1500000 bytes are 732 pages of 2048 and 864 bytes over, so the size alone gives the
        // damage away.
        QTest::newRow("cut in the middle of a page")
            << writeFile(dir.filePath(QStringLiteral("cut.mdb")), whole.left(1500000))
            << "is damaged: its size, 1500000 bytes, is not a whole number of its 2048-byte pages" << true;
        // Whole pages, but half of them: the catalogue points past the end.
        QTest::newRow("half of its pages")
            << writeFile(dir.filePath(QStringLiteral("half.mdb")), whole.left(whole.size() / 2048 / 2 * 2048))
            << "the reading library reported \"offset" << true;
        QTest::newRow("only the header page")
            << writeFile(dir.filePath(QStringLiteral("header.mdb")), whole.left(2048)) << "too short to hold its catalogue" << true;
        QTest::newRow("Jet 4 with a password")
            << withHeader(file(QStringLiteral("DateTestDatabase.mdb")), dir.path(), QStringLiteral("secret4.mdb"),
                          [](QByteArray &h) {
                              // The password is UCS-2 under a mask made from the creation
                              // date; without one, the mask itself is stored, so the
                              // password goes in by XOR on what is there.
                              const QByteArray pw = QByteArray("s\0e\0c\0r\0e\0t\0", 12);
                              for (int i = 0; i < pw.size(); ++i)
                                  h[0x42 + i] = char(h[0x42 + i] ^ pw[i]);
                          })
            << "is protected by a database password" << true;
        // Six bytes replace six, so the header keeps its length and the fields after the password
        // stay where they are.
        QTest::newRow("Jet 3 with a password")
            << withHeader(nwind, dir.path(), QStringLiteral("secret3.mdb"),
                          [](QByteArray &h) { h.replace(0x42, 6, "secret"); })
            << "is protected by a database password" << true;
        QTest::newRow("more rows counted than stored")
            << [&] {
                   // DateTest's definition page says 6 rows; make it say 7.
                   QByteArray b = bytesOf(file(QStringLiteral("DateTestDatabase.mdb")));
                   // The conditions together single out one definition page, and one byte of it
                   // changes. The structure stays readable, so the mismatch can only come out once
                   // the rows have been read to the end.
                   for (int p = 0; p < b.size() / 4096; ++p) {
                       char *pg = b.data() + p * 4096;
                       if (pg[0] == 2 && pg[16] == 6 && pg[17] == 0 && pg[45] == 6 && pg[46] == 0)
                           pg[16] = 7;
                   }
                   return writeFile(dir.filePath(QStringLiteral("counted.mdb")), b);
               }()
            << "counts 7 rows, but 6 could be read" << false;
        QTest::newRow("a folder") << [&] {
            QDir().mkpath(dir.filePath(QStringLiteral("folder.mdb")));
            return dir.filePath(QStringLiteral("folder.mdb"));
        }() << "is a folder" << true;
        QTest::newRow("missing") << dir.filePath(QStringLiteral("missing.mdb")) << "does not exist" << true;
    }
    void badFilesGetAClearFailure()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(bool, importFails);
        const QByteArray before = bytesOf(path);
        // In the program: our failure kind, with the file named.
        QString thrown;
        try {
            db::jet::JetFile f(path);
            // Some damage shows only while rows are read, so opening the file is not enough; the
            // rows are fetched and dropped. If nothing is thrown, `thrown` stays empty and the
            // checks below fail.
            for (const QString &t : f.tableNames()) {
                auto rows = f.rows(t);
                db::jet::SourceRow row;
                while (rows->next(row)) {
                }
            }
        } catch (const rtl::EDatabaseError &e) {
            thrown = e.message();
        }
        QVERIFY2(thrown.contains(message), qPrintable(thrown));
        QVERIFY2(thrown.contains(path), qPrintable(thrown));

        // The command: status 1, the reason, and no database made.
        const QString made = dir.filePath(QStringLiteral("made.db"));
        // The listing has to fail as well, even for the file with a wrong row count, so it cannot
        // simply repeat the count the file states.
        QVector<QStringList> commands{{QStringLiteral("import"), QStringLiteral("--list"), path},
                                      {QStringLiteral("import"), QStringLiteral("--all-tables"), path,
                                       QStringLiteral("--to"), made}};
        if (importFails)
            commands << QStringList{QStringLiteral("import"), path, QStringLiteral("--to"), made};
        for (const QStringList &args : commands) {
            const Run r = tool(args);
            QVERIFY2(!r.crashed, r.err.constData());
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
            QVERIFY2(!r.out.contains("0000x"), r.out.constData()); // no page dump of the library's
            // Checked after each command, so a database left by one cannot be put down to the
            // next.
            QVERIFY(!QFileInfo::exists(made));
        }
        // Looks for leftovers of an unfinished copy. Names with a leading dot are left out of a
        // directory listing unless QDir::Hidden is given.
        QCOMPARE(QDir(dir.path()).entryList(QStringList{QStringLiteral(".made.db*")}, QDir::Hidden | QDir::Files),
                 QStringList());
        QCOMPARE(bytesOf(path), before);
    }

    // The library's complaints and faults become failures, and the program
    // goes on with its own output where it was.
    void libraryTroubleBecomesAFailure_data()
    {
        QTest::addColumn<int>("what");
        QTest::addColumn<QString>("message");
        QTest::newRow("prints to stderr") << 0 << "reported \"offset 4096 is beyond EOF\"";
        // The line is printed below with two spaces after the x, but the message has one: runs of
        // white space are folded, and the line break is dropped.
        QTest::newRow("dumps to stdout") << 1 << "reported \"0000x 00 00 00\"";
        QTest::newRow("memory fault") << 2 << "failed (a memory fault)";
        QTest::newRow("aborts") << 3 << "failed (it aborted)";
        QTest::newRow("arithmetic fault") << 4 << "failed (an arithmetic fault)";
    }
    void libraryTroubleBecomesAFailure()
    {
        QFETCH(int, what);
        QFETCH(QString, message);
        // Kept for comparison after the failure: the guard has to leave both stream pointers as
        // they were, or later output of the program would go elsewhere.
        FILE *out = stdout, *errs = stderr;
        db::jet::LibraryGuard guard(QStringLiteral("x.mdb"));
        bool finished = false;
        QString thrown;
        try {
            // The first argument describes the step and comes back in the message as "while
            // reading the catalogue".
            guard.run("reading the catalogue", [&] {
                switch (what) {
                case 0: std::fprintf(stderr, "offset %d is beyond EOF\n", 4096); break;
                case 1: std::printf("0000x  00 00 00\n"); break;
                case 2: raise(SIGSEGV); break;
                // abort() does not return, so this case needs no break.
                case 3: abort();
                case 4: raise(SIGFPE); break;
                }
                finished = true;
            });
        } catch (const rtl::EDatabaseError &e) {
            thrown = e.message();
        }
        // Holds for the two printing cases too, though printf itself would return: the guard has
        // to leave the library's code at the first complaint and not wait for the call to end.
        QVERIFY(!finished);
        QVERIFY2(thrown.contains(message) && thrown.contains(QStringLiteral("while reading the catalogue")),
                 qPrintable(thrown));
        QCOMPARE(stdout, out);
        QCOMPARE(stderr, errs);
        QVERIFY(guard.broken());
        // The handle is spent: no further call reaches the library.
        bool reached = false;
        QVERIFY_THROWS_EXCEPTION(rtl::EDatabaseError, guard.run("reading", [&] { reached = true; }));
        QVERIFY(!reached);
        // A new file's calls work again.
        db::jet::LibraryGuard next(QStringLiteral("y.mdb"));
        // Being broken belongs to one guard, not to the process. This runs while the failed guard
        // still exists, and after a signal, so the handling has to be fit for use again.
        next.run("reading", [&] { reached = true; });
        QVERIFY(reached);
    }
};

// Runs the tests with a QCoreApplication and no display. The moc output is included at the end
// because the Q_OBJECT class is defined in a source file and has to be complete by then.
QTEST_GUILESS_MAIN(TestJet)
#include "test_jet.moc"
