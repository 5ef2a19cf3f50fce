// Work that waits on the database shows the wait cursor: while a table or
// report opens, the rows are read again or a row is saved, the pointer over
// the window shows it, as another program on the X server sees the pointer
// (so the change must have reached the server while the work goes on), and
// it is gone once the work is done, or has failed and its box is shown.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>

#include <xcb/xfixes.h>

#include "app/appfixture.h"
#include "app/modal.h"
#include "desktop/desktop.h"
#include "platform/db/dataset/datasource.h"
#include "reports/Unit4.h"
#include "shell/Unit1.h"
#include "tables/Unit2.h"
#include "tables/addbrigads.h"

namespace {

// The pointer as the X server draws it, read over a connection of our
// own: what is still queued on the program's own connection does not show
// here. A themed cursor has a name; every cursor shown has a serial.
struct Pointer {
    QByteArray name;
    quint32 serial = 0;
    bool read = false;
};

class PointerWatcher {
public:
    PointerWatcher()
    {
        c_ = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        if (xcb_connection_has_error(c_))
            return;
        xcb_xfixes_query_version_reply_t *v =
            xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr);
        ok_ = v != nullptr;
        std::free(v);
    }
    ~PointerWatcher() { xcb_disconnect(c_); }
    bool ok() const { return ok_; }

    Pointer now() const
    {
        Pointer p;
        xcb_xfixes_get_cursor_image_and_name_reply_t *r = xcb_xfixes_get_cursor_image_and_name_reply(
            c_, xcb_xfixes_get_cursor_image_and_name(c_), nullptr);
        if (r) {
            p.read = true;
            p.serial = r->cursor_serial;
            p.name = QByteArray(xcb_xfixes_get_cursor_image_and_name_name(r),
                                xcb_xfixes_get_cursor_image_and_name_name_length(r));
            std::free(r);
        }
        return p;
    }

private:
    xcb_connection_t *c_ = nullptr;
    bool ok_ = false;
};

// Looks at the pointer when the dataset tells of the work's outcome, which
// it does before the work is over, while the program waits as it would on
// the database (no events handled). The server takes requests from its
// clients in no fixed order, so it is given a moment to show a change sent
// to it; one still queued in the program never shows. The first such news
// of a step may come before the database is reached (an append, a close),
// so the last one counts.
class Sampler : public db::DataObserver {
public:
    Sampler(db::TADOTable *table, db::DataEvent event, const PointerWatcher &watcher, const Pointer &usual)
        : event_(event), watcher_(watcher), usual_(usual)
    {
        source_.setDataSet(table);
        source_.addObserver(this);
    }
    ~Sampler() override { source_.removeObserver(this); }
    void dataEvent(db::DataEvent event, int) override
    {
        if (event != event_)
            return;
        told = true;
        const QCursor *c = QGuiApplication::overrideCursor();
        waitShape = c && c->shape() == Qt::WaitCursor;
        changed = false;
        QElapsedTimer clock;
        clock.start();
        while (!changed && clock.elapsed() < 3000) {
            const Pointer p = watcher_.now();
            changed = p.serial != usual_.serial && p.name != usual_.name;
            if (!changed)
                QThread::msleep(2);
        }
    }
    bool told = false, waitShape = false, changed = false;

private:
    db::TDataSource source_;
    db::DataEvent event_;
    const PointerWatcher &watcher_;
    Pointer usual_;
};

void pointAt(QWidget *w)
{
    const QPoint p = w->mapToGlobal(w->rect().center());
    QVERIFY(desk::xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
}

QAction *item(QWidget *form, const char *name)
{
    return form->findChild<QAction *>(QString::fromLatin1(name));
}

} // namespace

class TestBusy : public QObject {
    Q_OBJECT
private slots:
    void waitCursorWhileTheDatabaseWorks_data();
    void waitCursorWhileTheDatabaseWorks();
    void noWaitCursorOnTheFailureBox();
};

