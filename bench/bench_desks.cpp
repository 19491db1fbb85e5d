// Draws per second on a PostgreSQL server through the draw's own code (group lock, group size,
// taken orders, pick and store in one transaction): one desk, four desks on one group, four desks
// on four groups. Each desk is a thread with a connection of its own, as a desk is a program.
// Usage: bench_desks [CONNECTION] [DRAWS_PER_DESK]   (CONNECTION defaults to $CHOUHAO_TEST_PG)
#include "BenchSupport.h"

#include "ContestantImport.h"

#include "Database.h"
#include "Draw.h"
#include "Schema.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace chouhao;

namespace {

const int kGroupSize = 2000;

// How often the record's chain lock was seen held, from the server's own lock table sampled by a
// connection of its own while the desks draw.
struct LockSamples
{
    qint64 samples = 0;
    qint64 held = 0;
};

// The chain lock: the advisory lock a desk takes before it reads the record's head, held until its
// transaction ends.
const QString kChainLockHeld
    = QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND classid = 1751672425 AND objid = 0 "
                     "AND objsubid = 2 AND granted");

// Desk d of `desks` draws `draws` contestants of its group: numbers d+1, d+1+desks, …
double drawsPerSecond(const QString& connection, const std::vector<QString>& groups, int desks, int draws,
                      LockSamples* locks = nullptr)
{
    std::atomic<int> failures { 0 };
    std::atomic<bool> drawing { true };
    std::thread sampler;
    if (locks)
        sampler = std::thread([&] {
            Database db;
            if (!db.connect(connection, {})) {
                ++failures;
                return;
            }
            Statement held(db, kChainLockHeld);
            while (drawing) {
                held.reset();
                if (held.step() != Statement::Step::Row) {
                    std::fprintf(stderr, "pg_locks: %s\n", qPrintable(held.errorText()));
                    ++failures;
                    return;
                }
                ++locks->samples;
                locks->held += held.int64(0) > 0;
                // A pause between looks, so that the sampling takes little of the desks' processor time.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    const double seconds = bench::seconds([&] {
        std::vector<std::thread> threads;
        for (int d = 0; d < desks; ++d)
            threads.emplace_back([&, d] {
                Database db;
                if (!db.connect(connection, {})) {
                    ++failures;
                    return;
                }
                const QString group = groups[size_t(d) % groups.size()];
                const int share = groups.size() == 1 ? d : 0, step = groups.size() == 1 ? desks : 1;
                for (int k = 0; k < draws; ++k) {
                    const int uid = 1 + share + k * step;
                    const draw::DrawResult r = draw::drawOrder(db, group + QString::number(uid), group);
                    if (r.status != draw::DrawResult::Status::Drawn) {
                        std::fprintf(stderr, "draw: %s\n", qPrintable(r.error));
                        ++failures;
                        return;
                    }
                }
            });
        for (auto& t : threads)
            t.join();
    });
    drawing = false;
    if (sampler.joinable())
        sampler.join();
    bench::check(failures == 0, "desks", QStringLiteral("a desk failed"));
    return desks * draws / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString server = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("CHOUHAO_TEST_PG");
    const int draws = argc > 2 ? std::atoi(argv[2]) : 250;
    if (server.isEmpty()) {
        std::fprintf(stderr, "no server: pass a connection string or set CHOUHAO_TEST_PG\n");
        return 2;
    }
    bench::check(draws * 4 <= kGroupSize, "draws", QStringLiteral("at most %1 draws per desk").arg(kGroupSize / 4));

    bench::ServerSchema schema(server);
    Database& db = schema.db();
    const QString& connection = schema.connection();

    // Six groups: one for the single desk, one shared by four desks, four for four desks.
    const QStringList names { "单", "共", "甲", "乙", "丙", "丁" };
    std::string text;
    int id = 0;
    for (const QString& g : names)
        for (int i = 1; i <= kGroupSize; ++i)
            text += std::to_string(++id) + ',' + (g + QString::number(i)).toStdString() + ",选手," + g.toStdString()
                + ",0,0\n";
    const admin::ImportResult r = admin::importRows(db, text, true);
    bench::check(r.outcome == admin::ImportResult::Outcome::Done, "fill", r.error);
    bench::check(db.exec(QStringLiteral("analyze \"user\"")), "analyze");

    const double one = drawsPerSecond(connection, { names[0] }, 1, draws);
    const double sameGroup = drawsPerSecond(connection, { names[1] }, 4, draws);
    LockSamples locks;
    const double fourGroups = drawsPerSecond(connection, { names[2], names[3], names[4], names[5] }, 4, draws, &locks);

    std::printf("%d draws per desk, groups of %d\n", draws, kGroupSize);
    std::printf("1 desk, 1 group: %.0f draws/s\n", one);
    std::printf("4 desks, 1 group: %.0f draws/s (%.2f x one desk)\n", sameGroup, sameGroup / one);
    std::printf("4 desks, 4 groups: %.0f draws/s (%.2f x one desk)\n", fourGroups, fourGroups / one);
    // What limits several desks: the record is one chain, so its lock is held by one desk at a time.
    // Held for a share s of the time at r draws/s, it is held s / r per draw, and no number of desks
    // draws faster than r / s.
    const double share = locks.samples > 0 ? double(locks.held) / double(locks.samples) : 0;
    std::printf("chain lock seen held in %lld of %lld samples of pg_locks (%.1f%%) while 4 desks drew on 4 groups\n",
                static_cast<long long>(locks.held), static_cast<long long>(locks.samples), 100 * share);
    if (share > 0) {
        const double perDraw = share / fourGroups;
        std::printf("chain lock held per draw: %.3f ms = %.3f (share) / %.0f draws/s\n", 1000 * perDraw, share,
                    fourGroups);
        std::printf("largest draw rate the chain allows: %.0f draws/s = 1 / %.3f ms\n", 1 / perDraw, 1000 * perDraw);
    }
    std::printf("ratio: %.2f\n", fourGroups / one);
    return 0;
}
