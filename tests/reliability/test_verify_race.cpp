// A writer who puts the genuine orders back while the check runs never makes it say ok: the check reads
// the record, its replay and the list in one snapshot, so it judges the file as it was when it began.
#include "ChildPoints.h"

#include "Commitment.h"
#include "Draw.h"
#include "RecordCheck.h"

using namespace chouhao;
using namespace chouhao::test;

namespace {

const QString G1 = QStringLiteral("甲组");

using VerifyRace = OnEachStore;

TEST_P(VerifyRace, GenuineOrdersPutBackDuringTheCheckNeverMakeItOk)
{
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= 6; ++i)
        rows.push_back({ QString::number(i), QString::number(i), QStringLiteral("选手%1").arg(i), G1, T("0"), T("0") });
    inst->addRows(rows);
    ASSERT_TRUE(fair::commit(db()));
    for (const char* uid : { "1", "2", "3" })
        ASSERT_EQ(draw::drawOrder(db(), QString::fromLatin1(uid), G1).status, draw::DrawResult::Status::Drawn);
    ASSERT_TRUE(fair::reveal(db()));
    const std::vector<record::Entry> genuine = record::entries(db()).value_or(std::vector<record::Entry> {});
    ASSERT_FALSE(genuine.empty());

    // Two committed draws trade their orders in the record and the table, the chain recomputed.
    const auto orders = [&](const std::vector<record::Entry>& all, const QString& a, const QString& b) {
        std::vector<record::Entry> out = all;
        QString first, second;
        for (record::Entry& e : out)
            if (e.event.kind == record::kind::drawn && e.event.get(record::Uid) == a)
                first = *e.event.get(record::Order);
            else if (e.event.kind == record::kind::drawn && e.event.get(record::Uid) == b)
                second = *e.event.get(record::Order);
        for (record::Entry& e : out)
            if (e.event.kind == record::kind::drawn && e.event.get(record::Uid) == a)
                e.event.set(record::Order, second);
            else if (e.event.kind == record::kind::drawn && e.event.get(record::Uid) == b)
                e.event.set(record::Order, first);
        return out;
    };
    // The table's orders as the record has them, in the rewrite's transaction.
    const auto rowsOf = [](const std::vector<record::Entry>& all) {
        QStringList sql;
        for (const record::Entry& e : all)
            if (e.event.kind == record::kind::drawn)
                sql << QStringLiteral("update \"user\" set sunxu = '%1' where uid = '%2'")
                           .arg(*e.event.get(record::Order), *e.event.get(record::Uid));
        return sql;
    };
    const std::vector<record::Entry> swapped = orders(genuine, QStringLiteral("1"), QStringLiteral("2"));
    ASSERT_TRUE(succeeded(rewriteRecord(*inst, swapped, rowsOf(swapped))));
    ASSERT_FALSE(record::verify(db()).ok);

    QProcess child;
    child.start(QStringLiteral(CHOUHAO_BIN "/verify_child"),
                { inst->dir(), QStringLiteral("--stop"), QStringLiteral("marked") });
    ASSERT_TRUE(arrived(child, "marked"));

    // The genuine history goes back while the check stands at its point. A server lets the writer in
    // (the check keeps its snapshot); a data file keeps it out while the check holds its read lock, so
    // the writer's commit is refused there, and it is made once the check is done.
    const Result<void> during = rewriteRecord(*inst, genuine, rowsOf(genuine));
    EXPECT_EQ(bool(during), inst->isServer()) << during.errorText().toStdString();
    letGo(child);
    ASSERT_TRUE(child.waitForFinished(kArrivalGuardMs));
    const QString said = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 1) << said.toStdString() << child.readAllStandardError().toStdString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("failed: "))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("按公开的种子应为"))) << said.toStdString();

    // The genuine history, back: checked now, it holds.
    if (!during) {
        ASSERT_TRUE(succeeded(rewriteRecord(*inst, genuine, rowsOf(genuine))));
    }
    const record::Verdict after = record::verify(db());
    EXPECT_TRUE(after.ok) << after.problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Both, VerifyRace, ::testing::Values(StoreKind::File, StoreKind::Server),
                         [](const auto& info) { return info.param == StoreKind::File ? "DataFile" : "Server"; });

} // namespace
