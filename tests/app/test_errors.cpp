// The one way failures reach the user: catch points, the error box and its
// wording, the silent kind, the last-resort report and the delete question.
#include <QLabel>
#include <QPushButton>

#include "appfixture.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/guard.h"
#include "platform/ui/msgbox.h"

namespace {

// A control whose key handling fails, as a data-aware control's can.
class FailingWidget : public QWidget {
public:
    // Must be set before a key arrives: keyPressEvent calls it without a check, and an empty
    // std::function throws std::bad_function_call.
    std::function<void()> onKey;
    // Stays false when onKey throws, since the assignment after the call is then skipped.
    bool reachedEnd = false;

protected:
    void keyPressEvent(QKeyEvent *) override
    {
        onKey();
        reachedEnd = true;
    }
};

// Throws from its constructor body, when the TForm base is already built. The language then runs
// the base's destructor but not this class's, and the new expression yields no pointer.
class FailingForm : public ui::TForm {
public:
    explicit FailingForm(QWidget *parent) : ui::TForm(parent)
    {
        throw rtl::Exception(QStringLiteral("Error creating object.  Please verify that the Microsoft Data "
                                            "Access Components 2.1 (or later) have been properly installed"));
    }
};

// A form whose constructor succeeds, made before the failing one so that there is something to
// destroy when start-up breaks off.
class PlainForm : public ui::TForm {
public:
    explicit PlainForm(QWidget *parent) : ui::TForm(parent) { setObjectName(QStringLiteral("Plain")); }
};

} // namespace

class TestErrors : public QObject {
    Q_OBJECT
private slots:
    void wordingRule_data();
    void wordingRule();
    void providerTextNormalised_data();
    void providerTextNormalised();
    void handlerFailureStopsAndShowsTheBox();
    void abortIsSilent();
    void failureInEventDispatchIsCaught();
    void foreignObjectGoesToLastResortAndProgramGoesOn();
    void mouseCaptureReleasedFirst();
    void titleReadWhenShown();
    void lastResortText_data();
    void lastResortText();
    void failedStartUpReportsAndDestroys();
    void deleteConfirmation_data();
    void deleteConfirmation();
};

void TestErrors::wordingRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // Each pair is a message and the text the box must show. A full stop is added after a letter,
    // a digit, '?', ':' or '/'. Nothing is added after a full stop, ')', a quote, '!', '%', ',',
    // '-', a blank or a line break, and an empty message stays empty.
    const QList<std::pair<const char *, const char *>> rows = {
        {"Cannot open", "Cannot open."},
        {"Ошибка", "Ошибка."},
        {"Code 7", "Code 7."},
        {"Really?", "Really?."},
        {"Name:", "Name:."},
        {"Done.", "Done."},
        {"List index out of bounds (7)", "List index out of bounds (7)"},
        {"for field 'Код'", "for field 'Код'"},
        {"say \"hi\"", "say \"hi\""},
        {"Stop!", "Stop!"},
        {"100%", "100%"},
        {"a, b,", "a, b,"},
        {"x-", "x-"},
        {"trailing ", "trailing "},
        {"line\n", "line\n"},
        {"a/", "a/."},
        {"", ""},
    };
    // The message goes in as an argument of "%s" and not as the format itself, because the row
    // "100%" would otherwise be read as a broken conversion.
    for (const auto &[m, s] : rows)
        QTest::addRow("%s", m) << QString::fromUtf8(m) << QString::fromUtf8(s);
}

void TestErrors::wordingRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    BoxAnswerer boxes;
    QPushButton button;
    ui::guarded(&button, [&] { throw rtl::EDatabaseError(message); });
    // QCOMPARE returns from the test on a mismatch, so with no box recorded the lines below don't
    // index an empty list.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, shown);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Avtoreestr"));
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
}

