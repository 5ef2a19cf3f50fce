// The dataset's row count and the current row's place, which the grid's
// scroll bar is sized by: known at once for a result read whole, learned on
// a walk to the end of a bigger one, and never wrong once known, whatever
// moves, additions and deletions come between. So also the rows read so
// far, which a screen reader hears as the table's length until the count
// is known: never more than there are.
#include <QRandomGenerator>

#include "fixture.h"

using db::DataSetState;

namespace {

struct Truth {
    qint64 count = 0;
    qint64 place = -1;
};

// Where the rows stand as the dataset shows them: by key as they were read,
// rows added since then where they were put, until they are read afresh.
struct ShownOrder {
    QStringList keys;
    qsizetype pendingAt = -1; // where the new row being added stands
};

} // namespace

class TestRecordCount : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

    void makeTable(int rows)
    {
        fx->sql(QStringLiteral("CREATE TABLE \"строки\" (\"N\" INTEGER PRIMARY KEY, \"Текст\" VARCHAR(20));"
                               "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<%1) "
                               "INSERT INTO \"строки\" SELECT i * 10, 'строка ' || i FROM k;")
                    .arg(rows));
    }

    QStringList storedKeys() const
    {
        return fx->scalar(QStringLiteral("SELECT group_concat(\"N\", ',') FROM (SELECT \"N\" FROM \"строки\" ORDER BY 1)"))
            .split(u',', Qt::SkipEmptyParts);
    }

    // What the database holds, and where the current row stands among the
    // rows as shown.
    Truth truth(db::TADOTable &t, const ShownOrder &order) const
    {
        Truth out;
        out.count = fx->scalar(QStringLiteral("SELECT count(*) FROM \"строки\"")).toLongLong();
        const bool pending = t.state() == DataSetState::Insert;
        const QVariant key = t.field(0)->value();
        if (pending) {
            // An appended row stands last; an inserted one before the row after it.
            ++out.count;
            out.place = -2;
        } else if (key.isValid()) {
            out.place = order.keys.indexOf(key.toString());
        }
        return out;
    }

    // Follows one step of randomStep() in the model of the order shown.
    void follow(ShownOrder &order, db::TADOTable &t, const QString &done, const QVariant &keyBefore,
                DataSetState stateBefore) const
    {
        if (done == QLatin1String("refresh")) {
            order.keys = storedKeys();
        } else if (done == QLatin1String("delete") && stateBefore != DataSetState::Insert) {
            order.keys.removeOne(keyBefore.toString());
        } else if (done == QLatin1String("post")) {
            for (const QString &k : storedKeys())
                if (!order.keys.contains(k))
                    order.keys.insert(order.pendingAt, k);
        }
        order.pendingAt = -1;
        if (t.state() == DataSetState::Insert) {
            int ci = 0;
            const auto w = t.window(0, 1, ci);
            order.pendingAt = w.size() > 1 ? order.keys.indexOf(t.rowValue(w[1], 0).toString()) : order.keys.size();
        }
    }

