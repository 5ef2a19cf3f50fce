// The thirteen stored queries on a small fixture whose right answers were
// worked out by hand: every column's name and kind, every row as the grid
// shows it, in order, on both engines.
#include "data/enterprise.h"
#include "engines.h"

namespace {

// Small enough to reason about, with the awkward cases each query must
// handle: a written-off vehicle, one whose write-off is still ahead, one
// written off with no date of receipt, vehicles and brigades without a
// driver or master, two masters without a chief, a worker without a brigade
// or job, a facility without repairs, a repair without brigade or price, a
// route left empty.
const char *const kFixture = R"sql(
INSERT INTO "начальники участков" VALUES (1, 'Орлов'), (2, 'Белов');
INSERT INTO "мастера" VALUES (1, 'Гусев', 1), (2, 'Зуев', NULL), (3, 'Ершов', 2), (4, 'Носов', NULL);
INSERT INTO "бригады" VALUES (1, 'Моторная', 'Ким', 1), (2, 'Кузовная', 'Лис', 1), (3, 'Сварочная', NULL, NULL),
    (4, 'Шинная', 'Рой', 2), (5, 'Малярная', 'Жук', 4);
INSERT INTO "категории персонала" VALUES (1, 'Слесарь'), (2, 'Электрик'), (3, 'Маляр');
INSERT INTO "обслуживающий персонал" VALUES (1, 'Аксёнов', 1, 1), (2, 'Баранов', 1, 1), (3, 'Власов', 2, 2),
    (4, 'Громов', NULL, 3), (5, 'Дронов', 2, NULL), (6, 'Ежов', 1, 2), (7, 'Жуков', 3, 5), (8, 'Зимин', 3, 5),
    (9, 'Игнатов', 1, 4);
INSERT INTO "объекты гаражного хозяйства" VALUES (1, 'Бокс 1'), (2, 'Бокс 2'), (3, 'Мойка');
INSERT INTO "водители" VALUES (1, 'Петров'), (2, 'Иванов'), (3, 'Сидоров'), (4, 'Яковлев');
INSERT INTO "грузовой транспорт" VALUES
    (1, 'КамАЗ', 1, 120000, '2001-03-15', NULL, 'А001АА', 11),
    (2, 'ЗИЛ', NULL, 50000, '2004-02-01', NULL, 'А002АА', 12),
    (3, 'КамАЗ', 2, 90000, '2001-05-20', '2003-10-01', 'А003АА', 13),
    (4, 'ГАЗ', 2, NULL, NULL, NULL, 'А004АА', NULL),
    (9, 'МАЗ', 4, 30000, '2004-06-01', '2099-12-31', 'А009АА', 19),
    (10, 'ЗИЛ', NULL, NULL, NULL, '2003-05-01', 'А010АА', NULL);
INSERT INTO "пассажирский транспорт" VALUES
    (5, 'ЛиАЗ', 1, 10, 100, 200000, 'В005ВВ', 21),
    (6, 'ПАЗ', NULL, 10, 30, 80000, 'В006ВВ', 22),
    (7, 'ЛиАЗ', 3, NULL, NULL, NULL, 'В007ВВ', 23),
    (8, 'МАЗ', NULL, 3, 50, 1000, 'В008ВВ', 24);
INSERT INTO "ремонты" VALUES
    (1, 1, 1, 1, 'Двигатель', '2005-01-29', 30000),
    (2, 1, 2, 1, 'Кабина', '2005-03-10', 12000),
    (3, 3, 1, 2, 'Коробка', '2002-11-05', 8000),
    (4, 5, 1, 1, 'Двери', '2006-02-14', 5000),
    (5, 5, NULL, NULL, 'Фары', '2006-02-20', NULL),
    (6, 6, 3, 2, 'Рама', '2004-08-08', 7000);
)sql";

// Gives the letter that follows each column name in the expected header. Integer widths and
// AutoInc all fold into I, and Float, BCD and Currency into F, so one header can serve both
// engines even where they report different types for the same column. Date and DateTime stay
// apart: a date column that comes back with a time gives DT where D is expected, and the test
// fails.
QString kindLetter(db::FieldType t)
{
    using T = db::FieldType;
    switch (t) {
    case T::String: case T::Memo: return QStringLiteral("T");
    case T::Integer: case T::SmallInt: case T::ShortInt: case T::Byte: case T::Word: case T::AutoInc:
        return QStringLiteral("I");
    case T::Date: return QStringLiteral("D");
    case T::DateTime: return QStringLiteral("DT");
    case T::Float: case T::BCD: case T::Currency: return QStringLiteral("F");
    default: return QStringLiteral("?");
    }
}

