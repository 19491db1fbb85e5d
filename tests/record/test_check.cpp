// The check: tampering behind the program's back, through the sqlcipher shell with the right key, is
// named by its first trace, and an order standing twice in a group is found as the draw reads orders.
#include "RecordFixture.h"

#include <QFile>

using namespace recordtest;

namespace {

// Changes made through the sqlcipher shell, behind the program's back, with the right key.
TEST_F(Record, VerifyNamesTheFirstTampering)
{
    const Tamper cases[] = {
        { "changed order", "update user set sunxu = '3' where uid = 'A01';",
          "id 为 1 的行（编号 A01，组别 甲组）的顺序为 3，但第 2 条记录抽得的是 1" },
        { "deleted record", "delete from record where seq = 3;", "第 3 条记录缺失（第 2 条记录之后是第 4 条）" },
        { "swapped records",
          "update record set seq = -1 where seq = 2; update record set seq = 2 where seq = 3; "
          "update record set seq = 3 where seq = -1;",
          "第 2 条记录：其前一哈希不是第 1 条记录的哈希" },
        { "changed reason", "update record set reason = '没有原因' where event = 'void';",
          "第 4 条记录（void）：内容与其哈希不符" },
        { "drawn row without record", "update user set sunxu = '4', biaoshi = '1' where uid = 'A03';",
          "id 为 3 的行（编号 A03，组别 甲组）的顺序为 4，却没有抽签记录" },
        { "voided order put back", "update user set sunxu = '2', biaoshi = '1' where uid = 'A02';",
          "id 为 2 的行（编号 A02，组别 甲组）的顺序为 2，但第 4 条记录已将其作废" },
        { "name changed", "update user set username = '张叁' where uid = 'A01';", "名单与第 1 条记录中的不同" },
        { "drawn flag taken off", "update user set biaoshi = '0' where uid = 'A01';",
          "id 为 1 的行（编号 A01，组别 甲组）的抽签标记为 0，但第 2 条记录定下的是 1" },
        { "drawn flag put on an undrawn row", "update user set biaoshi = '1' where uid = 'A03';",
          "id 为 3 的行（编号 A03，组别 甲组）的抽签标记为 1，却没有抽签记录（应为 0）" },
        { "voided row flagged again", "update user set biaoshi = '1' where uid = 'A02';",
          "id 为 2 的行（编号 A02，组别 甲组）的抽签标记为 1，但第 4 条记录定下的是 0" },
        { "record dropped, an order changed", "drop table record; update user set sunxu = '3' where uid = 'A01';",
          "记录表不见了：此数据文件曾有 5 条记录（记录头 " },
        { "record emptied", "delete from record;", "第 1 至第 5 条记录不见了：此数据文件曾有 5 条记录" },
        { "record cut short", "delete from record where seq > 2;",
          "第 3 至第 5 条记录不见了：此数据文件曾有 5 条记录" },
        { "last record deleted, its draw undone",
          "delete from record where seq = 5; update user set sunxu = '0', biaoshi = '0' where uid = 'B01';",
          "第 5 条记录不见了：此数据文件曾有 5 条记录" },
        { "mark emptied", "delete from record_mark;", "记录的标记被清空了" },
        { "last record deleted, its draw undone and the mark rewritten",
          "delete from record where seq = 5; update user set sunxu = '0', biaoshi = '0' where uid = 'B01'; "
          "update record_mark set records = 4, head = (select hash from record where seq = 4);",
          nullptr },
    };
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        Installation one;
        one.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                      { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                      { T("3"), T("A03"), T("王五"), T("甲组"), T("0"), T("0") },
                      { T("4"), T("B01"), T("钱七"), T("乙组"), T("0"), T("0") } });
        const auto pick = [](int n) { return [n](const std::vector<int>&) { return n; }; };
        ASSERT_EQ(draw::drawOrder(one.db(), QStringLiteral("A01"), QStringLiteral("甲组"), {}, pick(1)).status,
                  draw::DrawResult::Status::Drawn);
        ASSERT_EQ(draw::drawOrder(one.db(), QStringLiteral("A02"), QStringLiteral("甲组"), {}, pick(2)).status,
                  draw::DrawResult::Status::Drawn);
        ASSERT_EQ(
            draw::voidOrder(one.db(), QStringLiteral("A02"), QStringLiteral("甲组"), QStringLiteral("误点")).status,
            draw::VoidResult::Status::Voided);
        ASSERT_EQ(draw::drawOrder(one.db(), QStringLiteral("B01"), QStringLiteral("乙组"), {}, pick(1)).status,
                  draw::DrawResult::Status::Drawn);
        one.db().close();
        ASSERT_TRUE(record::verify(one.db()).ok);
        one.db().close();
        sqlShell(one.dataFile(), c.sql);
        const auto v = record::verify(one.db());
        if (!c.expected) {
            // Undoing the last change together with its record and the mark leaves a consistent,
            // shorter history: only a head published earlier shows it.
            EXPECT_TRUE(v.ok) << v.problem.toStdString();
            EXPECT_EQ(v.records, 4);
            continue;
        }
        EXPECT_FALSE(v.ok);
        EXPECT_TRUE(v.problem.contains(QString::fromUtf8(c.expected))) << v.problem.toStdString();
    }
}

