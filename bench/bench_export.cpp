// Exporting 1,000,000 contestant rows through our export (open, read transaction, comma-text rule,
// GBK, atomic file) against the sqlcipher shell's `.mode csv` + `.output FILE` + `select * from user;`.
// Usage: bench_export [ROWS] [RUNS] [DIR]
#include "BenchSupport.h"

#include "ContestantExport.h"

#include "Database.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace chouhao;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir tmp(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench-XXXXXX") : QString());
    const QString file = tmp.filePath(QStringLiteral("data.mdb"));
    const QByteArray key = "bench-538047";

    bench::makeDataFile(file, key, rows, [](int i) {
        // Every fiftieth name holds a blank, to be quoted.
        return bench::Row { QByteArray::number(i),
                            QByteArray::number(100000 + (i + 1) / 2),
                            i % 50 == 0 ? "欧阳 修" : "张秀英",
                            "第" + QByteArray::number(i % 500 + 1) + "组",
                            "0",
                            "0" };
    });
    std::printf("rows: %d\n", rows);

    const QString ours = tmp.filePath(QStringLiteral("ours.csv"));
    const QString theirs = tmp.filePath(QStringLiteral("shell.csv"));
    // Ours as chouhao-db runs it, and as the window runs it: with the progress callback, which
    // counts the rows first for its texts.
    const auto exportOnce = [&](bool withProgress) {
        Database db;
        if (const Result<void> opened = db.open(file, key); !opened) {
            std::fprintf(stderr, "open: %s\n", qPrintable(opened.errorText()));
            std::exit(1);
        }
        qint64 last = 0;
        const admin::ExportResult r = withProgress
            ? admin::exportContestants(db, ours, [&](qint64 c, qint64) { last = c; })
            : admin::exportContestants(db, ours);
        if (r.outcome != admin::ExportResult::Outcome::Done || r.rows != rows || (withProgress && last != rows)) {
            std::fprintf(stderr, "export: %s\n", qPrintable(r.error));
            std::exit(1);
        }
    };
    double oursTime = 1e300, windowTime = 1e300, shellTime = 1e300;
    for (int run = 0; run < runs; ++run) {
        oursTime = std::min(oursTime, bench::seconds([&] { exportOnce(false); }));
        windowTime = std::min(windowTime, bench::seconds([&] { exportOnce(true); }));
        shellTime = std::min(shellTime, bench::seconds([&] {
                                 bench::runShell(file, key,
                                                 ".mode csv\n.output " + theirs.toUtf8() + "\nselect * from `user`;\n");
                             }));
    }
    std::printf("files: ours %.1f MB (GBK, header), shell %.1f MB (UTF-8)\n", double(QFileInfo(ours).size()) / 1e6,
                double(QFileInfo(theirs).size()) / 1e6);
    std::printf("ours (open + export, as chouhao-db): %.3f s\n", oursTime);
    std::printf("ours with progress (open + count + export, as the window): %.3f s\n", windowTime);
    std::printf("sqlcipher shell (key + .output + select): %.3f s\n", shellTime);
    std::printf("ratio: %.2f\n", oursTime / shellTime);
    return 0;
}
