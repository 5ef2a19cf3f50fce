// The record navigator on a real SQLite file: which buttons are enabled as
// the dataset moves and changes state, what each button does, the delete
// confirmation, keyboard focus among the buttons and what a screen reader
// sees of it, layout, names and looks. (The focus events a screen reader
// hears are proved through the real accessibility bus, in tests/desktop.)
#include <QAbstractButton>
#include <QAccessible>
#include <QHelpEvent>
#include <QImage>
#include <QMetaEnum>
#include <QToolTip>

#include "ui/gridfixture.h"

using db::DataSetState;
using ui::TDBNavigator;

// Both constraints matter to the tests: "Код" is NOT NULL and not a primary key, so SQLite does
// not fill it in, and a new row posted without it is refused. The field indexes used below follow
// the column order: 0 is "Код", 1 is "ФИО", 2 is "Стаж". The view gives the read-only test
// something to open that cannot be written.
static const char *kSchema = R"(
CREATE TABLE "водители" ("Код" INTEGER NOT NULL, "ФИО" VARCHAR(20) NOT NULL, "Стаж" INTEGER);
INSERT INTO "водители" VALUES (1, 'Иванов', 10), (2, 'Петров', 5), (3, 'Сидоров', 7);
CREATE VIEW "стажи" AS SELECT "ФИО", "Стаж" FROM "водители";
)";

static const QString kDrivers = QStringLiteral("водители");
// Nine of the ten buttons: nbInsert is left out, which makes it the one hidden button in the tests
// that use this set.
static const QString kTablesWindow = QStringLiteral("nbFirst,nbPrior,nbNext,nbLast,nbDelete,nbEdit,nbPost,nbCancel,nbRefresh");
static const QString kReportsWindow = QStringLiteral("nbFirst,nbPrior,nbNext,nbLast");

