// Excel workbooks against comma-separated files, 1,000,000 contestant rows, in one run: our export to
// .xlsx against our export to .csv, then our import of each file into a fresh data file (overwrite
// mode, as chouhao-db runs them). Each import runs in a child process so that its peak memory is its own.
// The last line is the larger of the two ratios (Excel / comma-separated).
// Usage: bench_xlsx [ROWS] [RUNS] [DIR]
#include "BenchSupport.h"

#include "ContestantExport.h"
#include "ContestantImport.h"
#include "CsvReader.h"
#include "TextCodec.h"
#include "XlsxExport.h"
#include "XlsxRecords.h"

#include "Database.h"
#include "Error.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace chouhao;

namespace {

const QByteArray kKey = "bench-538047";

[[noreturn]] void die(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

// In the child: open, read the file, import; prints the seconds taken, the rows stored and its own
// peak resident memory in KiB.
int importChild(const QString& file, const QString& data)
{
    Database db;
    admin::ImportResult r;
    const double t = bench::seconds([&] {
        if (const Result<void> opened = db.open(data, kKey); !opened)
            die(QStringLiteral("open: ") + opened.errorText());
        try {
            if (admin::isExcelFile(file)) {
                admin::XlsxRecords workbook(file);
                r = admin::importRows(db, workbook, true);
            } else {
                const std::unique_ptr<admin::CsvRecords> records = std::move(*admin::CsvRecords::openFile(file));
                r = admin::importRows(db, *records, true);
            }
        } catch (const Error& e) {
            die(e.text());
        }
    });
    if (r.outcome != admin::ImportResult::Outcome::Done)
        die(QStringLiteral("import: %1 (line %2)").arg(r.error).arg(r.line));
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.6f %lld %ld\n", t, r.rows, usage.ru_maxrss);
    return 0;
}

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing
{
    double wall = 1e300;
    double cpu = 1e300; // user + system: steadier than the wall clock on a machine shared with other work
    void keepBest(double w, double c)
    {
        wall = std::min(wall, w);
        cpu = std::min(cpu, c);
    }
};

// Imports `file` into a fresh data file in a child; returns its seconds and, through cpu and peak, its
// processor seconds and its largest resident memory.
double importOnce(const QTemporaryDir& tmp, const QString& file, qint64 rows, double* cpu, double* peak)
{
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const QString data = tmp.filePath(QStringLiteral("import.mdb"));
    QFile::remove(data);
    if (const Result<void> made = createDataFile(data, kKey, QStringLiteral("907158")); !made)
        die(QStringLiteral("create: ") + made.errorText());
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), file, data });
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        die(QStringLiteral("import of %1 failed: %2").arg(file, QString::fromLocal8Bit(child.readAllStandardError())));
    const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
    if (out.value(1).toLongLong() != rows)
        die(QStringLiteral("import of %1 stored %2 rows").arg(file, QString::fromLatin1(out.value(1))));
    *cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    *peak = out.value(2).toDouble() / 1024.0;
    return out.value(0).toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return importChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
    QTemporaryDir tmp(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench-XXXXXX") : QString());
    const QString data = tmp.filePath(QStringLiteral("data.mdb"));
    bench::makeDataFile(data, kKey, rows, [](int i) {
        // Leading zeros in the numbers, Chinese names and groups; every fiftieth name holds a blank.
        return bench::Row { QByteArray::number(i),
                            "0" + QByteArray::number(100000 + (i + 1) / 2),
                            i % 50 == 0 ? "欧阳 修" : "张秀英",
                            "第" + QByteArray::number(i % 500 + 1) + "组",
                            "0",
                            "0" };
    });
    std::printf("rows: %d\n", rows);

    const QString csv = tmp.filePath(QStringLiteral("list.csv"));
    const QString xlsx = tmp.filePath(QStringLiteral("list.xlsx"));
    const auto exportOnce = [&](const QString& file) {
        Database db;
        if (const Result<void> opened = db.open(data, kKey); !opened)
            die(QStringLiteral("open: ") + opened.errorText());
        const admin::ExportResult r
            = admin::isExcelFile(file) ? admin::exportContestantsXlsx(db, file) : admin::exportContestants(db, file);
        if (r.outcome != admin::ExportResult::Outcome::Done || r.rows != rows)
            die(QStringLiteral("export to %1: %2").arg(file, r.error));
    };
    Timing csvOut, xlsxOut, csvIn, xlsxIn;
    double xlsxPeak = 0, csvPeak = 0;
    const auto exportTimed = [&](const QString& file, Timing& t) {
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const double wall = bench::seconds([&] { exportOnce(file); });
        t.keepBest(wall, cpuSeconds(RUSAGE_SELF) - cpu);
    };
    for (int run = 0; run < runs; ++run) {
        exportTimed(csv, csvOut);
        exportTimed(xlsx, xlsxOut);
        double cpu = 0, peak = 0;
        const double xlsxWall = importOnce(tmp, xlsx, rows, &cpu, &peak);
        xlsxIn.keepBest(xlsxWall, cpu);
        xlsxPeak = std::max(xlsxPeak, peak);
        const double csvWall = importOnce(tmp, csv, rows, &cpu, &peak);
        csvIn.keepBest(csvWall, cpu);
        csvPeak = std::max(csvPeak, peak);
    }
    std::printf("files: .csv %.1f MB, .xlsx %.1f MB\n", double(QFileInfo(csv).size()) / 1e6,
                double(QFileInfo(xlsx).size()) / 1e6);
    const auto line = [](const char* what, const Timing& csvT, const Timing& xlsxT) {
        std::printf("%s: .csv %.3f s (cpu %.3f s), .xlsx %.3f s (cpu %.3f s), ratio %.2f (cpu %.2f)\n", what, csvT.wall,
                    csvT.cpu, xlsxT.wall, xlsxT.cpu, xlsxT.wall / csvT.wall, xlsxT.cpu / csvT.cpu);
    };
    line("export", csvOut, xlsxOut);
    line("import", csvIn, xlsxIn);
    std::printf("peak memory: .csv import %.1f MiB, .xlsx import %.1f MiB\n", csvPeak, xlsxPeak);
    std::printf("ratio: %.2f\n", std::max(xlsxOut.wall / csvOut.wall, xlsxIn.wall / csvIn.wall));
    return 0;
}
