// The «Поиск» window under a real X server and window manager, driven by
// X input (xdotool): Ctrl+F on the grid opens it beside the grid's window
// with the keyboard in «Образец», on the screen wherever that window stands;
// Enter finds and keeps it open; Escape
// closes it and the keyboard is back in the grid; F3 there finds the next
// row, round to the first once.
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include "ui/gridfixture.h"

#include "platform/ui/finddialog.h"

namespace {

const char *const kSchema = R"(
CREATE TABLE "ремонты" ("N" INTEGER PRIMARY KEY, "Деталь" VARCHAR(30), "Дата ремонта" DATE);
INSERT INTO "ремонты" VALUES (1, 'Сцепление', '2001-03-05'), (2, 'Фара', NULL), (3, 'Радиатор', '2024-02-29'),
                             (4, 'Стартер', '2001-03-05');
)";

bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

QWidget *findWindow()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<ui::TFindDialog *>(top))
            return top;
    return nullptr;
}

} // namespace

class TestFindKeys : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QFAIL("xdotool is missing (scripts/test installs it)");
    }
    void init() { fx = databaseWith(kSchema); }
    void cleanup() { fx.reset(); }

    void findByKeys_data()
    {
        QTest::addColumn<bool>("atTheRightEdge");
        QTest::newRow("room on the right") << false;
        QTest::newRow("at the screen's right edge") << true;
    }
    void findByKeys()
    {
        QFETCH(bool, atTheRightEdge);
        DataWindow w;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        w.window.move(atTheRightEdge ? screen.right() - w.window.width() - 20 : screen.left() + 20, screen.top() + 40);
        QVERIFY(w.open(QStringLiteral("ремонты")));
        w.grid->setSelectedIndex(2); // the date, as the grid shows it in the Russian settings
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+f")}));
        QTRY_VERIFY_WITH_TIMEOUT(findWindow() && findWindow()->isActiveWindow(), 5000);
        QWidget *find = findWindow();
        QCOMPARE(find->windowTitle(), QStringLiteral("Поиск"));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget()
                                     && QApplication::focusWidget()->accessibleName() == QStringLiteral("Образец"),
                                 5000);
        // Beside the grid's window: it hides none of it, and all of it is on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(!find->frameGeometry().intersects(w.window.frameGeometry()), 5000);
        QVERIFY2(screen.contains(find->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(find->frameGeometry().x()).arg(find->frameGeometry().y())
                                .arg(find->frameGeometry().width()).arg(find->frameGeometry().height())));

        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("05.03")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_COMPARE_WITH_TIMEOUT(w.ds.text(0), QStringLiteral("4"), 5000);
        QVERIFY(find->isVisible());
        QCOMPARE(w.grid->selectedIndex(), 2);

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!find->isVisible(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget *>(w.grid), 5000);
        QVERIFY(w.window.isActiveWindow());

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F3")}));
        QTRY_COMPARE_WITH_TIMEOUT(w.ds.text(0), QStringLiteral("1"), 5000); // round to the first row
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F3")}));
        QTRY_COMPARE_WITH_TIMEOUT(w.ds.text(0), QStringLiteral("4"), 5000);
        QVERIFY(!find->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.grid));
    }
};

QTEST_MAIN(TestFindKeys)
#include "test_find_keys.moc"