// QtTest runs init() and cleanup() around each test function and each data row, so every case
// starts from the same three rows and may change them freely.
class TestDBNavigator : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

    // Reads through the fixture's own query and not through the window's dataset, so it shows what
    // was really stored and not what is still pending in the window. The expected strings list the
    // rows in the order they were inserted.
    QString names() const
    {
        return fx->scalar(QStringLiteral("SELECT group_concat(\"ФИО\", ',') FROM \"водители\""));
    }
    static void click(TDBNavigator *nav, TDBNavigator::Button b)
    {
        // button() gives null for a button that is not shown. QVERIFY then returns from this
        // helper only: the test is marked failed, but the caller goes on to its next line.
        QAbstractButton *w = nav->button(b);
        QVERIFY(w);
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // The enabled buttons, as "First Prior ..." in button order.
    static QString enabled(TDBNavigator *nav)
    {
        // Button names come from the enum's meta data, so the result reads like the enum: nbFirst
        // becomes "First" once mid(2) has cut off the "nb". Hidden buttons give null and are left
        // out, just like disabled ones.
        const QMetaEnum kinds = QMetaEnum::fromType<TDBNavigator::Button>();
        QStringList out;
        for (int i = TDBNavigator::nbFirst; i <= TDBNavigator::nbRefresh; ++i)
            if (QAbstractButton *b = nav->button(TDBNavigator::Button(i)); b && b->isEnabled())
                out << QString::fromLatin1(kinds.valueToKey(i)).mid(2);
        return out.join(u' ');
    }

private slots:
    void init() { fx = databaseWith(kSchema); }
    void cleanup() { fx.reset(); }

    // Each step is a press on a button (or closing the table) and the
    // buttons enabled after it.
    void enableRulesFollowTheDataset()
    {
        DataWindow w;
        auto *nav = w.nav;
        QCOMPARE(enabled(nav), QString()); // nothing open
        QVERIFY(w.open(kDrivers));
        const QString moves = QStringLiteral("First Prior Next Last");
        const QString browse = QStringLiteral("Insert Delete Edit Refresh");
        const QString editing = QStringLiteral("Insert Delete Post Cancel Refresh");
        // The dataset opens on its first row and already knows it is at the start, so First and
        // Prior are off. Post and Cancel are off because nothing is being edited.
        QCOMPARE(enabled(nav), QStringLiteral("Next Last ") + browse);
        struct Step {
            const char *press;
            QString expect;
        };
        // The steps build on each other, so their order matters. With three rows, Next goes to row
        // 2 and the first Prior to row 1; only the second Prior fails and turns First and Prior
        // off. Last and First turn off their side at once. Edit keeps the move buttons as they
        // were, while Insert on the last row enables all four, and cancelling it leaves them
        // enabled.
        const Step steps[] = {
            {"Next", moves + u' ' + browse},
            {"Prior", moves + u' ' + browse}, // back on the first row, but no move has failed yet
            {"Prior", QStringLiteral("Next Last ") + browse},
            {"Last", QStringLiteral("First Prior ") + browse},
            {"Edit", QStringLiteral("First Prior ") + editing},
            {"Cancel", QStringLiteral("First Prior ") + browse},
            {"Insert", moves + u' ' + editing},
            {"Cancel", moves + u' ' + browse},
            {"First", QStringLiteral("Next Last ") + browse},
        };
        for (const Step &s : steps) {
            const QMetaEnum e = QMetaEnum::fromType<TDBNavigator::Button>();
            // Turns "Next" into "nbNext" and looks up its value, so the table can use the same
            // short names that enabled() returns.
            const auto b = TDBNavigator::Button(e.keyToValue(QByteArray("nb") + s.press));
            click(nav, b);
            QVERIFY2(enabled(nav) == s.expect,
                     qPrintable(QStringLiteral("after %1: %2").arg(QLatin1String(s.press), enabled(nav))));
        }
        QCOMPARE(w.ds.text(1), QStringLiteral("Иванов"));
        // Closing the table under a connected navigator must switch everything off without a
        // click; taking the dataset away afterwards must leave it that way.
        w.ds.table.close();
        QCOMPARE(enabled(nav), QString());
        w.source.setDataSet(nullptr);
        QCOMPARE(enabled(nav), QString());
    }

    void readOnlyDataOnlyMoves_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("link");
        QTest::newRow("view") << "стажи" << "";
        QTest::newRow("read-only data link") << kDrivers << ";Mode=Read";
    }
    void readOnlyDataOnlyMoves()
    {
        QFETCH(QString, table);
        QFETCH(QString, link);
        // Written before the window is created and the table opened, so that the mode in the link
        // already holds for that open.
        fx->writeStandardDataLink(link);
        DataWindow w;
        QVERIFY(w.open(table));
        // Refresh is off as well as the editing buttons: on read-only data nothing but the moves
        // remains.
        QCOMPARE(enabled(w.nav), QStringLiteral("Next Last"));
        click(w.nav, TDBNavigator::nbNext);
        QCOMPARE(enabled(w.nav), QStringLiteral("First Prior Next Last"));
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<bool>("pendingRow");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("left");
        QTest::newRow("OK deletes") << false << int(Qt::Key_Return) << "Петров,Сидоров";
        QTest::newRow("Cancel keeps") << false << int(Qt::Key_Escape) << "Иванов,Петров,Сидоров";
        // The pending row was never stored, so confirming the delete must leave all three stored
        // names in place.
        QTest::newRow("a new row is only dropped") << true << int(Qt::Key_Return) << "Иванов,Петров,Сидоров";
    }
    void deleteAsksFirst()
    {
        QFETCH(bool, pendingRow);
        QFETCH(int, answer);
        QFETCH(QString, left);
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        if (pendingRow) {
            click(w.nav, TDBNavigator::nbInsert);
            // Only the name is set and "Код" stays null, so this row could not be posted. If
            // Delete tried to post it before dropping it, the NOT NULL constraint would refuse it.
            w.ds.table.field(1)->setAsString(QStringLiteral("Лишний"));
        }
        // Has to exist before the click, because the box opens and is answered while the click is
        // being handled.
        BoxAnswerer answerer({answer});
        click(w.nav, TDBNavigator::nbDelete);
        // Exactly one box: the question itself, with no error message after it.
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].title, QStringLiteral("Confirm"));
        QCOMPARE(answerer.boxes[0].text, QStringLiteral("Delete record?"));
        // OK is the default button, which is why Return confirms in the data rows above.
        QCOMPARE(answerer.boxes[0].defaultButton, QStringLiteral("OK"));
        QCOMPARE(names(), left);
        // Deleting a stored row, cancelling the question and dropping a pending row all end in
        // Browse for the rows given; a pending row would stay in Insert only if the question was
        // cancelled.
        QCOMPARE(w.state(), pendingRow && answer == Qt::Key_Escape ? DataSetState::Insert : DataSetState::Browse);
    }

    void postCancelAndRefresh()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        auto *nav = w.nav;
        auto &t = w.ds.table;
        click(nav, TDBNavigator::nbEdit);
        QCOMPARE(w.state(), DataSetState::Edit);
        t.field(1)->setAsString(QStringLiteral("Смирнов"));
        click(nav, TDBNavigator::nbPost);
        QCOMPARE(w.state(), DataSetState::Browse);
        // The state alone would not prove the write, so the file is asked too.
        QCOMPARE(names(), QStringLiteral("Смирнов,Петров,Сидоров"));
        click(nav, TDBNavigator::nbEdit);
        t.field(1)->setAsString(QStringLiteral("Другой"));
        click(nav, TDBNavigator::nbCancel);
        // Cancel goes back to the last posted value, "Смирнов", and not to the "Иванов" the test
        // began with.
        QCOMPARE(w.ds.text(1), QStringLiteral("Смирнов"));
        QCOMPARE(names(), QStringLiteral("Смирнов,Петров,Сидоров"));

        // Refresh shows another program's change, posting a pending one first.
        BoxAnswerer answerer;
        // Changed through the fixture, behind the dataset's back: the open window has no way to
        // know of it until it reads again.
        fx->sql(QStringLiteral("UPDATE \"водители\" SET \"Стаж\" = 11 WHERE \"Код\" = 2"));
        click(nav, TDBNavigator::nbNext);
        QCOMPARE(w.ds.text(2), QStringLiteral("5")); // as read
        // Back to row 1, so that the pending edit is on a different row from the outside change
        // and the two do not collide.
        click(nav, TDBNavigator::nbPrior);
        click(nav, TDBNavigator::nbEdit);
        t.field(1)->setAsString(QStringLiteral("Орлов"));
        click(nav, TDBNavigator::nbRefresh);
        // The pending edit is posted without asking; a box here would mean a question or an error.
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(w.state(), DataSetState::Browse);
        QCOMPARE(names(), QStringLiteral("Орлов,Петров,Сидоров"));
        // Row 1 is current after the refresh, so a single Next reaches row 2, which now shows 11
        // in place of the 5 seen before.
        click(nav, TDBNavigator::nbNext);
        QCOMPARE(w.ds.text(2), QStringLiteral("11"));
    }

    // Post takes the text still being typed in the grid's cell.
    void postTakesTheGridsTypedText()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        // Moves the grid from the "Код" column to "ФИО"; typing then opens the cell editor there.
        press(Qt::Key_Right);
        typeText(QStringLiteral("Смирнов"));
        // Makes sure the text is still in the editor and not yet in the field. Otherwise the test
        // would pass without proving that Post fetches it.
        QCOMPARE(focusWidget(), w.grid->inplaceEditor());
        click(w.nav, TDBNavigator::nbPost);
        QCOMPARE(names(), QStringLiteral("Смирнов,Петров,Сидоров"));
        QCOMPARE(w.state(), DataSetState::Browse);
    }

    void refusedPostSaysWhyAndKeepsTheRow()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        // The new row gets a name but no "Код", so SQLite rejects the insert.
        click(w.nav, TDBNavigator::nbInsert);
        w.ds.table.field(1)->setAsString(QStringLiteral("Безкодов"));
        BoxAnswerer answerer;
        click(w.nav, TDBNavigator::nbPost);
        QCOMPARE(answerer.boxes.size(), 1);
        // The box must carry the database's own reason, not just say that saving failed.
        QVERIFY2(answerer.boxes[0].text.contains(QStringLiteral("NOT NULL")), qPrintable(answerer.boxes[0].text));
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
        // After the refusal the row is still being inserted and keeps its typed name, so the user
        // can correct it and post again. The count of 3 shows that nothing reached the file.
        QCOMPARE(w.state(), DataSetState::Insert);
        QCOMPARE(w.ds.text(1), QStringLiteral("Безкодов"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"водители\"")), QStringLiteral("3"));
    }

    void keyboardMovesAmongTheButtons_data()
    {
        QTest::addColumn<QString>("buttons");
        QTest::addColumn<QString>("lastName");
        // A null string stands for the default set of buttons: the test then never calls
        // setVisibleButtonsText.
        QTest::newRow("all ten") << QString() << "Обновить данные";
        QTest::newRow("tables window") << kTablesWindow << "Обновить данные";
        QTest::newRow("reports window") << kReportsWindow << "Последняя запись";
    }
    void keyboardMovesAmongTheButtons()
    {
        QFETCH(QString, buttons);
        QFETCH(QString, lastName);
        DataWindow w;
        if (!buttons.isEmpty())
            w.nav->setVisibleButtonsText(buttons);
        auto *nav = w.nav;
        QVERIFY(w.open(kDrivers));
        w.before->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Tab);
        QCOMPARE(focusWidget(), nav);
        QCOMPARE(nav->focusedButton(), TDBNavigator::nbFirst);
        press(Qt::Key_Left); // no wrap at either end
        QCOMPARE(nav->focusedButton(), TDBNavigator::nbFirst);
        // The dataset is on its first row, so Prior is disabled here, yet two presses from First
        // land on Next: the arrows stop on disabled buttons too.
        press(Qt::Key_Right);
        press(Qt::Key_Right);
        QCOMPARE(nav->focusedButton(), TDBNavigator::nbNext);
        // Space presses the button that has the navigator's focus, and the row moves from 1 to 2.
        press(Qt::Key_Space);
        QCOMPARE(w.ds.text(1), QStringLiteral("Петров"));
        // Twelve presses are more than the ten buttons could need, so the focus must have stopped
        // at the last one shown. Wrapping round would leave it somewhere else.
        for (int i = 0; i < 12; ++i)
            press(Qt::Key_Right);
        QCOMPARE(nav->button(nav->focusedButton())->accessibleName(), lastName);
        press(Qt::Key_Left);
        QVERIFY(nav->button(nav->focusedButton())); // hidden buttons are skipped
        // One tab stop: Tab leaves, Shift+Tab comes back to the first button.
        press(Qt::Key_Tab);
        QCOMPARE(focusWidget(), w.grid);
        press(Qt::Key_Tab, Qt::ControlModifier); // Ctrl+Tab leaves the grid
        QCOMPARE(focusWidget(), w.after);
        w.grid->setFocus(Qt::OtherFocusReason);
        // Sent straight to the grid with both modifiers, since the grid keeps a plain Tab for
        // itself. The focus was last on another button, so landing on nbFirst shows that it starts
        // over on each entry.
        QTest::keyClick(w.grid, Qt::Key_Tab, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(focusWidget(), nav);
        QCOMPARE(nav->focusedButton(), TDBNavigator::nbFirst);
        press(Qt::Key_Space);
        QCOMPARE(w.ds.text(1), QStringLiteral("Иванов"));
    }

    void focusRectangleShowsOnTheFocusedButton()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        QAbstractButton *next = w.nav->button(TDBNavigator::nbNext);
        // Next is enabled on the first row and stays so throughout, so the focus rectangle is the
        // only thing that can change its picture.
        const QImage unfocused = next->grab().toImage();
        w.nav->setFocus(Qt::TabFocusReason);
        QCOMPARE(next->grab().toImage(), unfocused); // the first button has it
        press(Qt::Key_Right);
        press(Qt::Key_Right);
        QVERIFY(next->grab().toImage() != unfocused);
    }

    void buttonsShareTheWidth_data()
    {
        QTest::addColumn<QString>("buttons");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("tables window") << kTablesWindow << 792 << QList<int>(9, 88);
        QTest::newRow("reports window") << kReportsWindow << 400 << QList<int>(4, 100);
        // 795 / 10 is 79 with 5 left over. Nine buttons get 79, which makes 711, and the last gets
        // 79 + 5 = 84, which fills the width again.
        QTest::newRow("remainder to the last") << QString() << 795 << (QList<int>(9, 79) << 84);
    }
    void buttonsShareTheWidth()
    {
        QFETCH(QString, buttons);
        QFETCH(int, width);
        QFETCH(QList<int>, widths);
        TDBNavigator nav;
        if (!buttons.isEmpty())
            nav.setVisibleButtonsText(buttons);
        nav.resize(width, 25);
        nav.show();
        const auto shown = nav.visibleButtons();
        QCOMPARE(shown.size(), widths.size());
        // Running left edge: each button must start exactly where the one before it ended, and the
        // sum must come to the full width.
        int x = 0;
        for (int i = 0; i < shown.size(); ++i) {
            const QRect g = nav.button(shown[i])->geometry();
            QCOMPARE(g, QRect(x, 0, widths[i], 25));
            x += widths[i];
        }
        QCOMPARE(x, width);
    }

    void visibleButtonsProperty()
    {
        TDBNavigator nav;
        QCOMPARE(nav.visibleButtons().size(), 10);
        // setProperty returns true only for a declared property that accepts the value, so this
        // also proves that the property exists under this name.
        QVERIFY(nav.setProperty("visibleButtons", kReportsWindow)); // as a window's layout sets it
        QCOMPARE(nav.visibleButtonsText(), kReportsWindow);
        QVERIFY(nav.button(TDBNavigator::nbLast));
        QVERIFY(!nav.button(TDBNavigator::nbDelete));
        // Brackets and spaces are accepted, and the text read back is in button order, not in the
        // order given.
        nav.setVisibleButtonsText(QStringLiteral(" [nbLast, nbFirst] "));
        QCOMPARE(nav.visibleButtonsText(), QStringLiteral("nbFirst,nbLast"));
        // An unknown name says so and keeps the buttons as they were.
        const auto f = failure([&] { nav.setVisibleButtonsText(QStringLiteral("nbFirst,nbFoo")); });
        QCOMPARE(f.first, QStringLiteral("EConvertError"));
        QCOMPARE(f.second, QStringLiteral("'nbFoo' is not a navigator button"));
        QCOMPARE(nav.visibleButtonsText(), QStringLiteral("nbFirst,nbLast"));
        QVERIFY(nav.button(TDBNavigator::nbLast)->isVisibleTo(&nav));
        QVERIFY(nav.setProperty("flat", true));
        QVERIFY(nav.flat());
    }

    void namedForScreenReadersWithoutHints()
    {
        DataWindow w;
        QVERIFY(w.open(kDrivers));
        // Listed by enum value, starting at nbFirst, so index i is also Button(i).
        const QStringList expected{"Первая запись",    "Предыдущая запись", "Следующая запись", "Последняя запись",
                                   "Вставить запись",  "Удалить запись",    "Изменить запись",  "Сохранить запись",
                                   "Отменить изменения", "Обновить данные"};
        for (int i = 0; i < expected.size(); ++i) {
            QAbstractButton *b = w.nav->button(TDBNavigator::Button(i));
            QCOMPARE(b->accessibleName(), expected[i]);
            QVERIFY(b->toolTip().isEmpty());
            // The buttons never take the keyboard focus themselves; the navigator is the single
            // tab stop and tracks which button is current.
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
            // Sends the event that hovering would cause, so the test need not wait for the tooltip
            // delay.
            QHelpEvent help(QEvent::ToolTip, b->rect().center(), b->mapToGlobal(b->rect().center()));
            QApplication::sendEvent(b, &help);
            QVERIFY(!QToolTip::isVisible());
        }
        QVERIFY(w.nav->toolTip().isEmpty());
        QCOMPARE(w.nav->accessibleName(), QStringLiteral("Переход по строкам"));
    }

    // The navigator keeps the keys, so a screen reader is shown the button
    // that has the navigator's focus as the focused one, and only the
    // buttons shown; pressing one through it does what a click does.
    void aScreenReaderSeesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("buttons");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("tables window")
            << kTablesWindow
            << QStringList{"Первая запись",  "Предыдущая запись", "Следующая запись",   "Последняя запись", "Удалить запись",
                           "Изменить запись", "Сохранить запись",  "Отменить изменения", "Обновить данные"};
        QTest::newRow("reports window")
            << kReportsWindow << QStringList{"Первая запись", "Предыдущая запись", "Следующая запись", "Последняя запись"};
    }
    void aScreenReaderSeesTheFocusedButton()
    {
        QFETCH(QString, buttons);
        QFETCH(QStringList, names);
        DataWindow w;
        w.nav->setVisibleButtonsText(buttons);
        QVERIFY(w.open(kDrivers));
        QAccessibleInterface *nav = QAccessible::queryAccessibleInterface(w.nav);
        QVERIFY(nav);
        QCOMPARE(nav->text(QAccessible::Name), QStringLiteral("Переход по строкам"));
        QStringList children;
        for (int i = 0; i < nav->childCount(); ++i) {
            QAccessibleInterface *b = nav->child(i);
            children << b->text(QAccessible::Name);
            QCOMPARE(b->role(), QAccessible::Button);
            // Parent, child and index must agree with each other, as a screen reader walks the
            // tree in both directions.
            QCOMPARE(b->parent(), nav);
            QCOMPARE(nav->indexOfChild(b), i);
            QVERIFY(b->state().focusable);
            QVERIFY(!b->state().invisible);
        }
        QCOMPARE(children, names);
        // The hidden ones are no children, unseen, never focused, not pressable.
        int hidden = 0;
        // findChildren also returns the hidden buttons, which button() does not.
        for (QAbstractButton *b : w.nav->findChildren<QAbstractButton *>()) {
            if (!b->isHidden())
                continue;
            ++hidden;
            QAccessibleInterface *h = QAccessible::queryAccessibleInterface(b);
            QVERIFY(h->state().invisible);
            QVERIFY(!h->state().focusable);
            QCOMPARE(nav->indexOfChild(h), -1);
            QVERIFY(h->actionInterface()->actionNames().isEmpty());
        }
        // One button is hidden for the tables window (10 - 9) and six for the reports window (10 -
        // 4).
        QCOMPARE(hidden, 10 - names.size());

        // "" while no button has the focus, else the focused one's name.
        auto focused = [&] {
            QStringList out;
            for (QAbstractButton *b : w.nav->findChildren<QAbstractButton *>())
                if (QAccessible::queryAccessibleInterface(b)->state().focused)
                    out << b->accessibleName();
            QAccessibleInterface *f = nav->focusChild();
            if (out.size() == 1 && (!f || f->text(QAccessible::Name) != out.first()))
                out << QStringLiteral("<focus child %1>").arg(f ? f->text(QAccessible::Name) : QStringLiteral("none"));
            if (out.isEmpty() && f)
                out << QStringLiteral("<focus child %1>").arg(f->text(QAccessible::Name));
            return out.join(u',');
        };
        QCOMPARE(focused(), QString()); // the grid has the keys
        w.before->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Tab);
        QCOMPARE(focusWidget(), w.nav);
        QCOMPARE(focused(), names.first());
        press(Qt::Key_Left);
        QCOMPARE(focused(), names.first());
        // The disabled buttons are visited as well: on the first row Prior is off, yet the screen
        // reader must hear of it as the focus passes.
        for (int i = 1; i < names.size(); ++i) {
            press(Qt::Key_Right);
            QCOMPARE(focused(), names[i]);
        }
        press(Qt::Key_Right); // no wrap, no hidden button
        QCOMPARE(focused(), names.last());
        press(Qt::Key_Left);
        QCOMPARE(focused(), names[names.size() - 2]);
        press(Qt::Key_Tab);
        QCOMPARE(focusWidget(), w.grid);
        QCOMPARE(focused(), QString());

        // Pressed through the screen reader: the row moves as on a click.
        QAccessibleInterface *next = nav->child(names.indexOf(QStringLiteral("Следующая запись")));
        QCOMPARE(next->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        next->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Waits up to two seconds, because the press may take effect only after doAction has
        // returned.
        QTRY_COMPARE_WITH_TIMEOUT(w.ds.text(1), QStringLiteral("Петров"), 2000);
        QCOMPARE(focusWidget(), w.grid); // the keys stay where they were
        // On the last row Next becomes disabled, and a disabled button must offer no press action.
        w.nav->btnClick(TDBNavigator::nbLast);
        QVERIFY(next->state().disabled);
        QVERIFY(next->actionInterface()->actionNames().isEmpty());
    }

    // Each glyph differs from the others and greys when disabled; a flat
    // button has no raised frame.
    void glyphs()
    {
        TDBNavigator nav;
        nav.resize(400, 25);
        QList<QImage> seen;
        for (int i = TDBNavigator::nbFirst; i <= TDBNavigator::nbRefresh; ++i) {
            QAbstractButton *b = nav.button(TDBNavigator::Button(i));
            // No dataset is connected, so each state is set by hand to get both pictures.
            b->setEnabled(true);
            const QImage on = b->grab().toImage();
            b->setEnabled(false);
            const QImage off = b->grab().toImage();
            QVERIFY(on != off);
            // Compares with the enabled pictures gathered so far, so by the end each pair of
            // buttons has been compared once.
            for (const QImage &other : seen)
                QVERIFY2(other != on, qPrintable(b->accessibleName()));
            seen << on;
        }
        QAbstractButton *first = nav.button(TDBNavigator::nbFirst);
        // The loop left this button disabled. It is enabled again before both pictures, so that
        // the frame and not the greying makes the difference.
        first->setEnabled(true);
        const QImage raised = first->grab().toImage();
        nav.setFlat(true);
        QVERIFY(first->grab().toImage() != raised);
    }
};

QTEST_MAIN(TestDBNavigator)
#include "test_dbnavigator.moc"
