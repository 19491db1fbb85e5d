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

// Reads the whole record. A failed read is reported as a test failure but still returns an empty
// vector, so the size assertion that follows in the tests stops them before any entry is indexed.
std::vector<Entry> entries(Database& db)
{
    QString error;
    const auto all = record::entries(db, &error);
    EXPECT_TRUE(all) << error.toStdString();
    return all.value_or(std::vector<Entry> {});
}

// A null field comes back as the text "<null>", which keeps it apart from a field holding an empty
// string when the two are compared.
QString field(const Entry& e, Field f)
{
    return e.event.get(f).value_or(QStringLiteral("<null>"));
}

// googletest builds a new fixture for each test, so each test starts with its own Installation and
// no rows or records carry over from another.
class Record : public ::testing::Test
{
protected:
    // Group 甲组 of four contestants, A04 in two rows; one contestant in 乙组.
    void fill()
    {
        // The columns are id, uid, username, group, order (sunxu) and drawn flag (biaoshi). The
        // rows go in without a record being written, so the first change made through the program
        // has to begin the record with an entry for the list as found.
        inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                       { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                       { T("3"), T("A03"), T("王五"), T("甲组"), T("0"), T("0") },
                       { T("4"), T("A04"), T("赵六"), T("甲组"), T("0"), T("0") },
                       { T("5"), T("A04"), T("赵六"), T("甲组"), T("0"), T("0") },
                       { T("6"), T("B01"), T("钱七"), T("乙组"), T("0"), T("0") } });
    }
    // Draws with a fixed number instead of a random one, so the tests can state the exact order
    // expected.
    draw::DrawResult drawAs(const char* uid, int pick, const char* group = "甲组")
    {
        return draw::drawOrder(inst.db(), QString::fromUtf8(uid), QString::fromUtf8(group), {},
                               [pick](const std::vector<int>& free) {
                                   // The pick must be among the numbers offered, which is also how
                                   // a test shows that a number is free. EXPECT is used because
                                   // googletest's ASSERT macros need a function returning void,
                                   // and this lambda returns the pick.
                                   EXPECT_NE(std::find(free.begin(), free.end(), pick), free.end()) << pick;
                                   return pick;
                               });
    }
    // Closes the connection first, so that verification starts from the file and not from a
    // connection the test has already used.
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

