// CSV files of an open dataset, in the locale the test runs under (C,
// ru_RU.UTF-8, en_US.UTF-8): read back by RFC 4180 and compared with the
// rows in the database, the separator and the number texts judged by the C
// library's own locale data, dates as ISO 8601; and the file left as it was when the
// user cancels, the folder refuses or the disk fills.
#include <QBuffer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>
#include <sqlite3.h>

#include "db/fixture.h"
#include "ui/exportfixture.h"

#include "platform/ui/gridexport.h"

namespace {

const char *const kSchema = R"(
CREATE TABLE "ремонты" ("N" INTEGER PRIMARY KEY, "Деталь" VARCHAR(60), "Дата ремонта" DATE,
                        "Цена; ""руб"", коп" DECIMAL(10,2), "Кол" INTEGER);
INSERT INTO "ремонты" VALUES
  (1, 'Сцепление', '2001-03-05', -1234.5, 3),
  (2, 'Фара "левая"; задняя, с лампой', '1999-12-31', -0.25, -7),
  (3, 'Две строки' || char(10) || 'и ещё' || char(13) || char(10) || 'третья', NULL, 0, NULL),
  (4, NULL, '2024-02-29', NULL, 0),
  (5, '', '1900-01-01', 17.75, 12),
  (6, ' пробелы по краям ', '2038-01-19', 1000000, 2147483647),
  (7, 'одинокий' || char(13) || 'возврат каретки', '2000-02-29', 1, 1);
)";

// What the C library says of the locale the test runs under.
struct CLocale {
    QChar radix;
    CLocale()
    {
        // The program runs with the environment's C locale (QApplication
        // sets it); ask it, then leave it as it was.
        const QByteArray before = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "");
        radix = QChar::fromLatin1(*nl_langinfo(RADIXCHAR));
        std::setlocale(LC_ALL, before.constData());
    }
};

// The system's own texts for an error: the C library's in the locale's
// language, and Qt's English one for the common errors it words itself.
QStringList systemTexts(int error, const char *english)
{
    return {QString::fromLocal8Bit(std::strerror(error)), QString::fromLatin1(english)};
}
// "<prefix> <reason>" where the reason is one of `reasons`.
bool endsWithOneOf(const QString &message, const QString &prefix, const QStringList &reasons)
{
    // The whole message is compared, so the prefix must bring its own trailing space, and any
    // extra text in the message fails the test.
    for (const QString &r : reasons)
        if (message == prefix + r)
            return true;
    return false;
}

// One table row as SQLite holds it, fields in column order. An empty text is a valid QVariant, so
// it stays distinct from NULL.
struct StoredRow {
    qint64 n;
    QVariant part, date, price, count; // invalid for NULL
};

// Reads the table through SQLite itself, not through the dataset being exported, so the expected
// values come by a separate route. A failed open or query yields no rows, which the caller's count
// of 6 turns into a test failure.
QVector<StoredRow> storedRows(const QString &path)
{
    QVector<StoredRow> out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM \"ремонты\" ORDER BY \"N\"", -1, &st, nullptr);
    auto text = [&](int c) -> QVariant {
        // The type is asked before the text, because sqlite3_column_text may convert the value and
        // the type is then no longer reliable.
        if (sqlite3_column_type(st, c) == SQLITE_NULL)
            return {};
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
        StoredRow r;
        r.n = sqlite3_column_int64(st, 0);
        r.part = text(1);
        // Dates are stored as ISO text such as '2001-03-05' and parsed here, so the test can
        // compare day, month and year separately.
        r.date = text(2).isValid() ? QVariant(QDate::fromString(text(2).toString(), Qt::ISODate)) : QVariant();
        r.price = sqlite3_column_type(st, 3) == SQLITE_NULL ? QVariant() : QVariant(sqlite3_column_double(st, 3));
        r.count = sqlite3_column_type(st, 4) == SQLITE_NULL ? QVariant() : QVariant(sqlite3_column_int64(st, 4));
        out.append(r);
    }
    // The statement must be finalized first: sqlite3_close refuses a connection that still has
    // one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Runs `statement` once with `values` bound in order (texts and numbers);
