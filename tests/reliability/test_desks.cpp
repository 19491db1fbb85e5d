// Several desks on one contest: real processes drawing in one group on the test server at once,
// and desks killed at each step of a draw (each desk says where it is, see StopPoint.h).
#include "ChildPoints.h"
#include "TestSupport.h"

#include "RecordCheck.h"

#include <QProcess>

#include <memory>

using namespace chouhao;
using namespace chouhao::test;

namespace {

const QString kGroup = QStringLiteral("决赛");

std::vector<std::vector<Value>> group(int n, const QString& name = kGroup)
{
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({ QString::number(i), QString::number(i), T("选手"), name, T("0"), T("0") });
    return rows;
}

// The record is one unbroken chain that agrees with every row; returns the number of records after
// the first (the list as found, taken over when the store was first opened).
qint64 verifiedRecords(Installation& inst)
{
    const record::Verdict v = record::verify(inst.db());
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    return v.records - 1;
}

// Every row undrawn or holding a distinct order within 1 … n. Returns the number of drawn rows.
int checkOrders(Installation& inst, int n)
{
    Query q;
    EXPECT_TRUE(q.open(inst.db(), QStringLiteral("select count(*) from \"user\"")));
    EXPECT_EQ(q.intValue(), n);
    return expectDistinctOrders(inst.db(), n);
}

// A desk drawing its share of group `name`; with `stop`, waiting at every arrival at that point.
std::unique_ptr<QProcess> startDesk(const Installation& inst, int share, int count, const QString& name = kGroup,
                                    const char* stop = nullptr)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args { inst.dir(), name, QString::number(share), QString::number(count) };
    if (stop)
        args << QStringLiteral("--stop") << QString::fromLatin1(stop);
    p->start(QStringLiteral(CHOUHAO_BIN "/draw_child"), args);
    return p;
}

} // namespace

TEST(Desks, EightDesksDrawingOneGroupGiveEachNumberOnce)
{
    CHOUHAO_REQUIRE_SERVER();
    Installation inst(StoreKind::Server);
    const int n = 2000, desks = 8;
    inst.addRows(group(n));
    std::vector<std::unique_ptr<QProcess>> running;
    for (int d = 0; d < desks; ++d)
        running.push_back(startDesk(inst, d, desks));
    for (auto& p : running) {
        ASSERT_TRUE(p->waitForFinished(300000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
    EXPECT_EQ(checkOrders(inst, n), n);
    EXPECT_EQ(verifiedRecords(inst), n);
}

TEST(Desks, DesksInDifferentGroupsKeepOneRecordChain)
{
    CHOUHAO_REQUIRE_SERVER();
    Installation inst(StoreKind::Server);
    const int n = 150, desks = 4;
    std::vector<std::vector<Value>> rows;
    for (int d = 0; d < desks; ++d)
        for (auto& row : group(n, QStringLiteral("组%1").arg(d)))
            rows.push_back(std::move(row));
    inst.addRows(rows);
    // Each desk its own group: nothing but the record makes them wait for each other.
    std::vector<std::unique_ptr<QProcess>> running;
    for (int d = 0; d < desks; ++d)
        running.push_back(startDesk(inst, 0, 1, QStringLiteral("组%1").arg(d)));
    for (auto& p : running) {
        ASSERT_TRUE(p->waitForFinished(300000));
        EXPECT_EQ(p->exitCode(), 0);
    }
    EXPECT_EQ(verifiedRecords(inst), n * desks);
}

// Four desks, each killed at every step of a draw in turn: inside the draw holding the group, with
// the order written, with its record appended, and between draws. While one desk stands inside its
// draw the others wait for the group; the kill lets the next one in. Each desk draws once through
// the point before it is killed there.
TEST(Desks, DesksKilledInsideTheirDrawLoseNothing)
{
    CHOUHAO_REQUIRE_SERVER();
    Installation inst(StoreKind::Server);
    const int n = 80, desks = 4;
    inst.addRows(group(n));
    const struct
    {
        const char* point;
        bool committed; // whether the draw standing at the point is committed
    } points[] = { { "locked", false }, { "stored", false }, { "appended", false }, { "drawn", true } };
    int drawn = 0;
    for (const auto& at : points) {
        SCOPED_TRACE(at.point);
        std::vector<std::unique_ptr<QProcess>> running;
        for (int d = 0; d < desks; ++d)
            running.push_back(startDesk(inst, d, desks, kGroup, at.point));
        std::vector<bool> passed(desks, false), killed(desks, false);
        for (int left = desks; left > 0;) {
            std::vector<QProcess*> waiting;
            std::vector<int> desk;
            for (int d = 0; d < desks; ++d)
                if (!killed[size_t(d)]) {
                    waiting.push_back(running[size_t(d)].get());
                    desk.push_back(d);
                }
            const int i = nextArrival(waiting, at.point);
            ASSERT_GE(i, 0);
            const int d = desk[size_t(i)];
            if (!passed[size_t(d)]) {
                letGo(*running[size_t(d)]);
                passed[size_t(d)] = true;
            } else {
                killThere(*running[size_t(d)]);
                killed[size_t(d)] = true;
                --left;
            }
        }
        const int expected = drawn + desks * (at.committed ? 2 : 1);
        drawn = checkOrders(inst, n);
        EXPECT_EQ(drawn, expected) << "the committed draws stay, the ones killed before their commit are gone";
        EXPECT_EQ(verifiedRecords(inst), drawn);
    }
    // The desks that come after finish the group with every number once.
    std::vector<std::unique_ptr<QProcess>> running;
    for (int d = 0; d < desks; ++d)
        running.push_back(startDesk(inst, d, desks));
    for (auto& p : running) {
        ASSERT_TRUE(p->waitForFinished(300000));
        EXPECT_EQ(p->exitCode(), 0);
    }
    EXPECT_EQ(checkOrders(inst, n), n);
    EXPECT_EQ(verifiedRecords(inst), n);
}
