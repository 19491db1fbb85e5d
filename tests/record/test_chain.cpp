// The chain on real data files: every change recorded in its own transaction and standing or falling
// with it, the first record of a file made before the record, and the mark that keeps a record
// dropped or cut short from being begun afresh.
#include "RecordFixture.h"

#include "Backup.h"
#include "ContestantImport.h"
#include "Fingerprint.h"
#include "Passwords.h"
#include "Sha256.h"

#include <QFileInfo>

#include <functional>

using namespace recordtest;

namespace {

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
    const auto set = passwords::setRow1(inst.db(), QStringLiteral("secret-新"));
    ASSERT_EQ(set, 1) << set.errorText().toStdString();
    const auto remaining = draw::drawRemaining(inst.db(), QStringLiteral("甲组"));
    ASSERT_TRUE(remaining.ok) << remaining.error.toStdString();

    const auto all = entries(inst.db());
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].event.kind, record::kind::imported);
    EXPECT_EQ(field(all[0], record::Mode), QStringLiteral("overwrite"));
    EXPECT_EQ(field(all[0], record::Rows), QStringLiteral("3"));
    EXPECT_EQ(field(all[0], record::Fingerprint), imported.fingerprint);
    EXPECT_EQ(imported.fingerprint, record::listFingerprint(inst.db()).value_or(QString()));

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
    EXPECT_EQ(record::head(inst.db()), all.back().hash);
    const auto v = verify();
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    EXPECT_EQ(v.records, 6);
    EXPECT_EQ(v.head, all.back().hash);
}

