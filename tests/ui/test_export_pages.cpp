// Printed and PDF pages of an open dataset, read back with poppler's
// pdftotext and pdfinfo: the heading, the column titles on every page, every
// row once and in order, «Страница N из M» with the right M, landscape when
// the columns do not fit upright, page ranges, and a cancel that leaves no file.
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>

#include "db/fixture.h"
#include "ui/exportfixture.h"

#include "platform/ui/gridexport.h"

namespace {

// Goes into every PageHeading below and is looked for in the extracted text, so the two cannot
// drift apart.
const QString kCaption = QStringLiteral("Данные о ремонтах");
// Fixed, so the printed heading is predictable: 5 March 2024 must read 05.03.2024. Day and month
// differ, so swapping them would show.
const QDate kDate(2024, 3, 5);

// Numbers of the rows on a page, from their texts "Деталь <n>".
QList<int> partsOn(const QString &text)
{
    QList<int> out;
    // The space and digits are required, so the bare column title «Деталь» is not counted. Matches
    // come in the order of the extracted text and repeats are kept, so comparing the list with 1,
    // 2, 3… catches lost, doubled and misplaced rows alike.
    auto it = QRegularExpression(QStringLiteral("Деталь (\\d+)\\b")).globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(1).toInt();
    return out;
}

} // namespace

// Each test fills a table with repairs(), saves or prints it, and judges the result only from what
// poppler reads back. The database and the dataset are renewed around every test and data row,
// while the output folder lives as long as the test object. Files of earlier tests therefore stay
// in it, and checks on its contents have to filter by name.
class TestExportPages : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;
    // Declared after the fixture, so it is destroyed before it even when cleanup() has not run.
    std::unique_ptr<NamedDataset> ds;
    QTemporaryDir out;

    void open(const QString &table)
    {
        // A fresh object on each call, so a test can change the table by SQL and open it again to
        // page the new contents.
        ds = std::make_unique<NamedDataset>();
        ds->open(table);
    }
    // n rows; `wide` columns of long texts after the usual four.
    void repairs(int rows, int wide = 0)
    {
        QString cols, values;
        // With wide = 2 the table gains "Примечание 1" and "Примечание 2". Both hold the same text
        // ending in the row's number, so row 3 has «Длинное примечание к ремонту номер 3» twice.
        for (int c = 1; c <= wide; ++c) {
            cols += QStringLiteral(", \"Примечание %1\" VARCHAR(60)").arg(c);
            values += QStringLiteral(", 'Длинное примечание к ремонту номер ' || i");
        }
        // The recursive query counts i up while it is below the row count, and everything in a row
        // follows from i: row 5 is 'Деталь 5', 2001-01-01 plus 5 days, and -52.5. The arguments
        // are substituted one after another, so the column and value lists must not contain a
        // percent sign followed by a digit.
        fx->sql(QStringLiteral("CREATE TABLE \"ремонты\" (\"N\" INTEGER PRIMARY KEY, \"Деталь\" VARCHAR(30), "
                               "\"Дата ремонта\" DATE, \"Цена\" DECIMAL(10,2)%1);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%2) "
                               "INSERT INTO \"ремонты\" SELECT i, 'Деталь ' || i, date('2001-01-01', '+' || i || ' days'), "
                               "-i * 10.5%3 FROM n")
                    .arg(cols)
                    .arg(rows)
                    .arg(values));
        open(QStringLiteral("ремонты"));
    }
    QString pdf(const QString &name, const QPageRanges &pages = {})
    {
        const QString path = out.filePath(name);
        // A false return means cancelled. The marker returned then is no path, so a caller that
        // goes on to read the file fails instead of passing on an older one. Empty page ranges,
        // the default, mean the whole document.
        if (!ui::savePdf(ds->table, ui::PageHeading{kCaption, kDate}, path, nullptr, std::nullopt, pages))
            return QStringLiteral("<cancelled>");
        return path;
    }