// The steps give six records: the import, the draw for A01, its voiding, the password change, and
// two draws on behalf. The import goes into an empty file, so no record of a list as found comes
// before it.
TEST_F(Record, EachChangeIsRecordedWithItsFields)
{
    const QByteArray csv = "1,A01,张三,甲组,0,0\n2,A02,李四,甲组,0,0\n3,A03,王五,乙组,0,0\n";
    // The length passed is in bytes, not characters, because the names and groups are multi-byte
    // UTF-8. The final true selects overwrite mode, which the first record must name.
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
    // Recomputed here after two rounds of draws and a voiding, yet still equal to the value the
    // import returned, because orders and flags are not part of the fingerprint.
    EXPECT_EQ(imported.fingerprint, record::listFingerprint(inst.db(), &error).value_or(QString()));

    EXPECT_EQ(all[1].event.kind, record::kind::drawn);
    EXPECT_EQ(field(all[1], record::Uid), QStringLiteral("A01"));
    EXPECT_EQ(field(all[1], record::Group), QStringLiteral("甲组"));
    EXPECT_EQ(field(all[1], record::Order), QStringLiteral("2"));
    // 甲组 has two contestants, so its size is 2. The free count is taken before the draw: nothing
    // was drawn yet, so both numbers were free.
    EXPECT_EQ(field(all[1], record::Size), QStringLiteral("2"));
    EXPECT_EQ(field(all[1], record::Free), QStringLiteral("2"));
    EXPECT_EQ(field(all[1], record::How), record::how::desk);

    EXPECT_EQ(all[2].event.kind, record::kind::voided);
    // The voiding keeps the number it withdrew. The table row has gone back to "0" by then, so the
    // record is where that number can still be read.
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
    // The voided number 2 is available again, so A01 draws from two numbers and A02 from the one
    // left.
    EXPECT_EQ(field(all[4], record::Free), QStringLiteral("2"));
    EXPECT_EQ(field(all[5], record::Uid), QStringLiteral("A02"));
    EXPECT_EQ(field(all[5], record::Free), QStringLiteral("1"));
    // The numbers are picked at random here, so the test can't name them. It can require that the
    // two contestants of the group hold different ones.
    EXPECT_NE(order("A01"), order("A02"));

    // The chain: each record names the one before, the first names zeros.
    EXPECT_EQ(all[0].prev, record::kZeroHash);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].seq, qint64(i + 1));
        // The stored hash is compared with one computed again from the entry's content. Together
        // with the prev check below, this ties each entry's content to the one before it.
        EXPECT_EQ(all[i].hash, record::entryHash(all[i]));
        if (i > 0) {
            EXPECT_EQ(all[i].prev, all[i - 1].hash);
        }
    }
    // The head is the hash of the last record. Verification reports the same value, so a head
    // noted earlier can be compared with a later one.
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
    // This draw has two uses: it makes sure the record table exists before the trigger is put on
    // it, and it gives A02 an order that the "void" case can try to withdraw.
    ASSERT_EQ(drawAs("A02", 1).status, draw::DrawResult::Status::Drawn);
    Query q;
    ASSERT_TRUE(q.open(inst.db(), QStringLiteral("select password from `password` where id = 1")));
    const Value hashBefore = q.value(0, 0);
    const auto rowsBefore = inst.rows();
    const auto recordsBefore = entries(inst.db());
    // The trigger makes any insert into the record fail with a known message. Finding exactly that
    // message later shows that the change failed at the record and not for some other reason.
    ASSERT_TRUE(inst.db().exec(QStringLiteral(
        "create trigger refuse before insert on `record` begin select raise(abort, 'record refused'); end")));

    struct Case
    {
        const char* name;
        // Each change runs against the same database, one after another. This works because a
        // refused change must leave no trace for the next case to meet.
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
        // In SQLite, raise(abort) undoes the failing statement but leaves the transaction open,
        // with its earlier changes still in it. The program therefore has to roll back itself. An
        // open transaction here would mean that it had not.
        EXPECT_FALSE(inst.db().inTransaction());
        // The import case runs in overwrite mode, so a missing rollback would show here as the six
        // rows replaced by the one for Z09.
        EXPECT_EQ(inst.rows(), rowsBefore);
        ASSERT_TRUE(q.open(inst.db(), QStringLiteral("select password from `password` where id = 1")));
        EXPECT_EQ(q.value(0, 0), hashBefore);
    }
    ASSERT_TRUE(inst.db().exec(QStringLiteral("drop trigger refuse")));
    // Counting the entries again shows that none of the five refused changes left a record behind.
    EXPECT_EQ(entries(inst.db()).size(), recordsBefore.size());
}

TEST_F(Record, FileMadeBeforeGetsAFirstRecordOfTheListAsFound)
{
    fill();
    // Gives both rows of A04 an order and a flag without any record, like a file that was already
    // in use before it had a record.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set sunxu = '3', biaoshi = '1' where uid = 'A04'")));
    QString error;
    ASSERT_EQ(record::hasTable(inst.db(), &error), false);
    // Taken before the record table exists, to show that beginning the record does not alter the
    // list it describes.
    const QString before = record::listFingerprint(inst.db(), &error).value_or(QString());
    ASSERT_TRUE(record::ensure(inst.db(), &error)) << error.toStdString();
    ASSERT_TRUE(record::ensure(inst.db(), &error)) << "a second open adds nothing";

    const auto all = entries(inst.db());
    // One entry is for the list and one for A04. The other contestants stand at order "0" and flag
    // "0", so there is nothing of theirs to take over.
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
    // With no entry to name, the head is the same zero hash that a first record gives as its
    // previous one.
    EXPECT_EQ(record::head(fresh.db(), &error), record::kZeroHash);
}

