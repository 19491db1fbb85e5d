// The record on real data files: every change recorded in its own transaction, the chain and the
// list's fingerprint, and verification catching changes made behind the program's back.
#include "TestSupport.h"

#include "Backup.h"
#include "ContestantImport.h"
#include "Draw.h"
#include "Passwords.h"
#include "Record.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <functional>

using namespace chouhao;
using namespace chouhao::test;
using record::Entry;
using record::Field;

namespace {

// Runs SQL through the sqlcipher shell, as someone holding the database password could.
void shell(const QString& file, const QByteArray& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlcipher"), { QStringLiteral("-batch"), file });
    ASSERT_TRUE(p.waitForStarted()) << "no sqlcipher shell";
    p.write(QByteArray("PRAGMA key = '") + Installation::kKey + "';\n" + sql + "\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    ASSERT_TRUE(p.exitCode() == 0 && err.isEmpty()) << err.toStdString();
}

std::vector<Entry> entries(Database& db)
{
    QString error;
    const auto all = record::entries(db, &error);
    EXPECT_TRUE(all) << error.toStdString();
    return all.value_or(std::vector<Entry> {});
}

QString field(const Entry& e, Field f)
{
    return e.event.get(f).value_or(QStringLiteral("<null>"));
}

class Record : public ::testing::Test
{
protected:
    // Group 甲组 of four contestants, A04 in two rows; one contestant in 乙组.
    void fill()
    {
        inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                       { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                       { T("3"), T("A03"), T("王五"), T("甲组"), T("0"), T("0") },
                       { T("4"), T("A04"), T("赵六"), T("甲组"), T("0"), T("0") },
                       { T("5"), T("A04"), T("赵六"), T("甲组"), T("0"), T("0") },
                       { T("6"), T("B01"), T("钱七"), T("乙组"), T("0"), T("0") } });
    }
    draw::DrawResult drawAs(const char* uid, int pick, const char* group = "甲组")
    {
        return draw::drawOrder(inst.db(), QString::fromUtf8(uid), QString::fromUtf8(group), {},
                               [pick](const std::vector<int>& free) {
                                   EXPECT_NE(std::find(free.begin(), free.end(), pick), free.end()) << pick;
                                   return pick;
                               });
    }
    record::Verdict verify()
    {
        inst.db().close();
        return record::verify(inst.db());
    }
    Value order(const char* uid, const char* group = "甲组")
    {
        for (const auto& r : inst.rows())
            if (r[1] == QString::fromUtf8(uid) && r[3] == QString::fromUtf8(group))
                return r[4];
        return T("<none>");
    }
    Installation inst;
};

TEST_F(Record, EachChangeIsRecordedWithItsFields)
{
    const QByteArray csv = "1,A01,张三,甲组,0,0\n2,A02,李四,甲组,0,0\n3,A03,王五,乙组,0,0\n";
    const auto imported = admin::importRows(inst.db(), { csv.constData(), size_t(csv.size()) }, true);
    ASSERT_EQ(imported.outcome, admin::ImportResult::Outcome::Done) << imported.error.toStdString();
    ASSERT_EQ(drawAs("A01", 2).status, draw::DrawResult::Status::Drawn);
    const auto voided
        = draw::voidOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"), QStringLiteral("点错了"));
    ASSERT_EQ(voided.status, draw::VoidResult::Status::Voided) << voided.error.toStdString();
    EXPECT_EQ(voided.order, QStringLiteral("2"));
    QString error;
    ASSERT_EQ(passwords::setRow1(inst.db(), QStringLiteral("secret-新"), &error), 1) << error.toStdString();
    const auto remaining = draw::drawRemaining(inst.db(), QStringLiteral("甲组"));
    ASSERT_TRUE(remaining.ok) << remaining.error.toStdString();

    const auto all = entries(inst.db());
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].event.kind, record::kind::imported);
    EXPECT_EQ(field(all[0], record::Mode), QStringLiteral("overwrite"));
    EXPECT_EQ(field(all[0], record::Rows), QStringLiteral("3"));
    EXPECT_EQ(field(all[0], record::Fingerprint), imported.fingerprint);
    EXPECT_EQ(imported.fingerprint, record::listFingerprint(inst.db(), &error).value_or(QString()));

    EXPECT_EQ(all[1].event.kind, record::kind::drawn);
    EXPECT_EQ(field(all[1], record::Uid), QStringLiteral("A01"));
    EXPECT_EQ(field(all[1], record::Group), QStringLiteral("甲组"));
    EXPECT_EQ(field(all[1], record::Order), QStringLiteral("2"));
    EXPECT_EQ(field(all[1], record::Size), QStringLiteral("2"));
    EXPECT_EQ(field(all[1], record::Free), QStringLiteral("2"));
    EXPECT_EQ(field(all[1], record::How), record::how::desk);

    EXPECT_EQ(all[2].event.kind, record::kind::voided);
    EXPECT_EQ(field(all[2], record::Order), QStringLiteral("2"));
    EXPECT_EQ(field(all[2], record::Reason), QStringLiteral("点错了"));

    EXPECT_EQ(all[3].event.kind, record::kind::password);
    for (const Value& v : all[3].event.fields)
        EXPECT_FALSE(v) << "nothing of the password is recorded";

    // The rest of 甲组 drawn on behalf, one record each, in id order.
    for (int i : { 4, 5 }) {
        EXPECT_EQ(all[i].event.kind, record::kind::drawn);
        EXPECT_EQ(field(all[i], record::How), record::how::behalf);
    }
    EXPECT_EQ(field(all[4], record::Uid), QStringLiteral("A01"));
    EXPECT_EQ(field(all[4], record::Free), QStringLiteral("2"));
    EXPECT_EQ(field(all[5], record::Uid), QStringLiteral("A02"));
    EXPECT_EQ(field(all[5], record::Free), QStringLiteral("1"));
    EXPECT_NE(order("A01"), order("A02"));

    // The chain: each record names the one before, the first names zeros.
    EXPECT_EQ(all[0].prev, record::kZeroHash);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].seq, qint64(i + 1));
        EXPECT_EQ(all[i].hash, record::entryHash(all[i]));
        if (i > 0) {
            EXPECT_EQ(all[i].prev, all[i - 1].hash);
        }
    }
    EXPECT_EQ(record::head(inst.db(), &error), all.back().hash);
    const auto v = verify();
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    EXPECT_EQ(v.records, 6);
    EXPECT_EQ(v.head, all.back().hash);
}

