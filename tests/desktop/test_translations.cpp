// Qt's own dialogs speak the user's language: under ru_RU.UTF-8 the file
// dialog and the print dialog the grid's menu opens have Russian buttons,
// under C they stay English; the program's own texts do not change. The
// language is chosen when the application starts, so each locale is looked
// at in a child process started under it.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include "app/appfixture.h"
#include "desktop/desktop.h"
#include "shell/Unit1.h"

namespace {

QStringList buttonTexts(QWidget *dialog)
{
    QStringList out;
    for (QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>())
        for (QAbstractButton *b : box->buttons())
            out << b->text().remove(QLatin1Char('&'));
    out.sort();
    return out;
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void qtDialogsInTheUsersLanguage_data();
    void qtDialogsInTheUsersLanguage();
    void lookHere();
};

void TestTranslations::qtDialogsInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("fileButtons");
    QTest::addColumn<QStringList>("printButtons");
    QTest::newRow("ru_RU") << "ru_RU.UTF-8" << QStringList{"Отмена", "Сохранить"} << QStringList{"Отмена", "Параметры >>", "Печать"};
    QTest::newRow("en_US") << "en_US.UTF-8" << QStringList{"Cancel", "Save"} << QStringList{"Cancel", "Options >>", "Print"};
    QTest::newRow("C") << "C.UTF-8" << QStringList{"Cancel", "Save"} << QStringList{"Cancel", "Options >>", "Print"};
}

void TestTranslations::qtDialogsInTheUsersLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, fileButtons);
    QFETCH(QStringList, printButtons);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.insert(QStringLiteral("LANG"), locale);
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("AVTOREESTR_LANGUAGE_CHILD"), fileButtons.join(u'|') + u'/' + printButtons.join(u'|'));
    const desk::ChildRun child = desk::runInChild(QStringLiteral("lookHere"), env);
    QVERIFY(child.started);
    QVERIFY2(child.passed, qPrintable(QStringLiteral("the child under %1 failed (its report is above)").arg(locale)));
}

void TestTranslations::lookHere()
{
    const QString want = qEnvironmentVariable("AVTOREESTR_LANGUAGE_CHILD");
    if (want.isEmpty())
        QSKIP("runs in the child processes of qtDialogsInTheUsersLanguage");
    const QStringList fileButtons = want.section(u'/', 0, 0).split(u'|');
    const QStringList printButtons = want.section(u'/', 1, 1).split(u'|');
    // As the program starts: Qt's translations, then the windows.
    shell::loadQtTranslations();
    AppFixture app;
    QVERIFY(app.created);
    desk::Watchdog watchdog;
    // The program's own texts stay as they are.
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Главная"));
    QCOMPARE(Form1->N1->text(), QStringLiteral("Открыть таблицу"));

    QFileDialog files(Form1, QStringLiteral("Сохранить в CSV"));
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    QCOMPARE(buttonTexts(&files), fileButtons);

    QPrinter printer;
    QPrintDialog print(&printer, Form1);
    QCOMPARE(buttonTexts(&print), printButtons);
    QVERIFY(!watchdog.fired());
}

AV_APP_TEST_MAIN(TestTranslations)
#include "test_translations.moc"