// The fingerprint is the documented canonical form, whatever the rows' stored order, and only the
// list (not the draw) changes it.
TEST_F(Record, FingerprintFollowsTheDocumentedFormAndOnlyTheList)
{
    // The three A02 rows agree in id, uid, username and group, though one carries order 3 and flag
    // 1. They must therefore give three identical lines, which shows that the draw columns are
    // left out.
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
    // Each value is written as its length in bytes, a colon and the value, so neighbouring values
    // can't run together. For example "2:103:A100:6:乙组" reads as "10" (2 bytes), "A10" (3), an
    // empty name (0) and 乙组 (6). The first line encodes the column names in the same way.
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
    // A second connection to the same data file with the same key, standing for another desk. Its
    // draw is committed without the first connection being told.
    ASSERT_TRUE(other.open(inst.dataFile(), Installation::kKey));
    const auto first = draw::drawOrder(other, QStringLiteral("A01"), QStringLiteral("甲组"), {},
                                       [](const std::vector<int>&) { return 1; });
    ASSERT_EQ(first.status, draw::DrawResult::Status::Drawn);
    // Number 3 is still free, so a refusal can't come from the number. It has to come from reading
    // A01's row again within the draw.
    const auto second = drawAs("A01", 3);
    EXPECT_EQ(second.status, draw::DrawResult::Status::AlreadyDrawn);
    // The refusal carries the order and name that stand in the table, so the caller can show what
    // was drawn meanwhile.
    EXPECT_EQ(second.sunxu, QStringLiteral("1"));
    EXPECT_EQ(second.username, QStringLiteral("张三"));
    EXPECT_FALSE(inst.db().inTransaction());
    EXPECT_EQ(order("A01"), T("1")) << "the first draw stands";
    const auto v = verify();
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    // The refused draw adds no entry: the first one describes the list as found and the second is
    // the draw made on the other connection.
    EXPECT_EQ(v.records, 2) << "the found record and one draw";

    // Any order other than exactly "0" counts as drawn, in either row of a contestant.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set sunxu = '00' where id = '5'")));
    const auto third = drawAs("A04", 2);
    EXPECT_EQ(third.status, draw::DrawResult::Status::AlreadyDrawn);
    EXPECT_EQ(third.sunxu, QStringLiteral("00"));
    // This reads row 4, the first of the two, and shows that the refused draw did not write its
    // number 2 there.
    EXPECT_EQ(order("A04"), T("0"));
}

TEST_F(Record, VoidedNumberCanBeDrawnAgain)
{
    fill();
    ASSERT_EQ(drawAs("A01", 4).status, draw::DrawResult::Status::Drawn);
    // A03 has no order to withdraw, so the call reports that instead of recording a voiding.
    EXPECT_EQ(draw::voidOrder(inst.db(), QStringLiteral("A03"), QStringLiteral("甲组"), QStringLiteral("x")).status,
              draw::VoidResult::Status::NotDrawn);
    const auto v1
        = draw::voidOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"), QStringLiteral("选手弃权"));
    ASSERT_EQ(v1.status, draw::VoidResult::Status::Voided);
    for (const auto& r : inst.rows())
        if (r[1] == T("A01")) {
            // Voiding resets the order and the flag together. Verification checks both, so a flag
            // left at "1" would make it fail.
            EXPECT_EQ((std::vector<Value> { r[4], r[5] }), (std::vector<Value> { T("0"), T("0") }));
        }
    ASSERT_EQ(drawAs("A02", 4).status, draw::DrawResult::Status::Drawn) << "number 4 is free again";
    ASSERT_EQ(drawAs("A01", 1).status, draw::DrawResult::Status::Drawn) << "the voided contestant draws again";
    const auto v = verify();
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
}

// Used by the tests that change the file from outside. The sql may hold several statements. A null
// expected text means that verification is meant to pass in spite of the change.
struct Tamper
{
    const char* name;
    const char* sql;
    const char* expected; // part of the problem named
};