private slots:
    void init()
    {
        fx = std::make_unique<DbFixture>();
        fx->writeStandardDataLink();
    }
    void cleanup() { fx.reset(); }

    void knownWhenReadWholeOrWalkedToTheEnd()
    {
        makeTable(5);
        NamedDataset small;
        small.open(QStringLiteral("строки"));
        QCOMPARE(small.table.recordCount(), std::optional<qint64>(5));
        QCOMPARE(small.table.recNo(), std::optional<qint64>(0));
        small.table.last();
        QCOMPARE(small.table.recNo(), std::optional<qint64>(4));

        NamedDataset big;
        big.table.setFetchSize(2);
        big.open(QStringLiteral("строки"));
        QCOMPARE(big.table.recordCount(), std::nullopt);
        QCOMPARE(big.table.recNo(), std::optional<qint64>(0));
        big.table.next();
        big.table.next();
        QCOMPARE(big.table.recNo(), std::optional<qint64>(2));
        while (!big.table.eof())
            big.table.next();
        QCOMPARE(big.table.recordCount(), std::optional<qint64>(5));
        QCOMPARE(big.table.recNo(), std::optional<qint64>(4));
        // A jump by the key range loses the place, not the count.
        big.table.moveToFraction(0.5);
        QCOMPARE(big.table.recordCount(), std::optional<qint64>(5));
        big.table.first();
        QCOMPARE(big.table.recNo(), std::optional<qint64>(0));
    }

    // One step of what the grid and the navigator do, chosen at random;
    // returns what was done. A refused step counts too.
    QString randomStep(db::TADOTable &t, QRandomGenerator &random, int &refusals)
    {
            const int what = random.bounded(14);
            QString done;
            try {
            switch (what) {
            case 0: t.first(); done = "first"; break;
            case 1: t.last(); done = "last"; break;
            case 2: case 3: t.moveBy(random.bounded(1, 9)); done = "forward"; break;
            case 4: case 5: t.moveBy(-random.bounded(1, 9)); done = "back"; break;
            case 6: t.moveToFraction(random.bounded(1.0)); done = "fraction"; break;
            case 7: t.append(); done = "append"; break;
            case 8: t.insert(); done = "insert"; break;
            case 9:
                if (t.state() == DataSetState::Insert) {
                    t.field(1)->setAsString(QStringLiteral("новая"));
                    t.post();
                    done = "post";
                }
                break;
            case 10: t.cancel(); done = "cancel"; break;
            case 11:
                if (!t.isEmpty() && fx->scalar(QStringLiteral("SELECT count(*) FROM \"строки\"")).toInt() > 5) {
                    t.deleteRecord();
                    done = "delete";
                }
                break;
            case 12: t.refresh(); done = "refresh"; break;
            case 13:
                if (t.state() == DataSetState::Browse && !t.isEmpty()) {
                    t.edit();
                    t.field(1)->setAsString(QStringLiteral("правка"));
                    t.post();
                    done = "edit";
                }
                break;
            }
            } catch (const rtl::Exception &e) {
                // A refused step counts too: what is known stays so.
                done += QStringLiteral(" refused: ") + e.message();
                ++refusals;
            }
            return done;
    }

    // A long random run of what the grid and the navigator do; after each
    // step, what the dataset says it knows must be so.
    void neverWrongOnceKnown()
    {
        makeTable(40);
        NamedDataset ds;
        ds.table.setFetchSize(7);
        ds.open(QStringLiteral("строки"));
        db::TADOTable &t = ds.table;
        QRandomGenerator random(20240611);
        int knownCounts = 0, knownPlaces = 0, refusals = 0;
        ShownOrder order{storedKeys()};
        for (int step = 0; step < 3000; ++step) {
            const QVariant keyBefore = t.field(0)->value();
            const DataSetState stateBefore = t.state();
            const QString done = randomStep(t, random, refusals);
            follow(order, t, done, keyBefore, stateBefore);
            const Truth real = truth(t, order);
            const QString where = QStringLiteral("step %1 (%2)").arg(step).arg(done);
            if (const auto n = t.recordCount()) {
                ++knownCounts;
                QVERIFY2(*n == real.count, qPrintable(where + QStringLiteral(": count %1, really %2").arg(*n).arg(real.count)));
            }
            if (const auto at = t.recNo(); at && real.place != -2) {
                ++knownPlaces;
                QVERIFY2(*at == real.place, qPrintable(where + QStringLiteral(": place %1, really %2").arg(*at).arg(real.place)));
            }
            // Now and then a walk from the first row to the last meets
            // every row, in order, and counts them.
            if (step % 100 == 99 && t.state() == DataSetState::Browse) {
                QStringList walked;
                for (t.first(); !t.eof(); t.next())
                    walked << t.field(0)->asString();
                QCOMPARE(walked, order.keys);
                QStringList sorted = walked;
                std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
                QCOMPARE(sorted, storedKeys()); // each row once
                QCOMPARE(t.recordCount(), std::optional<qint64>(walked.size()));
            }
        }
        // The run must have tested something.
        QVERIFY(knownCounts > 1000);
        QVERIFY(knownPlaces > 500);
        qInfo("%d steps refused", refusals);
    }

    void rowsReadGrowAsFarAsReadsGo()
    {
        makeTable(100);
        NamedDataset ds;
        ds.table.setFetchSize(2);
        db::TADOTable &t = ds.table;
        QCOMPARE(t.rowsRead(), 0);
        ds.open(QStringLiteral("строки"));
        QCOMPARE(t.rowsRead(), 2); // the first read
        t.next();
        t.next();
        QCOMPARE(t.rowsRead(), 3); // the current row, third
        int ci = 0;
        t.window(1, 1, ci);
        QCOMPARE(t.rowsRead(), 4); // and the one after it, read for the screen
        t.moveBy(-2);
        QCOMPARE(t.rowsRead(), 4); // going back keeps what was read
        t.moveToFraction(0.9);
        QCOMPARE(t.rowsRead(), 4); // a jump reads at no known place
        t.first();
        t.deleteRecord();
        QCOMPARE(t.rowsRead(), 3); // one fewer there
        while (!t.eof())
            t.next();
        QCOMPARE(t.recordCount(), std::optional<qint64>(99));
        QCOMPARE(t.rowsRead(), 99); // counted: exactly
        t.append();
        QCOMPARE(t.rowsRead(), 100);
        t.cancel();
        QCOMPARE(t.rowsRead(), 99);
        t.close();
        QCOMPARE(t.rowsRead(), 0);
    }

    // The same random run with the grid's reads of the rows around the
    // current one: the rows read never outnumber the rows there are, reach
    // the current row whenever its place is known, and grow past the first
    // read.
    void rowsReadNeverMoreThanThereAre()
    {
        makeTable(400);
        NamedDataset ds;
        ds.table.setFetchSize(7);
        ds.open(QStringLiteral("строки"));
        db::TADOTable &t = ds.table;
        QRandomGenerator random(20240612);
        int refusals = 0, pastTheFirstRead = 0, reachingTheCurrent = 0;
        ShownOrder order{storedKeys()};
        for (int step = 0; step < 3000; ++step) {
            const QVariant keyBefore = t.field(0)->value();
            const DataSetState stateBefore = t.state();
            QString done = randomStep(t, random, refusals);
            follow(order, t, done, keyBefore, stateBefore);
            int ci = 0;
            const int before = random.bounded(0, 6), after = random.bounded(0, 6);
            t.window(before, after, ci);
            done += QStringLiteral(", window %1/%2").arg(before).arg(after);
            const Truth real = truth(t, order);
            const QString where = QStringLiteral("step %1 (%2)").arg(step).arg(done);
            const qint64 read = t.rowsRead();
            QVERIFY2(read >= 0 && read <= real.count,
                     qPrintable(where + QStringLiteral(": %1 read, %2 there").arg(read).arg(real.count)));
            if (const auto n = t.recordCount())
                QVERIFY2(read == *n, qPrintable(where + QStringLiteral(": %1 read of %2 counted").arg(read).arg(*n)));
            if (const auto at = t.recNo()) {
                QVERIFY2(read > *at, qPrintable(where + QStringLiteral(": %1 read, at %2").arg(read).arg(*at)));
                ++reachingTheCurrent;
            }
            if (read > 7 && !t.recordCount())
                ++pastTheFirstRead;
        }
        qInfo("%d steps refused, %d at a known place, %d uncounted past the first read", refusals,
              reachingTheCurrent, pastTheFirstRead);
        QVERIFY(reachingTheCurrent > 500);
        QVERIFY(pastTheFirstRead > 100);
    }
};

QTEST_GUILESS_MAIN(TestRecordCount)
#include "test_recordcount.moc"
