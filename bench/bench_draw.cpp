// One order draw in a group of 100,000 contestants of whom 99,999 are drawn, through the same code
// the draw window runs (group size, taken orders, free numbers, pick and store in one transaction),
// against reading that group's sunxu column once through our store, on the same file. It also times
// the same draw without its record (as the draw was before the record), to show what the record costs.
// Usage: bench_draw [ROWS] [DIR]
#include "BenchSupport.h"

#include "Database.h"
#include "Draw.h"
#include "RecordChain.h"
#include "Schema.h"
#include "Statements.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace chouhao;

namespace {

// The draw's statements and pick in one transaction, with nothing recorded.
bool drawWithoutRecord(Database& db, const QString& uid, const QString& group)
{
    Transaction tx(db);
    const Result<draw::GroupState> read = tx.isActive() ? draw::readGroup(db, group) : tx.failure();
    if (!read)
        return false;
    const std::vector<int> free = draw::freeNumbers(*read).value_or(std::vector<int>());
    const int pick = draw::pickUniform(free);
    Statement store(db, db.sql().recordDraw);
    return store.bindText(0, QString::number(pick)) && store.bindText(1, uid) && store.bindText(2, group) && store.run()
        && tx.commit();
}

bool reset(Database& db, const QString& uid)
{
    Query q;
    if (!q.exec(db, QStringLiteral("update `user` set sunxu = '0', biaoshi = '0' where uid = ?"), { uid })) {
        std::fprintf(stderr, "reset: %s\n", qPrintable(q.errorText()));
        return false;
    }
    return true;
}

} // namespace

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
    if (const Result<void> opened = db.open(file, key); !opened) {
        std::fprintf(stderr, "open: %s\n", qPrintable(opened.errorText()));
        return 1;
    }
    std::printf("rows: %d in one group, %d drawn, filled in %.2f s\n", rows, rows - 1, fill);

    // The file's first record (the list as found, each order standing in it) is made once, untimed.
    const double found = bench::seconds([&] {
        db.close();
        if (const Result<void> opened = db.open(file, key); !opened) {
            std::fprintf(stderr, "record: %s\n", qPrintable(opened.errorText()));
            std::exit(1);
        }
    });
    std::printf("first record of the file (%d orders taken over): %.2f s\n", rows - 1, found);

    const int runs = 7;
    double drawBest = 1e300, bareBest = 1e300;
    for (int run = 0; run < runs; ++run) {
        // Back to undrawn between runs, outside the timing.
        if (!reset(db, last))
            return 1;
        bool ok = false;
        bareBest = std::min(bareBest, bench::seconds([&] { ok = drawWithoutRecord(db, last, group); }));
        if (!ok || !reset(db, last)) {
            std::fprintf(stderr, "draw without record went wrong\n");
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

    std::printf("draw without its record: %.4f s\n", bareBest);
    std::printf("draw (contestant's rows, size, taken orders, free numbers, pick, store, record, commit): %.4f s\n",
                drawBest);
    std::printf("the record costs: %+.1f%%\n", (drawBest / bareBest - 1) * 100);
    std::printf("reading the group's sunxu column once: %.4f s\n", readBest);
    std::printf("ratio: %.2f\n", drawBest / readBest);
    return 0;
}