// Changes made through the sqlcipher shell, behind the program's back, with the right key.
TEST_F(Record, VerifyNamesTheFirstTampering)
{
    // The records the cases refer to are: 1 the list as found, 2 A01 drawing 1, 3 A02 drawing 2, 4
    // the voiding of A02, 5 B01 drawing 1. Swapping 2 and 3 goes through -1 because seq is a
    // primary key and can't hold the same value twice. Afterwards the entry at 2 names the hash of
    // the old record 2 as its previous one, not that of record 1, so the chain breaks there.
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
        // Each case gets a fresh installation, since the change made by the one before would
        // otherwise be the first problem found.
        Installation one;
        one.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                      { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                      { T("3"), T("A03"), T("王五"), T("甲组"), T("0"), T("0") },
                      { T("4"), T("B01"), T("钱七"), T("乙组"), T("0"), T("0") } });
        // Makes a picker that returns n whatever numbers are offered.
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
        // Verification has to pass before the change, so that a failure afterwards can be put down
        // to the SQL of the case.
        ASSERT_TRUE(record::verify(one.db()).ok);
        // The connection is closed again so that the shell works on a file this process does not
        // hold open, and the next verification reads what the shell wrote.
        one.db().close();
        sqlShell(one.dataFile(), c.sql);
        const auto v = record::verify(one.db());
        if (!c.expected) {
            // Undoing the last change together with its record and the mark leaves a consistent,
            // shorter history: only a head published earlier shows it.
            EXPECT_TRUE(v.ok) << v.problem.toStdString();
            // The count has gone down from five to four, the one difference the result itself
            // shows. A head kept from before would differ as well.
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
    // Two copies more than are kept, so the removal of old ones has to happen twice. The returned
    // names are collected in the order they were made.
    for (int i = 0; i < backup::kKept + 2; ++i) {
        QString error;
        const auto copy = backup::make(inst.db(), Installation::kKey, &error);
        ASSERT_TRUE(copy) << error.toStdString();
        made << *copy;
    }
    const QStringList kept = backup::list(inst.dataFile());
    // The list runs from oldest to newest, so it must equal the names made without the first two.
    // The comparison covers both which copies remain and their order.
    EXPECT_EQ(kept, made.mid(2)) << "the two oldest copies are gone";
    QString error;
    EXPECT_TRUE(backup::check(kept.last(), Installation::kKey, &error)) << error.toStdString();
    // A copy is as encrypted as the data file, so the check has to fail with a different key.
    EXPECT_FALSE(backup::check(kept.last(), "another key", &error));
    Database copy;
    ASSERT_TRUE(copy.open(kept.last(), Installation::kKey));
    Query q;
    ASSERT_TRUE(q.open(copy, QStringLiteral("select count(*) from `user`")));
    // The row count shows that the copy holds the contestants and is not merely a file that opens.
    EXPECT_EQ(q.intValue(), 6);
    // The copy holds the contestants' data, so neither the group nor other users may read it.
    EXPECT_EQ(QFileInfo(kept.last()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

// Orders compared as the draw compares them: "02" and "2.0" are the number 2.
TEST_F(Record, OrderStandingTwiceInAGroupIsNamed)
{
    struct Case
    {
        const char* first;
        const char* second;
        // Null when the two orders are different numbers and verification should pass.
        const char* problem;
    };
    // Orders that read as numbers are compared by value: " 3" and "3.0" are both 3. When the
    // spelling differs, the problem quotes both as they stand, hence the double space before the
    // first 3. "第二" is not read as a number here and clashes through its identical text.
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
        // B01 holds the same order as A01 but in 乙组. No case may report it, since a number has to
        // be unique within its group and not across groups.
        one.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T(c.first), T("1") },
                      { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                      { T("3"), T("A03"), T("王五"), T("甲组"), T(c.second), T("1") },
                      { T("4"), T("B01"), T("钱七"), T("乙组"), T(c.first), T("1") } });
        QString error;
        // Takes the orders into the record first. Without that, verification would have orders
        // lacking a draw record to name, and the test could not single out the duplicate.
        ASSERT_TRUE(record::ensure(one.db(), &error)) << error.toStdString();
        one.db().close();
        const auto v = record::verify(one.db());
        EXPECT_EQ(v.ok, !c.problem);
        EXPECT_EQ(v.problem, c.problem ? QString::fromUtf8(c.problem) : QString());
    }
}

