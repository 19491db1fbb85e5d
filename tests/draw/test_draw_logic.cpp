// The draw without windows: reading stored orders, the free numbers, the fair pick and the draw
// as one transaction on a real data file.
#include "TestSupport.h"

#include "Draw.h"
#include "Error.h"

#include <sqlite3.h>

#include <limits>

#include <map>
#include <random>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// One stored order text and the number it must read as. An empty expected value means a successful
// read that found no number, which is the answer for null; refused texts are failed results and
// have a test of their own.
struct NumberCase
{
    const char* name;
    Value stored;
    std::optional<double> expected;
};

TEST(OrderNumber, ReadsStoredOrdersAsNumbers)
{
    // The reading goes by value, not by spelling: "05", "+5" and "5.0" all give 5 and "1e1" gives
    // 10. Text beyond the range of a double is still a number: 1e999 becomes infinity and 1e-899
    // becomes 0, so neither is refused and neither can equal a candidate from 1 upwards. The
    // eleven-digit case would not fit a 32-bit int.
    const NumberCase cases[] = {
        { "plain", T("5"), 5 },
        { "leading zeros", T("05"), 5 },
        { "blanks around", T("  5 "), 5 },
        { "tab and blank", T("\t12 "), 12 },
        { "sign", T("+5"), 5 },
        { "negative", T("-3"), -3 },
        { "fraction zero", T("5.0"), 5 },
        { "fraction", T("2.5"), 2.5 },
        { "exponent", T("1e1"), 10 },
        { "zero", T("0"), 0 },
        { "many digits", T("12345678901"), 12345678901.0 },
        { "out of range, large", T("1e999"), std::numeric_limits<double>::infinity() },
        { "out of range, tiny", T("1e-899"), 0 },
        { "null blocks nothing", Null, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(draw::orderNumber(c.stored), c.expected) << c.name;
}

TEST(OrderNumber, TextThatIsNoNumberIsRefusedByName)
{
    // The whole text has to be a number: "5a" and "5 5" begin with one and "1e" lacks its
    // exponent, yet all three are refused. "0x10", "inf" and "nan" are forms that strtod accepts,
    // so a bare call to it would let them through.
    for (const char* text : { "", "   ", "abc", "5a", "五", "1,000", "0x10", "inf", "nan", "5 5", ".", "1e", "+" }) {
        const Result<std::optional<double>> n = draw::orderNumber(T(text));
        ASSERT_FALSE(n) << "no error for '" << text << "'";
        EXPECT_EQ(n.failure().kind, Fault::Refused);
        // The message quotes the stored text unchanged, so the three-blank case expects its blanks
        // between the quotation marks.
        EXPECT_EQ(n.errorText(), QStringLiteral("“%1”不是有效的数字").arg(QString::fromUtf8(text)));
    }
}

// A group of groupSize rows has the candidates 1 to groupSize; taken holds the orders as stored,
// in any spelling, and expected lists what is left in ascending order.
struct FreeCase
{
    const char* name;
    int groupSize;
    std::vector<Value> taken;
    std::vector<int> expected;
};

TEST(FreeNumbers, CollectsCandidatesNoTakenOrderEquals)
{
    // A taken order removes a candidate only when the two are equal as numbers. 7 lies above a
    // group of five and 2.5 equals no whole number, so they remove nothing. The orders 2, 2 and 02
    // in a group of four remove just the 2: three numbers stay free, where subtracting the rows
    // would leave one.
    const FreeCase cases[] = {
        { "group of one", 1, {}, { 1 } },
        { "only the last is free", 5, { T("1"), T("2"), T("3"), T("4") }, { 5 } },
        { "05 blocks 5", 5, { T("05"), T("1") }, { 2, 3, 4 } },
        { "7 in a group of 5 blocks nothing", 5, { T("7") }, { 1, 2, 3, 4, 5 } },
        { "forms of the same number", 6, { T(" 3 "), T("5.0"), T("+1") }, { 2, 4, 6 } },
        { "null, zero, negative and fractions block nothing", 4, { Null, T("0"), T("-1"), T("2.5") }, { 1, 2, 3, 4 } },
        { "duplicate orders leave more than N - T free", 4, { T("2"), T("2"), T("02") }, { 1, 3, 4 } },
        { "empty group", 0, {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(draw::freeNumbers(c.groupSize, c.taken), c.expected) << c.name;
}

TEST(FreeNumbers, HoldsEveryFreeNumberOfALargeGroup)
{
    // Far more than a hundred free numbers: every one is kept.
    std::vector<Value> taken;
    // The even numbers up to 5000 are taken, 2500 of them, so the odd ones remain and position i
    // must hold 2i + 1. That pins down the ascending order as well as the contents.
    for (int k = 2; k <= 5000; k += 2)
        taken.push_back(QString::number(k));
    // A failed call turns into an empty list here, which the size assertion then reports.
    const std::vector<int> free = draw::freeNumbers(5000, taken).value_or(std::vector<int>());
    ASSERT_EQ(free.size(), 2500u);
    for (std::size_t i = 0; i < free.size(); ++i)
        EXPECT_EQ(free[i], int(2 * i + 1));
}

TEST(FreeNumbers, StopsAtANumberlessOrder)
{
    // One unreadable order fails the whole call, although the "1" before it reads well. Skipping
    // it would offer a number that the unreadable text may have been meant to hold.
    const Result<std::vector<int>> free = draw::freeNumbers(3, { T("1"), T("x") });
    ASSERT_FALSE(free);
    EXPECT_EQ(free.errorText(), QStringLiteral("“x”不是有效的数字"));
}

// Chi-square of counts against equal expected frequencies.
double chiSquare(const std::map<int, int>& counts, int draws, std::size_t categories)
{
    // For 70000 draws over 7 numbers the expected count is 10000; a number drawn 10100 times then
    // adds 100 * 100 / 10000 = 1 to the sum.
    const double expected = double(draws) / double(categories);
    double sum = 0;
    for (const auto& [number, count] : counts)
        sum += (count - expected) * (count - expected) / expected;
    // A number never drawn has no entry in the map, so the loop misses it. Its term is (0 -
    // expected)² / expected, which is expected itself, added once per missing number.
    return sum + expected * double(categories - counts.size()); // categories never drawn
}

TEST(Pick, EveryFreeNumberIsEquallyLikely)
{
    // Thresholds far above the 99.9999 % quantile of the chi-square distribution, so a fair
    // pick practically never fails while a bias towards part of the list does.
    struct Case
    {
        std::vector<int> free;
        int draws;
        double threshold; // degrees of freedom: free.size() - 1
    };
    // 1, 4, 7 and so on up to 298, a hundred numbers. The gaps let the membership test below
    // notice a pick that returns a position in the list instead of the number stored there.
    std::vector<int> wide;
    for (int k = 1; k <= 300; k += 3)
        wide.push_back(k);
    // Seven numbers mean 6 degrees of freedom and 10000 expected hits each; a hundred mean 99
    // degrees and 2000 hits each. With counts that high, a number that never turns up cannot be
    // put down to chance.
    const Case cases[] = { { { 2, 3, 7, 11, 12, 20, 31 }, 70000, 45 }, { wide, 200000, 190 } };
    for (const auto& c : cases) {
        std::map<int, int> counts;
        for (int i = 0; i < c.draws; ++i)
            ++counts[draw::pickUniform(c.free)];
        // binary_search needs ascending lists, so any case added above has to be written in order.
        for (const auto& [number, count] : counts)
            EXPECT_TRUE(std::binary_search(c.free.begin(), c.free.end(), number)) << number << " is not free";
        EXPECT_EQ(counts.size(), c.free.size());
        EXPECT_LT(chiSquare(counts, c.draws, c.free.size()), c.threshold) << c.free.size() << " numbers";
    }
}

TEST(Pick, TakesTheEngineItIsGiven)
{
    const std::vector<int> free = { 4, 9, 13 };
    // Two engines with one seed yield the same sequence. Equal picks over 50 rounds show that the
    // engine passed in decides the result and that each call uses up the same amount from both.
    std::mt19937 a(42), b(42);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(draw::pickFrom(free, a), draw::pickFrom(free, b));
    // A list of one has a single possible result, whatever the engine yields.
    EXPECT_EQ(draw::pickFrom(std::vector<int> { 8 }, a), 8);
}

// --- The draw on a data file -------------------------------------------------------------------

class DrawOrder : public ::testing::Test
{
protected:
    // Finds a row by uid (column 1) and group (column 3), both of them because one contestant may
    // stand in several groups. The rows are fetched anew at each call, so the result shows what is
    // stored now; with several matches the first is returned. No match counts as a test failure
    // and gives an empty row.
    std::vector<Value> row(const QString& uid, const QString& group = QStringLiteral("甲组"))
    {
        for (const auto& r : inst.rows())
            if (r[1] == uid && r[3] == group)
                return r;
        ADD_FAILURE() << "no row " << uid.toStdString();
        return {};
    }
    // GoogleTest builds a new fixture object for each test, so every test works on an Installation
    // of its own.
    Installation inst;
};

TEST_F(DrawOrder, StoresThePickForEveryRowOfTheContestantInTheGroup)
{
    // The columns used below are 1 for the uid, 3 for the group, 4 for the order and 5 for the
    // drawn flag. The first group has three rows and number 1 is taken, which leaves 2 and 3 for
    // A01.
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                   { T("2"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                   { T("3"), T("A01"), T("张三"), T("乙组"), T("0"), T("0") },
                   { T("4"), T("A02"), T("李四"), T("甲组"), T("1"), T("1") } });
    bool collected = false;
    const auto r = draw::drawOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"), [&] { collected = true; });
    ASSERT_EQ(r.status, draw::DrawResult::Status::Drawn) << r.error.toStdString();
    EXPECT_TRUE(collected);
    EXPECT_EQ(r.groupSize, 3);
    EXPECT_EQ(r.freeCount, 2);
    EXPECT_TRUE(r.pick == 2 || r.pick == 3) << r.pick;
    const auto rows = inst.rows();
    // A single draw serves both rows of A01 in this group, so the same number and the flag "1"
    // must stand in each.
    for (int i : { 0, 1 }) {
        EXPECT_EQ(rows[i][4], QString::number(r.pick));
        EXPECT_EQ(rows[i][5], T("1"));
    }
    EXPECT_EQ(rows[2][4], T("0")) << "the contestant's row in another group keeps its order";
    EXPECT_FALSE(inst.db().inTransaction());
}

TEST_F(DrawOrder, PicksFromTheWholeFreeListWhenStoredDataAreInconsistent)
{
    // A drawn flag on an order "0" blocks nothing: all three numbers stay free, not just N - T = 2.
    inst.addRows({ { T("1"), T("A01"), T("甲"), T("甲组"), T("0"), T("1") },
                   { T("2"), T("A02"), T("乙"), T("甲组"), T("0"), T("0") },
                   { T("3"), T("A03"), T("丙"), T("甲组"), T("0"), T("0") } });
    std::vector<int> offered;
    // The empty fourth argument means no callback; the fifth replaces the random pick. It is
    // handed the full free list and its return value is what gets stored.
    const auto r = draw::drawOrder(inst.db(), QStringLiteral("A02"), QStringLiteral("甲组"), {},
                                   [&](const std::vector<int>& free) {
                                       offered = free;
                                       // The last entry is 3, which a list cut down to N - T = 2
                                       // entries would not contain.
                                       return free.back();
                                   });
    ASSERT_EQ(r.status, draw::DrawResult::Status::Drawn);
    EXPECT_EQ(offered, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(row(QStringLiteral("A02"))[4], T("3"));
}

TEST_F(DrawOrder, NumberlessOrderStoresNothingAndEndsTheTransaction)
{
    // With its drawn flag or without: an order is an order.
    inst.addRows({ { T("1"), T("A01"), T("甲"), T("甲组"), T("0"), T("0") },
                   { T("2"), T("A02"), T("乙"), T("甲组"), T("第一"), T("1") },
                   { T("3"), T("B01"), T("丙"), T("乙组"), T("0"), T("0") },
                   { T("4"), T("B02"), T("丁"), T("乙组"), T("第二"), T("0") } });
    for (const char* group : { "甲组", "乙组" }) {
        // Each group has one contestant still without a number, A01 or B01, and one row whose
        // order is text. The draw is asked for the former and must stop because of the latter.
        const QString uid
            = QString::fromUtf8(group) == QStringLiteral("甲组") ? QStringLiteral("A01") : QStringLiteral("B01");
        const draw::DrawResult r = draw::drawOrder(inst.db(), uid, QString::fromUtf8(group));
        EXPECT_EQ(r.status, draw::DrawResult::Status::NumberlessOrder) << group;
        // Only the end of the message is compared, because its start quotes the order found, which
        // differs between the two groups.
        EXPECT_TRUE(r.error.endsWith(QStringLiteral("”不是有效的数字"))) << r.error.toStdString();
        EXPECT_FALSE(inst.db().inTransaction());
        EXPECT_EQ(row(uid, QString::fromUtf8(group))[4], T("0"));
        EXPECT_EQ(row(uid, QString::fromUtf8(group))[5], T("0"));
    }
}

// Every order of the group other than exactly "0" is taken, whatever the drawn flag beside it says;
// a flag without an order takes nothing.
TEST_F(DrawOrder, OrderWithoutItsFlagIsTaken)
{
    struct Case
    {
        const char* name;
        Value order;
        Value flag;
        std::vector<int> free; // offered to the draw in a group of three
    };
    // Each list is what remains of 1, 2 and 3 once A01's order is read as a number. Long spellings
    // count by value, so "0000000001" removes 1, while "00" reads 0, lies outside the range and
    // removes nothing.
    const Case cases[] = {
        { "order with its flag", T("2"), T("1"), { 1, 3 } },
        { "order without its flag", T("2"), T("0"), { 1, 3 } },
        { "order with an empty flag", T("3"), T(""), { 1, 2 } },
        { "order with a null flag", T("1"), Null, { 2, 3 } },
        { "leading zero, no flag", T("02"), T("0"), { 1, 3 } },
        { "blanks around, no flag", T(" 3 "), T("0"), { 1, 2 } },
        { "a whole number with a fraction", T("3.0"), T("0"), { 1, 2 } },
        { "nine digits", T("000000002"), T("0"), { 1, 3 } },
        { "ten digits", T("0000000001"), T("0"), { 2, 3 } },
        { "flag without an order", T("0"), T("1"), { 1, 2, 3 } },
        { "00 reads 0", T("00"), T("0"), { 1, 2, 3 } },
        { "null order", Null, T("1"), { 1, 2, 3 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own store, or the numbers drawn in one case would be taken in the
        // next.
        Installation one;
        one.addRows({ { T("1"), T("A01"), T("甲"), T("甲组"), c.order, c.flag },
                      { T("2"), T("A02"), T("乙"), T("甲组"), T("0"), T("0") },
                      { T("3"), T("A03"), T("丙"), T("甲组"), T("0"), T("0") } });
        std::vector<int> offered;
        const auto r = draw::drawOrder(one.db(), QStringLiteral("A02"), QStringLiteral("甲组"), {},
                                       [&](const std::vector<int>& free) {
                                           offered = free;
                                           return free.front();
                                       });
        ASSERT_EQ(r.status, draw::DrawResult::Status::Drawn) << r.error.toStdString();
        EXPECT_EQ(offered, c.free);
        EXPECT_EQ(r.freeCount, int(c.free.size())) << "the record's count of free numbers";
        // Drawn on behalf, the same numbers are taken.
        std::vector<int> next;
        // A02 took the first free number, so the first list offered here must be the same one
        // without its head: an order of 2 offers 1 and 3, A02 takes 1, and 3 is left. Lists
        // offered later in this call are shorter still and are not kept.
        const auto rest = draw::drawRemaining(one.db(), QStringLiteral("甲组"), [&](const std::vector<int>& free) {
            if (next.empty())
                next = free;
            return free.front();
        });
        ASSERT_TRUE(rest.ok) << rest.error.toStdString();
        EXPECT_EQ(next, std::vector<int>(c.free.begin() + 1, c.free.end()));
    }
}

TEST_F(DrawOrder, ContestantOrGroupThatIsNotThereIsNamed)
{
    inst.addRows({ { T("1"), T("A01"), T("甲"), T("甲组"), T("0"), T("0") } });
    const auto d = draw::drawOrder(inst.db(), QStringLiteral("A09"), QStringLiteral("甲组"));
    EXPECT_EQ(d.status, draw::DrawResult::Status::NotInGroup);
    EXPECT_EQ(d.error, QStringLiteral("组别 甲组 中没有编号为 A09 的选手"));
    const auto v = draw::voidOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("乙组"), QStringLiteral("误点"));
    EXPECT_EQ(v.status, draw::VoidResult::Status::NotInGroup);
    EXPECT_EQ(v.error, QStringLiteral("组别 乙组 中没有编号为 A01 的选手"));
    const auto r = draw::drawRemaining(inst.db(), QStringLiteral("乙组"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.noGroup);
    EXPECT_EQ(r.error, QStringLiteral("没有组别 乙组"));
    // The reason is given for a contestant who is in the group, so the line break inside it is the
    // only ground for refusal.
    const auto bad
        = draw::voidOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"), QStringLiteral("误点\r\n再来"));
    EXPECT_EQ(bad.status, draw::VoidResult::Status::BadReason);
    EXPECT_FALSE(inst.db().inTransaction());
    EXPECT_EQ(record::count(inst.db()), 1) << "nothing was recorded after the list as found";
}

TEST_F(DrawOrder, FailingStoreReportsTheEngineTextAndKeepsTheRow)
{
    inst.addRows({ { T("1"), T("A01"), T("甲"), T("甲组"), T("0"), T("0") } });
    // The trigger lets the group be read and fails the first update, so the error arises while
    // storing. In SQLite raise(abort) undoes the statement but leaves the transaction open, which
    // means the draw itself has to end it.
    ASSERT_TRUE(inst.db().exec(QStringLiteral(
        "create trigger refuse before update on `user` begin select raise(abort, 'store refused'); end")));
    const auto r = draw::drawOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"));
    EXPECT_EQ(r.status, draw::DrawResult::Status::StoreFailed);
    EXPECT_EQ(r.error, QStringLiteral("store refused"));
    EXPECT_FALSE(inst.db().inTransaction());
    EXPECT_EQ(row(QStringLiteral("A01"))[4], T("0"));
}

TEST_F(DrawOrder, NoOtherWriterCanChangeTheGroupDuringADraw)
{
    inst.addRows({ { T("1"), T("A01"), T("甲"), T("甲组"), T("0"), T("0") },
                   { T("2"), T("A02"), T("乙"), T("甲组"), T("0"), T("0") } });
    Database other;
    ASSERT_TRUE(other.open(inst.dataFile(), Installation::kKey));
    // With no waiting time the second connection fails at once. Its update runs inside the draw's
    // own callback, so waiting for the draw to finish would only hold up the draw.
    sqlite3_busy_timeout(other.handle(), 0);
    Result<void> taken;
    const auto r = draw::drawOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"), [&] {
        // Between reading the group and storing the pick, another writer tries to take number 1.
        taken = other.exec(QStringLiteral("update `user` set sunxu = '1', biaoshi = '1' where uid = 'A02'"));
    });
    // The refusal shows that the draw already holds the write lock when the callback runs, not
    // just when it stores the pick. Otherwise A02 could take number 1 after the free list had been
    // worked out.
    EXPECT_FALSE(taken);
    EXPECT_EQ(taken.failure().kind, Fault::Busy);
    EXPECT_EQ(taken.errorText(), QStringLiteral("database is locked"));
    ASSERT_EQ(r.status, draw::DrawResult::Status::Drawn);
    EXPECT_EQ(row(QStringLiteral("A02"))[4], T("0"));
}

TEST_F(DrawOrder, GroupHeldByAnotherWriterFailsToReadAndStoresNothing)
{
    inst.addRows({ { T("1"), T("A01"), T("甲"), T("甲组"), T("0"), T("0") } });
    Database other;
    ASSERT_TRUE(other.open(inst.dataFile(), Installation::kKey));
    // This takes the write lock without changing anything. SQLite still lets other connections
    // read under such a lock, so the ReadFailed below shows that the draw asks for the write lock
    // before it goes by what it reads.
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    sqlite3_busy_timeout(inst.db().handle(), 0);
    const auto r = draw::drawOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"));
    EXPECT_EQ(r.status, draw::DrawResult::Status::ReadFailed);
    EXPECT_EQ(r.error, QStringLiteral("database is locked"));
    EXPECT_TRUE(other.exec(QStringLiteral("ROLLBACK")));
    EXPECT_EQ(row(QStringLiteral("A01"))[4], T("0"));
}

} // namespace
