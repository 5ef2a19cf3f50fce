// A text the grid cuts short in its cell shows in full as a tooltip over
// that cell; a text that fits, a title and the space below the rows show
// none.
#include <QHelpEvent>
#include <QToolTip>

#include "ui/gridfixture.h"

namespace {

const char *const kSchema = R"(
CREATE TABLE "ремонты" ("N" INTEGER PRIMARY KEY, "Деталь" VARCHAR(200));
INSERT INTO "ремонты" VALUES
  (1, 'Сцепление'),
  (2, 'Фара передняя левая с лампой и корпусом, заказана у поставщика в прошлом квартале');
)";

const QString kLong = QStringLiteral("Фара передняя левая с лампой и корпусом, заказана у поставщика в прошлом квартале");

// The tooltip the grid shows for a hover at `at` in its viewport; empty for none.
QString tipAt(ui::TDBGrid *grid, QPoint at)
{
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

class TestGridTooltip : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

private slots:
    void init() { fx = databaseWith(kSchema); }
    void cleanup()
    {
        QToolTip::hideText();
        fx.reset();
    }

    void aCutTextShowsInFull_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("tip");
        QTest::newRow("a cut text") << 1 << 1 << kLong;
        QTest::newRow("a text that fits") << 1 << 0 << QString();
        QTest::newRow("a number") << 0 << 1 << QString();
        QTest::newRow("below the rows") << 1 << 5 << QString();
    }
    void aCutTextShowsInFull()
    {
        QFETCH(int, column);
        QFETCH(int, row);
        QFETCH(QString, tip);
        DataWindow w;
        QVERIFY(w.open(QStringLiteral("ремонты")));
        QVERIFY2(w.grid->shownText(1, 1) != kLong, "the long text is not cut here");
        QCOMPARE(tipAt(w.grid, w.grid->cellRect(column, row).center()), tip);
    }
};

QTEST_MAIN(TestGridTooltip)
#include "test_gridtooltip.moc"
