// check runs the engine's integrity check of a database file and reports
// what it finds as shortfalls, in the engine's words: the quick check by
// default, the full one (which also compares every index with its table)
// with --full.
#include <QRegularExpression>

#include "backupfixture.h"

using namespace backuptest;

namespace {

// Builds a connection string that names the file itself and opens it for reading, so a test can
// aim the check at any file, whatever the data link points to.
QString fileLink(const QString &path) { return QStringLiteral("Provider=SQLite;Mode=Read;Data Source=") + path; }

// Keeps the entries that contain this phrase, so a shortfall of another kind cannot decide a test
// about damage.
QStringList damageShortfalls(const QStringList &shortfalls)
{
    return shortfalls.filter(QStringLiteral("the database file is damaged"));
}

} // namespace

class TestIntegrity : public QObject {
    Q_OBJECT
    std::unique_ptr<BackupFixture> fx;

private slots:
    void init() { fx = std::make_unique<BackupFixture>(); }
    void cleanup() { fx.reset(); }

    void aSoundFileHasNoShortfall()
    {
        fx->createDatabase();
        for (auto level : {data::IntegrityCheck::Quick, data::IntegrityCheck::Full}) {
            QStringList report;
            // The list is compared unfiltered here: a sound file must have no shortfall of any
            // kind.
            QCOMPARE(data::checkDatabase(fileLink(fx->dbPath), &report, nullptr, level), QStringList());
            // An empty list alone would not show that the check ran; the report line proves it
            // did, and at the level asked for.
            QVERIFY2(report.contains(level == data::IntegrityCheck::Full ? QStringLiteral("file integrity (full check): ok")
                                                                        : QStringLiteral("file integrity (quick check): ok")),
                     qPrintable(report.join(u'\n')));
        }
        const ToolRun r = fx->tool({QStringLiteral("check")});
        QVERIFY2(r.status == 0 && r.out.contains(QStringLiteral("file integrity (quick check): ok")), qPrintable(r.all()));
    }