// A record that cannot be written takes its change with it: neither exists without the other.
TEST_F(Record, ChangeAndRecordStandOrFallTogether)
{
    fill();
    ASSERT_EQ(drawAs("A02", 1).status, draw::DrawResult::Status::Drawn);
    Query q;
    ASSERT_TRUE(q.open(inst.db(), QStringLiteral("select password from `password` where id = 1")));
    const Value hashBefore = q.value(0, 0);
    const auto rowsBefore = inst.rows();
    const auto recordsBefore = entries(inst.db());
    ASSERT_TRUE(inst.db().exec(QStringLiteral(
        "create trigger refuse before insert on `record` begin select raise(abort, 'record refused'); end")));

    struct Case
    {
        const char* name;
        std::function<QString()> change; // returns the error reported
    };
    const Case cases[] = {
        { "draw", [&] { return drawAs("A01", 2).error; } },
        { "draw on behalf", [&] { return draw::drawRemaining(inst.db(), QStringLiteral("甲组")).error; } },
        { "void",
          [&] {
              return draw::voidOrder(inst.db(), QStringLiteral("A02"), QStringLiteral("甲组"), QStringLiteral("x"))
                  .error;
          } },
        { "import",
          [&] {
              const QByteArray csv = "9,Z09,新,丙组,0,0\n";
              return admin::importRows(inst.db(), { csv.constData(), size_t(csv.size()) }, true).error;
          } },
        { "password",
          [&] {
              QString error;
              EXPECT_FALSE(passwords::setRow1(inst.db(), QStringLiteral("x"), &error));
              return error;
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.change(), QStringLiteral("record refused"));
        EXPECT_FALSE(inst.db().inTransaction());
        EXPECT_EQ(inst.rows(), rowsBefore);
        ASSERT_TRUE(q.open(inst.db(), QStringLiteral("select password from `password` where id = 1")));
        EXPECT_EQ(q.value(0, 0), hashBefore);
    }
    ASSERT_TRUE(inst.db().exec(QStringLiteral("drop trigger refuse")));
    EXPECT_EQ(entries(inst.db()).size(), recordsBefore.size());
}

TEST_F(Record, FileMadeBeforeGetsAFirstRecordOfTheListAsFound)
{
    fill();
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set sunxu = '3', biaoshi = '1' where uid = 'A04'")));
    QString error;
    ASSERT_EQ(record::hasTable(inst.db(), &error), false);
    const QString before = record::listFingerprint(inst.db(), &error).value_or(QString());
    ASSERT_TRUE(record::ensure(inst.db(), &error)) << error.toStdString();
    ASSERT_TRUE(record::ensure(inst.db(), &error)) << "a second open adds nothing";

    const auto all = entries(inst.db());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].event.kind, record::kind::found);
    EXPECT_EQ(field(all[0], record::Rows), QStringLiteral("6"));
    EXPECT_EQ(field(all[0], record::Fingerprint), before);
    // The order that stood in the file is taken over once for the contestant's two rows.
    EXPECT_EQ(all[1].event.kind, record::kind::order);
    EXPECT_EQ(field(all[1], record::Uid), QStringLiteral("A04"));
    EXPECT_EQ(field(all[1], record::Order), QStringLiteral("3"));
    EXPECT_EQ(field(all[1], record::How), record::how::found);
    const auto v = verify();
    EXPECT_TRUE(v.ok) << v.problem.toStdString();

    // A new, empty file starts an empty record.
    Installation fresh;
    ASSERT_TRUE(record::ensure(fresh.db(), &error));
    EXPECT_TRUE(entries(fresh.db()).empty());
    EXPECT_EQ(record::head(fresh.db(), &error), record::kZeroHash);
}

