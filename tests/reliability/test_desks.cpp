// Several desks on one contest: real processes drawing in one group on the test server at once,
// and desks killed at random moments.
#include "TestSupport.h"

#include "RecordCheck.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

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

// The record is one unbroken chain that agrees with every row; returns its length.
qint64 verifiedRecords(Installation& inst)
{
    const record::Verdict v = record::verify(inst.db());
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    return v.records;
}

// Every row undrawn or holding a distinct order within 1 … n. Returns the number of drawn rows.
int checkOrders(Installation& inst, int n)
{
    Query q;
    EXPECT_TRUE(q.open(inst.db(), QStringLiteral("select count(*) from `user`")));
    EXPECT_EQ(q.intValue(), n);
    return expectDistinctOrders(inst.db(), n);
}

std::unique_ptr<QProcess> startDesk(const Installation& inst, int share, int count, const QString& name = kGroup)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(CHOUHAO_BIN "/draw_child"),
             { inst.dir(), name, QString::number(share), QString::number(count) });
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
    for (int d = 0; d < desks; ++d)
        inst.addRows(group(n, QStringLiteral("组%1").arg(d)));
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

TEST(Desks, DesksKilledAtRandomLoseNothing)
{
    CHOUHAO_REQUIRE_SERVER();
    Installation inst(StoreKind::Server);
    const int n = 600, desks = 4;
    inst.addRows(group(n));
    QRandomGenerator random(151226);
    int kills = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<QProcess>> running;
        for (int d = 0; d < desks; ++d)
            running.push_back(startDesk(inst, d, desks));
        for (auto& p : running)
            ASSERT_TRUE(p->waitForReadyRead(60000)) << "a desk did not start";
        // Let them draw a while, then kill every desk still drawing, wherever it is in a draw.
        QThread::msleep(50 + random.bounded(300));
        for (auto& p : running) {
            if (p->state() == QProcess::Running) {
                p->kill();
                ++kills;
            }
            p->waitForFinished();
        }
        checkOrders(inst, n);
        verifiedRecords(inst);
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
    EXPECT_GT(kills, 0);
    EXPECT_EQ(verifiedRecords(inst), n);
}