// empty on success, else the engine's words.
QString runBound(const QString &path, const QString &statement, const QVariantList &values)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt *st = nullptr;
    QString err;
    if (sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values[i];
            if (v.typeId() == QMetaType::QString)
                sqlite3_bind_text(st, i + 1, v.toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
            else if (v.typeId() == QMetaType::Double)
                sqlite3_bind_double(st, i + 1, v.toDouble());
            else
                sqlite3_bind_int64(st, i + 1, v.toLongLong());
        }
        if (sqlite3_step(st) != SQLITE_DONE)
            err = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        err = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return err;
}

// One cell as LibreOffice Calc read it.
struct CalcCell {
    QString type;    // office:value-type: "string", "float"...
    QString value;   // office:value of a number
    QString formula; // table:formula, when Calc made the cell a formula
    QString date;    // office:date-value of a date
    QString text;    // what the cell shows
};

// The cells of a flat OpenDocument spreadsheet's first sheet, row by row.
QVector<QVector<CalcCell>> calcCells(const QByteArray &fods)
{
    QVector<QVector<CalcCell>> rows;
    QXmlStreamReader x(fods);
    CalcCell *cell = nullptr;
    int repeated = 1;
    bool inParagraph = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isEndElement() && x.name() == u"table")
            break;
        if (x.isEndElement() && x.name() == u"table-cell") {
            // A run of equal cells comes as one; the long empty run that
            // ends a row is left out.
            if (cell && repeated > 1 && repeated <= 64)
                for (const CalcCell copy = *cell; --repeated > 0;)
                    rows.last().append(copy);
            cell = nullptr;
        }
        if (x.isEndElement() && x.name() == u"p")
            inParagraph = false;
        if (x.isCharacters() && cell && inParagraph)
            cell->text += x.text();
        if (!x.isStartElement())
            continue;
        const QXmlStreamAttributes a = x.attributes();
        if (x.name() == u"table-row") {
            rows.append(QVector<CalcCell>());
        } else if (x.name() == u"table-cell" && !rows.isEmpty()) {
            rows.last().append(CalcCell{a.value(QLatin1String("office:value-type")).toString(),
                                        a.value(QLatin1String("office:value")).toString(),
                                        a.value(QLatin1String("table:formula")).toString(),
                                        a.value(QLatin1String("office:date-value")).toString(), QString()});
            cell = &rows.last().last();
            repeated = a.value(QLatin1String("table:number-columns-repeated")).toInt();
        } else if (cell && x.name() == u"p") {
            if (inParagraph || !cell->text.isEmpty())
                cell->text += u'\n';
            inParagraph = true;
        } else if (cell && x.name() == u"tab") {
            cell->text += u'\t';
        } else if (cell && x.name() == u"s") {
            const int n = a.value(QLatin1String("text:c")).toInt();
            cell->text += QString(std::max(1, n), u' ');
        } else if (cell && x.name() == u"line-break") {
            cell->text += u'\n';
        }
    }
    return rows;
}

// A folder LibreOffice keeps its profile in, removed afterwards, so the
// user's own profile is neither read nor changed.
struct Calc {
    QString program = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    QTemporaryDir profile;

    // The file converted by Calc's own CSV import, as a user opening it
    // with these separators gets it; empty after a failure, told in `error`.
    QByteArray readCsv(const QString &csv, QChar sep, QChar radix, QString *error)
    {
        return readCsv(csv, QString::number(sep.unicode()), radix, error);
    }
    // `seps`: the separators' codes as Calc's filter takes them, "44/59/9".
    QByteArray readCsv(const QString &csv, const QString &seps, QChar radix, QString *error)
    {
        const QString outDir = profile.filePath(QStringLiteral("out"));
        // Field and text separators, UTF-8, from line 1, and the language
        // whose numbers the file holds.
        const QString filter = QStringLiteral("CSV:%1,34,76,1,,%2").arg(seps).arg(radix == u',' ? 1049 : 1033);
        QProcess p;
        // A group of its own: the launcher starts the office in a child, and
        // a conversion that never ends takes both with it.
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start(program, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.filePath(QStringLiteral("user"))).toString(),
                          QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--infilter=") + filter,
                          QStringLiteral("--convert-to"), QStringLiteral("fods"), QStringLiteral("--outdir"), outDir, csv});
        if (!p.waitForFinished(60000)) {
            ::kill(-pid_t(p.processId()), SIGKILL);
            p.waitForFinished(5000);
            *error = QStringLiteral("LibreOffice did not finish within a minute");
            return {};
        }
        QFile fods(QDir(outDir).filePath(QFileInfo(csv).completeBaseName() + QStringLiteral(".fods")));
        if (p.exitCode() != 0 || !fods.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("LibreOffice converted nothing (status %1): %2")
                         .arg(p.exitCode())
                         .arg(QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput()));
            return {};
        }
        return fods.readAll();
    }
};