// The fingerprint is the documented canonical form, whatever the rows' stored order, and only the
// list (not the draw) changes it.
TEST_F(Record, FingerprintFollowsTheDocumentedFormAndOnlyTheList)
{
    inst.addRows({ { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                   { T("1"), T("A01"), Null, T("甲组"), T("0"), T("0") },
                   { T("10"), T("A10"), T(""), T("乙组"), T("0"), T("0") },
                   { T("2"), T("A02"), T("李四"), T("甲组"), T("3"), T("1") },
                   { T("1"), T("A01"), T(""), T("乙组"), T("0"), T("0") },
                   { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") } });
    // Sorted by id as text ("1" < "10" < "2"), a null before an empty value; "甲组" is 6 bytes of UTF-8;
    // a null is "-"; a row that stands three times is written three times.
    const QByteArray expected = "2:id3:uid8:username5:group\n"
                                "1:13:A01-6:甲组\n"
                                "1:13:A010:6:乙组\n"
                                "2:103:A100:6:乙组\n"
                                "1:23:A026:李四6:甲组\n"
                                "1:23:A026:李四6:甲组\n"
                                "1:23:A026:李四6:甲组\n";
    const QString want = QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());
    QString error;
    // Sorted in memory, or in encrypted runs of one row, two, or a few.
    for (const qint64 memory : { 0, 1, 100, 200, 300 })
        EXPECT_EQ(record::listFingerprint(inst.db(), &error, memory), want) << memory << error.toStdString();

    ASSERT_EQ(drawAs("A01", 2).status, draw::DrawResult::Status::Drawn);
    EXPECT_EQ(record::listFingerprint(inst.db(), &error), want) << "a draw leaves the fingerprint alone";
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set username = '李思' where uid = 'A02'")));
    EXPECT_NE(record::listFingerprint(inst.db(), &error), want);
}

TEST_F(Record, ContestantDrawnMeanwhileIsRefusedInsideTheTransaction)
{
    fill();
    // This connection's grid shows A01 undrawn; another connection draws for A01 first.
    Database other;
    ASSERT_TRUE(other.open(inst.dataFile(), Installation::kKey));
    const auto first = draw::drawOrder(other, QStringLiteral("A01"), QStringLiteral("甲组"), {},
                                       [](const std::vector<int>&) { return 1; });
    ASSERT_EQ(first.status, draw::DrawResult::Status::Drawn);
    const auto second = drawAs("A01", 3);
    EXPECT_EQ(second.status, draw::DrawResult::Status::AlreadyDrawn);
    EXPECT_EQ(second.sunxu, QStringLiteral("1"));
    EXPECT_EQ(second.username, QStringLiteral("张三"));
    EXPECT_FALSE(inst.db().inTransaction());
    EXPECT_EQ(order("A01"), T("1")) << "the first draw stands";
    const auto v = verify();
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    EXPECT_EQ(v.records, 2) << "the found record and one draw";

    // Any order other than exactly "0" counts as drawn, in either row of a contestant.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set sunxu = '00' where id = '5'")));
    const auto third = drawAs("A04", 2);
    EXPECT_EQ(third.status, draw::DrawResult::Status::AlreadyDrawn);
    EXPECT_EQ(third.sunxu, QStringLiteral("00"));
    EXPECT_EQ(order("A04"), T("0"));
}

TEST_F(Record, VoidedNumberCanBeDrawnAgain)
{
    fill();
    ASSERT_EQ(drawAs("A01", 4).status, draw::DrawResult::Status::Drawn);
    EXPECT_EQ(draw::voidOrder(inst.db(), QStringLiteral("A03"), QStringLiteral("甲组"), QStringLiteral("x")).status,
              draw::VoidResult::Status::NotDrawn);
    const auto v1
        = draw::voidOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"), QStringLiteral("选手弃权"));
    ASSERT_EQ(v1.status, draw::VoidResult::Status::Voided);
    for (const auto& r : inst.rows())
        if (r[1] == T("A01")) {
            EXPECT_EQ((std::vector<Value> { r[4], r[5] }), (std::vector<Value> { T("0"), T("0") }));
        }
    ASSERT_EQ(drawAs("A02", 4).status, draw::DrawResult::Status::Drawn) << "number 4 is free again";
    ASSERT_EQ(drawAs("A01", 1).status, draw::DrawResult::Status::Drawn) << "the voided contestant draws again";
    const auto v = verify();
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
}

struct Tamper
{
    const char* name;
    const char* sql;
    const char* expected; // part of the problem named
};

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
        { "last record deleted, its draw undone",
          "delete from record where seq = 5; update user set sunxu = '0', "
          "biaoshi = '0' where uid = 'B01';",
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
        shell(one.dataFile(), c.sql);
        const auto v = record::verify(one.db());
        if (!c.expected) {
            // Undoing the last change together with its record leaves a consistent, shorter history:
            // only a head published earlier shows it.
            EXPECT_TRUE(v.ok) << v.problem.toStdString();
            EXPECT_EQ(v.records, 4);
            continue;
        }
        EXPECT_FALSE(v.ok);
        EXPECT_TRUE(v.problem.contains(QString::fromUtf8(c.expected))) << v.problem.toStdString();
    }
}

TEST_F(Record, BackupsKeepTheNewestTwentyCopiesThatOpenWithTheKey)
{
    fill();
    QStringList made;
    for (int i = 0; i < backup::kKept + 2; ++i) {
        QString error;
        const auto copy = backup::make(inst.db(), Installation::kKey, &error);
        ASSERT_TRUE(copy) << error.toStdString();
        made << *copy;
    }
    const QStringList kept = backup::list(inst.dataFile());
    EXPECT_EQ(kept, made.mid(2)) << "the two oldest copies are gone";
    QString error;
    EXPECT_TRUE(backup::check(kept.last(), Installation::kKey, &error)) << error.toStdString();
    EXPECT_FALSE(backup::check(kept.last(), "another key", &error));
    Database copy;
    ASSERT_TRUE(copy.open(kept.last(), Installation::kKey));
    Query q;
    ASSERT_TRUE(q.open(copy, QStringLiteral("select count(*) from `user`")));
    EXPECT_EQ(q.intValue(), 6);
    EXPECT_EQ(QFileInfo(kept.last()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(Record, OrderStandingTwiceInAGroupIsNamed)
{
    fill();
    ASSERT_TRUE(
        inst.db().exec(QStringLiteral("update `user` set sunxu = '2', biaoshi = '1' where uid in ('A01', 'A03')")));
    QString error;
    ASSERT_TRUE(record::ensure(inst.db(), &error)) << error.toStdString();
    const auto v = verify();
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.problem, QStringLiteral("顺序 2 在组别 甲组 中出现两次（编号 A01 和编号 A03）"));
}

} // namespace