// Orders and flags that came with the list are recorded as they came, and held against the table.
TEST_F(Record, ImportedOrdersAndFlagsAreRecordedAndChecked)
{
    const QByteArray csv = "1,A01,张三,甲组,5,0\n2,A02,李四,甲组,0,1\n3,A03,王五,甲组,07,1\n"
                           "4,A04,赵六,甲组,0,0\n5,A05,钱七,甲组,0,0\n6,A06,孙八,甲组,0,0\n7,A07,周九,甲组,0,0\n";
    const auto imported = admin::importRows(inst.db(), { csv.constData(), size_t(csv.size()) }, true);
    ASSERT_EQ(imported.outcome, admin::ImportResult::Outcome::Done) << imported.error.toStdString();
    const auto all = entries(inst.db());
    // One entry for the import and one for each contestant who brought an order or flag other than
    // "0": A01, A02 and A03. The other four leave none.
    ASSERT_EQ(all.size(), 4u);
    const std::vector<std::vector<QString>> taken = { { "A01", "5", "0" }, { "A02", "0", "1" }, { "A03", "07", "1" } };
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(all[i + 1].event.kind, record::kind::order);
        // The offset skips the import's entry. Values are compared as text, so "07" must be
        // recorded as it was written and not turned into 7.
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
        // Picking the last number offered makes the draw predictable. Each list of free numbers is
        // kept to be checked afterwards.
        return free.back();
    });
    ASSERT_TRUE(remaining.ok) << remaining.error.toStdString();
    EXPECT_EQ(remaining.drawn.size(), 5u) << "A02 brought a flag without an order: it draws too";
    ASSERT_FALSE(offered.empty());
    // Seven contestants give the numbers 1 to 7. A01 holds 5, and A03's "07" counts as 7, which
    // leaves five numbers for the five who still draw.
    EXPECT_EQ(offered.front(), (std::vector<int> { 1, 2, 3, 4, 6 }));
    v = verify();
    ASSERT_TRUE(v.ok) << v.problem.toStdString();

    inst.db().close();
    sqlShell(inst.dataFile(), "update user set biaoshi = '1' where uid = 'A01';");
    v = record::verify(inst.db());
    // A01 took no part in the draw above, so record 2, made at the import, is still the one its
    // flag is held against.
    EXPECT_EQ(v.problem, QStringLiteral("id 为 1 的行（编号 A01，组别 甲组）的抽签标记为 1，但第 2 条记录定下的是 0"));
}

