// Speed and memory of the grid's CSV export on a repairs table, against the
// sqlite3 shell's own CSV output (.mode csv) of the same rows.
//   export_bench [rows]
// Target: our export takes at most twice the shell's time, and the memory it
// takes does not grow with the rows (compared with a table a tenth the size).
// Always exits 0 once the figures are printed: it reports, it does not judge.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include "bench/datasetbench.h"
#include "bench/sqlitebench.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/gridexport.h"

namespace {

using namespace bench;

qint64 statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray k = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(k))
            return line.mid(k.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts a new peak of the resident set (Linux: "5" to clear_refs).
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The whole shell run: start, query, write, exit.
double shellExport(const QString &shell, const QString &db, const QString &out)
{
    QFile::remove(out);
    QProcess p;
    const auto t0 = Clock::now();
    p.start(shell, {QStringLiteral("-bail"), db, QStringLiteral(".headers on"), QStringLiteral(".mode csv"),
                    QStringLiteral(".once ") + out, QStringLiteral("SELECT * FROM \"ремонты\";")});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "export_bench: sqlite3 failed: %s\n", p.readAllStandardError().constData());
        std::exit(2);
    }
    return ms(Clock::now() - t0);
}

// Open the dataset and write the file, as the menu does after its dialog;
// `peakKb` receives how far the resident set rose above where it started.
double ourExport(const QString &db, const QString &out, qint64 *peakKb = nullptr)
{
    QFile::remove(out);
    const auto t0 = Clock::now();
    Dataset ds(QStringLiteral("Provider=SQLite;Data Source=") + db);
    ds.table.open();
    resetPeak();
    const qint64 start = statusKb("VmRSS");
    ui::saveCsv(ds.table, out);
    const double t = ms(Clock::now() - t0);
    if (peakKb)
        *peakKb = statusKb("VmHWM") - start;
    return t;
}

qint64 lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 n = 0;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        n += chunk.count('\n');
    }
    return n;
}

} // namespace

// The rise of a fresh process's resident set during one export, so no run
// finds memory an earlier one left.
qint64 riseInFreshProcess(const QString &db, const QString &out)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--rise"), db, out});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return -1;
    return p.readAllStandardOutput().trimmed().toLongLong();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The program's texts for a Russian desk: dates dd.mm.yyyy, ";" between fields.
    rtl::setFormatSettings(rtl::FormatSettings::fromLocale(QLocale(QStringLiteral("ru_RU"))));
    if (argc == 4 && qstrcmp(argv[1], "--rise") == 0) {
        qint64 rise = 0;
        ourExport(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), &rise);
        std::printf("%lld\n", (long long)rise);
        return 0;
    }
    const int rows = argc > 1 ? parseCount("export_bench", argv[1], "rows") : 1000000;
    const int smallRows = std::max(1, rows / 10);
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        std::fprintf(stderr, "export_bench: cannot make a temporary folder\n");
        return 2;
    }
    const QString big = tmp.filePath(QStringLiteral("big.db")), small = tmp.filePath(QStringLiteral("small.db"));
    const QString ours = tmp.filePath(QStringLiteral("ours.csv")), theirs = tmp.filePath(QStringLiteral("shell.csv"));
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));

    std::printf("export_bench: %d rows (and %d for the memory comparison), SQLite %s\n", rows, smallRows,
                sqlite3_libversion());
    const auto b0 = Clock::now();
    buildTable(big.toUtf8(), rows);
    buildTable(small.toUtf8(), smallRows);
    std::printf("  tables built in %.0f ms\n", ms(Clock::now() - b0));

    try {
        constexpr int kReps = 3;
        double tOurs = 1e300, tShell = 1e300;
        // Interleaved, so a slow spell of the machine weighs on both sides.
        for (int i = 0; i < kReps; ++i) {
            tOurs = std::min(tOurs, ourExport(big, ours));
            if (!shell.isEmpty())
                tShell = std::min(tShell, shellExport(shell, big, theirs));
        }

        const qint64 peakBig = riseInFreshProcess(big, tmp.filePath(QStringLiteral("rise.csv")));
        const qint64 peakSmall = riseInFreshProcess(small, tmp.filePath(QStringLiteral("rise.csv")));

        std::printf("\n  times, best of %d\n", kReps);
        std::printf("  %-44s %11.1f ms   %.1f MB, %lld lines\n", "ours: open + CSV (UTF-8, BOM, CRLF, quoting)", tOurs,
                    double(QFileInfo(ours).size()) / 1e6, (long long)lines(ours));
        std::printf("  resident set rise during our export, fresh process: %lld kB for %d rows, %lld kB for %d rows\n",
                    (long long)peakBig, rows, (long long)peakSmall, smallRows);
        // Flat: ten times the rows may not cost more than a few MB more.
        const double grow = double(peakBig - peakSmall) / 1024.0;
        verdict("memory rise, 10x rows minus 1x", grow, "MB", grow <= 8.0, "<= 8 MB");
        if (shell.isEmpty()) {
            std::printf("  sqlite3 shell not found (Debian package sqlite3): no comparison\n");
            return 0;
        }
        std::printf("  %-44s %11.1f ms   %.1f MB, %lld lines\n", "sqlite3 shell: .mode csv, .once", tShell,
                    double(QFileInfo(theirs).size()) / 1e6, (long long)lines(theirs));

        std::printf("\n  ratios\n");
        const double r = tOurs / tShell;
        verdict("our export / sqlite3 shell", r, "x", r <= 2.0, "<= 2x");
    } catch (const rtl::Exception &e) {
        std::printf("export_bench: %s: %s\n", e.className(), e.message().toUtf8().constData());
    }
    return 0;
}