// Orders compared as the draw compares them: "02" and "2.0" are the number 2.
TEST_F(Record, OrderStandingTwiceInAGroupIsNamed)
{
    struct Case
    {
        const char* first;
        const char* second;
        const char* problem;
    };
    const Case cases[] = {
        { "2", "2", "顺序 2 在组别 甲组 中出现两次（编号 A01 和编号 A03）" },
        { "2", "02", "顺序 2 和顺序 02 在组别 甲组 中是同一个号码（编号 A01 和编号 A03）" },
        { " 3", "3.0", "顺序  3 和顺序 3.0 在组别 甲组 中是同一个号码（编号 A01 和编号 A03）" },
        { "第二", "第二", "顺序 第二 在组别 甲组 中出现两次（编号 A01 和编号 A03）" },
        { "2", "3", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        Installation one;
        one.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T(c.first), T("1") },
                      { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                      { T("3"), T("A03"), T("王五"), T("甲组"), T(c.second), T("1") },
                      { T("4"), T("B01"), T("钱七"), T("乙组"), T(c.first), T("1") } });
        one.forgetRecord();
        one.db().close();
        const auto v = record::verify(one.db());
        EXPECT_EQ(v.ok, !c.problem);
        EXPECT_EQ(v.problem, c.problem ? QString::fromUtf8(c.problem) : QString());
    }

    // Many orders held before the one standing twice; a contestant on two rows holds one order.
    for (const bool twice : { true, false }) {
        SCOPED_TRACE(twice ? "order 150 twice after 300" : "one contestant on two rows");
        Installation one;
        std::vector<std::vector<Value>> rows;
        for (int i = 1; i <= 300; ++i)
            rows.push_back(
                { QString::number(i), QStringLiteral("A%1").arg(i), T("张三"), T("甲组"), QString::number(i), T("1") });
        rows.push_back(
            { T("301"), twice ? T("A999") : T("A150"), T("张三"), T("甲组"), twice ? T("150.0") : T("150"), T("1") });
        one.addRows(rows);
        one.forgetRecord();
        one.db().close();
        const auto v = record::verify(one.db());
        EXPECT_EQ(v.ok, !twice);
        EXPECT_EQ(v.problem,
                  twice ? QStringLiteral("顺序 150 和顺序 150.0 在组别 甲组 中是同一个号码（编号 A150 和编号 A999）")
                        : QString());
    }
}

