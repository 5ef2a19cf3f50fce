// Both data windows' grids take their rows out of the program: the context
// menu of the tables window and of the reports window, a CSV file and a PDF
// file of what they show, named after the window's caption.
#include <QFileDialog>
#include <QMenu>

#include "appfixture.h"
#include "ui/exportfixture.h"

#include "platform/ui/gridexport.h"
#include "platform/ui/gridmenu.h"
#include "reports/Unit4.h"
#include "tables/Unit2.h"

namespace {

// Sends the click to the native window, so it travels the same way as a user's. Returns null when
// no popup opened or the popup is of another type.
ui::TDBGridMenu *rightClickGrid(ui::TForm *form, ui::TDBGrid *grid)
{
    QWindow *wh = form->windowHandle();
    // A grid without rows has no valid cell there, so the middle of the viewport is clicked
    // instead. The point is mapped to the form because the event goes to the form's window.
    const QPoint at = grid->viewport()->mapTo(form, grid->cellRect(1, 0).isValid() ? grid->cellRect(1, 0).center()
                                                                                      : grid->viewport()->rect().center());
    QTest::mousePress(wh, Qt::RightButton, {}, at);
    QTest::mouseRelease(wh, Qt::RightButton, {}, at);
    return qobject_cast<ui::TDBGridMenu *>(QApplication::activePopupWidget());
}

// Separators are left out, so the list holds one entry for each item that can be chosen.
QList<bool> states(const QMenu *m)
{
    QList<bool> out;
    for (const QAction *a : m->actions())
        if (!a->isSeparator())
            out << a->isEnabled();
    return out;
}

// Chooses an item of the grid's menu and saves to `folder` under the name
// the dialog suggests; returns that suggestion (folder and name).
QString saveThroughMenu(ui::TForm *form, ui::TDBGrid *grid, QAction *(ui::TDBGridMenu::*item)() const,
                        const QString &folder)
{
    ui::TDBGridMenu *m = rightClickGrid(form, grid);
    if (!m)
        return QStringLiteral("<no menu>");
    // The action is fetched while the menu is open and triggered after it is closed, so the menu
    // must outlive close().
    QAction *a = (m->*item)();
    m->close();
    QString suggested;
    // Has to exist before trigger(), which does not return until the dialog is answered. The
    // folder is swapped and the suggested file name kept.
    ModalAnswer<QFileDialog> answer([&](QFileDialog *d) {
        suggested = d->selectedFiles().value(0);
        saveAs(d, QDir(folder).filePath(QFileInfo(suggested).fileName()));
    });
    a->trigger();
    return suggested;
}

// Returns false if the window does not become active within Qt Test's time limit.
bool showActive(ui::TForm *form)
{
    form->Show();
    form->activateWindow();
    return QTest::qWaitForWindowActive(form);
}

} // namespace