// A list bringing drawn flags but no order: each flag is recorded as it came, in either import mode.
TEST_F(Record, FlagsWithoutOrdersAreRecordedToo)
{
    // Both modes start from an empty file, so each has to give the same two entries: the import
    // and the flag of A01. A02 brought neither an order nor a flag.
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

// A file whose record was made before flags and the mark were recorded verifies as it did, and gets
// both with its next change; from then on a record cut short is found.
TEST_F(Record, RecordMadeBeforeFlagsAndTheMarkGetsThemWithItsNextChange)
{
    fill();
    ASSERT_EQ(drawAs("A01", 2).status, draw::DrawResult::Status::Drawn);
    inst.db().close();
    // Rebuilds the record table without a column for the flag and drops the mark. The entries are
    // copied with their old hashes, so the chain stays as it was.
    sqlShell(
        inst.dataFile(),
        "create table old (`seq` INTEGER PRIMARY KEY, `time` TEXT NOT NULL, `event` TEXT NOT NULL, `uid` TEXT, "
        "`group` TEXT, `sunxu` TEXT, `size` TEXT, `free` TEXT, `how` TEXT, `reason` TEXT, `mode` TEXT, `rows` TEXT, "
        "`fingerprint` TEXT, `file` TEXT, `replaced` TEXT, `prev` TEXT NOT NULL, `hash` TEXT NOT NULL);"
        "insert into old select seq, time, event, uid, `group`, sunxu, size, free, how, reason, mode, rows, "
        "fingerprint, file, replaced, prev, hash from record;"
        "drop table record; alter table old rename to record; drop table record_mark;");
    auto v = verify();
    // The copied hashes must still match although the flag column is missing, so a missing flag
    // may not change what an entry hashes to.
    ASSERT_TRUE(v.ok) << v.problem.toStdString();
    EXPECT_EQ(v.records, 2);

    const QByteArray csv = "9,Z09,新,丙组,3,1\n";
    // The import in append mode adds two entries: number 3 for the import and number 4 for the
    // order and flag Z09 brought. The draw of A01 stays as entry 2.
    const auto imported = admin::importRows(inst.db(), { csv.constData(), size_t(csv.size()) }, false);
    ASSERT_EQ(imported.outcome, admin::ImportResult::Outcome::Done) << imported.error.toStdString();
    const auto all = entries(inst.db());
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(field(all[3], record::Flag), QStringLiteral("1"));
    // The older entry keeps a null flag. Filling one in later would change its content and no
    // longer fit its hash.
    EXPECT_EQ(field(all[1], record::Flag), QStringLiteral("<null>"));
    v = verify();
    ASSERT_TRUE(v.ok) << v.problem.toStdString();

    inst.db().close();
    sqlShell(inst.dataFile(), "delete from record where seq = 4;");
    // The expected text is 24 characters long. Comparing that many leaves out the rest of the
    // message, which differs from run to run with the record's head.
    EXPECT_EQ(record::verify(inst.db()).problem.left(24), QStringLiteral("第 4 条记录不见了：此数据文件曾有 4 条记录"));
}

// A record dropped or cut short is never begun afresh: every change is refused, the check keeps failing.
TEST_F(Record, NoChangeOnTopOfARecordDroppedOrCutShort)
{
    // The setup makes three records: the list as found and the draws of A01 and A02. Cutting off
    // the third leaves a chain that is whole in itself, so the missing end shows through the mark.
    const Tamper cases[] = {
        { "dropped", "drop table record;", "记录表不见了：此数据文件曾有 3 条记录" },
        { "cut short", "delete from record where seq = 3;", "第 3 条记录不见了：此数据文件曾有 3 条记录" },
    };
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        Installation one;
        one.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                      { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                      { T("3"), T("A03"), T("王五"), T("甲组"), T("0"), T("0") } });
        for (const char* uid : { "A01", "A02" })
            ASSERT_EQ(draw::drawOrder(one.db(), QString::fromLatin1(uid), QStringLiteral("甲组")).status,
                      draw::DrawResult::Status::Drawn);
        one.db().close();
        sqlShell(one.dataFile(), c.sql);
        // A refused change quotes the problem verification would name, after an opening of its
        // own. The closing bracket is left out because more text follows the quoted part.
        const QString refused = QStringLiteral("记录有误（%1").arg(QString::fromUtf8(c.expected));
        QString error;
        const auto before = record::entries(one.db(), &error);
        // Reading the entries has to succeed even with the table dropped, because the count is the
        // baseline for showing that none are added.
        ASSERT_TRUE(before) << error.toStdString();
        // The test accepts either answer from ensure. If it refuses, it must give the reason, and
        // in both cases the count below must not have grown.
        if (!record::ensure(one.db(), &error)) {
            EXPECT_TRUE(error.startsWith(refused)) << error.toStdString();
        }
        EXPECT_EQ(record::entries(one.db(), &error)->size(), before->size()) << "the record was begun afresh";
        const auto d = draw::drawOrder(one.db(), QStringLiteral("A03"), QStringLiteral("甲组"));
        EXPECT_NE(d.status, draw::DrawResult::Status::Drawn);
        EXPECT_TRUE(d.error.startsWith(refused)) << d.error.toStdString();
        EXPECT_TRUE(d.error.endsWith(QStringLiteral("未做任何更改；请从备份恢复数据文件。")));
        QString passwordError;
        EXPECT_FALSE(passwords::setRow1(one.db(), QStringLiteral("x"), &passwordError));
        EXPECT_TRUE(passwordError.startsWith(refused)) << passwordError.toStdString();
        // The third row is A03, whose draw was refused. Its order must still be "0", so the row
        // was not changed ahead of the refusal.
        EXPECT_EQ(one.rows()[2][4], T("0"));
        const auto v = record::verify(one.db());
        // Verification still names the same problem after the attempted draw and password change,
        // so neither of them has covered up the missing records.
        EXPECT_FALSE(v.ok);
        EXPECT_TRUE(v.problem.startsWith(QString::fromUtf8(c.expected))) << v.problem.toStdString();
    }
}

} // namespace