void TestBusy::waitCursorWhileTheDatabaseWorks_data()
{
    QTest::addColumn<QString>("work");
    QTest::newRow("a table opens") << "open table";
    QTest::newRow("a report opens") << "open report";
    QTest::newRow("the navigator reads the rows again") << "refresh";
    QTest::newRow("the navigator saves a row") << "post";
    QTest::newRow("an entry dialog adds a row") << "add";
}

void TestBusy::waitCursorWhileTheDatabaseWorks()
{
    QFETCH(QString, work);
    AppFixture app;
    desk::Watchdog watchdog(15000);
    PointerWatcher watcher;
    QVERIFY2(watcher.ok(), "no XFIXES on the test X server");

    ui::TForm *form = work == QLatin1String("open report") ? static_cast<ui::TForm *>(Form4) : Form2;
    form->Show();
    QVERIFY(desk::activate(form));
    if (work != QLatin1String("open table") && work != QLatin1String("open report"))
        item(Form2, "N2")->trigger();
    pointAt(form->findChild<ui::TDBGrid *>());
    QVERIFY(QTest::qWaitFor([&] { return !watcher.now().name.isEmpty(); }, 3000));
    const Pointer usual = watcher.now(); // the arrow

    db::TADOTable *table = work == QLatin1String("open report") ? Form4->ADOTable1 : Form2->ADOTable1;
    const db::DataEvent outcome = work.startsWith(QLatin1String("open")) ? db::DataEvent::ActiveChanged
                                                                         : db::DataEvent::DataSetChanged;
    Sampler sampler(table, outcome, watcher, usual);
    BoxAnswerer boxes;
    if (work == QLatin1String("open table")) {
        item(Form2, "N11")->trigger();
    } else if (work == QLatin1String("open report")) {
        item(Form4, "N12")->trigger();
    } else if (work == QLatin1String("refresh")) {
        QTest::mouseClick(Form2->DBNavigator1->button(ui::TDBNavigator::nbRefresh), Qt::LeftButton);
    } else if (work == QLatin1String("post")) {
        QTest::mouseClick(Form2->DBNavigator1->button(ui::TDBNavigator::nbEdit), Qt::LeftButton);
        table->field(1)->setAsString(QStringLiteral("Бригада после правки"));
        QTest::mouseClick(Form2->DBNavigator1->button(ui::TDBNavigator::nbPost), Qt::LeftButton);
    } else {
        const QString problem = modal::run(Form5, [] { Form2->Button1->click(); }, [] {
            Form5->Edit1->setText(QStringLiteral("Бригада новая"));
            Form5->Edit2->setText(QStringLiteral("Петров"));
            Form5->Edit3->setText(QStringLiteral("1"));
            QTest::mouseClick(Form5->Button1, Qt::LeftButton);
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.only()));
    QVERIFY2(sampler.told, "the work never told of its outcome");
    QVERIFY2(sampler.waitShape, "no wait cursor while the database worked");
    QVERIFY2(sampler.changed, "the X server still showed the arrow while the database worked");
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY2(QTest::qWaitFor([&] { return watcher.now().name == usual.name; }, 3000), "the wait cursor stayed");
    QVERIFY(!watchdog.fired());
}

void TestBusy::noWaitCursorOnTheFailureBox()
{
    AppFixture app;
    desk::Watchdog watchdog(15000);
    app.sql(QStringLiteral("DROP VIEW \"Запрос11\";"));
    Form4->Show();
    QVERIFY(desk::activate(Form4));
    bool waitOnBox = true, boxSeen = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && !boxSeen) {
            boxSeen = true;
            waitOnBox = QGuiApplication::overrideCursor() != nullptr;
            box->done(QMessageBox::Ok);
        }
    });
    poll.start(5);
    item(Form4, "N12")->trigger();
    poll.stop();
    QVERIFY(boxSeen);
    QVERIFY2(!waitOnBox, "the failure's box came up under the wait cursor");
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(!watchdog.fired());
}

AV_APP_TEST_MAIN(TestBusy)
#include "test_busy.moc"