class TestGridExport : public QObject {
    Q_OBJECT
    QTemporaryDir documents;

private slots:
    void tablesWindowSavesTheOpenTableAsCsv()
    {
        AppFixture app;
        QVERIFY(app.created);
        // The documents folder the desktop names (the first save of this run starts there).
        QFile dirs(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documents.path()) + "\"\n");
        // Flushes the line to disk; the setting must be readable before the first save looks up
        // the folder.
        dirs.close();
        QVERIFY(showActive(Form2));
        Form2->findChild<QAction *>(QStringLiteral("N11"))->trigger();
        QCOMPARE(Form2->caption(), QStringLiteral("Информация о ремонтах транспорта"));
        QTemporaryDir out;
        const QString suggested = saveThroughMenu(Form2, Form2->DBGrid1, &ui::TDBGridMenu::csvItem, out.path());
        const QString name = QStringLiteral("Информация о ремонтах транспорта %1.csv")
                                 .arg(QDate::currentDate().toString(Qt::ISODate));
        QCOMPARE(suggested, QDir(documents.path()).filePath(name));
        QString error;
        // The separator comes from the program itself, so the test does not depend on which
        // character is in use.
        const auto recs = parseCsv(readFile(QDir(out.path()).filePath(name)).mid(3), ui::csvSeparator(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // One record is the header, so a table of 10 rows gives 11 records. The count is compared
        // as text because scalar() yields text.
        QCOMPARE(QString::number(recs.size() - 1), app.scalar(QStringLiteral("SELECT count(*) FROM \"ремонты\"")));
        QStringList header;
        // value(0) gives an empty record if nothing was parsed, so the comparison fails instead of
        // reading past the end.
        for (const CsvField &f : recs.value(0))
            header << f.text;
        QStringList titles;
        for (int c = 0; c < Form2->DBGrid1->columnCount(); ++c)
            titles << Form2->DBGrid1->columnTitle(c);
        QCOMPARE(header, titles);
    }

    void reportsWindowSavesTheReportAsPdf()
    {
        AppFixture app;
        QVERIFY(app.created);
        QVERIFY(showActive(Form4));
        // Nothing open yet: every item is disabled.
        ui::TDBGridMenu *m = rightClickGrid(Form4, Form4->DBGrid1);
        QVERIFY(m);
        QCOMPARE(states(m), QList<bool>(14, false)); // the five, paste, a new row, find, sort and filter
        m->close();

        Form4->findChild<QAction *>(QStringLiteral("N12"))->trigger();
        QCOMPARE(Form4->caption(), QStringLiteral("Данные о ремонтах"));
        QTemporaryDir out;
        const QString suggested = saveThroughMenu(Form4, Form4->DBGrid1, &ui::TDBGridMenu::pdfItem, out.path());
        const QString name = QStringLiteral("Данные о ремонтах %1.pdf").arg(QDate::currentDate().toString(Qt::ISODate));
        QCOMPARE(QFileInfo(suggested).fileName(), name);
        const QString text = pdfText(QDir(out.path()).filePath(name));
        QVERIFY2(text.contains(QStringLiteral("Данные о ремонтах")), qPrintable(text));
        for (int c = 0; c < Form4->DBGrid1->columnCount(); ++c)
            QVERIFY2(text.contains(Form4->DBGrid1->columnTitle(c)), qPrintable(Form4->DBGrid1->columnTitle(c)));
        // The report's last row, as its grid shows it.
        Form4->ADOTable1->last();
        const QString lastText = Form4->DBGrid1->cellText(1, Form4->DBGrid1->currentRow());
        QVERIFY(!lastText.isEmpty());
        QVERIFY2(text.contains(lastText), qPrintable(lastText));
    }

    // Captions with a colon, a trailing comma or full stop still make plain
    // file names. A caption given replaces the report's own.
    void theCaptionMakesTheFileName_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("name");
        QTest::newRow("a colon") << "N16" << "" << "Сведения об автопарке предприятия грузовой транспорт";
        QTest::newRow("a trailing comma") << "N15" << "" << "Данные о работах";
        QTest::newRow("a trailing blank") << "N14" << "" << "Состав подчиненных";
        QTest::newRow("a trailing full stop") << "N14" << "Состав подчиненных." << "Состав подчиненных";
        QTest::newRow("stops alone") << "N14" << ". . ." << "Таблица";
    }
    void theCaptionMakesTheFileName()
    {
        QFETCH(QString, item);
        QFETCH(QString, caption);
        QFETCH(QString, name);
        AppFixture app;
        QVERIFY(showActive(Form4));
        Form4->findChild<QAction *>(item)->trigger();
        if (!caption.isEmpty())
            Form4->setCaption(caption);
        QVERIFY(Form4->ADOTable1->active());
        QTemporaryDir out;
        const QString suggested = saveThroughMenu(Form4, Form4->DBGrid1, &ui::TDBGridMenu::csvItem, out.path());
        QCOMPARE(QFileInfo(suggested).fileName(), name + u' ' + QDate::currentDate().toString(Qt::ISODate) + ".csv");
        QCOMPARE(filesIn(out.path()), QStringList{QFileInfo(suggested).fileName()});
    }
};

AV_APP_TEST_MAIN(TestGridExport)
#include "test_gridexport.moc"