// The list's fingerprint is read as the check's own reads see the file: beside it on a second
// connection only where the check holds the read transaction itself; inside a caller's transaction,
// with the caller's change not yet committed; and from a file in write-ahead mode, which gets no
// second connection.
TEST_F(Record, FingerprintIsTakenOfTheListTheCheckSees)
{
    fill();
    ASSERT_EQ(drawAs("A01", 1).status, draw::DrawResult::Status::Drawn);
    const QString changed = QStringLiteral("名单与第 1 条记录中的不同");
    {
        Database& db = inst.db();
        Transaction t(db);
        ASSERT_TRUE(t.isActive()) << t.errorText().toStdString();
        ASSERT_TRUE(db.exec(QStringLiteral("UPDATE user SET username = '张叁' WHERE uid = 'A02'")));
        const auto v = record::verify(db);
        EXPECT_FALSE(v.ok);
        EXPECT_TRUE(v.problem.startsWith(changed)) << v.problem.toStdString();
        t.rollback();
    }
    ASSERT_TRUE(verify().ok);

    inst.db().close();
    sqlShell(inst.dataFile(), "PRAGMA journal_mode = WAL;");
    const auto intact = verify();
    EXPECT_TRUE(intact.ok) << intact.problem.toStdString();
    EXPECT_FALSE(intact.fingerprint.isEmpty());
    inst.db().close();
    sqlShell(inst.dataFile(), "UPDATE user SET username = '张叁' WHERE uid = 'A02';");
    const auto forged = verify();
    EXPECT_FALSE(forged.ok);
    EXPECT_TRUE(forged.problem.startsWith(changed)) << forged.problem.toStdString();
}

// A list of many megabytes is handed from the second connection in several batches, each used again
// once checked: every row is checked and fingerprinted once, up to the last.
TEST_F(Record, LongListIsCheckedToItsLastRow)
{
    const int count = 2400;
    const QString name = QString(4000, QChar(u'名')); // 12,000 bytes a row: about seven batches in all
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({ QString::number(i), QStringLiteral("A%1").arg(i), name, T("甲组"), T("0"), T("0") });
    inst.addRows(rows);
    const QString last = QStringLiteral("A%1").arg(count);
    ASSERT_EQ(
        draw::drawOrder(inst.db(), last, QStringLiteral("甲组"), {}, [](const std::vector<int>&) { return 7; }).status,
        draw::DrawResult::Status::Drawn);
    const auto intact = verify();
    EXPECT_TRUE(intact.ok) << intact.problem.toStdString();

    const Tamper cases[] = {
        { "last row's order", "update user set sunxu = '8' where uid = 'A2400';",
          "的顺序为 8，但第 2 条记录抽得的是 7" },
        { "last row's name", "update user set username = 'x' where uid = 'A2400';", "名单与第 1 条记录中的不同" },
        { "a row past the first batches gone", "delete from user where uid = 'A1500';", "名单与第 1 条记录中的不同" },
    };
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        inst.db().close();
        QFile::remove(inst.dataFile() + QStringLiteral(".keep"));
        ASSERT_TRUE(QFile::copy(inst.dataFile(), inst.dataFile() + QStringLiteral(".keep")));
        sqlShell(inst.dataFile(), c.sql);
        const auto v = verify();
        EXPECT_FALSE(v.ok);
        EXPECT_TRUE(v.problem.contains(QString::fromUtf8(c.expected))) << v.problem.toStdString();
        inst.db().close();
        ASSERT_TRUE(QFile::remove(inst.dataFile()));
        ASSERT_TRUE(QFile::rename(inst.dataFile() + QStringLiteral(".keep"), inst.dataFile()));
    }
}

// An older copy put in the place of the open file, its list as first recorded: the list checked is
// still the open file's own, whose changed name the copy would hide.
TEST_F(Record, FingerprintIsOfTheOpenFileNotOfACopyPutInItsPlace)
{
    fill();
    ASSERT_EQ(drawAs("A01", 1).status, draw::DrawResult::Status::Drawn);
    inst.db().close();
    const QString copy = inst.dataFile() + QStringLiteral(".copy");
    ASSERT_TRUE(QFile::copy(inst.dataFile(), copy));
    ASSERT_EQ(drawAs("A02", 2).status, draw::DrawResult::Status::Drawn);
    Database& db = inst.db();
    ASSERT_TRUE(db.exec(QStringLiteral("UPDATE user SET username = '张叁' WHERE uid = 'A03'")));
    ASSERT_TRUE(QFile::rename(inst.dataFile(), inst.dataFile() + QStringLiteral(".moved")));
    ASSERT_TRUE(QFile::rename(copy, inst.dataFile()));
    const auto v = record::verify(db);
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(v.problem.startsWith(QStringLiteral("名单与第 1 条记录中的不同"))) << v.problem.toStdString();
}

} // namespace
