// Every reference of the enterprise schema on SQLite refuses in Russian:
// a number no row has, and a row that others still refer to. The engine's
// own "FOREIGN KEY constraint failed" names neither.
#include <QtTest>

#include "data/enterprise.h"
#include "fixture.h"

namespace {

struct Reference {
    const char *child;
    const char *column;
    const char *parent;
    const char *key;
    const char *missing; // adding a row that names no parent
    const char *held;    // deleting a parent still named
};

// A parent may stand in several entries: бригады is held by обслуживающий персонал and by ремонты,
// each with its own text in held. The test therefore has to free a parent from the other entries
// before it can expect the text of one.
const Reference kReferences[] = {
    {"мастера", "N начальника", "начальники участков", "N начальника",
     "нет начальника участка с таким номером (N начальника)",
     "за начальником участка числятся мастера: сначала переведите их к другому начальнику"},
    {"бригады", "N мастера", "мастера", "N мастера", "нет мастера с таким номером (N мастера)",
     "за мастером числятся бригады: сначала переведите их к другому мастеру"},
    {"обслуживающий персонал", "N категории", "категории персонала", "N категории",
     "нет категории персонала с таким номером (N категории)",
     "в этой категории есть работники: сначала переведите их в другую категорию"},
    {"обслуживающий персонал", "N бригады", "бригады", "N бригады", "нет бригады с таким номером (N бригады)",
     "в бригаде есть работники: сначала переведите их в другую бригаду"},
    {"грузовой транспорт", "N водителя", "водители", "N водителя", "нет водителя с таким номером (N водителя)",
     "водитель закреплён за машинами: сначала снимите его с машин"},
    {"пассажирский транспорт", "N водителя", "водители", "N водителя", "нет водителя с таким номером (N водителя)",
     "водитель закреплён за машинами: сначала снимите его с машин"},
    {"ремонты", "N бригады", "бригады", "N бригады", "нет бригады с таким номером (N бригады)",
     "бригада записана в ремонтах: сначала уберите её из ремонтов"},
    {"ремонты", "N сооружения", "объекты гаражного хозяйства", "N сооружения",
     "нет объекта гаражного хозяйства с таким номером (N сооружения)",
     "объект гаражного хозяйства записан в ремонтах: сначала уберите его из ремонтов"},
};

// The names hold spaces and Cyrillic letters, so they go into SQL in double quotes. A quote inside
// a name is not doubled, so the entries above must hold names without one.
QString q(const char *name) { return u'"' + QString::fromUtf8(name) + u'"'; }

} // namespace

class TestReferences : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row, so the references that one row sets to NULL are there again for
    // the next.
    void init()
    {
        fx = std::make_unique<DbFixture>();
        data::createSqliteDatabase(fx->dbPath);
    }
    void cleanup() { fx.reset(); }

    void eachReferenceSaysWhatIsWrong_data()
    {
        QTest::addColumn<int>("index");
        // Only the position travels as test data; the tag, child.column, tells which reference
        // failed.
        for (int i = 0; i < int(std::size(kReferences)); ++i)
            QTest::addRow("%s.%s", kReferences[i].child, kReferences[i].column) << i;
    }
    // The steps share one database and their order matters: the refused writes come first, while
    // the rows are untouched, and the accepted update last. sqlitefile::sql gives the error text,
    // and an empty string when the script went through.
    void eachReferenceSaysWhatIsWrong()
    {
        QFETCH(int, index);
        const Reference &r = kReferences[index];
        const QString child = q(r.child), column = q(r.column), parent = q(r.parent), key = q(r.key);
        const QString count = QStringLiteral("SELECT count(*) FROM %1").arg(child);
        const QString rows = fx->scalar(count);

        // A copy of an existing row with the reference pointed nowhere, as
        // an entry dialog would post it; and the same change to a row.
        const QString columns = fx->scalar(
            QStringLiteral("SELECT group_concat('\"' || name || '\"', ', ') FROM pragma_table_info('%1') WHERE pk = 0")
                .arg(QString::fromUtf8(r.child)));
        // column carries its quotes, so the replacement cannot hit part of a longer name: "N
        // мастера" becomes 999999 AS "N мастера". Key columns are not in the list (pk = 0), so the
        // copy does not repeat the key of the row it is made from.
        QString select = columns;
        select.replace(column, QStringLiteral("999999 AS ") + column);
        // A copied plate would break the uniqueness rule too, and the refusal could then be about
        // the plate and not about the reference.
        if (QString::fromUtf8(r.child).contains(QStringLiteral("транспорт"))) // the fleet's numbers are unique
            select.replace(QStringLiteral("\"Государственный номер\""), QStringLiteral("'Х999ХХ99'"));
        // SQLite keeps foreign_keys per connection and not in the file, so each script that
        // expects a refusal turns it on itself.
        QCOMPARE(sqlitefile::sql(fx->dbPath, QStringLiteral("PRAGMA foreign_keys = ON; INSERT INTO %1 (%2) SELECT %3 FROM %1 "
                                                             "WHERE %4 IS NOT NULL LIMIT 1")
                                                 .arg(child, columns, select, column)),
                 QString::fromUtf8(r.missing));
        QCOMPARE(sqlitefile::sql(fx->dbPath, QStringLiteral("PRAGMA foreign_keys = ON; UPDATE %1 SET %2 = 999999 WHERE "
                                                             "rowid = (SELECT min(rowid) FROM %1 WHERE %2 IS NOT NULL)")
                                                 .arg(child, column)),
                 QString::fromUtf8(r.missing));
        // The refused insert must leave no row behind.
        QCOMPARE(fx->scalar(count), rows);

        // A parent that only this reference holds: the others let go first.
        for (const Reference &other : kReferences)
            if (&other != &r && QString::fromUtf8(other.parent) == QString::fromUtf8(r.parent))
                QCOMPARE(sqlitefile::sql(fx->dbPath, QStringLiteral("UPDATE %1 SET %2 = NULL WHERE %2 = (SELECT min(%3) FROM %4)")
                                                         .arg(q(other.child), q(other.column), column, child)),
                         QString());
        // The lowest number the child refers to, since min skips NULL. The delete, the count and
        // the last update all use this subquery, so they speak of one parent, the same one the
        // loop above freed from the other references.
        const QString held = QStringLiteral("(SELECT min(%1) FROM %2)").arg(column, child);
        QCOMPARE(sqlitefile::sql(fx->dbPath, QStringLiteral("PRAGMA foreign_keys = ON; DELETE FROM %1 WHERE %2 = %3")
                                                 .arg(parent, key, held)),
                 QString::fromUtf8(r.held));
        // A refusal in the right words is not enough: the parent must still be there.
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = %3").arg(parent, key, held)),
                 QStringLiteral("1"));
        // A number that a row has is taken as before.
        QCOMPARE(sqlitefile::sql(fx->dbPath, QStringLiteral("PRAGMA foreign_keys = ON; UPDATE %1 SET %2 = %3 WHERE rowid = "
                                                             "(SELECT min(rowid) FROM %1)")
                                                 .arg(child, column, held)),
                 QString());
    }

private:
    std::unique_ptr<DbFixture> fx;
};

QTEST_GUILESS_MAIN(TestReferences)
#include "test_references.moc"
