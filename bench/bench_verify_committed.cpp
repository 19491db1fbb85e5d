// chouhao-db verify on a contest drawn wholly under one commitment, then revealed: 1,000,000 contestants
// in 1,000 groups of 1,000, every draw replayed by the check; against one export of the same file. Each
// is timed in a child process of its own, so that the check's peak memory is its own.
// The draws are made as the draw on behalf makes them under a commitment (the pick over the seed, the
// head before each draw and the free numbers then; the record appended draw by draw), in one
// transaction: drawing a million contestants through the draw's own transactions takes minutes.
// Usage: bench_verify_committed [ROWS] [DIR]
#include "BenchSupport.h"

#include "Commitment.h"
#include "ContestantExport.h"
#include "Database.h"
#include "RecordChain.h"
#include "RecordCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

using namespace chouhao;

namespace {

const QByteArray kKey = "bench-538047";

int child(const QString& file, const QString& what)
{
    Database db;
    bench::check(db.open(file, kKey), "open");
    double took = 0;
    if (what == QLatin1String("verify")) {
        record::Verdict v;
        took = bench::seconds([&] { v = record::verify(db); });
        bench::check(v.ok && v.replayed > 0, "verify", v.problem);
        std::printf("%.3f %lld\n", took, static_cast<long long>(v.replayed));
    } else {
        const QString out = file + QStringLiteral(".csv");
        QFile::remove(out);
        took = bench::seconds([&] {
            const admin::ExportResult r = admin::exportContestants(db, out);
            bench::check(r.outcome == admin::ExportResult::Outcome::Done, "export", r.error);
        });
        std::printf("%.3f 0\n", took);
    }
    return 0;
}

// Every contestant of every group drawn on behalf under the open commitment, in one transaction.
void drawAll(Database& db, int rows, int groups)
{
    const Result<std::optional<QByteArray>> seed = fair::openSeed(db);
    bench::check(seed && *seed, "seed", seed.errorText());
    record::RecordTransaction tx(db);
    Statement store(db, db.sql().recordDraw);
    const int size = rows / groups;
    for (int g = 0; g < groups; ++g) {
        const QString group = QStringLiteral("第%1组").arg(g);
        std::vector<int> numbers(static_cast<size_t>(size));
        std::iota(numbers.begin(), numbers.end(), 1);
        for (int i = g == 0 ? groups : g; i <= rows; i += groups) {
            const QString uid = QStringLiteral("C%1").arg(i);
            const int pick = fair::fairPick(**seed, tx.head(), uid, group, QString(), numbers);
            const int freeCount = int(numbers.size());
            numbers.erase(std::find(numbers.begin(), numbers.end(), pick));
            store.reset();
            bench::check(store.bindText(0, QString::number(pick)) && store.bindText(1, uid) && store.bindText(2, group)
                             && store.run(),
                         "store", store.errorText());
            bench::check(tx.append(record::Event::draw(uid, group, pick, size, freeCount, record::how::behalf)
                                       .set(record::Input, QString())),
                         "append", tx.errorText());
        }
    }
    bench::check(tx.commit(), "commit", tx.errorText());
}

struct Timed
{
    double seconds = 0;
    qint64 replayed = 0;
};

Timed inChild(const QString& file, const char* what)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), file, QString::fromLatin1(what) });
    bench::check(p.waitForFinished(-1) && p.exitCode() == 0, what, QString::fromLocal8Bit(p.readAllStandardError()));
    const QList<QByteArray> words = p.readAllStandardOutput().trimmed().split(' ');
    return { words.value(0).toDouble(), words.value(1).toLongLong() };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return child(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]));
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int groups = std::max(1, rows / 1000);
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-XXXXXX") : QString());
    const QString file = tmp.filePath(QStringLiteral("data.mdb"));
    tmp.setAutoRemove(!qEnvironmentVariableIsSet("CHOUHAO_BENCH_KEEP"));

    const double fill = bench::makeDataFile(file, kKey, rows, [&](int i) {
        return bench::Row { QByteArray::number(i),
                            "C" + QByteArray::number(i),
                            "选手",
                            "第" + QByteArray::number(i % groups) + "组",
                            "0",
                            "0" };
    });
    double drawing = 0;
    {
        Database db;
        bench::check(db.open(file, kKey), "open");
        drawing = bench::seconds([&] {
            bench::check(fair::commit(db).ok(), "commit", QString());
            drawAll(db, rows, groups);
            bench::check(fair::reveal(db).ok(), "reveal", QString());
        });
    }
    std::printf("rows: %d in %d groups, filled in %.2f s; all drawn under one commitment and revealed in %.2f s\n",
                rows, groups, fill, drawing);

    // One verify first, alone, for its peak memory; then the two alternate, the best of each counted.
    Timed verify = inChild(file, "verify");
    const double verifyPeak = bench::childrenPeakMemoryMiB();
    double exporting = 1e300;
    for (int run = 0; run < 3; ++run) {
        exporting = std::min(exporting, inChild(file, "export").seconds);
        if (run > 0)
            verify.seconds = std::min(verify.seconds, inChild(file, "verify").seconds);
    }
    std::printf("verify, %lld draws replayed: %.2f s, peak %.1f MiB\n", static_cast<long long>(verify.replayed),
                verify.seconds, verifyPeak);
    std::printf("one export of the same file: %.2f s\n", exporting);
    std::printf("ratio: %.2f\n", verify.seconds / exporting);
    return 0;
}