// "{-3000}": the day that many days before today, as ISO text or as shown;
// "{-1y}" the same day a year ago (28 February for 29 February), "{-1y+1}"
// the day after that.
QString withDays(QString text, bool shown)
{
    static const QRegularExpression days(QStringLiteral("\\{(-?\\d+)(?:y([+-]\\d+)?)?\\}"));
    for (auto m = days.match(text); m.hasMatch(); m = days.match(text)) {
        const bool years = m.captured(0).contains(u'y');
        const QDate today = QDate::currentDate();
        const QDate d = years ? today.addYears(m.captured(1).toInt()).addDays(m.captured(2).toInt())
                              : today.addDays(m.captured(1).toInt());
        text.replace(m.capturedStart(), m.capturedLength(),
                     d.toString(shown ? QStringLiteral("dd.MM.yyyy") : QStringLiteral("yyyy-MM-dd")));
    }
    return text;
}

} // namespace

class TestQueries : public QObject {
    Q_OBJECT

private slots:
    // Runs before every data row. The expected texts depend on it: shares are written with a
    // decimal comma, as 42,9, and dates with the day first, as 29.01.2005.
    void init() { rtl::setFormatSettings(russianSettings()); }

    void knownAnswers_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("change");       // SQL run on the fixture first
        QTest::addColumn<QStringList>("expected"); // the columns as name:kind, then the rows
        struct Case {
            const char *query;
            const char *change;
            QStringList expected;
        };
        const QVector<Case> cases{
            // Vehicles in service only: Иванов's written-off КамАЗ does not count,
            // Яковлев's МАЗ, to be written off in 2099, does.
            {"Запрос2", "",
             {"N п/п:I|N водителя:I|ФИО водителя:T|Закреплено машин:I|Всего водителей:I",
              "1|2|Иванов|1|4",
              "2|1|Петров|2|4",
              "3|3|Сидоров|1|4",
              "4|4|Яковлев|1|4"}},
            {"Запрос3", "",
             {"ФИО водителя:T|N водителя:I|Категория:T|N машины:I|Марка машины:T|Государственный номер:T|Машин у водителя:I",
              "Иванов|2|Грузовой|4|ГАЗ|А004АА|1",
              "Петров|1|Грузовой|1|КамАЗ|А001АА|2",
              "Петров|1|Пассажирский|5|ЛиАЗ|В005ВВ|2",
              "Сидоров|3|Пассажирский|7|ЛиАЗ|В007ВВ|1",
              "Яковлев|4|Грузовой|9|МАЗ|А009АА|1",
              "||Грузовой|2|ЗИЛ|А002АА|",
              "||Пассажирский|6|ПАЗ|В006ВВ|",
              "||Пассажирский|8|МАЗ|В008ВВ|"}},
            {"Запрос4", "",
             {"N маршрута:I|Число машин:I|Машины на маршруте:T|Водителей:I|Пассажиров, всего:I|Общий пробег, км:I",
              "3|1|МАЗ В008ВВ|0|50|1000",
              "10|2|ЛиАЗ В005ВВ, ПАЗ В006ВВ|1|130|280000",
              "|1|ЛиАЗ В007ВВ|1|0|0"}},
            // Averages over the vehicles whose mileage is known.
            {"Запрос5", "",
             {"Категория:T|Марка машины:T|Число машин:I|Общий пробег, км:I|Средний пробег, км:I|Наименьший пробег, км:I|"
              "Наибольший пробег, км:I",
              "Грузовой|ГАЗ|1|0|0||",
              "Грузовой|ЗИЛ|1|50000|50000|50000|50000",
              "Грузовой|КамАЗ|1|120000|120000|120000|120000",
              "Грузовой|МАЗ|1|30000|30000|30000|30000",
              "Грузовой|Итого по категории|4|200000|66667|30000|120000",
              "Пассажирский|ЛиАЗ|2|200000|200000|200000|200000",
              "Пассажирский|МАЗ|1|1000|1000|1000|1000",
              "Пассажирский|ПАЗ|1|80000|80000|80000|80000",
              "Пассажирский|Итого по категории|4|281000|93667|1000|200000"}},
            // Written-off vehicles included; a repair without a price counts, costs nothing.
            {"Запрос6", "",
             {"Категория:T|Марка машины:T|Число ремонтов:I|Отремонтировано машин:I|Стоимость ремонтов, руб.:I|"
              "Средняя цена ремонта, руб.:I",
              "Грузовой|ГАЗ|0|0|0|0",
              "Грузовой|ЗИЛ|0|0|0|0",
              "Грузовой|КамАЗ|3|2|50000|16667",
              "Грузовой|МАЗ|0|0|0|0",
              "Грузовой|Итого по категории|3|2|50000|16667",
              "Пассажирский|ЛиАЗ|2|1|5000|5000",
              "Пассажирский|МАЗ|0|0|0|0",
              "Пассажирский|ПАЗ|1|1|7000|7000",
              "Пассажирский|Итого по категории|3|2|12000|6000"}},
            {"Запрос7", "",
             {"Начальник участка:T|Мастер:T|Бригада:T|Бригадир:T|Работник:T|Должность:T",
              "Белов|Ершов||||",
              "Орлов|Гусев|Кузовная|Лис|Власов|Электрик",
              "Орлов|Гусев|Кузовная|Лис|Ежов|Слесарь",
              "Орлов|Гусев|Моторная|Ким|Аксёнов|Слесарь",
              "Орлов|Гусев|Моторная|Ким|Баранов|Слесарь",
              "|Зуев|Шинная|Рой|Игнатов|Слесарь",
              "|Носов|Малярная|Жук|Жуков|Маляр",
              "|Носов|Малярная|Жук|Зимин|Маляр",
              "||Сварочная||Громов|",
              "||||Дронов|Электрик"}},
            {"Запрос8", "",
             {"N сооружения:I|Название гаража:T|Число ремонтов:I|Отремонтировано машин:I|Стоимость ремонтов, руб.:I|"
              "Первый ремонт:D|Последний ремонт:D|Работавшие бригады:T",
              "1|Бокс 1|3|2|47000|29.01.2005|14.02.2006|Кузовная, Моторная",
              "2|Бокс 2|2|2|15000|05.11.2002|08.08.2004|Моторная, Сварочная",
              "3|Мойка|0|0|0|||"}},
            // Each category's share of the vehicles in service; a write-off
            // still ahead is no write-off yet.
            {"Запрос9", "",
             {"Категория:T|Всего машин:I|В эксплуатации:I|Списано:I|С водителем:I|Без водителя:I|Водителей:I|Маршрутов:I|"
              "Доля среди машин в эксплуатации, %:F",
              "Грузовой|6|4|2|3|1|3|0|50",
              "Пассажирский|4|4|0|2|2|2|2|50",
              "Всего по предприятию|10|8|2|5|3|4|2|100"}},
            // Freight vehicles in service only, up to the day of their write-off;
            // age in whole years by the calendar: a year on its anniversary,
            // not a day before, and 130 years across the 1900 that had no
            // 29 February.
            {"Запрос10",
             "UPDATE \"грузовой транспорт\" SET \"Дата поступления\" = '{-3000}', \"Пробег, км\" = 821"
             " WHERE \"N машины\" = 1;"
             "UPDATE \"грузовой транспорт\" SET \"Дата поступления\" = '{-100}', \"Пробег, км\" = 500"
             " WHERE \"N машины\" = 2;"
             "UPDATE \"грузовой транспорт\" SET \"Дата поступления\" = '{-1y}', \"Пробег, км\" = NULL"
             " WHERE \"N машины\" = 9;"
             "INSERT INTO \"грузовой транспорт\" VALUES (11, 'УАЗ', NULL, NULL, '{-130y}', NULL, 'А011АА', NULL),"
             " (12, 'УАЗ', NULL, NULL, '{-1y+1}', NULL, 'А012АА', NULL),"
             " (13, 'УАЗ', NULL, NULL, NULL, '{0}', 'А013АА', NULL),"
             " (14, 'УАЗ', NULL, NULL, NULL, '{1}', 'А014АА', NULL);",
             {"N машины:I|Марка машины:T|Государственный номер:T|Заводской номер:I|Водитель:T|Дата поступления:D|"
              "Лет в эксплуатации:I|Пробег, км:I|Средний пробег за год, км:I|Число ремонтов:I|Затраты на ремонт, руб.:I",
              "1|КамАЗ|А001АА|11|Петров|{-3000}|8|821|100|2|42000",
              "2|ЗИЛ|А002АА|12||{-100}|0|500|500|0|0",
              "4|ГАЗ|А004АА||Иванов|||||0|0",
              "9|МАЗ|А009АА|19|Яковлев|{-1y}|1|||0|0",
              "11|УАЗ|А011АА|||{-130y}|130|||0|0",
              "12|УАЗ|А012АА|||{-1y+1}|0|||0|0",
              "14|УАЗ|А014АА|||||||0|0"}},
            {"Запрос11", "",
             {"N ремонта:I|Дата ремонта:D|Категория:T|N машины:I|Марка машины:T|Государственный номер:T|"
              "Отремонтированная деталь:T|Цена ремонта, руб.:I|Бригада:T|Бригадир:T|Мастер:T|Где ремонтировали:T",
              "3|05.11.2002|Грузовой|3|КамАЗ|А003АА|Коробка|8000|Моторная|Ким|Гусев|Бокс 2",
              "6|08.08.2004|Пассажирский|6|ПАЗ|В006ВВ|Рама|7000|Сварочная|||Бокс 2",
              "1|29.01.2005|Грузовой|1|КамАЗ|А001АА|Двигатель|30000|Моторная|Ким|Гусев|Бокс 1",
              "2|10.03.2005|Грузовой|1|КамАЗ|А001АА|Кабина|12000|Кузовная|Лис|Гусев|Бокс 1",
              "4|14.02.2006|Пассажирский|5|ЛиАЗ|В005ВВ|Двери|5000|Моторная|Ким|Гусев|Бокс 1",
              "5|20.02.2006|Пассажирский|5|ЛиАЗ|В005ВВ|Фары|||||"}},
            // Every year from the first event to the last, quiet years too; a
            // write-off counts with its vehicle's receipt and once its day
            // has come, so the fleet never goes below nought.
            {"Запрос12", "",
             {"Год:I|Поступило:I|Списано:I|Состоит на конец года:I|Поступившие машины:T|Списанные машины:T",
              "2001|2|0|2|КамАЗ А001АА, КамАЗ А003АА|",
              "2002|0|0|2||",
              "2003|0|1|1||КамАЗ А003АА",
              "2004|2|0|3|ЗИЛ А002АА, МАЗ А009АА|"}},
            {"Запрос13", "",
             {"Начальник участка:T|Мастер:T|Должность:T|Число работников:I|В бригадах:T|Всего у мастера:I|"
              "Всего у начальника участка:I",
              "Белов|Ершов||0||0|0",
              "Орлов|Гусев|Слесарь|3|Моторная, Кузовная|4|4",
              "Орлов|Гусев|Электрик|1|Кузовная|4|4",
              "|Зуев|Слесарь|1|Шинная|1|1",
              "|Носов|Маляр|2|Малярная|2|2"}},
            // The total counts the repair no brigade did; dates are dates.
            {"Запрос14", "",
             {"Бригада:T|Бригадир:T|Мастер:T|Число ремонтов:I|Отремонтировано машин:I|Стоимость работ, руб.:I|"
              "Средняя стоимость, руб.:I|Доля в затратах, %:F|Первая работа:D|Последняя работа:D",
              "Моторная|Ким|Гусев|3|3|43000|14333|69,4|05.11.2002|14.02.2006",
              "Кузовная|Лис|Гусев|1|1|12000|12000|19,4|10.03.2005|10.03.2005",
              "Сварочная|||1|1|7000|7000|11,3|08.08.2004|08.08.2004",
              "Малярная|Жук|Носов|0|0|0|0|0||",
              "Шинная|Рой|Зуев|0|0|0|0|0||",
              "Итого|||6|4|62000|12400|100|05.11.2002|20.02.2006"}},
        };
        for (const char *engine : {"sqlite", "postgresql"})
            for (const Case &c : cases)
                QTest::addRow("%s %s", engine, c.query)
                    << QString::fromLatin1(engine) << QString::fromUtf8(c.query) << QString::fromUtf8(c.change)
                    << c.expected;
    }
    void knownAnswers()
    {
        QFETCH(QString, engine);
        QFETCH(QString, query);
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        REQUIRE_ENGINE(engineNamed(engine));
        EngineFixture fx(engineNamed(engine));
        if (fx.engine == Engine::SQLite)
            data::createSqliteDatabase(fx.dbPath, false);
        else
            data::createPostgresDatabase(fx.conninfo, false);
        fx.sql(QString::fromUtf8(kFixture));
        if (!change.isEmpty())
            fx.sql(withDays(change, false));

        NamedDataset ds(fx.connectionString());
        ds.open(query);
        QStringList got, header;
        for (int c = 0; c < ds.table.fieldCount(); ++c)
            header << ds.table.field(c)->fieldName() + u':' + kindLetter(ds.table.field(c)->dataType());
        got << header.join(u'|');
        for (; !ds.table.eof(); ds.table.next()) {
            QStringList row;
            for (int c = 0; c < ds.table.fieldCount(); ++c)
                row << ds.text(c);
            got << row.join(u'|');
        }
        for (QString &line : expected)
            line = withDays(line, true);
        if (got != expected)
            qInfo().noquote() << "all the query gave:\n" + got.join(u'\n');
        for (int i = 0; i < qMax(got.size(), expected.size()); ++i)
            QVERIFY2(got.value(i) == expected.value(i),
                     qPrintable(QStringLiteral("line %1:\n  got:      %2\n  expected: %3")
                                    .arg(i).arg(got.value(i), expected.value(i))));
    }
};

QTEST_GUILESS_MAIN(TestQueries)
#include "test_queries.moc"