    // A page overwritten on purpose: both checks name it, in the engine's words.
    void aDamagedPageIsAShortfall()
    {
        fx->createDatabase();
        // The damage goes into a copy, because the last step needs the original sound. The name
        // also takes spaces and Cyrillic letters through the connection string and the command
        // line.
        const QString copy = fx->path(QStringLiteral("копия с повреждением.db"));
        QVERIFY(QFile::copy(fx->dbPath, copy));
        damageTable(copy, QStringLiteral("ремонты"));
        // The engine names a bad page by number, so the expected text is built from the table's
        // root page: a root page of 7 gives "Page 7: btreeInitPage() returns error code 11", where
        // 11 is SQLITE_CORRUPT.
        const int page = scalar(copy, QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = 'ремонты'"), true).toInt();
        const QString engineWords = QStringLiteral("Page %1: btreeInitPage() returns error code 11").arg(page);
        for (auto level : {data::IntegrityCheck::Quick, data::IntegrityCheck::Full}) {
            const QStringList found = damageShortfalls(data::checkDatabase(fileLink(copy), nullptr, nullptr, level));
            // Exactly one entry may carry the message, so both a missed page and a repeated report
            // fail.
            QVERIFY2(found.filter(engineWords).size() == 1, qPrintable(found.join(u'\n')));
        }
        // With the integrity check off, the same file yields no damage entry, so the entries above
        // come from that check.
        QVERIFY(damageShortfalls(data::checkDatabase(fileLink(copy), nullptr, nullptr, data::IntegrityCheck::None)).isEmpty());

        for (const QStringList &args : {QStringList{QStringLiteral("check"), copy},
                                        QStringList{QStringLiteral("check"), QStringLiteral("--full"), copy}}) {
            const ToolRun r = fx->tool(args);
            QCOMPARE(r.status, 1);
            QVERIFY2(r.out.contains(QStringLiteral("SHORTFALL the database file is damaged (%1 integrity check): %2")
                                        .arg(args.contains(QStringLiteral("--full")) ? QStringLiteral("full")
                                                                                     : QStringLiteral("quick"),
                                             engineWords)),
                     qPrintable(r.all()));
        }
        // Through the data link as well; the original is sound.
        fx->writeDataLink(QStringLiteral("SQLite"), copy);
        // No path is given, so the tool has to find the damaged copy through the link just
        // written.
        QCOMPARE(fx->tool({QStringLiteral("check")}).status, 1);
        QVERIFY(damageShortfalls(data::checkDatabase(fileLink(fx->dbPath))).isEmpty());
    }

    // Short of memory (a heap limit, from far too little up to enough), the
    // engine's check stops part-way: that is no verdict, neither "ok" nor
    // damage. Once it has enough to finish, the sound file is ok at every
    // limit above.
    void aCheckThatCannotFinishIsNoVerdict_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("quick") << false;
        QTest::newRow("full") << true;
    }
    void aCheckThatCannotFinishIsNoVerdict()
    {
        QFETCH(bool, full);
        fx->createDatabase();
        db::FileMaintenance *m = db::findProvider(QStringLiteral("SQLite"))->fileMaintenance();
        int unfinished = 0;
        qint64 firstSound = 0;
        for (qint64 limit = 16 << 10; limit < 16 << 20; limit += limit / 16) {
            sqlite3_hard_heap_limit64(limit);
            QString outcome;
            bool verdict = true;
            try {
                const QStringList faults = m->integrityFaults(fx->dbPath, full);
                outcome = faults.isEmpty() ? QStringLiteral("ok") : faults.join(QStringLiteral("; "));
            } catch (const rtl::Exception &e) {
                outcome = e.message();
                verdict = false;
            }
            sqlite3_hard_heap_limit64(0);
            const QString at = QStringLiteral("at %1 bytes: %2").arg(limit).arg(outcome);
            if (verdict) {
                QVERIFY2(outcome == QLatin1String("ok"), qPrintable(QStringLiteral("damage found ") + at));
                if (!firstSound)
                    firstSound = limit;
            } else {
                QVERIFY2(!firstSound, qPrintable(QStringLiteral("ok at %1 bytes, then none ").arg(firstSound) + at));
                QVERIFY2(!outcome.contains(QStringLiteral("damaged")), qPrintable(at));
                ++unfinished;
            }
        }
        QVERIFY2(unfinished > 0 && firstSound > 0, qPrintable(QStringLiteral("%1 limits unfinished, ok from %2")
                                                                  .arg(unfinished).arg(firstSound)));
    }

    // An index that disagrees with its table: only the full check looks.
    void onlyTheFullCheckComparesIndexes()
    {
        fx->createDatabase();
        damageIndexEntry(fx->dbPath);
        // The empty result is expected: SQLite's quick check does not match index content against
        // the table.
        QCOMPARE(damageShortfalls(data::checkDatabase(fileLink(fx->dbPath), nullptr, nullptr, data::IntegrityCheck::Quick)),
                 QStringList());
        const QStringList full = damageShortfalls(data::checkDatabase(fileLink(fx->dbPath), nullptr, nullptr, data::IntegrityCheck::Full));
        QVERIFY2(!full.filter(QStringLiteral("missing from index водители по имени")).isEmpty(), qPrintable(full.join(u'\n')));
        ToolRun r = fx->tool({QStringLiteral("check")});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        // The file and link are the same as in the run before; the --full option alone turns
        // status 0 into 1.
        r = fx->tool({QStringLiteral("check"), QStringLiteral("--full")});
        QVERIFY2(r.status == 1 && r.out.contains(QStringLiteral("missing from index")), qPrintable(r.all()));
        // A backup checked in full refuses such a copy; the quick check lets it pass.
        r = fx->tool({QStringLiteral("backup"), QStringLiteral("--full"), fx->path(QStringLiteral("full.db"))});
        QVERIFY2(r.status == 1 && r.err.contains(QStringLiteral("missing from index")), qPrintable(r.all()));
        // A refused backup must leave no file under the target name, where it could be mistaken
        // for a good one.
        QVERIFY(!QFileInfo::exists(fx->path(QStringLiteral("full.db"))));
        r = fx->tool({QStringLiteral("backup"), fx->path(QStringLiteral("quick.db"))});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
    }
};

QTEST_GUILESS_MAIN(TestIntegrity)
#include "test_integrity.moc"