// Texts a spreadsheet would run as formulas, and texts and numbers it would not.
const QStringList kFormulaTexts{"=1+1", "=HYPERLINK(\"http://example.invalid/?\"&A1;\"ссылка\")", "+1+1", "-1+1",
                                "@SUM(1;1)", "\t=1+1", "\r=1+1"};

} // namespace

class TestExportCsv : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;
    std::unique_ptr<NamedDataset> ds;
    QTemporaryDir out;

    void openRepairs()
    {
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("ремонты"));
    }
    // Rows 1..n of a repairs table with texts long enough to fill files quickly.
    void bigTable(int rows)
    {
        // The recursion counts from 1 and stops once i reaches the number asked for, so
        // bigTable(20000) ends with row 20000.
        fx->sql(QStringLiteral("CREATE TABLE \"много\" (\"N\" INTEGER PRIMARY KEY, \"Текст\" TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1) "
                               "INSERT INTO \"много\" SELECT i, 'Строка номер ' || i || ' с текстом подлиннее' FROM n")
                    .arg(rows));
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("много"));
    }

private slots:
    void init()
    {
        fx = std::make_unique<DbFixture>();
        fx->sql(QString::fromUtf8(kSchema));
        fx->writeStandardDataLink();
        // The settings of the locale the test runs under, as the program reads them.
        rtl::setFormatSettings(rtl::FormatSettings::fromEnvironment());
    }
    void cleanup()
    {
        // Released in the reverse order of creation: the dataset goes while the database fixture
        // still exists. Qt Test calls this after a failed test as well.
        ds.reset();
        fx.reset();
    }

    void fileReadsBackAsTheDatabaseRows()
    {
        openRepairs();
        const CLocale loc;
        const QString path = out.filePath(QStringLiteral("ремонты.csv"));
        QVERIFY(ui::saveCsv(ds->table, path));
        const QByteArray bytes = readFile(path);
        QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), "no byte-order mark");

        const QChar sep = loc.radix == u',' ? u';' : u',';
        if (qEnvironmentVariable("LC_ALL").startsWith(QLatin1String("ru_RU")))
            QCOMPARE(sep, QChar(u';'));
        QString error;
        const QVector<CsvRecord> recs = parseCsv(bytes.mid(3), sep, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(recs.size(), 8);
        QStringList header;
        for (const CsvField &f : recs[0])
            header << f.text;
        QCOMPARE(header, (QStringList{"N", "Деталь", "Дата ремонта", "Цена; \"руб\", коп", "Кол"}));

        const QVector<StoredRow> rows = storedRows(fx->dbPath);
        QCOMPARE(rows.size(), 7);
        for (int i = 0; i < rows.size(); ++i) {
            const StoredRow &db = rows[i];
            const CsvRecord &r = recs[i + 1];
            const QByteArray where = QByteArray("row N=") + QByteArray::number(db.n);
            QCOMPARE(r.size(), 5);
            QCOMPARE(r[0].text, QString::number(db.n));
            // Texts exactly, NULL as an empty field, an empty text as "".
            QCOMPARE(r[1].null, !db.part.isValid());
            QVERIFY2(r[1].text == db.part.toString(), where + ": " + r[1].text.toUtf8());

            QCOMPARE(r[2].null, !db.date.isValid());
            // ISO 8601 whatever the locale: every spreadsheet reads it as a date.
            if (db.date.isValid())
                QVERIFY2(r[2].text == db.date.toDate().toString(QStringLiteral("yyyy-MM-dd")), where + ": " + r[2].text.toUtf8());

            QCOMPARE(r[3].null, !db.price.isValid());
            if (db.price.isValid()) {
                QString t = r[3].text;
                QVERIFY2(!t.contains(loc.radix == u',' ? u'.' : u','), where + ": " + t.toUtf8());
                bool ok = false;
                QCOMPARE(t.replace(loc.radix, u'.').toDouble(&ok), db.price.toDouble());
                QVERIFY(ok);
            }
            QCOMPARE(r[4].null, !db.count.isValid());
            if (db.count.isValid())
                QCOMPARE(r[4].text, QString::number(db.count.toLongLong()));
        }
    }

    // A text cell that a spreadsheet would run goes out behind a single
    // quote, inside quotes; the same characters elsewhere, a number held
    // as text and every number column go out as they are.
    void formulaTextsAreGuardedNumbersAreNot_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("=") << "=1+1" << "\"'=1+1\"";
        QTest::newRow("= with quotes") << "=HYPERLINK(\"http://x\";A1)" << "\"'=HYPERLINK(\"\"http://x\"\";A1)\"";
        QTest::newRow("+") << "+7 912 000-00-00" << "\"'+7 912 000-00-00\"";
        QTest::newRow("-") << "-1+2" << "\"'-1+2\"";
        QTest::newRow("@") << "@SUM(A1)" << "\"'@SUM(A1)\"";
        QTest::newRow("tab") << "\t=1" << "\"'\t=1\"";
        QTest::newRow("carriage return") << "\r=1" << "\"'\r=1\"";
        QTest::newRow("a lone sign") << "-" << "\"'-\"";
        QTest::newRow("= further on") << "a=b" << "a=b";
        QTest::newRow("a blank first") << " =1" << " =1";
        QTest::newRow("a negative number as text") << "-5" << "-5";
        QTest::newRow("a signed decimal as text") << "+0.25" << "+0.25";
        QTest::newRow("a plain text") << "Сцепление" << "Сцепление";
    }
    void formulaTextsAreGuardedNumbersAreNot()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        fx->sql(QStringLiteral("CREATE TABLE \"формулы\" (\"N\" INTEGER PRIMARY KEY, \"Текст\" VARCHAR(60), \"Кол\" INTEGER)"));
        const QString err = runBound(fx->dbPath, QStringLiteral("INSERT INTO \"формулы\" VALUES (1, ?, -7)"), {text});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("формулы"));
        QBuffer buf;
        QVERIFY(buf.open(QIODevice::WriteOnly));
        QVERIFY(ui::writeCsv(ds->table, buf));
        const QChar sep = ui::csvSeparator();
        const QString written = QString::fromUtf8(buf.data().mid(3));
        QCOMPARE(written.mid(written.indexOf(u"\r\n") + 2), // after the header
                 QStringLiteral("1%1%2%1-7\r\n").arg(sep).arg(field));
    }

    // LibreOffice Calc opens the file as a user would: every guarded text
    // arrives as text and no formula runs, while numbers, negative ones
    // too, stay numbers.
    void aSpreadsheetReadsGuardedTextsAsText()
    {
        Calc calc;
        if (calc.program.isEmpty())
            QSKIP("LibreOffice Calc (soffice) is not installed; scripts/test installs it");
        QVERIFY(calc.profile.isValid());
        fx->sql(QStringLiteral("CREATE TABLE \"формулы\" (\"N\" INTEGER PRIMARY KEY, \"Текст\" VARCHAR(60), "
                               "\"Цена\" DECIMAL(10,2))"));
        for (int i = 0; i < kFormulaTexts.size(); ++i) {
            const QString err = runBound(fx->dbPath, QStringLiteral("INSERT INTO \"формулы\" VALUES (?, ?, ?)"),
                                         {i + 1, kFormulaTexts[i], -1234.5 - i});
            QVERIFY2(err.isEmpty(), qPrintable(err));
        }
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("формулы"));
        const QString path = out.filePath(QStringLiteral("formulas.csv"));
        QVERIFY(ui::saveCsv(ds->table, path));

        QString error;
        const QByteArray fods = calc.readCsv(path, ui::csvSeparator(), rtl::formatSettings().decimalSeparator, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QVector<QVector<CalcCell>> rows = calcCells(fods);
        QVERIFY2(rows.size() > kFormulaTexts.size(), fods.left(2000).constData());
        for (int i = 0; i < kFormulaTexts.size(); ++i) {
            const QVector<CalcCell> &r = rows[i + 1];
            const QByteArray where = QByteArray("row ") + QByteArray::number(i + 1) + ": ";
            QVERIFY2(r.size() >= 3, where + "too few cells");
            for (const CalcCell &c : r)
                QVERIFY2(c.formula.isEmpty(), where + "a formula ran: " + c.formula.toUtf8());
            QCOMPARE(r[1].type, QStringLiteral("string"));
            // Calc keeps the quote in sight; a carriage return may come as a line break.
            QString shown = r[1].text;
            QString want = u'\'' + kFormulaTexts[i];
            QCOMPARE(shown.remove(u'\n').remove(u'\r'), want.remove(u'\r'));
            QCOMPARE(r[2].type, QStringLiteral("float"));
            QCOMPARE(r[2].value.toDouble(), -1234.5 - i);
        }
    }

    // A spreadsheet may split on any of , ; and tab, whichever separator the
    // file uses: a text holding one of them, a quote or a line break is
    // quoted; a number too, when its decimal separator is a comma.
    void everySplittingCharacterIsQuoted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("comma") << "Фара, левая" << "\"Фара, левая\"";
        QTest::newRow("semicolon") << "a;b" << "\"a;b\"";
        QTest::newRow("tab inside") << "a\tb" << "\"a\tb\"";
        QTest::newRow("quote") << "12\" диск" << "\"12\"\" диск\"";
        QTest::newRow("line feed") << "a\nb" << "\"a\nb\"";
        QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
        QTest::newRow("a number with a comma as text") << "37,8" << "\"37,8\"";
        QTest::newRow("nothing to split on") << "Сцепление 2.5" << "Сцепление 2.5";
    }
    void everySplittingCharacterIsQuoted()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        fx->sql(QStringLiteral("CREATE TABLE \"тексты\" (\"N\" INTEGER PRIMARY KEY, \"Текст\" VARCHAR(60))"));
        const QString err = runBound(fx->dbPath, QStringLiteral("INSERT INTO \"тексты\" VALUES (1, ?)"), {text});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("тексты"));
        QBuffer buf;
        QVERIFY(buf.open(QIODevice::WriteOnly));
        QVERIFY(ui::writeCsv(ds->table, buf));
        const QString written = QString::fromUtf8(buf.data().mid(3));
        QCOMPARE(written.mid(written.indexOf(u"\r\n") + 2), QStringLiteral("1%1%2\r\n").arg(ui::csvSeparator()).arg(field));
    }

    // Calc's default import splits on , ; and tab at once: every row still
    // arrives as its five cells, texts as texts, numbers as numbers and
    // dates as dates, in the locale the test runs under; dates in the
    // other one too.
    void calcsDefaultImportReadsEveryCellsTypeAndValue()
    {
        Calc calc;
        if (calc.program.isEmpty())
            QSKIP("LibreOffice Calc (soffice) is not installed; scripts/test installs it");
        QVERIFY(calc.profile.isValid());
        openRepairs();
        const QString path = out.filePath(QStringLiteral("repairs.csv"));
        QVERIFY(ui::saveCsv(ds->table, path));
        QString error;
        const QByteArray fods = calc.readCsv(path, QStringLiteral("44/59/9"), rtl::formatSettings().decimalSeparator, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVector<QVector<CalcCell>> rows = calcCells(fods);
        const QVector<StoredRow> stored = storedRows(fx->dbPath);
        QVERIFY2(rows.size() >= stored.size() + 1, fods.left(2000).constData());
        // A date also stays a date for a reader whose Calc speaks the other language.
        const QChar radix = rtl::formatSettings().decimalSeparator;
        const QByteArray elsewhere = calc.readCsv(path, QStringLiteral("44/59/9"), radix == u',' ? u'.' : u',', &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QVector<QVector<CalcCell>> otherRows = calcCells(elsewhere);
        QVERIFY(otherRows.size() >= stored.size() + 1);
        for (int i = 0; i < stored.size(); ++i) {
            if (!stored[i].date.isValid())
                continue;
            QVERIFY2(otherRows[i + 1].size() > 2, "too few cells");
            const CalcCell &c = otherRows[i + 1][2];
            QVERIFY2(c.type == u"date", (c.type + u' ' + c.text).toUtf8());
            QCOMPARE(QDate::fromString(c.date.left(10), Qt::ISODate), stored[i].date.toDate());
        }
        auto flat = [](QString t) { return t.remove(u'\n').remove(u'\r'); };
        QStringList header;
        for (const CalcCell &c : rows[0])
            header << c.text;
        while (!header.isEmpty() && header.last().isEmpty())
            header.removeLast();
        QCOMPARE(header, (QStringList{"N", "Деталь", "Дата ремонта", "Цена; \"руб\", коп", "Кол"}));
        for (int i = 0; i < stored.size(); ++i) {
            const StoredRow &db = stored[i];
            QVector<CalcCell> r = rows[i + 1];
            const QByteArray where = QByteArray("row N=") + QByteArray::number(db.n) + ": ";
            while (r.size() > 5 && r.last().type.isEmpty() && r.last().text.isEmpty())
                r.removeLast();
            QVERIFY2(r.size() <= 5, where + "split into " + QByteArray::number(r.size()) + " cells");
            r.resize(5);
            QCOMPARE(r[0].type, QStringLiteral("float"));
            QCOMPARE(r[0].value.toLongLong(), db.n);
            if (db.part.isValid() && !db.part.toString().isEmpty()) {
                QVERIFY2(r[1].type == u"string", where + r[1].type.toUtf8());
                QCOMPARE(flat(r[1].text), flat(db.part.toString()));
            } else {
                QVERIFY2(r[1].text.isEmpty(), where + r[1].text.toUtf8());
            }
            if (db.date.isValid()) {
                QVERIFY2(r[2].type == u"date", where + r[2].type.toUtf8() + " " + r[2].text.toUtf8());
                QCOMPARE(QDate::fromString(r[2].date.left(10), Qt::ISODate), db.date.toDate());
            } else {
                QVERIFY2(r[2].type.isEmpty(), where + r[2].type.toUtf8());
            }
            if (db.price.isValid()) {
                QVERIFY2(r[3].type == u"float", where + r[3].type.toUtf8() + " " + r[3].text.toUtf8());
                QCOMPARE(r[3].value.toDouble(), db.price.toDouble());
            } else {
                QVERIFY2(r[3].type.isEmpty(), where + r[3].type.toUtf8());
            }
            if (db.count.isValid()) {
                QVERIFY2(r[4].type == u"float", where + r[4].type.toUtf8());
                QCOMPARE(r[4].value.toLongLong(), db.count.toLongLong());
            } else {
                QVERIFY2(r[4].type.isEmpty(), where + r[4].type.toUtf8());
            }
        }
    }

    void anEmptyResultGivesTheHeaderAlone()
    {
        // The rows go before the dataset is opened, so it opens on an empty table.
        fx->sql(QStringLiteral("DELETE FROM \"ремонты\""));
        openRepairs();
        const QString path = out.filePath(QStringLiteral("пусто.csv"));
        QVERIFY(ui::saveCsv(ds->table, path));
        const QChar sep = ui::csvSeparator();
        // Comparing all the bytes also shows that nothing follows the header's CRLF. The one arg()
        // call fills all four %1 places, and the price title is quoted whichever separator is in
        // use.
        QCOMPARE(readFile(path), QByteArray("\xEF\xBB\xBF") + QStringLiteral("N%1Деталь%1Дата ремонта%1\"Цена; \"\"руб\"\", коп\"%1Кол\r\n")
                                                                   .arg(sep).toUtf8());
    }

    // The wait cursor is on from the start and gone when the export ends,
    // however it ends; a cursor set before it is still there afterwards.
    void theWaitCursorEndsWithTheExport_data()
    {
        QTest::addColumn<int>("showAfterMs");
        QTest::addColumn<bool>("fails");
        QTest::newRow("a quick export") << 60000 << false;
        QTest::newRow("one the progress dialog shows for") << 0 << false;
        QTest::newRow("a failed export") << 60000 << true;
        QTest::newRow("one that fails with the dialog shown") << 0 << true;
    }
    void theWaitCursorEndsWithTheExport()
    {
        QFETCH(int, showAfterMs);
        QFETCH(bool, fails);
        bigTable(20000);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("отчёт.csv"));
        auto shape = [] {
            const QCursor *c = QGuiApplication::overrideCursor();
            return c ? int(c->shape()) : -1;
        };
        QGuiApplication::setOverrideCursor(Qt::CrossCursor);
        {
            ui::ExportProgress progress(nullptr, QStringLiteral("Отчёт"), showAfterMs);
            QCOMPARE(shape(), int(Qt::WaitCursor));
            std::optional<FileSizeLimit> full;
            if (fails)
                full.emplace(100 * 1024);
            const auto [kind, message] = failure([&] { QVERIFY(ui::saveCsv(ds->table, path, &progress)); });
            QCOMPARE(kind, fails ? QStringLiteral("Exception") : QString());
        }
        QCOMPARE(shape(), int(Qt::CrossCursor));
        QGuiApplication::restoreOverrideCursor();
        QCOMPARE(shape(), -1);
    }

    // The progress window is wide enough for its title in a bold face, with
    // the title bar's icon and buttons beside it, so the window manager
    // does not cut it; a short title leaves the window its own width.
    void theProgressWindowFitsItsTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("short") << "Отчёт";
        QTest::newRow("a long caption") << "Информация о ремонтах транспорта";
        QTest::newRow("longer still") << "Информация об обслуживающем персонале, ремонтах и гаражах предприятия";
    }
    void theProgressWindowFitsItsTitle()
    {
        QFETCH(QString, title);
        bigTable(10);
        ui::ExportProgress progress(nullptr, title, 0);
        progress.beginPass(QStringLiteral("Сохранение в CSV..."));
        QProgressDialog *shown = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QProgressDialog *>(w); d && d->isVisible())
                shown = d;
        QVERIFY(shown);
        QCOMPARE(shown->windowTitle(), title);
        QFont bold = shown->font();
        bold.setBold(true);
        const QFontMetrics fm(bold);
        const int buttons = 4 * fm.height(); // the icon and three buttons, at the least
        QVERIFY2(shown->width() >= fm.horizontalAdvance(title) + buttons,
                 qPrintable(QStringLiteral("%1 px for a title of %2 px").arg(shown->width()).arg(fm.horizontalAdvance(title))));
        QProgressDialog plain;
        plain.setLabelText(shown->labelText());
        plain.setCancelButtonText(QStringLiteral("Отмена"));
        QVERIFY(shown->width() >= plain.sizeHint().width());
        QVERIFY(shown->width() <= std::max(plain.sizeHint().width(), fm.horizontalAdvance(title) + 10 * fm.height()));
    }

    // The user cancels in the progress dialog: nothing is left, an older
    // file keeps its content.
    void cancellingLeavesNoFile_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("over an older file") << true;
    }
    void cancellingLeavesNoFile()
    {
        QFETCH(bool, existing);
        // Enough rows that the queued click is handled while the export is still running.
        bigTable(20000);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("отчёт.csv"));
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("older");
        }
        ui::ExportProgress progress(nullptr, QStringLiteral("Отчёт"), 0);
        QString label, button;
        // Cancel as soon as the dialog has shown, with a click on its button.
        struct Clicker : QObject {
            // Installed on the application, the filter sees events for every object, so it can
            // find a dialog that saveCsv shows by itself.
            QString *label, *button;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                auto *d = qobject_cast<QProgressDialog *>(o);
                if (d && e->type() == QEvent::Show) {
                    // The filter runs before the dialog has handled its Show event, so the click
                    // is queued until control returns to the event loop. With `d` as the context
                    // object, the call is dropped if the dialog is destroyed first.
                    QMetaObject::invokeMethod(
                        d,
                        [d, this] {
                            // Without a button the text stays empty, and the comparison with
                            // "Отмена" below reports it.
                            auto *b = d->findChild<QPushButton *>();
                            *button = b ? b->text() : QString();
                            *label = d->labelText();
                            if (b)
                                QTest::mouseClick(b, Qt::LeftButton);
                        },
                        Qt::QueuedConnection);
                }
                // Returning false lets the event go on to the dialog; true would swallow its Show.
                return false;
            }
        } clicker;
        clicker.label = &label;
        clicker.button = &button;
        qApp->installEventFilter(&clicker);
        const bool done = ui::saveCsv(ds->table, path, &progress);
        qApp->removeEventFilter(&clicker);
        QCOMPARE(button, QStringLiteral("Отмена"));
        QVERIFY2(label.contains(u"Строк: "), qPrintable(label));
        QVERIFY(!done);
        QVERIFY(progress.cancelled());
        // Shows that the export stopped midway and was not merely marked as cancelled after the
        // last row.
        QVERIFY(progress.rowsDone() < 20000);
        QCOMPARE(filesIn(dir.path()), existing ? QStringList{"отчёт.csv"} : QStringList{});
        if (existing)
            QCOMPARE(readFile(path), QByteArray("older"));
    }

    void aReadOnlyFolderRefusesWithTheSystemsReason()
    {
        openRepairs();
        QTemporaryDir parent;
        const QString dir = readOnlyFolder(parent.path());
        const QString path = QDir(dir).filePath(QStringLiteral("отчёт.csv"));
        std::pair<QString, QString> failed;
        {
            // The second user is in force only inside this block; the folder is listed again after
            // it ends.
            AsSecondUser nobody;
            // Checks the precondition first: a user who may write anywhere, such as root, would
            // make the test meaningless. euidaccess goes by the effective user, where access()
            // goes by the real one.
            QVERIFY2(euidaccess(QFile::encodeName(dir).constData(), W_OK) != 0, "the folder does not refuse");
            failed = failure([&] { ui::saveCsv(ds->table, path); });
        }
        QCOMPARE(failed.first, QStringLiteral("Exception"));
        QVERIFY2(endsWithOneOf(failed.second, QStringLiteral("Cannot create file \"%1\". ").arg(path),
                               systemTexts(EACCES, "Permission denied")),
                 qPrintable(failed.second));
        QCOMPARE(filesIn(dir), QStringList());
    }

    // The disk fills midway (a file-size limit stands in): the error names
    // the system's reason, the older file stays whole, no temporary is left.
    void aFullDiskLeavesTheOlderFile()
    {
        bigTable(20000);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("отчёт.csv"));
        {
            // The inner block closes the file, so "older" is on disk before the export starts.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("older");
        }
        std::pair<QString, QString> failed;
        {
            // Each text takes 61 bytes in UTF-8 besides its number, so 20000 rows come to over 1.2
            // million bytes, far past the limit of 102400. A write beyond a size limit fails with
            // EFBIG, not with the ENOSPC of a really full disk, hence the text expected below.
            FileSizeLimit limit(100 * 1024);
            failed = failure([&] { ui::saveCsv(ds->table, path); });
        }
        QCOMPARE(failed.first, QStringLiteral("Exception"));
        QVERIFY2(endsWithOneOf(failed.second, QStringLiteral("Cannot write file \"%1\". ").arg(path),
                               systemTexts(EFBIG, "File too large")),
                 qPrintable(failed.second));
        QCOMPARE(filesIn(dir.path()), QStringList{"отчёт.csv"});
        QCOMPARE(readFile(path), QByteArray("older"));
    }

    // The rename that ends the save fails: the user is told, with the
    // system's reason, and nothing is reported done.
    void aSaveFailingAtTheLastStepIsNotDone()
    {
        openRepairs();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("отчёт.csv"));
        ui::ExportProgress progress(nullptr, QStringLiteral("Отчёт"), 0);
        const QString problem = failsAtTheLastStep(path, [&] { return ui::saveCsv(ds->table, path, &progress); });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(filesIn(dir.path()), QStringList());
    }

    void aClosedDatasetWritesNothing()
    {
        NamedDataset closed;
        const QString path = out.filePath(QStringLiteral("закрыто.csv"));
        // The dataset was never opened, and the refusal must come before any file is created at
        // the path.
        const auto [kind, message] = failure([&] { ui::saveCsv(closed.table, path); });
        QCOMPARE(message, QStringLiteral("ADOTable1: Cannot perform this operation on a closed dataset"));
        QVERIFY(!QFile::exists(path));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestExportCsv)
#include "test_export_csv.moc"
