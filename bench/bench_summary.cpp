// The contest summary's three counts on 1,000,000 contestant rows in 500 groups: through our store
// (open with the key, then the counts) against the sqlcipher shell running the same statements on the
// same file. Usage: bench_summary [ROWS] [DIR]
#include "BenchSupport.h"

#include "ContestSummary.h"
#include "Database.h"
#include "Schema.h"
#include "Statements.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <cstdio>

using namespace chouhao;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-XXXXXX") : QString());
    const QString file = tmp.filePath(QStringLiteral("data.mdb"));
    const QByteArray key = "bench-538047";

    const double fill = bench::makeDataFile(file, key, rows, [](int i) {
        // Every contestant stands in two groups; about a third have their order already.
        const bool drawn = i % 3 == 0;
        return bench::Row { QByteArray::number(i),
                            QByteArray::number((i + 1) / 2),
                            "选手",
                            "组" + QByteArray::number(i % 500),
                            drawn ? QByteArray::number(i / 500 + 1) : "0",
                            drawn ? "1" : "0" };
    });
    std::printf("rows: %d (%d groups), filled in %.2f s\n", rows, 500, fill);

    ContestSummary ours;
    QByteArray shellOut;
    const QByteArray script = (fileSql().summaryContestants + QStringLiteral(";\n") + fileSql().summaryGroups
                               + QStringLiteral(";\n") + fileSql().summaryUndrawn + QStringLiteral(";\n"))
                                  .toUtf8();
    // Alternate the two so that other work on the machine disturbs both alike; keep the best of each.
    double oursTime = 1e300, shellTime = 1e300;
    for (int run = 0; run < 7; ++run) {
        oursTime = std::min(oursTime, bench::seconds([&] {
                                Database db;
                                if (const Result<void> opened = db.open(file, key); !opened) {
                                    std::fprintf(stderr, "open: %s\n", qPrintable(opened.errorText()));
                                    std::exit(1);
                                }
                                Query q;
                                ours = computeContestSummary(db, q, QDateTime::currentDateTime());
                            }));
        shellTime = std::min(shellTime, bench::seconds([&] { shellOut = bench::runShell(file, key, script); }));
    }

    const QByteArray expected
        = (ours.contestants + QLatin1Char('\n') + ours.groups + QLatin1Char('\n') + ours.undrawn + QLatin1Char('\n'))
              .toUtf8();
    if (shellOut.replace("ok\n", "") != expected) {
        std::fprintf(stderr, "figures differ: ours %s, shell %s\n", expected.constData(), shellOut.constData());
        return 1;
    }
    std::printf("figures: %s / %s / %s\n", qPrintable(ours.contestants), qPrintable(ours.groups),
                qPrintable(ours.undrawn));
    std::printf("ours (open + probe + 3 counts): %.3f s\n", oursTime);
    std::printf("sqlcipher shell (key + 3 counts): %.3f s\n", shellTime);
    std::printf("ratio: %.2f\n", oursTime / shellTime);
    return 0;
}