void TestErrors::providerTextNormalised_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("systemText");
    QTest::addColumn<QString>("shown");
    // Two steps make the shown text. Trailing stops, blanks and line breaks are cut first, then
    // the wording rule decides on a full stop. Here the cut leaves a final apostrophe, which takes
    // none, so the original stop is gone; "Disk full\r\n" becomes "Disk full" and gets one.
    QTest::newRow("file name in apostrophes and a full stop")
        << "Could not find file '/srv/avto.db'." << "" << "Could not find file '/srv/avto.db'";
    QTest::newRow("word and a line break") << "Disk full\r\n" << "" << "Disk full.";
    QTest::newRow("dots and blanks") << "Locked . . " << "" << "Locked.";
    // A description of only blanks and line breaks counts as empty. The system text that replaces
    // it is trimmed the same way before its full stop is added.
    QTest::newRow("empty falls back to the system text") << " \n" << "Unspecified error\n" << "Unspecified error.";
    // With both texts empty the message is built from the error code, written in hexadecimal.
    QTest::newRow("nothing at all") << "" << "" << "OLE error 80004005.";
}

void TestErrors::providerTextNormalised()
{
    QFETCH(QString, description);
    QFETCH(QString, systemText);
    QFETCH(QString, shown);
    BoxAnswerer boxes;
    ui::guarded(nullptr, [&] {
        // The text is normalised before the exception is made, so the catch point sees only the
        // trimmed message and applies its usual wording to it.
        throw rtl::EOleException(rtl::normaliseProviderText(description, rtl::E_FAIL_CODE, systemText),
                                 rtl::E_FAIL_CODE);
    });
    QCOMPARE(boxes.only(), shown);
}

void TestErrors::handlerFailureStopsAndShowsTheBox()
{
    AppFixture app;
    BoxAnswerer boxes;
    int steps = 0;
    QAction item;
    struct Host : QObject {
        std::function<void()> body;
        void Click() { body(); }
    } host;
    host.body = [&] {
        ++steps;
        throw rtl::EConvertError(QStringLiteral("'31.02.2024' is not a valid date"));
        ++steps; // never reached
    };
    // The connection has to bring its own catch point: nothing in this test catches, so a throw
    // passing out of trigger() would end the test instead of filling a box.
    ui::onClick(&item, &host, &Host::Click);
    item.trigger();
    // One and not two: the throw skipped the second increment, so the rest of the handler did not
    // run.
    QCOMPARE(steps, 1);
    QCOMPARE(boxes.only(), QStringLiteral("'31.02.2024' is not a valid date."));
    item.trigger(); // the program goes on
    QCOMPARE(boxes.boxes.size(), 2);
}

void TestErrors::abortIsSilent()
{
    BoxAnswerer boxes;
    bool after = false;
    ui::guarded(nullptr, [&] {
        // The exception carries a text on purpose, so an empty box list shows that the kind of
        // exception silences it and not a missing message.
        throw rtl::EAbort(QStringLiteral("Operation aborted"));
        after = true;
    });
    // Lets queued events run, so that a box put off until later would be recorded too.
    QCoreApplication::processEvents();
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(!after);
}

void TestErrors::failureInEventDispatchIsCaught()
{
    BoxAnswerer boxes;
    FailingWidget w;
    w.onKey = [] { throw rtl::EListError(QStringLiteral("List index out of bounds (7)")); };
    w.show();
    // There is no ui::guarded round this call. The exception leaves keyPressEvent and must be
    // caught on the way through event dispatch, before it gets back here.
    QTest::keyClick(&w, Qt::Key_A);
    QVERIFY(!w.reachedEnd);
    QCOMPARE(boxes.only(), QStringLiteral("List index out of bounds (7)"));
}

void TestErrors::foreignObjectGoesToLastResortAndProgramGoesOn()
{
    BoxAnswerer boxes;
    // An int has no message and no rtl class, so the ordinary box can't word it. It gets the
    // last-resort report, known by its own title and by a text that starts with "Exception ".
    ui::guarded(nullptr, [] { throw 42; });
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Application Error"));
    QVERIFY(boxes.boxes[0].text.startsWith(QStringLiteral("Exception ")));
    // A second, ordinary failure must still get the ordinary box, which shows that the last-resort
    // report left the catch point working.
    ui::guarded(nullptr, [] { throw rtl::EDatabaseError(QStringLiteral("next")); });
    QCOMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes[1].text, QStringLiteral("next."));
}

void TestErrors::mouseCaptureReleasedFirst()
{
    BoxAnswerer boxes;
    QWidget w;
    w.show();
    w.grabMouse();
    // Proves that the grab took hold; without it the null check at the end would pass even if
    // nothing had been released.
    QCOMPARE(QWidget::mouseGrabber(), &w);
    ui::guarded(&w, [] { throw rtl::EDatabaseError(QStringLiteral("x")); });
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
}

