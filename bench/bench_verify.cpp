// chouhao-db verify's check on 1,000,000 rows (ten groups of 100,000) and 100,000 records (one group
// drawn to the end), against one export of the same file. The drawn group comes with the file: its
// records are the ones a file made before the record gets (one `order` record per drawn contestant),
// since drawing 100,000 contestants one by one costs far more than what is measured here.
// Usage: bench_verify [ROWS] [DIR]
#include "BenchSupport.h"

#include "ContestantExport.h"
#include "Database.h"
#include "RecordChain.h"
#include "RecordCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace chouhao;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-XXXXXX") : QString());
    const QString file = tmp.filePath(QStringLiteral("data.mdb"));
    const QByteArray key = "bench-538047";
    const int groups = 10;

    const double fill = bench::makeDataFile(file, key, rows, [&](int i) {
        const bool drawn = i % groups == 0;
        return bench::Row { QByteArray::number(i),
                            "C" + QByteArray::number(i),
                            "选手",
                            "第" + QByteArray::number(i % groups) + "组",
                            drawn ? QByteArray::number(i / groups) : QByteArray("0"),
                            drawn ? QByteArray("1") : QByteArray("0") };
    });
    Database db;
    if (const Result<void> opened = db.open(file, key); !opened) {
        std::fprintf(stderr, "open: %s\n", qPrintable(opened.errorText()));
        return 1;
    }
    Result<void> ensured;
    const double recording = bench::seconds([&] {
        db.close();
        ensured = db.open(file, key);
    });
    if (!ensured) {
        std::fprintf(stderr, "first record: %s\n", qPrintable(ensured.errorText()));
        return 1;
    }
    const qint64 records = record::count(db).value_or(0);
    std::printf("rows: %d in %d groups, filled in %.2f s; first records (one per drawn contestant) written in "
                "%.2f s; %lld records\n",
                rows, groups, fill, recording, static_cast<long long>(records));

    // The two alternate, five runs each, the best of each counted: the machine's pace drifts, and
    // alternating gives both the same share of it.
    const int runs = 5;
    record::Verdict v;
    const QString out = tmp.filePath(QStringLiteral("export.csv"));
    double verify = 1e300, exporting = 1e300;
    for (int run = 0; run < runs; ++run) {
        verify = std::min(verify, bench::seconds([&] { v = record::verify(db); }));
        if (!v.ok) {
            std::fprintf(stderr, "verify: %s\n", qPrintable(v.problem));
            return 1;
        }
        QFile::remove(out);
        exporting = std::min(exporting, bench::seconds([&] {
                                 const admin::ExportResult r = admin::exportContestants(db, out);
                                 if (r.outcome != admin::ExportResult::Outcome::Done) {
                                     std::fprintf(stderr, "export: %s\n", qPrintable(r.error));
                                     std::exit(1);
                                 }
                             }));
    }
    std::printf("verify (chain, every row against the record, orders twice, fingerprint): %.2f s\n", verify);
    std::printf("one export of the same file: %.2f s\n", exporting);
    std::printf("ratio: %.2f\n", verify / exporting);
    return 0;
}