private slots:
    void init()
    {
        fx = std::make_unique<DbFixture>();
        fx->writeStandardDataLink();
        // The expected texts, such as 05.03.2024 and -52,5, depend on these settings, so they are
        // set before anything is painted.
        rtl::setFormatSettings(russianSettings());
    }
    void cleanup()
    {
        // The dataset was opened on the fixture's database, so it has to go first.
        ds.reset();
        fx.reset();
    }

    void onePageHoldsHeadingTitlesAndRows()
    {
        repairs(5);
        const QString path = pdf(QStringLiteral("ремонты.pdf"));
        QCOMPARE(pdfPages(path), 1);
        const QSizeF size = pdfPageSize(path);
        QVERIFY2(size.width() < size.height(), "an upright page is enough here");
        const QString text = pdfText(path);
        // The row checked by value is the fifth: 2001-01-01 plus 5 days is 06.01.2001, and -5 *
        // 10.5 is -52,5 with the decimal comma.
        for (const QString &s : {kCaption, QStringLiteral("05.03.2024"), QStringLiteral("N"), QStringLiteral("Деталь"),
                                 QStringLiteral("Дата ремонта"), QStringLiteral("Цена"),
                                 // the last row as the grid shows it
                                 QStringLiteral("Деталь 5"), QStringLiteral("06.01.2001"), QStringLiteral("-52,5"),
                                 QStringLiteral("Страница 1 из 1")})
            QVERIFY2(text.contains(s), qPrintable(s + QStringLiteral(" missing from:\n") + text));
        QCOMPARE(partsOn(text), (QList<int>{1, 2, 3, 4, 5}));
    }

    // Numbers stand right-aligned in their column, texts left, as in the grid.
    void numbersStandRightTextsLeft()
    {
        repairs(12);
        const QString path = pdf(QStringLiteral("ремонты.pdf"));
        // Where each word is on the page: <word xMin="…" yMin="…" xMax="…" yMax="…">text</word>.
        const QString boxes = poppler(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
        // Captures 1 and 2 are the left and right edges of a word, capture 3 its text. The
        // vertical positions are matched but not kept.
        static const QRegularExpression word(
            QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"[\\d.]+\" xMax=\"([\\d.]+)\" yMax=\"[\\d.]+\">([^<]*)</word>"));
        QList<double> priceLeft, priceRight, partLeft;
        for (auto it = word.globalMatch(boxes); it.hasNext();) {
            const auto m = it.next();
            const QString text = m.captured(3);
            // Every price is negative, so the leading minus picks out the price column. A part
            // such as «Деталь 5» comes as two words, and the first one gives the left edge of its
            // column.
            if (text.startsWith(u'-')) {
                priceLeft << m.captured(1).toDouble();
                priceRight << m.captured(2).toDouble();
            } else if (text == QStringLiteral("Деталь")) {
                partLeft << m.captured(1).toDouble();
            }
        }
        QCOMPARE(priceRight.size(), 12);
        QCOMPARE(partLeft.size(), 13); // the column's title too
        // Dereferences the extremes, so the list must not be empty; the two size checks above see
        // to that.
        auto spread = [](const QList<double> &v) {
            return *std::max_element(v.cbegin(), v.cend()) - *std::min_element(v.cbegin(), v.cend());
        };
        // Prices differ in width, from -10,5 in row 1 to -115,5 in row 11. Right edges that agree
        // within a point while the left ones vary by more than three can only come from right
        // alignment.
        QVERIFY2(spread(priceRight) < 1 && spread(priceLeft) > 3, qPrintable(boxes.left(2000)));
        QVERIFY2(spread(partLeft) < 1, qPrintable(boxes.left(2000)));
    }

    void aLongTableRunsOverPages()
    {
        repairs(250);
        const QString path = pdf(QStringLiteral("много.pdf"));
        const int pages = pdfPages(path);
        // At least three pages, so that there is a full page between the first and the last for
        // the comparison at the end.
        QVERIFY2(pages > 2, qPrintable(QString::number(pages)));
        QList<int> all;
        QList<int> perPage;
        // Pages count from 1 as poppler does, while perPage is indexed from 0: page p is perPage[p
        // - 1].
        for (int p = 1; p <= pages; ++p) {
            const QString text = pdfText(path, p);
            for (const QString &s : {kCaption, QStringLiteral("Дата ремонта"), QStringLiteral("Цена"),
                                     QStringLiteral("Страница %1 из %2").arg(p).arg(pages)})
                QVERIFY2(text.contains(s), qPrintable(QStringLiteral("page %1: %2 missing").arg(p).arg(s)));
            const QList<int> rows = partsOn(text);
            perPage << int(rows.size());
            all << rows;
        }
        QList<int> expected;
        for (int i = 1; i <= 250; ++i)
            expected << i;
        // One comparison over all pages: a row lost, repeated or moved at a page break would break
        // the sequence 1 to 250.
        QCOMPARE(all, expected);
        // Full pages, then a last one that is not empty: no page too many or too few.
        for (int p = 1; p < pages - 1; ++p)
            QCOMPARE(perPage[p], perPage[0]);
        QVERIFY(perPage.last() >= 1 && perPage.last() <= perPage[0]);
    }

    // Rows that fill the last page to the brim make no page more, and every
    // page counts the same total.
    void theLastPageFilledExactlyIsTheLast_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("extra"); // rows past `pages` full pages
        // The count expected follows from the other two: if 40 rows filled a page, 2 and -1 would
        // give 79 rows on 2 pages, and 2 and 1 would give 81 rows on 3.
        QTest::addColumn<int>("expected");
        QTest::newRow("one full page") << 1 << 0 << 1;
        QTest::newRow("two full pages") << 2 << 0 << 2;
        QTest::newRow("a row short of two") << 2 << -1 << 2;
        QTest::newRow("a row over two") << 2 << 1 << 3;
    }
    void theLastPageFilledExactlyIsTheLast()
    {
        QFETCH(int, pages);
        QFETCH(int, extra);
        QFETCH(int, expected);
        repairs(300);
        // Measures how many rows a full page holds instead of fixing a number, since that depends
        // on fonts and layout.
        const int perPage = int(partsOn(pdfText(pdf(QStringLiteral("мерка.pdf")), 1)).size());
        // The upper bound keeps the largest case within the 300 rows made: 2 * 149 + 1 is 299.
        // With 150 a page the test would want 301 rows and the DELETE could not provide them.
        QVERIFY2(perPage > 10 && perPage < 150, qPrintable(QString::number(perPage)));
        const int rows = pages * perPage + extra;
        // N runs from 1 without gaps, so this leaves exactly the first `rows` rows.
        fx->sql(QStringLiteral("DELETE FROM \"ремонты\" WHERE \"N\" > %1").arg(rows));
        open(QStringLiteral("ремонты"));
        const QString path = pdf(QStringLiteral("впритык.pdf"));
        QCOMPARE(pdfPages(path), expected);
        QList<int> all;
        for (int p = 1; p <= expected; ++p) {
            const QString text = pdfText(path, p);
            QVERIFY2(text.contains(QStringLiteral("Страница %1 из %2").arg(p).arg(expected)), qPrintable(text.right(200)));
            all << partsOn(text);
        }
        QCOMPARE(all.size(), rows);
        // The numbers start at 1, so with the count equal to `rows` the last one must be `rows` as
        // well.
        QCOMPARE(all.last(), rows);
    }

    void theColumnsDecideTheOrientation_data()
    {
        QTest::addColumn<int>("wide");
        QTest::addColumn<bool>("landscape");
        QTest::addColumn<bool>("whole"); // the long texts fit uncut
        QTest::newRow("four columns: upright") << 0 << false << true;
        QTest::newRow("two long ones more: landscape") << 2 << true << true;
        QTest::newRow("three: a smaller type") << 3 << true << true;
        // Twelve long columns still go on one landscape page. What does not fit is cut, not
        // carried to another sheet.
        QTest::newRow("more than a landscape page holds") << 12 << true << false;
    }
    void theColumnsDecideTheOrientation()
    {
        QFETCH(int, wide);
        QFETCH(bool, landscape);
        QFETCH(bool, whole);
        repairs(3, wide);
        const QString path = pdf(QStringLiteral("широко.pdf"));
        QCOMPARE(pdfPages(path), 1);
        const QSizeF size = pdfPageSize(path);
        QCOMPARE(size.width() > size.height(), landscape);
        // The narrow columns keep their texts whole; the long ones share the rest.
        const QString text = pdfText(path);
        QCOMPARE(partsOn(text), (QList<int>{1, 2, 3}));
        QVERIFY(text.contains(QStringLiteral("Страница 1 из 1")));
        // Without wide columns there is no long text to find, though `whole` is true in that data
        // row, so the comparison is left out.
        if (wide > 0)
            QCOMPARE(text.contains(QStringLiteral("Длинное примечание к ремонту номер 3")), whole);
    }

    void aPageRangeGivesOnlyThosePages()
    {
        repairs(400);
        const QString whole = pdf(QStringLiteral("все.pdf"));
        const int pages = pdfPages(whole);
        // Page 5 must exist and not be the last, so that the range really leaves something out on
        // both sides.
        QVERIFY(pages > 5);
        QPageRanges some;
        some.addRange(2, 3);
        some.addPage(5);
        const QString part = pdf(QStringLiteral("часть.pdf"), some);
        QCOMPARE(pdfPages(part), 3);
        for (int p : {2, 3, 5}) {
            // Pages 2, 3 and 5 become sheets 1, 2 and 3 of the partial file. Their footers keep
            // the number and the total of the whole document, so sheet 3 says page 5.
            const QString text = pdfText(part, p == 5 ? 3 : p - 1);
            QVERIFY(text.contains(QStringLiteral("Страница %1 из %2").arg(p).arg(pages)));
            QCOMPARE(partsOn(text), partsOn(pdfText(whole, p)));
        }
    }

    // Pages the document does not have: a clear failure, and neither a blank
    // sheet nor an empty file in place of what was there.
    void aRangePastTheLastPageIsRefused()
    {
        repairs(120);
        const int pages = pdfPages(pdf(QStringLiteral("все.pdf")));
        QPageRanges past;
        // Wholly past the end: for a document of 4 pages the range is 5-8, and the message names
        // those numbers.
        past.addRange(pages + 1, pages + 4);
        const QString path = out.filePath(QStringLiteral("прежний.pdf"));
        {
            // The inner block closes the file, so its bytes are on disk before savePdf is given
            // the same path.
            QFile before(path);
            QVERIFY(before.open(QIODevice::WriteOnly));
            before.write("прежний файл");
        }
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out.filePath(QStringLiteral("принтер.pdf"))); // a PDF printer stands in for paper
        const QString expected = QStringLiteral("The document has %1 page(s); the pages chosen (%2-%3) are not among them. "
                                                "Nothing was printed.")
                                     .arg(pages)
                                     .arg(pages + 1)
                                     .arg(pages + 4);
        // The file and the printer path must refuse with the same words. If nothing is thrown,
        // `said` stays empty and the comparison fails.
        for (const bool toPrinter : {false, true}) {
            QString said;
            try {
                if (toPrinter)
                    ui::paintTable(ds->table, ui::PageHeading{kCaption, kDate}, printer, nullptr, past);
                else
                    ui::savePdf(ds->table, ui::PageHeading{kCaption, kDate}, path, nullptr, std::nullopt, past);
            } catch (const rtl::Exception &e) {
                said = e.message();
            }
            QCOMPARE(said, expected);
        }
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("прежний файл"));
        // No temporary file is left beside it either.
        QCOMPARE(QDir(out.path()).entryList({QStringLiteral("прежний*"), QStringLiteral(".прежний*")},
                                            QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("прежний.pdf")});
    }

    // The printer path paints the same pages (a PDF printer stands in for paper).
    void aPrinterGetsTheSamePages()
    {
        repairs(120);
        const QString path = out.filePath(QStringLiteral("печать.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        // Page size and margins decide how many rows fit, and so the page count compared with
        // savePdf's below.
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        QVERIFY(ui::paintTable(ds->table, ui::PageHeading{kCaption, kDate}, printer));
        const QString viaPdf = pdf(QStringLiteral("файл.pdf"));
        QCOMPARE(pdfPages(path), pdfPages(viaPdf));
        QList<int> rows;
        for (int p = 1; p <= pdfPages(path); ++p)
            rows << partsOn(pdfText(path, p));
        QCOMPARE(rows.size(), 120);
        QVERIFY(pdfText(path, 1).contains(kCaption));
    }

    void anEmptyResultGivesOnePageOfTitles()
    {
        repairs(0);
        const QString path = pdf(QStringLiteral("пусто.pdf"));
        QCOMPARE(pdfPages(path), 1);
        const QString text = pdfText(path);
        QVERIFY(text.contains(QStringLiteral("Дата ремонта")));
        QVERIFY(text.contains(QStringLiteral("Страница 1 из 1")));
    }

    // The rename that ends the save fails: the user is told, with the
    // system's reason, and nothing is reported done.
    void aSaveFailingAtTheLastStepIsNotDone()
    {
        repairs(30);
        const QString path = out.filePath(QStringLiteral("последний шаг.pdf"));
        ui::ExportProgress progress(nullptr, kCaption, 0);
        // The helper runs the save with its last step made to fail and returns a description of
        // what went wrong with the expectation, empty when all was as it should be.
        const QString problem = failsAtTheLastStep(
            path, [&] { return ui::savePdf(ds->table, ui::PageHeading{kCaption, kDate}, path, &progress); });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The pattern has a star on both sides and hidden files are listed, so a leftover
        // temporary file would be found too. Files of other tests in the shared folder do not
        // match.
        QCOMPARE(QDir(out.path()).entryList({QStringLiteral("*последний*")}, QDir::Files | QDir::Hidden), QStringList());
    }

    void cancellingLeavesNoFile()
    {
        repairs(3000);
        // A folder of its own, because the check at the end wants it completely empty.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("отчёт.pdf"));
        ui::ExportProgress progress(nullptr, kCaption, 0);
        struct Canceller : QObject {
            bool eventFilter(QObject *o, QEvent *e) override
            {
                // The progress dialog is created inside the export, so the test catches it by its
                // Show event. The click is queued rather than made here, so it arrives only after
                // the dialog has finished showing and the export lets events run.
                if (auto *d = qobject_cast<QProgressDialog *>(o); d && e->type() == QEvent::Show)
                    QMetaObject::invokeMethod(d, [d] { QTest::mouseClick(d->findChild<QPushButton *>(), Qt::LeftButton); },
                                              Qt::QueuedConnection);
                // The event is only watched; returning true would keep it from the dialog.
                return false;
            }
        } canceller;
        // A filter on the application object sees the events of every object in this thread, so it
        // stays installed just for the one save.
        qApp->installEventFilter(&canceller);
        const bool done = ui::savePdf(ds->table, ui::PageHeading{kCaption, kDate}, path, &progress);
        qApp->removeEventFilter(&canceller);
        QVERIFY(!done);
        QCOMPARE(filesIn(dir.path()), QStringList());
    }
};

// Supplies the application object that the progress dialog and qApp need. The class with Q_OBJECT
// is defined in this source, so its .moc is included after it.
QTEST_MAIN(TestExportPages)
#include "test_export_pages.moc"