// The two forms of a record's hash, byte for byte as the README gives them; a chain written in the first
// (by earlier versions) still verifies, and may go on in the second, never back.
TEST_F(Record, RecordsHashInTheDocumentedFormsAndNeverGoBackToTheFirst)
{
    record::Entry e;
    e.seq = 1;
    e.time = QStringLiteral("T");
    e.event.kind = record::kind::password;
    e.prev = record::kZeroHash;
    EXPECT_EQ(record::entryHash(e),
              Sha256::of(record::kZeroHash.toLatin1() + "v21:11:T8:password" + QByteArray(16, '-')));
    EXPECT_EQ(record::entryHash(e, record::Form::One),
              Sha256::of(record::kZeroHash.toLatin1() + "1:11:T8:password" + QByteArray(12, '-')));

    fill();
    ASSERT_EQ(drawAs("A01", 1).status, draw::DrawResult::Status::Drawn);
    ASSERT_EQ(drawAs("A02", 2).status, draw::DrawResult::Status::Drawn);
    ASSERT_EQ(drawAs("B01", 1, "乙组").status, draw::DrawResult::Status::Drawn);
    const std::vector<Entry> all = entries(inst.db());
    ASSERT_GE(all.size(), 3u);
    const qint64 middle = all[all.size() / 2].seq;
    struct Case
    {
        const char* name;
        std::function<record::Form(qint64)> formOf;
        bool ok;
    };
    const Case cases[] = {
        { "first form throughout", [](qint64) { return record::Form::One; }, true },
        { "first, then second", [&](qint64 seq) { return seq < middle ? record::Form::One : record::Form::Two; },
          true },
        { "second, then first", [&](qint64 seq) { return seq < middle ? record::Form::Two : record::Form::One; },
          false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(succeeded(rewriteRecord(inst, all, {}, c.formOf)));
        const record::Verdict v = verify();
        EXPECT_EQ(v.ok, c.ok) << v.problem.toStdString();
        if (!c.ok) {
            EXPECT_EQ(v.problem, QStringLiteral("第 %1 条记录（draw）：内容与其哈希不符").arg(middle));
        }
    }
    // A value that is not UTF-8 is no record the program wrote, whatever its hash.
    ASSERT_TRUE(succeeded(rewriteRecord(inst, all)));
    inst.db().close();
    sqlShell(inst.dataFile(), "update record set reason = cast(x'ff' as text) where seq = 1;");
    EXPECT_EQ(verify().problem, QStringLiteral("第 1 条记录：reason 列不是 UTF-8 文本"));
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
              const auto set = passwords::setRow1(inst.db(), QStringLiteral("x"));
              EXPECT_FALSE(set);
              return set.errorText();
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
    inst.forgetRecord();
    ASSERT_EQ(record::hasTable(inst.db()), false);
    const QString before = record::listFingerprint(inst.db()).value_or(QString());
    for (int open = 0; open < 2; ++open) { // a second open adds nothing
        inst.db().close();
        ASSERT_TRUE(inst.db().isOpen());
    }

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
    EXPECT_TRUE(entries(fresh.db()).empty());
    EXPECT_EQ(record::head(fresh.db()), record::kZeroHash);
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

// A file whose record was made before flags and the mark were recorded gets both when it is opened,
// and verifies as it did; from then on a record cut short is found.
TEST_F(Record, RecordMadeBeforeFlagsAndTheMarkGetsThemWithItsNextChange)
{
    fill();
    ASSERT_EQ(drawAs("A01", 2).status, draw::DrawResult::Status::Drawn);
    inst.db().close();
    sqlShell(
        inst.dataFile(),
        "create table old (`seq` INTEGER PRIMARY KEY, `time` TEXT NOT NULL, `event` TEXT NOT NULL, `uid` TEXT, "
        "`group` TEXT, `sunxu` TEXT, `size` TEXT, `free` TEXT, `how` TEXT, `reason` TEXT, `mode` TEXT, `rows` TEXT, "
        "`fingerprint` TEXT, `file` TEXT, `replaced` TEXT, `prev` TEXT NOT NULL, `hash` TEXT NOT NULL);"
        "insert into old select seq, time, event, uid, `group`, sunxu, size, free, how, reason, mode, rows, "
        "fingerprint, file, replaced, prev, hash from record;"
        "drop table record; alter table old rename to record; drop table record_mark; pragma user_version = 0;");
    auto v = verify();
    ASSERT_TRUE(v.ok) << v.problem.toStdString();
    EXPECT_EQ(v.records, 2);

    const QByteArray csv = "9,Z09,新,丙组,3,1\n";
    const auto imported = admin::importRows(inst.db(), { csv.constData(), size_t(csv.size()) }, false);
    ASSERT_EQ(imported.outcome, admin::ImportResult::Outcome::Done) << imported.error.toStdString();
    const auto all = entries(inst.db());
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(field(all[3], record::Flag), QStringLiteral("1"));
    EXPECT_EQ(field(all[1], record::Flag), QStringLiteral("<null>"));
    v = verify();
    ASSERT_TRUE(v.ok) << v.problem.toStdString();

    inst.db().close();
    sqlShell(inst.dataFile(), "delete from record where seq = 4;");
    EXPECT_EQ(record::verify(inst.db()).problem.left(24), QStringLiteral("第 4 条记录不见了：此数据文件曾有 4 条记录"));
}

// A record dropped or cut short is never begun afresh: every change is refused, the check keeps failing.
TEST_F(Record, NoChangeOnTopOfARecordDroppedOrCutShort)
{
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
        const QString refused = QStringLiteral("记录有误（%1").arg(QString::fromUtf8(c.expected));
        const auto records = [&] {
            const Result<bool> has = record::hasTable(one.db());
            return has && *has ? record::count(one.db()).value_or(-1) : 0;
        };
        const qint64 before = records();
        one.db().close();
        ASSERT_TRUE(one.db().isOpen()) << "opened again";
        EXPECT_EQ(records(), before) << "the record was begun afresh";
        const auto d = draw::drawOrder(one.db(), QStringLiteral("A03"), QStringLiteral("甲组"));
        EXPECT_NE(d.status, draw::DrawResult::Status::Drawn);
        EXPECT_TRUE(d.error.startsWith(refused)) << d.error.toStdString();
        EXPECT_TRUE(d.error.endsWith(QStringLiteral("未做任何更改；请从备份恢复数据文件。")));
        const auto set = passwords::setRow1(one.db(), QStringLiteral("x"));
        EXPECT_FALSE(set);
        const QString passwordError = set.errorText();
        EXPECT_TRUE(passwordError.startsWith(refused)) << passwordError.toStdString();
        EXPECT_EQ(one.rows()[2][4], T("0"));
        const auto v = record::verify(one.db());
        EXPECT_FALSE(v.ok);
        EXPECT_TRUE(v.problem.startsWith(QString::fromUtf8(c.expected))) << v.problem.toStdString();
    }
}

TEST_F(Record, BackupsKeepTheNewestTwentyCopiesThatOpenWithTheKey)
{
    fill();
    QStringList made;
    for (int i = 0; i < backup::kKept + 2; ++i) {
        const auto copy = backup::make(inst.db());
        ASSERT_TRUE(copy) << copy.errorText().toStdString();
        made << *copy;
    }
    const QStringList kept = backup::list(inst.dataFile());
    EXPECT_EQ(kept, made.mid(2)) << "the two oldest copies are gone";
    EXPECT_TRUE(succeeded(backup::check(kept.last(), Installation::kKey)));
    EXPECT_FALSE(backup::check(kept.last(), "another key"));
    Database copy;
    ASSERT_TRUE(copy.open(kept.last(), Installation::kKey));
    Query q;
    ASSERT_TRUE(q.open(copy, QStringLiteral("select count(*) from `user`")));
    EXPECT_EQ(q.intValue(), 6);
    EXPECT_EQ(QFileInfo(kept.last()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

} // namespace
