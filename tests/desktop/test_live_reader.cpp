// What a screen reader hears when another desk changes the rows on screen,
// through the real accessibility bus of the desktop session, on both
// engines: a changed cell's new value, and that the rows on screen changed
// when another desk's new row lands among them.
#include <QAccessible>

#include "ui/livedesks.h"

using namespace livedesks;

namespace {

// The accessibility events of one kind, by the text they carry.
class Heard {
public:
    Heard()
    {
        heard_ = this;
        old_ = QAccessible::installUpdateHandler([](QAccessibleEvent *e) {
            if (!heard_)
                return;
            // A number cell's new value comes as a value, a text cell's as its name.
            if (e->type() == QAccessible::ValueChanged || e->type() == QAccessible::NameChanged) {
                if (QAccessibleInterface *i = e->accessibleInterface())
                    heard_->values << i->text(QAccessible::Value);
            } else if (e->type() == QAccessible::TableModelChanged) {
                ++heard_->tableChanges;
            }
        });
    }
    ~Heard()
    {
        QAccessible::installUpdateHandler(old_);
        heard_ = nullptr;
    }
    Heard(const Heard &) = delete;
    Heard &operator=(const Heard &) = delete;
    QStringList values;
    int tableChanges = 0;

private:
    static inline Heard *heard_ = nullptr;
    QAccessible::UpdateHandler old_ = nullptr;
};

} // namespace

class TestLiveReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addEngineRows(); }
    void init()
    {
        QFETCH_GLOBAL(QString, engine);
        REQUIRE_ENGINE(engineNamed(engine));
        rtl::setFormatSettings(russianSettings());
        QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "the accessibility layer never came up", 5000);
    }

    void aScreenReaderHearsAnotherDesksChange()
    {
        QFETCH_GLOBAL(QString, engine);
        Database db(engineNamed(engine));
        ShowingDesk b(db.fx.connectionString());
        b.show();
        // The cells a reader has asked for are the ones it hears of.
        QAccessibleTableInterface *t = QAccessible::queryAccessibleInterface(b.grid)->tableInterface();
        QVERIFY(t && t->cellAt(5, 1));
        Desk a(db.fx.connectionString());
        QCOMPARE(a.ask(), QStringLiteral("ready"));
        Heard heard;
        QCOMPARE(a.ask(QStringLiteral("change 6 Услышанный")), QStringLiteral("done"));
        QTRY_VERIFY_WITH_TIMEOUT(heard.values.contains(QStringLiteral("Услышанный")), kShownMs);
        QCOMPARE(heard.tableChanges, 0); // the same records in the same places

        QCOMPARE(a.ask(QStringLiteral("delete 2")), QStringLiteral("done"));
        QTRY_VERIFY_WITH_TIMEOUT(heard.tableChanges > 0, kShownMs);
        QCOMPARE(b.textOf(2), QStringLiteral("<not shown>"));
    }
};

LIVEDESKS_MAIN(TestLiveReader)

#include "test_live_reader.moc"
