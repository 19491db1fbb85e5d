// The record's part in an import: orders and drawn flags that came with the list, taken over as they
// came and held against the table from then on.
#include "RecordFixture.h"

#include "ContestantImport.h"

using namespace recordtest;

namespace {

// Orders and flags that came with the list are recorded as they came, and held against the table.
TEST_F(Record, ImportedOrdersAndFlagsAreRecordedAndChecked)
{
    const QByteArray csv = "1,A01,张三,甲组,5,0\n2,A02,李四,甲组,0,1\n3,A03,王五,甲组,07,1\n"
                           "4,A04,赵六,甲组,0,0\n5,A05,钱七,甲组,0,0\n6,A06,孙八,甲组,0,0\n7,A07,周九,甲组,0,0\n";
    const auto imported = admin::importRows(inst.db(), { csv.constData(), size_t(csv.size()) }, true);
    ASSERT_EQ(imported.outcome, admin::ImportResult::Outcome::Done) << imported.error.toStdString();
    const auto all = entries(inst.db());
    ASSERT_EQ(all.size(), 4u);
    const std::vector<std::vector<QString>> taken = { { "A01", "5", "0" }, { "A02", "0", "1" }, { "A03", "07", "1" } };
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(all[i + 1].event.kind, record::kind::order);
        EXPECT_EQ((std::vector<QString> { field(all[i + 1], record::Uid), field(all[i + 1], record::Order),
                                          field(all[i + 1], record::Flag) }),
                  taken[i]);
    }
    auto v = verify();
    ASSERT_TRUE(v.ok) << v.problem.toStdString();

    // Numbers 5 and 7 stay with the contestants who brought them, flag or none: never offered again.
    std::vector<std::vector<int>> offered;
    const auto remaining = draw::drawRemaining(inst.db(), QStringLiteral("甲组"), [&](const std::vector<int>& free) {
        offered.push_back(free);
        return free.back();
    });
    ASSERT_TRUE(remaining.ok) << remaining.error.toStdString();
    EXPECT_EQ(remaining.drawn.size(), 5u) << "A02 brought a flag without an order: it draws too";
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.front(), (std::vector<int> { 1, 2, 3, 4, 6 }));
    v = verify();
    ASSERT_TRUE(v.ok) << v.problem.toStdString();

    inst.db().close();
    sqlShell(inst.dataFile(), "update user set biaoshi = '1' where uid = 'A01';");
    v = record::verify(inst.db());
    EXPECT_EQ(v.problem, QStringLiteral("id 为 1 的行（编号 A01，组别 甲组）的抽签标记为 1，但第 2 条记录定下的是 0"));
}

// A long list that comes drawn is recorded a batch of rows at a time: every contestant once, also one
// listed twice far apart, and the check holds the table to it.
TEST_F(Record, LongDrawnListIsRecordedOncePerContestant)
{
    constexpr int kRows = 45000, kGroup = 1000;
    QByteArray csv;
    for (int i = 1; i <= kRows; ++i) {
        const int contestant = i == 30000 ? 2 : i; // the contestant of row 2 again, with the same order
        csv += QByteArray::number(i) + ",U" + QByteArray::number(contestant) + ",张三,第"
            + QByteArray::number((contestant - 1) / kGroup + 1) + "组,"
            + QByteArray::number((contestant - 1) % kGroup + 1) + ",1\n";
    }
    const auto imported = admin::importRows(inst.db(), { csv.constData(), size_t(csv.size()) }, true);
    ASSERT_EQ(imported.outcome, admin::ImportResult::Outcome::Done) << imported.error.toStdString();
    const auto all = entries(inst.db());
    ASSERT_EQ(all.size(), size_t(1 + kRows - 1));
    EXPECT_EQ(field(all[1], record::Uid), QStringLiteral("U1"));
    EXPECT_EQ(field(all[20000], record::Uid), QStringLiteral("U20000"));
    EXPECT_EQ(field(all[30000], record::Uid), QStringLiteral("U30001"));
    EXPECT_EQ(field(all.back(), record::Uid), QStringLiteral("U45000"));
    EXPECT_EQ(field(all.back(), record::Order), QStringLiteral("1000"));
    const auto v = verify();
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
}

// A list bringing drawn flags but no order: each flag is recorded as it came, in either import mode.
TEST_F(Record, FlagsWithoutOrdersAreRecordedToo)
{
    for (const bool overwrite : { true, false }) {
        SCOPED_TRACE(overwrite ? "overwrite" : "append");
        Installation one;
        const QByteArray csv = "1,A01,张三,甲组,0,1\n2,A02,李四,甲组,0,0\n";
        const auto imported = admin::importRows(one.db(), { csv.constData(), size_t(csv.size()) }, overwrite);
        ASSERT_EQ(imported.outcome, admin::ImportResult::Outcome::Done) << imported.error.toStdString();
        const auto all = entries(one.db());
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[1].event.kind, record::kind::order);
        EXPECT_EQ(field(all[1], record::Flag), QStringLiteral("1"));
        one.db().close();
        const auto v = record::verify(one.db());
        EXPECT_TRUE(v.ok) << v.problem.toStdString();
    }
}

} // namespace
