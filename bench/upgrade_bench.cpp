// Upgrading a database the first release made, with many repairs, beside
// the same change made by hand in the sqlite3 shell: the steps, the rules
// and the stored queries with their indexes, in one transaction. The
// upgrade's backup and checks are timed apart, and the shell's .backup and
// quick_check beside them.
//   upgrade_bench [repairs]     (1,000,000 by default)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/sqlitebench.h"
#include "data/enterprise.h"
#include "data/schemaversion.h"

namespace {

// Exits with status 2 when the file cannot be opened, so the callers can join the text into a
// script without testing for an empty result.
QString readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "upgrade_bench: cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    return QString::fromUtf8(f.readAll());
}

// The first release's database, with `repairs` more repairs spread over
// its vehicles, brigades and facilities and over twenty-five years.
void buildOld(const QString &path, int repairs)
{
    // AV_SOURCE_DIR is pasted in at compile time, so the program reads the version 1 scripts from
    // the source tree it was built from, while the sample rows come from data::sampleScript().
    const QString dir = QStringLiteral(AV_SOURCE_DIR "/tests/data/schemas/sqlite/");
    sqlite3 *db = bench::openPlain(QFile::encodeName(path), true);
    // Tables and views come first because the sample rows need them. The added BEGIN and COMMIT
    // enclose the sample alone, which spares a commit for each of its statements.
    const QByteArray script = (readFile(dir + QStringLiteral("schema-1.sql")) + u'\n'
                               + readFile(dir + QStringLiteral("views-1.sql")) + QStringLiteral("\nBEGIN;\n")
                               + data::sampleScript() + QStringLiteral("\nCOMMIT;\n"))
                                  .toUtf8();
    bench::execOrDie(db, script.constData());
    // n counts from 0 to repairs - 1, and i modulo the row count deals the vehicles, brigades and
    // facilities out in turn. For i = 9001 the part is 'деталь 1', the date 2000-01-02 and the
    // price 101. The lookup tables need the sample rows already: with none, i % 0 is NULL in
    // SQLite and so is the reference. Each SQL modulo sign keeps a space after it, or arg() could
    // take it and the digits for a place marker.
    const QByteArray more = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1 - 1), "
        "m AS (SELECT \"N машины\" AS v, row_number() OVER (ORDER BY 1) - 1 AS k FROM \"грузовой транспорт\"), "
        "b AS (SELECT \"N бригады\" AS v, row_number() OVER (ORDER BY 1) - 1 AS k FROM \"бригады\"), "
        "f AS (SELECT \"N сооружения\" AS v, row_number() OVER (ORDER BY 1) - 1 AS k FROM \"объекты гаражного хозяйства\") "
        "INSERT INTO \"ремонты\" (\"N машины\", \"N бригады\", \"N сооружения\", \"Отремонтированная деталь\", "
        "\"Дата ремонта\", \"Цена ремонта, руб.\") "
        "SELECT (SELECT v FROM m WHERE k = i % (SELECT count(*) FROM m)), (SELECT v FROM b WHERE k = i % (SELECT count(*) FROM b)), "
        "(SELECT v FROM f WHERE k = i % (SELECT count(*) FROM f)), "
        "'деталь ' || (i % 500), date('2000-01-01', '+' || (i % 9000) || ' days'), 100 + i % 9000 FROM n")
                                  .arg(repairs)
                                  .toUtf8();
    bench::execOrDie(db, "BEGIN");
    bench::execOrDie(db, more.constData());
    bench::execOrDie(db, "COMMIT");
    // In WAL mode fresh commits may still sit in the log beside the database. copyOrDie copies the
    // main file alone and main prints that file's size, so the log has to be folded in before
    // closing.
    bench::execOrDie(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close_v2(db);
}

void copyOrDie(const QString &from, const QString &to)
{
    // QFile::copy refuses to overwrite, and by-hand.db is copied twice, so the old target has to
    // go first.
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        std::fprintf(stderr, "upgrade_bench: cannot copy to %s\n", qPrintable(to));
        std::exit(2);
    }
}

struct Timed {
    // Seconds from just before the program was started until it had ended and its output was read,
    // process start-up included.
    double total = 0;
    QMap<QString, double> at; // seconds from the start at which a line was first seen
};

