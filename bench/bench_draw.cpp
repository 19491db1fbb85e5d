// One order draw in a group of 100,000 contestants of whom 99,999 are drawn, through the same code
// the draw window runs (group size, taken orders, free numbers, pick and store in one transaction),
// against reading that group's sunxu column once through our store, on the same file.
// Usage: bench_draw [ROWS] [DIR]
#include "BenchSupport.h"

#include "Database.h"
#include "Draw.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace chouhao;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-XXXXXX") : QString());
    const QString file = tmp.filePath(QStringLiteral("data.mdb"));
    const QByteArray key = "bench-538047";
    const QString group = QStringLiteral("决赛组");
    const QString last = QStringLiteral("C%1").arg(rows);

    const QByteArray groupUtf8 = group.toUtf8();
    const double fill = bench::makeDataFile(file, key, rows, [&](int i) {
        // Every contestant but the last holds an order already; the orders are shuffled a little
        // so the group is not stored in order.
        const bool drawn = i < rows;
        return bench::Row { QByteArray::number(i),
                            "C" + QByteArray::number(i),
                            "选手",
                            groupUtf8,
                            drawn ? QByteArray::number((i * 7919LL) % (rows - 1) + 1) : "0",
                            drawn ? "1" : "0" };
    });
    Database db;
    if (!db.open(file, key)) {
        std::fprintf(stderr, "open: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    std::printf("rows: %d in one group, %d drawn, filled in %.2f s\n", rows, rows - 1, fill);

    const int runs = 7;
    double drawBest = 1e300;
    for (int run = 0; run < runs; ++run) {
        // Back to undrawn between runs, outside the timing.
        Query reset;
        if (!reset.exec(db, QStringLiteral("update `user` set sunxu = '0', biaoshi = '0' where uid = ?"), { last })) {
            std::fprintf(stderr, "reset: %s\n", qPrintable(reset.errorText()));
            return 1;
        }
        draw::DrawResult r;
        drawBest = std::min(drawBest, bench::seconds([&] { r = draw::drawOrder(db, last, group); }));
        if (r.status != draw::DrawResult::Status::Drawn || r.pick != rows || r.freeCount != 1) {
            std::fprintf(stderr, "draw went wrong: status %d, pick %d, free %d: %s\n", int(r.status), r.pick,
                         r.freeCount, qPrintable(r.error));
            return 1;
        }
    }

    int read = 0;
    const double readBest = bench::best(runs, [&] {
        Query q;
        if (!q.open(db, QStringLiteral("select sunxu from `user` where `group` = ?"), { group })) {
            std::fprintf(stderr, "read: %s\n", qPrintable(q.errorText()));
            std::exit(1);
        }
        read = q.recordCount();
    });
    if (read != rows) {
        std::fprintf(stderr, "read %d rows, expected %d\n", read, rows);
        return 1;
    }

    std::printf("draw (size, taken orders, free numbers, pick, store, commit): %.4f s\n", drawBest);
    std::printf("reading the group's sunxu column once: %.4f s\n", readBest);
    std::printf("ratio: %.2f\n", drawBest / readBest);
    return 0;
}
