/*
 * Checks how the contest summary comes about: summaryText puts ready figures and a time into one
 * sentence, while computeContestSummary counts them in the database and returns an outcome, the
 * figures and the text. Tests that need data build their own Installation, and kWhen is passed in
 * as the time, so the expected strings do not depend on the clock.
 */
#include "TestSupport.h"

#include "ContestSummary.h"

using namespace chouhao;
using namespace chouhao::test;

namespace {
// Month, day, hour, minute and second have one digit each, so the expected text also proves the
// zero padding (03月05日 09时07分02秒).
const QDateTime kWhen(QDate(2024, 3, 5), QTime(9, 7, 2));
}

TEST(Summary, WorkedExampleText)
{
    EXPECT_EQ(summaryText("120", "6", "37", formatTimeText(kWhen)),
              QStringLiteral("概况：总人数 120 人，总组数 6 组。,未排序 37 人次。(刷新：2024年03月05日 09时07分02秒)"));
}

TEST(Summary, EmptyTableGivesTheNotice)
{
    Installation inst;
    Query q;
    const ContestSummary s = computeContestSummary(inst.db(), q, kWhen);
    EXPECT_EQ(s.outcome, ContestSummary::Outcome::NoContestants);
    EXPECT_EQ(s.text, QStringLiteral("注意：数据库无记录，请导入后再进行..."));
    EXPECT_TRUE(s.contestants.isEmpty());
}

TEST(Summary, CountsDistinctNumbersAndIgnoresNulls)
{
    Installation inst;
    // Numbers 1, 1, 2, 3, 4 give 4 contestants, and groups A, B, A, A, C give 3. Numbers 1 and 3
    // are the 2 undrawn.
    inst.addRows({
        { T("1"), T("1"), T("a"), T("A"), T("0"), T("0") },
        { T("2"), T("1"), T("a"), T("B"), T("3"), T("1") }, // same contestant, drawn in B: still undrawn in A
        { T("3"), T("2"), T("b"), T("A"), T("1"), T("1") },
        { T("4"), T("3"), T("c"), T("A"), T("00"), T("0") }, // "00" counts as undrawn here
        { T("5"), Null, T("d"), Null, T("0"), T("0") }, // nulls add nothing
        { T("6"), T("4"), T("e"), T("C"), T(""), T("") }, // empty flag is not undrawn
    });
    Query q;
    const ContestSummary s = computeContestSummary(inst.db(), q, kWhen);
    ASSERT_EQ(s.outcome, ContestSummary::Outcome::Done) << s.error.toStdString();
    EXPECT_EQ(s.contestants, QStringLiteral("4"));
    EXPECT_EQ(s.groups, QStringLiteral("3"));
    EXPECT_EQ(s.undrawn, QStringLiteral("2"));
    EXPECT_EQ(s.text, summaryText("4", "3", "2", QStringLiteral("2024年03月05日 09时07分02秒")));
}

TEST(Summary, FailedCountReportsTheEngineText)
{
    Installation inst;
    // One row keeps the empty-table notice from being the outcome.
    inst.addRows({ { T("1"), T("1"), T("a"), T("A"), T("0"), T("0") } });
    // Without column biaoshi only the third count fails.
    ASSERT_TRUE(inst.db().exec(
        QStringLiteral("alter table `user` rename to `old`; create table `user` (id, uid, username, `group`, sunxu);"
                       "insert into `user` select id, uid, username, `group`, sunxu from `old`;")));
    Query q;
    const ContestSummary s = computeContestSummary(inst.db(), q, kWhen);
    EXPECT_EQ(s.outcome, ContestSummary::Outcome::Failed);
    EXPECT_EQ(s.error, QStringLiteral("no such column: biaoshi"));
    EXPECT_TRUE(s.text.isEmpty());
    EXPECT_TRUE(s.contestants.isEmpty()) << "figures already read are dropped";
}
