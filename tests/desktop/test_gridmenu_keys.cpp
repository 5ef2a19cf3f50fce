// The grid's context menu under a real X server and window manager, driven
// by X input (xdotool) rather than by Qt's test events: the X platform sends
// a context-menu event of its own for the Menu key as well as the key, and
// the menu opens once; Shift+F10 comes as a key only; the right button
// chooses the row first; Ctrl+C fills the X clipboard.
#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QTimer>
#include <QToolTip>
#include <QProcess>
#include <QStandardPaths>

#include "ui/gridfixture.h"

#include "platform/ui/gridmenu.h"

namespace {

const char *const kSchema = R"(
CREATE TABLE "ремонты" ("N" INTEGER PRIMARY KEY, "Деталь" VARCHAR(30), "Дата ремонта" DATE);
INSERT INTO "ремонты" VALUES (1, 'Сцепление', '2001-03-05'), (2, 'Фара', NULL), (3, 'Радиатор', '2024-02-29');
)";

bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

// Counts how often a grid menu shows, and the Shift presses that mark
// where the X input sent so far has all been handled.
struct MenuShows : QObject {
    int count = 0;
    int others = 0; // menus that are not the grid's: the cell editor's
    int shifts = 0;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && qobject_cast<ui::TDBGridMenu *>(o))
            ++count;
        else if (e->type() == QEvent::Show && qobject_cast<QMenu *>(o))
            ++others;
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Shift
            && !static_cast<QKeyEvent *>(e)->isAutoRepeat() && o->isWidgetType())
            ++shifts;
        return false;
    }
};

// While it lives, what notifications shown to a screen reader say.
class Notifications {
public:
    Notifications()
    {
        seen_ = &said;
        old_ = QAccessible::installUpdateHandler([](QAccessibleEvent *e) {
            QAccessibleInterface *i = e->accessibleInterface();
            if (seen_ && e->type() == QAccessible::ObjectShow && i && i->role() == QAccessible::Notification)
                *seen_ << i->text(QAccessible::Name);
        });
    }
    ~Notifications()
    {
        QAccessible::installUpdateHandler(old_);
        seen_ = nullptr;
    }
    Notifications(const Notifications &) = delete;
    Notifications &operator=(const Notifications &) = delete;
    QStringList said;

private:
    static inline QStringList *seen_ = nullptr;
    QAccessible::UpdateHandler old_ = nullptr;
};

ui::TDBGridMenu *openMenu()
{
    return qobject_cast<ui::TDBGridMenu *>(QApplication::activePopupWidget());
}

} // namespace

