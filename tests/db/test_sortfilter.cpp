// Sorting, filtering and finding rows done by the engine, on both engines:
// keyset paging over (value, key) both ways and from the middle, NULLs first
// ascending and last descending, ties by key, the Russian collation, filters
// that keep NULL rows, finds against the text the grid shows, and writes
// through a sorted cursor with the lost-update guard.
#include "engines.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/provider/roworder.h"
#include "platform/rtl/decimal.h"
#include "platform/rtl/formatsettings.h"

namespace {

// Hand-worked: the expected orders below are read off these rows.
const char *const kRows = R"sql(
INSERT INTO "ремонты" VALUES (1, 52, 'Шаровая опора', '1999-08-11', 12.50);
INSERT INTO "ремонты" VALUES (2, NULL, 'ёлочка', NULL, 3.75);
INSERT INTO "ремонты" VALUES (3, 52, 'Елка', '2001-01-02', NULL);
INSERT INTO "ремонты" VALUES (4, 17, NULL, '1999-08-11', 100);
INSERT INTO "ремонты" VALUES (5, 52, 'шаровая опора', '2000-05-05', 12.5);
INSERT INTO "ремонты" VALUES (6, 17, 'Амортизатор', '1998-12-31', 0.5);
INSERT INTO "ремонты" VALUES (7, NULL, 'Ёж', '2001-01-02', 7);
)sql";

enum Col { N = 0, Car = 1, Part = 2, Date = 3, Sum = 4 };

} // namespace

class TestSortFilter : public QObject {
    Q_OBJECT
    std::unique_ptr<EngineFixture> fx;
    std::unique_ptr<NamedDataset> ds;

    std::unique_ptr<db::ProviderCursor> open(const db::RowOrder &order, const QString &name = QStringLiteral("ремонты"))
    {
        return ds->conn.session()->openOrdered(db::TADOTable::bracketed(name), order);
    }
    static int id(const db::ProviderCursor &c, const db::Row &r) { return int(c.value(r, N).toLongLong()); }

    // Every row, two at a time, forwards; then backwards from the end; from
    // each row's key on; and from either end up to each row: all must agree.
    static QList<int> walk(db::ProviderCursor &c)
    {
        QList<int> ids;
        std::optional<db::RowKey> after;
        QVector<db::Row> keys;
        for (;;) {
            const QVector<db::Row> rows = c.fetch(after, std::nullopt, false, 2);
            if (rows.isEmpty())
                break;
            for (const db::Row &r : rows) {
                ids << id(c, r);
                keys << r;
            }
            after = rows.back().key;
        }
        QList<int> back;
        std::optional<db::RowKey> before;
        for (;;) {
            const QVector<db::Row> rows = c.fetch(std::nullopt, before, true, 2);
            if (rows.isEmpty())
                break;
            for (const db::Row &r : rows)
                back.prepend(id(c, r));
            before = rows.back().key;
        }
        if (back != ids)
            return {-1};
        for (int i = 0; i < keys.size(); ++i) {
            const QVector<db::Row> from = c.fetchFrom(keys[i].key, 2);
            if (from.isEmpty() || id(c, from[0]) != ids[i] || (i + 1 < ids.size() && id(c, from.value(1)) != ids[i + 1]))
                return {-2, i};
            if (i > 0 && c.compareKeys(keys[i - 1].key, keys[i].key) >= 0)
                return {-3, i};
            // From either end up to a row (Last or First past a gap): only
            // the rows beyond it, nearest the end first.
            QList<int> tail, head, wantTail, wantHead;
            for (const db::Row &r : c.fetch(keys[i].key, std::nullopt, true, 2))
                tail << id(c, r);
            for (const db::Row &r : c.fetch(std::nullopt, keys[i].key, false, 2))
                head << id(c, r);
            for (qsizetype j = ids.size() - 1; j > i && wantTail.size() < 2; --j)
                wantTail << ids[j];
            for (qsizetype j = 0; j < i && wantHead.size() < 2; ++j)
                wantHead << ids[j];
            if (tail != wantTail || head != wantHead)
                return {-4, i};
        }
        return ids;
    }

