// The focus events the grid sends a screen reader, caught where Qt's
// accessibility layer hands them to the bus, in the desktop session where
// that layer is live (offscreen it never is): one goes out whenever the
// current cell is another one, another place or new columns under the same
// place, and none when nothing moved.
#include <QAccessible>

#include "ui/gridfixture.h"

namespace {

const char *const kSchema = R"(
CREATE TABLE "много" ("N" INTEGER PRIMARY KEY, "Марка" VARCHAR(10));
INSERT INTO "много" VALUES (1, 'M1'), (2, 'M2'), (3, 'M3');
CREATE TABLE "марки" ("N" INTEGER PRIMARY KEY, "Год" INTEGER, "Марка" VARCHAR(10));
INSERT INTO "марки" VALUES (1, 1990, 'ГАЗ'), (2, 1995, 'ЗИЛ');
)";

QString name(QAccessibleInterface *i)
{
    return i ? i->text(QAccessible::Name) : QStringLiteral("<none>");
}

// While it lives, the focus events as "row,column name" of their cell.
// The events stop here and do not reach the bus.
class FocusEvents {
public:
    FocusEvents()
    {
        seen_ = &names;
        old_ = QAccessible::installUpdateHandler([](QAccessibleEvent *e) {
            if (e->type() != QAccessible::Focus || !seen_)
                return;
            QAccessibleInterface *i = e->accessibleInterface();
            QAccessibleTableCellInterface *c = i ? i->tableCellInterface() : nullptr;
            *seen_ << (c ? QStringLiteral("%1,%2 %3").arg(c->rowIndex()).arg(c->columnIndex()).arg(name(i))
                         : QStringLiteral("<%1>").arg(name(i)));
        });
    }
    ~FocusEvents()
    {
        QAccessible::installUpdateHandler(old_);
        seen_ = nullptr;
    }
    FocusEvents(const FocusEvents &) = delete;
    FocusEvents &operator=(const FocusEvents &) = delete;
    QStringList names;

private:
    static inline QStringList *seen_ = nullptr;
    QAccessible::UpdateHandler old_ = nullptr;
};

} // namespace

class TestGridFocusEvents : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

private slots:
    void init() { fx = databaseWith(kSchema); }
    void cleanup() { fx.reset(); }

    void theFocusEventFollowsTheCurrentCell_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("Down") << "down" << QStringList{"1,0 2"};
        QTest::newRow("Right") << "right" << QStringList{"0,1 M1"};
        QTest::newRow("columns change under the same cell") << "columns" << QStringList{"0,0 1"};
        QTest::newRow("the rows read again, nothing moved") << "refresh" << QStringList{};
    }
    void theFocusEventFollowsTheCurrentCell()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, events);
        // The bridge to the accessibility bus comes up once the bus answers.
        QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "the accessibility layer never came up", 5000);
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("много")));
        // Another table with the same key in its first row, and other columns.
        NamedDataset other;
        other.open(QStringLiteral("марки"));
        db::TDataSource otherSource;
        otherSource.setDataSet(&other.table);
        QCOMPARE(w.grid->rowKey(0), other.table.field(0)->value());
        QCoreApplication::processEvents(); // the focus-in's own announcement
        FocusEvents focus;
        if (change == u"down")
            press(Qt::Key_Down);
        else if (change == u"right")
            press(Qt::Key_Right);
        else if (change == u"columns")
            w.grid->setDataSource(&otherSource);
        else
            w.nav->btnClick(ui::TDBNavigator::nbRefresh);
        QCoreApplication::processEvents();
        QCOMPARE(focus.names, events);
        if (change == u"columns") {
            QAccessibleInterface *t = QAccessible::queryAccessibleInterface(w.grid);
            QCOMPARE(name(t->tableInterface()->cellAt(0, 1)), QStringLiteral("1990"));
        }
    }
};

QTEST_MAIN(TestGridFocusEvents)
#include "test_grid_focus_events.moc"