void TestErrors::titleReadWhenShown()
{
    BoxAnswerer boxes;
    ui::Application->setTitle(QStringLiteral("Другое"));
    ui::guarded(nullptr, [] { throw rtl::EDatabaseError(QStringLiteral("x")); });
    // Put back before the comparison, because QCOMPARE returns on a mismatch and would leave the
    // changed title to the tests that follow.
    ui::Application->setTitle(QStringLiteral("Avtoreestr"));
    QCOMPARE(boxes.boxes.value(0).title, QStringLiteral("Другое"));
}

void TestErrors::lastResortText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("tail");
    QTest::newRow("gets its full stop") << "Error creating object.  Please verify" << "\nError creating object.  Please verify.";
    QTest::newRow("keeps its full stop") << "Bad." << "\nBad.";
    // An empty message gets no full stop, but the line break after the heading stays.
    QTest::newRow("empty") << "" << "\n";
}

void TestErrors::lastResortText()
{
    QFETCH(QString, message);
    QFETCH(QString, tail);
    const void *at = reinterpret_cast<const void *>(quintptr(0x4A2F10));
    const QString text = ui::lastResortText(QStringLiteral("EOleSysError"), QStringLiteral("avtoreestr"), at, message);
    // The address is padded with zeros to two digits for each byte of a pointer: 00000000004A2F10
    // where pointers have 8 bytes, 004A2F10 where they have 4.
    const QString head = QStringLiteral("Exception EOleSysError in module avtoreestr at %1.")
                             .arg(QStringLiteral("4A2F10").rightJustified(int(sizeof(void *) * 2), QLatin1Char('0')));
    QCOMPARE(text, head + tail);
}

void TestErrors::failedStartUpReportsAndDestroys()
{
    BoxAnswerer boxes;
    PlainForm *first = nullptr;
    // Starts as a junk non-null value, never dereferenced here, so that the later comparison with
    // nullptr proves the failed creation cleared it.
    FailingForm *second = reinterpret_cast<FailingForm *>(quintptr(1));
    QPointer<PlainForm> watch;
    const bool ok = ui::Application->createForms([&] {
        ui::Application->createForm(first);
        // Taken between the two creations, while the first form still exists. QPointer turns null
        // when its object is destroyed, which the plain pointer can't show.
        watch = first;
        ui::Application->createForm(second);
    });
    QVERIFY(!ok);
    QCOMPARE(second, nullptr);
    QVERIFY2(watch.isNull(), "the forms made so far are destroyed");
    QVERIFY(ui::Application->forms().isEmpty());
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Application Error"));
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
    const QString text = boxes.boxes[0].text;
    // The doubled word is right: the first opens the report, the second is the class name, as
    // FailingForm throws a plain rtl::Exception. An address follows "at", so only the start and
    // the end of the text are compared.
    QVERIFY2(text.startsWith(QStringLiteral("Exception Exception in module app_test_errors at ")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(".\nError creating object.  Please verify that the Microsoft Data Access "
                                          "Components 2.1 (or later) have been properly installed.")),
             qPrintable(text));
    // What is said differs from what is shown: a Russian wording without class, module or address.
    QCOMPARE(boxes.boxes[0].said, QStringLiteral("Ошибка приложения. Не удалось создать объект. Проверьте, что "
                                                 "компоненты доступа к данным Microsoft версии 2.1 или новее "
                                                 "установлены"));
}

void TestErrors::deleteConfirmation_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("deletes");
    QTest::newRow("Enter is OK") << int(Qt::Key_Return) << true;
    QTest::newRow("Escape is Cancel") << int(Qt::Key_Escape) << false;
}

void TestErrors::deleteConfirmation()
{
    QFETCH(int, key);
    QFETCH(bool, deletes);
    // The key is handed over before the question opens, because confirmDelete returns only once
    // the box has been answered.
    BoxAnswerer boxes({key});
    QCOMPARE(ui::confirmDelete(), deletes);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Confirm"));
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Delete record?"));
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Question);
    // OK being the default button is what makes Enter delete in the first row.
    QCOMPARE(boxes.boxes[0].defaultButton, QStringLiteral("OK"));
    QCOMPARE(boxes.boxes[0].said, QStringLiteral("Подтверждение. Удалить запись?"));
}

AV_APP_TEST_MAIN(TestErrors)
#include "test_errors.moc"