    // Every match from the first row on, each find starting after the last.
    QList<int> findAll(db::ProviderCursor &c, db::FindRequest request)
    {
        const db::FindRequest req = ds->table.withShownTexts(request);
        QList<int> ids;
        std::optional<db::RowKey> after;
        while (const std::optional<db::RowKey> k = c.findNext(req, after)) {
            const QVector<db::Row> r = c.fetchFrom(*k, 1);
            if (r.isEmpty() || ids.size() > 20)
                return {-1};
            ids << id(c, r[0]);
            after = *k;
        }
        return ids;
    }

private slots:
    void initTestCase_data() { addEngineRows(); }

    void init()
    {
        QFETCH_GLOBAL(QString, engine);
        ds.reset();
        fx.reset();
        REQUIRE_ENGINE(engineNamed(engine));
        fx = std::make_unique<EngineFixture>(engineNamed(engine));
        fx->sql(fx->either(
                    QStringLiteral("CREATE TABLE \"ремонты\" (\"N\" INTEGER PRIMARY KEY, \"машина\" INTEGER, "
                                   "\"деталь\" VARCHAR(40), \"дата\" DATE, \"сумма\" NUMERIC(10,2));"),
                    QStringLiteral("CREATE TABLE \"ремонты\" (\"N\" integer PRIMARY KEY, \"машина\" integer, "
                                   "\"деталь\" varchar(40), \"дата\" date, \"сумма\" numeric(10,2));"))
                + QString::fromUtf8(kRows)
                + QStringLiteral("CREATE VIEW \"вид\" AS SELECT \"N\", \"машина\", \"деталь\" FROM \"ремонты\";"));
        fx->writeStandardDataLink();
        rtl::setFormatSettings(russianSettings());
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("ремонты")); // its fields show the values as the grid does
    }
    void cleanup()
    {
        ds.reset();
        fx.reset();
    }

    void orders_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QList<int>>("expected");
        // NULLs first, ties by key; descending is the exact reverse.
        QTest::newRow("car") << int(Car) << false << QList<int>{2, 7, 4, 6, 1, 3, 5};
        QTest::newRow("car desc") << int(Car) << true << QList<int>{5, 3, 1, 6, 4, 7, 2};
        // Ё beside Е, case only where the letters tie (lower first).
        QTest::newRow("part") << int(Part) << false << QList<int>{4, 6, 7, 3, 2, 5, 1};
        QTest::newRow("part desc") << int(Part) << true << QList<int>{1, 5, 2, 3, 7, 6, 4};
        QTest::newRow("date") << int(Date) << false << QList<int>{2, 6, 1, 4, 5, 3, 7};
        // 12.50 and 12.5 tie as numbers; 100 after 7 (not as texts).
        QTest::newRow("sum") << int(Sum) << false << QList<int>{3, 6, 2, 7, 1, 5, 4};
        QTest::newRow("sum desc") << int(Sum) << true << QList<int>{4, 5, 1, 7, 2, 6, 3};
        // A column that holds no NULL, which its index can serve both ways.
        QTest::newRow("key desc") << int(N) << true << QList<int>{7, 6, 5, 4, 3, 2, 1};
    }
    void orders()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        QFETCH(QList<int>, expected);
        db::RowOrder o;
        o.column = column;
        o.descending = descending;
        auto c = open(o);
        QCOMPARE(walk(*c), expected);
        QCOMPARE(c->countRows(), std::optional<qint64>(7));
        // The scroll bar's guess stays within bounds and goes the right way.
        const QVector<db::Row> all = c->fetch(std::nullopt, std::nullopt, false, 10);
        const double first = c->fractionOfKey(all.front().key), last = c->fractionOfKey(all.back().key);
        QVERIFY(first >= 0 && last <= 1 && first <= last);
        QVERIFY(c->keyAtFraction(0.5).has_value());
    }

    void filters_data()
    {
        QTest::addColumn<QVector<db::RowFilter>>("filters");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("equal") << QVector<db::RowFilter>{{Car, true, 52}} << QList<int>{1, 3, 5};
        // The rows with no value stay: SQL's <> alone would drop 2 and 7.
        QTest::newRow("differs keeps NULL") << QVector<db::RowFilter>{{Car, false, 52}} << QList<int>{2, 4, 6, 7};
        QTest::newRow("empty cell") << QVector<db::RowFilter>{{Car, true, QVariant()}} << QList<int>{2, 7};
        QTest::newRow("not empty") << QVector<db::RowFilter>{{Car, false, QVariant()}} << QList<int>{1, 3, 4, 5, 6};
        QTest::newRow("two") << QVector<db::RowFilter>{{Car, false, 52}, {Date, true, QDate(1999, 8, 11)}}
                             << QList<int>{4};
        QTest::newRow("text") << QVector<db::RowFilter>{{Part, true, QStringLiteral("Елка")}} << QList<int>{3};
        QTest::newRow("decimal") << QVector<db::RowFilter>{{Sum, true, QVariant::fromValue(*rtl::Decimal::fromText(u"12.5"))}}
                                 << QList<int>{1, 5};
    }
    void filters()
    {
        QFETCH(QVector<db::RowFilter>, filters);
        QFETCH(QList<int>, expected);
        db::RowOrder o;
        o.filters = filters;
        auto c = open(o);
        QCOMPARE(walk(*c), expected);
        QCOMPARE(c->countRows(), std::optional<qint64>(expected.size()));
        // Sorted as well: the same rows by date descending, then key descending.
        o.column = Date;
        o.descending = true;
        auto s = open(o);
        const QList<int> sorted = walk(*s);
        QCOMPARE(QSet<int>(sorted.cbegin(), sorted.cend()), QSet<int>(expected.cbegin(), expected.cend()));
    }

    void finds_data()
    {
        using M = db::FindRequest::Match;
        QTest::addColumn<int>("sortColumn");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QVector<int>>("columns");
        QTest::addColumn<int>("match");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QList<int>>("expected");
        const QVector<int> part{Part}, all{N, Car, Part, Date, Sum};
        QTest::newRow("cyrillic folding") << -1 << "ШАРОВАЯ" << part << int(M::Anywhere) << false << QList<int>{1, 5};
        QTest::newRow("in sorted order") << int(Part) << "шаровая" << part << int(M::Anywhere) << false
                                         << QList<int>{5, 1};
        QTest::newRow("case kept") << -1 << "шаровая" << part << int(M::Anywhere) << true << QList<int>{5};
        QTest::newRow("ё is not е") << -1 << "ёж" << part << int(M::Whole) << false << QList<int>{7};
        QTest::newRow("е is not ё") << -1 << "еж" << part << int(M::Whole) << false << QList<int>{};
        QTest::newRow("whole") << -1 << "опора" << part << int(M::Whole) << false << QList<int>{};
        QTest::newRow("start") << -1 << "ЁЛ" << part << int(M::Start) << false << QList<int>{2};
        QTest::newRow("start not inside") << -1 << "опора" << part << int(M::Start) << false << QList<int>{};
        QTest::newRow("date as shown") << -1 << "11.08.1999" << QVector<int>{Date} << int(M::Whole) << false
                                       << QList<int>{1, 4};
        QTest::newRow("decimal as shown") << -1 << "3,75" << QVector<int>{Sum} << int(M::Whole) << false
                                          << QList<int>{2};
        QTest::newRow("decimal without its zero") << -1 << "12,5" << QVector<int>{Sum} << int(M::Whole) << false
                                                  << QList<int>{1, 5};
        QTest::newRow("all columns") << int(Date) << "1999" << all << int(M::Anywhere) << false << QList<int>{1, 4};
        QTest::newRow("not found") << -1 << "тормоз" << all << int(M::Anywhere) << false << QList<int>{};
    }
    void finds()
    {
        QFETCH(int, sortColumn);
        QFETCH(QString, pattern);
        QFETCH(QVector<int>, columns);
        QFETCH(int, match);
        QFETCH(bool, caseSensitive);
        QFETCH(QList<int>, expected);
        db::RowOrder o;
        o.column = sortColumn;
        auto c = open(o);
        db::FindRequest req;
        req.pattern = pattern;
        req.columns = columns;
        req.match = db::FindRequest::Match(match);
        req.caseSensitive = caseSensitive;
        QCOMPARE(findAll(*c, req), expected);
    }

    // A row another desk adds after open is not among the rows a cursor
    // shows, nor in its count, filtered or not, sorted or not, even where
    // it sorts first.
    void rowsAtOpen()
    {
        db::RowOrder byPart;
        byPart.column = Part;
        db::RowOrder of52;
        of52.filters = {{Car, true, 52}};
        auto plain = open({});
        auto sorted = open(byPart);
        auto filtered = open(of52);
        fx->sql(QStringLiteral("INSERT INTO \"ремонты\" VALUES (8, 52, 'Абажур', NULL, 1);"));
        QCOMPARE(walk(*sorted), (QList<int>{4, 6, 7, 3, 2, 5, 1}));
        db::FindRequest req;
        req.pattern = QStringLiteral("а");
        req.columns = {Part};
        QCOMPARE(findAll(*plain, req), (QList<int>{1, 2, 3, 5, 6}));
        QCOMPARE(findAll(*sorted, req), (QList<int>{6, 3, 2, 5, 1}));
        QCOMPARE(plain->countRows(), std::optional<qint64>(7));
        QCOMPARE(sorted->countRows(), std::optional<qint64>(7));
        QCOMPARE(filtered->countRows(), std::optional<qint64>(3));
        QCOMPARE(open({})->countRows(), std::optional<qint64>(8));
    }

    // A text the engine holds matches exactly as the grid's text does:
    // letters of every script fold alike, «ё» stays itself, and a
    // character beyond the first plane counts as one.
    void findInEngineText()
    {
        const QStringList texts{QStringLiteral("Шаровая опора"), QStringLiteral("ёлка ЁЛКА елка"),
                                QStringLiteral("Straße STRASSE"), QStringLiteral("ΣΊΣΥΦΟΣ σίσυφος"),
                                QStringLiteral("İstanbul ıi"), QStringLiteral("ǅemal ǆ Ǆ"),
                                QString::fromUcs4(U"\U00010400\U00010428 Deseret"), QStringLiteral("ﬁle FILE"),
                                QString(), QStringLiteral("12,50 11.08.1999"), QStringLiteral("C:\\Dir 50% a_b axb")};
        const QStringList patterns{QStringLiteral("шаровая"), QStringLiteral("ОПОРА"), QStringLiteral("Ёлка"),
                                   QStringLiteral("елка"), QStringLiteral("straße"), QStringLiteral("σ"),
                                   QStringLiteral("ς"), QStringLiteral("i"), QStringLiteral("İ"),
                                   QStringLiteral("ǆ"), QString::fromUcs4(U"\U00010428"), QStringLiteral("fi"),
                                   QString(), QStringLiteral("ΣΊΣΥΦΟΣ σίσυφος"), QStringLiteral(",5"),
                                   QStringLiteral("c:\\dir"), QStringLiteral("0% A_B"), QStringLiteral("x_b")};
        // The same texts in a table: the engine's find gives the rows the
        // grid's own test of each text does.
        QString rows = QStringLiteral("CREATE TABLE \"тексты\" (\"N\" INTEGER PRIMARY KEY, \"текст\" VARCHAR(40));");
        for (int i = 0; i < texts.size(); ++i)
            rows += QStringLiteral("INSERT INTO \"тексты\" VALUES (%1, '%2');").arg(i + 1).arg(texts[i]);
        fx->sql(rows);
        auto c = open({}, QStringLiteral("тексты"));
        for (const QString &pattern : patterns)
            for (int match = 0; match < 3; ++match)
                for (const bool cs : {false, true}) {
                    db::FindRequest req;
                    req.pattern = pattern;
                    req.match = db::FindRequest::Match(match);
                    req.caseSensitive = cs;
                    req.columns = {1};
                    const db::FindMatcher m(req);
                    QList<int> expected;
                    for (int i = 0; i < texts.size(); ++i) {
                        const QString &text = texts[i];
                        const QByteArray utf8 = text.toUtf8();
                        const std::optional<bool> fast = m.matchesUtf8(utf8.constData(), int(utf8.size()));
                        QVERIFY2(fast.has_value() && *fast == m.matches(text),
                                 qPrintable(QStringLiteral("%1 in %2, kind %3, case %4").arg(pattern, text).arg(match).arg(cs)));
                        if (m.matches(text))
                            expected << i + 1;
                    }
                    QList<int> found;
                    std::optional<db::RowKey> after;
                    while (const std::optional<db::RowKey> k = c->findNext(req, after)) {
                        found << int(k->toLongLong());
                        after = *k;
                    }
                    QVERIFY2(found == expected,
                             qPrintable(QStringLiteral("%1, kind %2, case %3").arg(pattern).arg(match).arg(cs)));
                }
        // Not UTF-8: left to the text the grid would show.
        db::FindRequest req;
        req.pattern = QStringLiteral("a");
        QVERIFY(!db::FindMatcher(req).matchesUtf8("a\xff", 2).has_value());
        QVERIFY(!db::FindMatcher(req).matchesUtf8("\xc0\xaf", 2).has_value());
    }

    void findWithinFilter()
    {
        db::RowOrder o;
        o.filters = {{Car, false, 52}};
        o.column = Sum;
        o.descending = true;
        auto c = open(o);
        db::FindRequest req;
        req.pattern = QStringLiteral("О");
        req.columns = {Part};
        // In the order shown, 4 (no value), 7, 2, 6; 1 and 5 are filtered out.
        QCOMPARE(findAll(*c, req), (QList<int>{2, 6}));
    }

    // Writes go through a sorted, filtered cursor by the row's own key, and
    // a row someone else changed meanwhile is refused.
    void writesWhileSorted()
    {
        db::RowOrder o;
        o.column = Part;
        o.filters = {{Car, true, 52}};
        auto c = open(o);
        QVector<db::Row> rows = c->fetch(std::nullopt, std::nullopt, false, 10);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(id(*c, rows[0]), 3);
        db::WrittenValues w(5);
        w[Part] = QStringLiteral("Яшма");
        const db::Row changed = c->update(rows[0], w);
        QCOMPARE(c->value(changed, Part).toString(), QStringLiteral("Яшма"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"деталь\" FROM \"ремонты\" WHERE \"N\" = 3")), QStringLiteral("Яшма"));
        fx->sql(QStringLiteral("UPDATE \"ремонты\" SET \"сумма\" = 1 WHERE \"N\" = 5"));
        const auto refused = failure([&] { c->update(rows[1], w); });
        QCOMPARE(refused.first, QStringLiteral("EOleException"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"деталь\" FROM \"ремонты\" WHERE \"N\" = 5")),
                 QStringLiteral("шаровая опора"));
        c->remove(rows[2]);
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"ремонты\" WHERE \"N\" = 1")), QStringLiteral("0"));
        db::WrittenValues n(5);
        n[N] = 8;
        n[Car] = 52;
        n[Part] = QStringLiteral("Аа");
        const db::Row added = c->insert(n);
        QCOMPARE(id(*c, added), 8);
        QCOMPARE(walk(*c), (QList<int>{8, 5, 3})); // the new row, then by the new values
    }

    static QList<int> shown(db::TADOTable &t) { return shownIds(t); }
    static int at(db::TADOTable &t) { return int(t.field(N)->value().toLongLong()); }

    // The dataset's sort and filter: what is shown, First and Last, Refresh
    // keeping them, the next open clearing them, and clearing keeping the row.
    void datasetOrder()
    {
        db::TADOTable &t = ds->table;
        t.setOrder(Car, true);
        QCOMPARE(shown(t), (QList<int>{5, 3, 1, 6, 4, 7, 2}));
        t.addFilter({Car, false, 52});
        QCOMPARE(shown(t), (QList<int>{6, 4, 7, 2}));
        t.last();
        QCOMPARE(at(t), 2);
        t.first();
        QCOMPARE(at(t), 6);
        t.next();
        t.refresh();
        QCOMPARE(at(t), 4);
        QCOMPARE(shown(t), (QList<int>{6, 4, 7, 2}));
        t.first();
        t.moveBy(2); // on 7
        t.clearOrderAndFilters();
        QCOMPARE(at(t), 7);
        QCOMPARE(shown(t), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
        t.setOrder(Part, false);
        t.close();
        t.open();
        QVERIFY(t.rowOrder().isNone());
        QCOMPARE(shown(t), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    }

    // Find moves on in the order shown and goes round once; a miss keeps
    // the row; the matching column is the first that shows the pattern.
    void datasetFind()
    {
        db::TADOTable &t = ds->table;
        t.setOrder(Part, false);
        db::FindRequest req;
        req.pattern = QStringLiteral("шаровая");
        req.columns = {Part};
        QVERIFY(t.findNext(req));
        QCOMPARE(at(t), 5);
        QVERIFY(t.findNext(req));
        QCOMPARE(at(t), 1);
        QVERIFY(t.findNext(req)); // round to the first match
        QCOMPARE(at(t), 5);
        req.pattern = QStringLiteral("тормоз");
        QVERIFY(!t.findNext(req));
        QCOMPARE(at(t), 5);
        req.pattern = QStringLiteral("11.08.1999");
        req.columns = {N, Car, Part, Date, Sum};
        QVERIFY(t.findNext(req));
        QCOMPARE(at(t), 1); // the next after 5 in this order
        QVERIFY(t.findNext(req));
        QCOMPARE(at(t), 4); // round to the first, before 5
        QCOMPARE(t.matchingColumn(req), int(Date));
    }

    // An edit in a sorted, filtered set: the row stays under the cursor,
    // and someone else's change meanwhile is refused.
    void datasetEdits()
    {
        db::TADOTable &t = ds->table;
        t.addFilter({Car, true, 52});
        t.setOrder(Part, false);
        QCOMPARE(shown(t), (QList<int>{3, 5, 1}));
        t.first();
        t.edit();
        t.field(Car)->setAsString(QStringLiteral("17")); // no longer meets the filter
        t.field(Part)->setAsString(QStringLiteral("Юбка")); // and would sort last
        t.post();
        QCOMPARE(at(t), 3);
        QCOMPARE(shown(t), (QList<int>{3, 5, 1}));
        t.refresh();
        QCOMPARE(shown(t), (QList<int>{5, 1}));
        t.first();
        fx->sql(QStringLiteral("UPDATE \"ремонты\" SET \"сумма\" = 2 WHERE \"N\" = 5"));
        t.edit();
        t.field(Part)->setAsString(QStringLiteral("Втулка"));
        const auto refused = failure([&] { t.post(); });
        QCOMPARE(refused.first, QStringLiteral("EDatabaseError"));
        t.cancel();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"деталь\" FROM \"ремонты\" WHERE \"N\" = 5")),
                 QStringLiteral("шаровая опора"));
        t.refresh();
        t.append();
        if (!t.field(N)->readOnly()) // SQLite numbers it itself
            t.field(N)->setAsString(QStringLiteral("8"));
        t.field(Car)->setAsString(QStringLiteral("52"));
        t.field(Part)->setAsString(QStringLiteral("Яшма"));
        t.post();
        QCOMPARE(at(t), 8);
        QCOMPARE(shown(t), (QList<int>{5, 1, 8}));
    }

    // A view sorts and filters as its rows stream.
    void view()
    {
        db::RowOrder o;
        o.column = 2;
        o.descending = true;
        o.filters = {{1, false, 17}};
        auto c = open(o, QStringLiteral("вид"));
        QCOMPARE(walk(*c), (QList<int>{1, 5, 2, 3, 7}));
        db::RowOrder none;
        auto plain = open(none, QStringLiteral("вид"));
        QCOMPARE(walk(*plain).size(), 7);
    }
};

QTEST_GUILESS_MAIN(TestSortFilter)
#include "test_sortfilter.moc"