// Runs a program, noting when each of `marks` first shows in its output.
Timed run(const QString &program, const QStringList &args, const QStringList &marks, const QByteArray &input = {},
          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // With both channels merged, a mark is found whether the program writes it to standard output
    // or to standard error, and a failure message can show everything that was said.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!input.isEmpty()) {
        p.write(input);
        // The end of input is what makes the sqlite3 shell finish; with the channel left open it
        // would wait for more commands and the loop below would not end.
        p.closeWriteChannel();
    }
    Timed out;
    QByteArray said;
    // The second condition drains output still buffered after the program has exited, so a mark in
    // its last lines is not lost.
    while (p.state() != QProcess::NotRunning || p.bytesAvailable()) {
        // Returns as soon as output arrives and waits 5 ms at most otherwise. A mark's time is
        // therefore when it was read here, not when the program wrote it.
        p.waitForReadyRead(5);
        said += p.readAll();
        // The search covers everything read so far, so a mark split between two reads is still
        // found; contains() on the map keeps the first time.
        for (const QString &m : marks)
            if (!out.at.contains(m) && said.contains(m.toUtf8()))
                out.at.insert(m, t.nsecsElapsed() / 1e9);
    }
    out.total = t.nsecsElapsed() / 1e9;
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "upgrade_bench: %s failed:\n%s\n", qPrintable(program), said.constData());
        std::exit(2);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repairs = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir dir;
    // Handed to the upgrade tool alone, so its XDG data and config folders lie in the temporary
    // directory and vanish with it. The shell runs keep the ordinary environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    const QString base = dir.filePath(QStringLiteral("old.db"));
    std::printf("Building a first-release database with %d more repairs...\n", repairs);
    buildOld(base, repairs);
    std::printf("file: %.0f MB\n", QFileInfo(base).size() / 1e6);

    // By hand: what the upgrade runs, as one script in the shell.
    QString script = QStringLiteral("BEGIN;\n");
    for (const data::UpgradeStep &s : data::upgradeSteps(data::Dialect::SQLite, 1))
        script += s.script + u'\n';
    // The old views are dropped before viewsScript makes them again, and the version is written
    // last, inside the same transaction as all it describes.
    script += data::dropViewsScript() + data::rulesScript(data::Dialect::SQLite) + u'\n'
        + data::viewsScript(data::Dialect::SQLite) + u'\n'
        + data::versionScript(data::Dialect::SQLite, data::schemaVersion()) + QStringLiteral("COMMIT;\n");
    const QString byHand = dir.filePath(QStringLiteral("by-hand.db"));
    copyOrDie(base, byHand);
    const Timed shell = run(QStringLiteral("sqlite3"), {byHand}, {}, script.toUtf8());
    const QString shellCopy = dir.filePath(QStringLiteral("shell-backup.db"));
    // A fresh copy, so that the shell backs up and checks the old database and not the one the
    // previous run has just changed.
    copyOrDie(base, byHand);
    const Timed shellBackup = run(QStringLiteral("sqlite3"), {byHand},  {},
                                  QStringLiteral(".backup '%1'\nPRAGMA quick_check;\n").arg(shellCopy).toUtf8());

    const QString ours = dir.filePath(QStringLiteral("upgraded.db"));
    copyOrDie(base, ours);
    // These three marks have to match the upgrade tool's wording. A mark that is not seen has no
    // entry in the map, and value() then gives 0 in the sums below.
    const QString backedUp = QStringLiteral("Backed up the database first");
    const QString applying = QStringLiteral("Applying steps");
    const QString done = QStringLiteral("now at version");
    const Timed up = run(QStringLiteral(AV_DB_TOOL), {QStringLiteral("upgrade"), ours}, {backedUp, applying, done}, {}, env);

    // With marks at 1.2, 1.5 and 6.5 s and a total of 8.0 s, the backup is 1.2 s, the steps 5.0 s
    // and the checks 1.5 s. The 0.3 s between the first two marks shows only in the total.
    const double steps = up.at.value(done) - up.at.value(applying);
    std::printf("\n%-52s %9s\n", "", "seconds");
    std::printf("%-52s %9.3f\n", "sqlite3 shell: the same change by hand", shell.total);
    std::printf("%-52s %9.3f  (%.2fx the shell)\n", "upgrade: steps, rules, stored queries, indexes", steps,
                steps / shell.total);
    std::printf("%-52s %9.3f\n", "sqlite3 shell: .backup and quick_check", shellBackup.total);
    std::printf("%-52s %9.3f\n", "upgrade: its backup first", up.at.value(backedUp));
    std::printf("%-52s %9.3f\n", "upgrade: checks of the result", up.total - up.at.value(done));
    std::printf("%-52s %9.3f\n", "upgrade: in all", up.total);
    return 0;
}