class TestGridMenuKeys : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;
    MenuShows shows;

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QFAIL("xdotool is missing (scripts/test installs it)");
        qApp->installEventFilter(&shows);
    }
    void init()
    {
        fx = databaseWith(kSchema);
        shows.count = 0;
        shows.others = 0;
    }
    void cleanup()
    {
        if (QWidget *m = QApplication::activePopupWidget())
            m->close();
        fx.reset();
    }

    void keysOpenTheMenuOnce_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("Menu") << "Menu";
        QTest::newRow("Shift+F10") << "shift+F10";
    }
    void keysOpenTheMenuOnce()
    {
        QFETCH(QString, keys);
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("ремонты")));
        press(Qt::Key_Down);
        QVERIFY(xdotool({QStringLiteral("key"), keys}));
        QTRY_VERIFY_WITH_TIMEOUT(openMenu(), 5000);
        // X input arrives in order: once a Shift sent now is seen, whatever
        // the server made of the key before it has been handled too.
        const int shifts = shows.shifts;
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("shift")}));
        QTRY_VERIFY_WITH_TIMEOUT(shows.shifts > shifts, 5000);
        QCOMPARE(shows.count, 1);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!openMenu(), 5000);
        QCOMPARE(w.ds.text(0), QStringLiteral("2"));
        QCOMPARE(w.state(), db::DataSetState::Browse);
    }

    // In the cell editor the same keys open the editor's menu, once, with
    // the grid's items in it.
    void keysInTheEditorOpenItsMenuOnce_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("Menu") << "Menu";
        QTest::newRow("Shift+F10") << "shift+F10";
    }
    void keysInTheEditorOpenItsMenuOnce()
    {
        QFETCH(QString, keys);
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("ремонты")));
        press(Qt::Key_Down);
        press(Qt::Key_Right);
        press(Qt::Key_F2);
        QVERIFY(w.grid->inplaceEditor());
        QVERIFY(xdotool({QStringLiteral("key"), keys}));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), 5000);
        const int shifts = shows.shifts;
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("shift")}));
        QTRY_VERIFY_WITH_TIMEOUT(shows.shifts > shifts, 5000);
        QCOMPARE(shows.others, 1);
        QCOMPARE(shows.count, 0);
        auto *m = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QAction *copyRow = nullptr;
        for (QAction *a : m->actions())
            if (a->text() == QStringLiteral("Копировать строку"))
                copyRow = a;
        QVERIFY(copyRow);
        // Enter on the grid's «Копировать строку»: the row goes to the X clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
        m->setActiveAction(copyRow);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("2\tФара\t"), 5000);
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(w.grid->inplaceEditor());
        QCOMPARE(w.state(), db::DataSetState::Browse);
    }

    // Ctrl+V with text another program put on the X clipboard: the first
    // line goes into the cell as if typed, and is saved as the column takes it.
    void ctrlVPastesAnotherProgramsText()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            QFAIL("xclip is missing (scripts/test installs it)");
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("ремонты")));
        press(Qt::Key_Down);
        press(Qt::Key_End);
        QProcess owner; // xclip keeps the selection until another owner takes it
        owner.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-loops"), QStringLiteral("1")});
        QVERIFY(owner.waitForStarted(5000));
        owner.write("01.04.2005\nвторая строка\n");
        owner.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->ownsClipboard(), false, 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "the accessibility layer never came up", 5000);
        Notifications notes;
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}));
        QTRY_VERIFY_WITH_TIMEOUT(w.grid->inplaceEditor(), 5000);
        QCOMPARE(w.grid->inplaceEditor()->text(), QStringLiteral("01.04.2005"));
        // The lines left out are told beside the cell and to a screen reader.
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
        QCOMPARE(QToolTip::text(), QStringLiteral("Вставлена только первая строка из 2"));
        QCOMPARE(notes.said, QStringList{QStringLiteral("Вставлена только первая строка из 2")});
        QCOMPARE(w.state(), db::DataSetState::Edit);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Down")}));
        QTRY_COMPARE_WITH_TIMEOUT(w.state(), db::DataSetState::Browse, 5000);
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"Дата ремонта\" FROM \"ремонты\" WHERE \"N\" = 2")),
                 QStringLiteral("2005-04-01"));
        owner.kill();
        owner.waitForFinished(2000);
    }

    // Under X, Qt's print dialog names its file after the document in the
    // home folder unless the printer has a name; it proposes the name and
    // folder «Сохранить в PDF...» does.
    void printToAFileProposesThePdfName()
    {
        DataWindow w;
        w.window.setWindowTitle(QStringLiteral("Информация о ремонтах"));
        QVERIFY(w.open(QStringLiteral("ремонты")));
        const QString expected = ui::defaultExportPath(w.window.windowTitle(), QStringLiteral("pdf"), QDate::currentDate());
        QVERIFY(QFileInfo(expected).fileName().startsWith(QStringLiteral("Информация о ремонтах ")));
        QString proposed;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            auto *d = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget());
            if (!d || !d->isVisible())
                return;
            poll.stop();
            if (auto *file = d->findChild<QLineEdit *>(QStringLiteral("filename")))
                proposed = file->text();
            d->reject();
        });
        poll.start();
        QTimer::singleShot(5000, &poll, &QTimer::stop);
        w.menu->printItem()->trigger();
        QCOMPARE(proposed, expected);
    }

    void rightButtonChoosesTheRowAndOpensTheMenu()
    {
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("ремонты")));
        const QPoint at = w.grid->viewport()->mapToGlobal(w.grid->cellRect(1, 2).center());
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                         QStringLiteral("click"), QStringLiteral("3")}));
        QTRY_VERIFY_WITH_TIMEOUT(openMenu(), 5000);
        QCOMPARE(w.ds.text(0), QStringLiteral("3"));
        QCOMPARE(shows.count, 1);
        // The release over the menu chose nothing.
        QVERIFY(openMenu()->isVisible());
    }

    void ctrlCFillsTheClipboard()
    {
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("ремонты")));
        press(Qt::Key_Right);
        QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")}));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("Сцепление"), 5000);
        QCOMPARE(shows.count, 0);
    }
};

QTEST_MAIN(TestGridMenuKeys)
#include "test_gridmenu_keys.moc"
