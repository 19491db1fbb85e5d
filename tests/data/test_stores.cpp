// The same operations on both stores, from one table of cases: the encrypted data file and a
// database on the test PostgreSQL server.
#include "TestSupport.h"

#include "ContestSummary.h"
#include "ContestantExport.h"
#include "ContestantImport.h"
#include "Draw.h"
#include "Error.h"
#include "Fingerprint.h"
#include "Passwords.h"
#include "RecordCheck.h"
#include "RunningOrder.h"
#include "Statements.h"

#include <QCryptographicHash>
#include <QSet>

#include <set>

using namespace chouhao;
using namespace chouhao::test;

namespace {

using Stores = OnEachStore;

std::vector<std::vector<Value>> contestants(int n, const char* group)
{
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({ QString::number(i), QString::number(i), T("选手"), T(group), T("0"), T("0") });
    return rows;
}

} // namespace

TEST_P(Stores, NewStoreHasItsTablesAndTheHashedInitialPassword)
{
    const auto names = db().tableNames();
    ASSERT_TRUE(succeeded(names));
    // Both stores have their record and its mark from the start, so that desks never race to make
    // them; a server keeps its schema version in a table, the data file in its header.
    EXPECT_EQ(*names,
              inst->isServer()
                  ? (QStringList { "chouhao_meta", "fair_seed", "password", "record", "record_mark", "user" })
                  : (QStringList { "fair_seed", "password", "record", "record_mark", "user" }));
    Query q;
    ASSERT_TRUE(q.open(db(), db().sql().columnList)) << q.errorText().toStdString();
    EXPECT_EQ(q.fieldNames(), (QStringList { "id", "uid", "username", "group", "sunxu", "biaoshi" }));
    ASSERT_TRUE(q.open(db(), QStringLiteral("select id, password from password")));
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.value(0, 0), T("1"));
    EXPECT_TRUE(passwords::isHash(*q.value(0, 1)));
    EXPECT_EQ(passwords::anyRowAccepts(db(), QString::fromLatin1(Installation::kPassword)), true);
    EXPECT_EQ(passwords::setRow1(db(), QStringLiteral("新口令")), 1);
    EXPECT_EQ(passwords::anyRowAccepts(db(), QStringLiteral("新口令")), true);
}

TEST_P(Stores, TextsComeBackAsStored)
{
    const std::vector<std::vector<Value>> rows {
        { T("1"), T("A-1"), T("张三"), T("甲组"), T("0"), T("0") },
        { T("2"), T(""), T("back\\slash\ttab\nline"), T("it's \"quoted\" `x` ?"), T("0"), T("0") },
        { T("3"), Null, Null, Null, Null, Null },
    };
    inst->addRows(rows);
    EXPECT_EQ(inst->rows(QStringLiteral("cast(id as real)")), rows);
    // A parameter marker inside quoted text is no parameter.
    Query q;
    ASSERT_TRUE(q.open(db(),
                       inst->isServer() ? QStringLiteral("select '$1', $1 from password")
                                        : QStringLiteral("select '?', ? from password"),
                       { QStringLiteral("x") }));
    EXPECT_EQ(q.value(0, 0), inst->isServer() ? T("$1") : T("?"));
    EXPECT_EQ(q.value(0, 1), T("x"));
}

TEST_P(Stores, NullIsDistinctFromEmptyText)
{
    inst->addRows({ { T("1"), T(""), Null, T("A"), T("0"), T("0") } });
    const QString p1 = inst->isServer() ? QStringLiteral("$1") : QStringLiteral("?");
    Query q;
    ASSERT_TRUE(q.open(db(), QStringLiteral("select * from \"user\"")));
    EXPECT_EQ(q.value(0, QStringLiteral("uid")), T(""));
    EXPECT_EQ(q.value(0, QStringLiteral("username")), Null);
    EXPECT_EQ(q.text(0, QStringLiteral("uid")), QString());
    EXPECT_THROW(q.text(0, QStringLiteral("username")), Error);
    EXPECT_THROW(q.text(1, QStringLiteral("uid")), Error);
    EXPECT_THROW(q.text(0, QStringLiteral("nosuch")), Error);
    // An empty parameter matches the empty text, not the null.
    ASSERT_TRUE(q.open(db(), QStringLiteral("select count(*) from \"user\" where username = ") + p1, { QString() }));
    EXPECT_EQ(q.intValue(), 0);
    ASSERT_TRUE(q.open(db(), QStringLiteral("select count(*) from \"user\" where uid = ") + p1, { QString() }));
    EXPECT_EQ(q.intValue(), 1);
}

// A failed statement hands back the engine's own words, and the query is left closed.
TEST_P(Stores, FailedStatementsCarryTheEngineText)
{
    const bool server = inst->isServer();
    Query q;
    EXPECT_FALSE(q.open(db(), QStringLiteral("select * from \"nosuch\"")));
    EXPECT_TRUE(q.errorText().contains(server ? QStringLiteral("relation \"nosuch\" does not exist")
                                              : QStringLiteral("no such table: nosuch")))
        << q.errorText().toStdString();
    EXPECT_FALSE(q.isOpen());
    EXPECT_FALSE(q.exec(db(),
                        server ? QStringLiteral("insert into \"user\" values ($1, $2, $3, $4, $5, $6, $7, $8)")
                               : QStringLiteral("insert into \"user\" values (?)"),
                        QStringList(server ? 8 : 1, QStringLiteral("1"))));
    EXPECT_TRUE(q.errorText().contains(server ? QStringLiteral("more expressions than target columns")
                                              : QStringLiteral("6 columns")))
        << q.errorText().toStdString();
}

TEST_P(Stores, LookupOrdersByIdAsANumberNullsFirstTiesAsInserted)
{
    inst->addRows({
        { T("10"), T("7"), T("a"), T("A"), T("0"), T("0") },
        { T("9"), T("7"), T("b"), T("B"), T("0"), T("0") },
        { T("abc"), T("7"), T("c"), T("C"), T("0"), T("0") }, // no number: 0
        { Null, T("7"), T("d"), T("D"), T("0"), T("0") },
        { T("9"), T("7"), T("e"), T("E"), T("0"), T("0") },
        { T(" 2.5"), T("7"), T("f"), T("F"), T("0"), T("0") },
    });
    Query q;
    ASSERT_TRUE(q.open(db(), db().sql().lookupByUid, { QStringLiteral("7") })) << q.errorText().toStdString();
    QString names;
    for (int row = 0; row < q.recordCount(); ++row)
        names += q.text(row, QStringLiteral("username"));
    EXPECT_EQ(names, QStringLiteral("dcfbea"));
    // A group's rows by order taken as a number: "100" after "9".
    for (const char* id : { "10", "9", "100", "1", "2.5" })
        inst->addRows({ { T(id), T("8"), T("x"), T("N"), T(id), T("1") } });
    ASSERT_TRUE(q.open(db(), db().sql().groupRows, { QStringLiteral("N") })) << q.errorText().toStdString();
    QStringList orders;
    for (int row = 0; row < q.recordCount(); ++row)
        orders << q.text(row, QStringLiteral("sunxu"));
    EXPECT_EQ(orders, (QStringList { "1", "2.5", "9", "10", "100" }));
}

// Values that would end a statement if they were spliced into it are stored and found as they are.
TEST_P(Stores, ParametersAreNeverSpliced)
{
    const QString nasty[] = { QStringLiteral("O'Brien"), QStringLiteral("\"); drop table \"user\"; --"),
                              QStringLiteral("'); delete from \"user\"; --"), QStringLiteral("张三\n李四"), QString() };
    for (const QString& v : nasty)
        inst->addRows({ { T("1"), v, v, v, T("0"), T("0") } });
    Query q;
    for (const QString& v : nasty) {
        SCOPED_TRACE(v.toStdString());
        ASSERT_TRUE(q.open(db(), db().sql().lookupByUid, { v })) << q.errorText().toStdString();
        ASSERT_EQ(q.recordCount(), 1);
        EXPECT_EQ(q.value(0, 2), v);
        EXPECT_EQ(q.value(0, 3), v);
    }
    EXPECT_EQ(inst->rows().size(), std::size(nasty));
}

TEST_P(Stores, SummaryCountsTheWholeContest)
{
    inst->addRows({
        { T("1"), T("1"), T("a"), T("A"), T("0"), T("0") },
        { T("2"), T("1"), T("a"), T("B"), T("3"), T("1") },
        { T("3"), T("2"), T("b"), T("A"), T("1"), T("1") },
        { T("5"), Null, T("d"), Null, T("0"), T("0") },
    });
    Query q;
    const ContestSummary s = computeContestSummary(db(), q, QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2)));
    ASSERT_EQ(s.outcome, ContestSummary::Outcome::Done) << s.error.toStdString();
    EXPECT_EQ(s.contestants, QStringLiteral("2"));
    EXPECT_EQ(s.groups, QStringLiteral("2"));
    EXPECT_EQ(s.undrawn, QStringLiteral("1"));
}

TEST_P(Stores, ImportIsAllOrNothing)
{
    using Outcome = admin::ImportResult::Outcome;
    const std::string good = "id,uid,username,group,sunxu,biaoshi\n1,1,张三,甲,0,0\n2,2,a\\b c,甲,0,0\n";
    admin::ImportResult r = admin::importRows(db(), good, true);
    ASSERT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
    EXPECT_EQ(r.rows, 2);
    const auto before = inst->rows(QStringLiteral("cast(id as real)"));
    ASSERT_EQ(before.size(), 2u);
    Query q;
    ASSERT_TRUE(q.open(db(), db().sql().userIndexes));
    const int indexes = q.recordCount();
    EXPECT_EQ(before[1][2], T("a\\b c"));

    // A short line in the middle: nothing of the new file, the old rows and indexes as they were.
    r = admin::importRows(db(), "7,7,x,乙,0,0\n8,8,y,乙\n9,9,z,乙,0,0\n", true);
    EXPECT_EQ(r.outcome, Outcome::UpdateFailed);
    EXPECT_EQ(r.line, 2);
    EXPECT_FALSE(db().inTransaction());
    EXPECT_EQ(inst->rows(QStringLiteral("cast(id as real)")), before);
    ASSERT_TRUE(q.open(db(), db().sql().userIndexes));
    EXPECT_EQ(q.recordCount(), indexes);

    r = admin::importRows(db(), "3,3,c,乙,0,0\n", false);
    ASSERT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
    EXPECT_EQ(inst->rows().size(), 3u);
}

// The list's fingerprint is the same canonical form on both stores: values sorted as bytes whatever
// the server's locale ("B01" before "a01"), a null before an empty value, equal rows each written,
// and the same however little memory the sort may hold.
TEST_P(Stores, FingerprintIsTheSameCanonicalFormWhateverTheSortMayHold)
{
    inst->addRows({ { T("2"), T("a01"), T("李四"), T("甲组"), T("0"), T("0") },
                    { T("2"), T("B01"), T(""), T("甲组"), T("0"), T("0") },
                    { T("2"), T("B01"), Null, T("甲组"), T("0"), T("0") },
                    { T("2"), T("a01"), T("李四"), T("甲组"), T("4"), T("1") },
                    { T("10"), T("a01"), T("李四"), T("甲组"), T("0"), T("0") } });
    const QByteArray expected = "2:id3:uid8:username5:group\n"
                                "2:103:a016:李四6:甲组\n"
                                "1:23:B01-6:甲组\n"
                                "1:23:B010:6:甲组\n"
                                "1:23:a016:李四6:甲组\n"
                                "1:23:a016:李四6:甲组\n";
    const QString want = QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());
    for (const qint64 memory : { 0, 1, 150 }) {
        const Result<QString> print = record::listFingerprint(db(), memory);
        EXPECT_EQ(print, want) << memory << print.errorText().toStdString();
    }
}

// An import records the fingerprint of the list it stored (a value with a backslash and a blank
// included) and takes over the orders the list brings; the record checks out afterwards.
TEST_P(Stores, ImportRecordsTheListItStoredAndTheOrdersItBrings)
{
    for (const char* list :
         { "id,uid,username,group,sunxu,biaoshi\n1,1,a\\b c,甲,0,0\n2,2,李,甲,2,1\n", "3,3,王,乙,0,0\n" }) {
        const admin::ImportResult r = admin::importRows(db(), list, true);
        ASSERT_EQ(r.outcome, admin::ImportResult::Outcome::Done) << r.error.toStdString();
        const Result<QString> print = record::listFingerprint(db());
        EXPECT_EQ(print, r.fingerprint) << list << print.errorText().toStdString();
        const record::Verdict v = record::verify(db());
        EXPECT_TRUE(v.ok) << list << v.problem.toStdString();
    }
    // A table whose id column holds numbers stores "007" as 7: the list is what it stored.
    const QString numberId = GetParam() == StoreKind::Server
        ? QStringLiteral("alter table \"user\" alter column id type integer using id::integer")
        : QStringLiteral("drop table `user`; create table `user` (`id` INTEGER, `uid` TEXT, `username` TEXT, "
                         "`group` TEXT, `sunxu` TEXT, `biaoshi` TEXT)");
    for (const QString& statement : numberId.split(QLatin1String("; ")))
        ASSERT_TRUE(succeeded(db().exec(statement)));
    const admin::ImportResult r = admin::importRows(db(), "007,1,a,甲,0,0\n", true);
    ASSERT_EQ(r.outcome, admin::ImportResult::Outcome::Done) << r.error.toStdString();
    const Result<QString> print = record::listFingerprint(db());
    EXPECT_EQ(print, r.fingerprint) << print.errorText().toStdString();
}

TEST_P(Stores, ImportWithoutTheTableIsAQueryFailure)
{
    ASSERT_TRUE(succeeded(db().exec(QStringLiteral("drop table \"user\""))));
    const admin::ImportResult r = admin::importRows(db(), "1,1,a,A,0,0\n", true);
    EXPECT_EQ(r.outcome, admin::ImportResult::Outcome::QueryFailed);
    EXPECT_TRUE(r.error.contains(QLatin1String("user"))) << r.error.toStdString();
    const Result<qint64> rows = admin::countContestants(db());
    EXPECT_FALSE(rows);
    EXPECT_TRUE(rows.errorText().contains(QLatin1String("user"))) << rows.errorText().toStdString();
}

TEST_P(Stores, DrawsGiveEachNumberOfTheGroupOnce)
{
    inst->addRows(contestants(6, "决赛"));
    inst->addRows({ { T("7"), T("1"), T("选手"), T("初赛"), T("0"), T("0") } });
    QSet<int> picks;
    for (int uid = 1; uid <= 6; ++uid) {
        const draw::DrawResult r = draw::drawOrder(db(), QString::number(uid), QStringLiteral("决赛"));
        ASSERT_EQ(r.status, draw::DrawResult::Status::Drawn) << r.error.toStdString();
        EXPECT_EQ(r.groupSize, 6);
        EXPECT_EQ(r.freeCount, 7 - uid);
        picks.insert(r.pick);
        EXPECT_FALSE(db().inTransaction());
    }
    EXPECT_EQ(picks, (QSet<int> { 1, 2, 3, 4, 5, 6 }));
    Query q;
    ASSERT_TRUE(q.open(db(), db().sql().groupUndrawnRows, { QStringLiteral("初赛") }));
    EXPECT_EQ(q.recordCount(), 1) << "the other group is untouched";
}

TEST_P(Stores, TransactionLeftWithoutCommitKeepsNothing)
{
    const QString insert = inst->isServer() ? QStringLiteral("insert into \"user\" (id) values ($1)")
                                            : QStringLiteral("insert into \"user\" (id) values (?)");
    {
        Transaction tx(db());
        ASSERT_TRUE(tx.isActive()) << tx.errorText().toStdString();
        Query q;
        ASSERT_TRUE(q.exec(db(), insert, { QStringLiteral("1") }));
        EXPECT_EQ(q.rowsChanged(), 1);
        EXPECT_TRUE(db().inTransaction());
    }
    EXPECT_FALSE(db().inTransaction());
    EXPECT_TRUE(inst->rows().empty());
    {
        Transaction tx(db());
        Query q;
        ASSERT_TRUE(q.exec(db(), insert, { QStringLiteral("1") }));
        ASSERT_TRUE(tx.commit()) << tx.errorText().toStdString();
    }
    EXPECT_EQ(inst->rows().size(), 1u) << "a committed row stays";
}

// Rows of equal rank keep the order they were stored in, however often they are updated: three
// contestants with the same running number, each drawn and voided, are still taken (and listed) in
// the order of the list, and a group stays where its first row is.
TEST_P(Stores, TiesKeepTheListsOrderAfterUpdates)
{
    inst->addRows({ { T("5"), T("x"), T("甲"), T("G1"), T("0"), T("0") },
                    { T("5"), T("y"), T("乙"), T("G1"), T("0"), T("0") },
                    { T("5"), T("z"), T("丙"), T("G1"), T("0"), T("0") },
                    { T("1"), T("w"), T("丁"), T("G2"), T("0"), T("0") } });
    for (const char* uid : { "x", "y" }) {
        const draw::DrawResult d = draw::drawOrder(db(), QString::fromLatin1(uid), QStringLiteral("G1"));
        ASSERT_EQ(d.status, draw::DrawResult::Status::Drawn) << d.error.toStdString();
        const draw::VoidResult v
            = draw::voidOrder(db(), QString::fromLatin1(uid), QStringLiteral("G1"), QStringLiteral("缺席"));
        ASSERT_EQ(v.status, draw::VoidResult::Status::Voided) << v.error.toStdString();
    }
    if (inst->isServer()) {
        // The updates moved the rows: the server's physical order is no longer the list's.
        Query q;
        ASSERT_TRUE(q.open(db(), QStringLiteral("select uid from \"user\" order by ctid")));
        QStringList physical;
        for (int row = 0; row < q.recordCount(); ++row)
            physical << *q.value(row, 0);
        EXPECT_NE(physical, (QStringList { "x", "y", "z", "w" }));
    }
    const Result<QStringList> undrawnIds = draw::undrawnContestants(db(), QStringLiteral("G1"));
    EXPECT_EQ(undrawnIds, (QStringList { "x", "y", "z" })) << undrawnIds.errorText().toStdString();
    EXPECT_EQ(sheet::groupNames(db()), (QStringList { "G1", "G2" }));
    const auto undrawn = sheet::groupList(db(), QStringLiteral("G1"));
    ASSERT_TRUE(undrawn) << undrawn.errorText().toStdString();
    QStringList names;
    for (const sheet::Entry& e : undrawn->entries)
        names << e.uid;
    EXPECT_EQ(names, (QStringList { "x", "y", "z" }));

    const draw::RemainingResult r = draw::drawRemaining(db(), QStringLiteral("G1"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    QStringList drawn;
    for (const auto& [uid, order] : r.drawn)
        drawn << uid;
    EXPECT_EQ(drawn, (QStringList { "x", "y", "z" }));
    EXPECT_EQ(sheet::groupNames(db()), (QStringList { "G1", "G2" }));
}

// The running-order sheet lists the same on both stores: drawn rows by order taken as a number
// ("9" before "10"), then the undrawn ones by running number, groups in the list's order.
TEST_P(Stores, RunningOrderSheetListsTheSameOnBothStores)
{
    inst->addRows({ { T("4"), T("4"), T("丁"), T("乙组"), T("0"), T("0") },
                    { T("10"), T("1"), T("甲"), T("甲组"), T("10"), T("1") },
                    { T("3"), T("2"), T("乙"), T("甲组"), T("0"), T("0") },
                    { T("2"), T("3"), T("丙"), T("甲组"), T("9"), T("1") },
                    { T("1"), T("5"), Null, T("甲组"), T("0"), T("0") },
                    { T("6"), T("6"), T("戊"), T("乙组"), T("1"), T("1") } });
    const auto lists = sheet::runningOrders(db(), std::nullopt);
    ASSERT_TRUE(lists) << lists.errorText().toStdString();
    QStringList seen;
    for (const sheet::GroupList& g : *lists) {
        seen << g.group + QLatin1Char(':');
        for (const sheet::Entry& e : g.entries)
            seen << QStringLiteral("%1/%2/%3/%4").arg(e.order, e.uid, e.name, e.drawn ? "drawn" : "-");
    }
    EXPECT_EQ(seen,
              (QStringList { "乙组:", "1/6/戊/drawn", "/4/丁/-", "甲组:", "9/3/丙/drawn", "10/1/甲/drawn", "/5//-",
                             "/2/乙/-" }));
    const auto one = sheet::runningOrders(db(), QStringLiteral("乙组"));
    ASSERT_TRUE(one) << one.errorText().toStdString();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front().entries.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Both, Stores, ::testing::Values(StoreKind::File, StoreKind::Server),
                         [](const auto& info) { return info.param == StoreKind::File ? "DataFile" : "Server"; });

// Every statement of both engines is in the list the server's schema is put into, none keeps a
// placeholder, and every server statement names the store's schema: none is left to the search path.
TEST(Statements, EveryStatementIsListedAndEveryServerStatementNamesItsSchema)
{
    SqlText file = fileSql();
    EXPECT_EQ(file.all().size(), sizeof(SqlText) / sizeof(QString));
    const QString schema = QStringLiteral("\"Contest \"\"7\"\"\"");
    SqlText server = serverSql(schema, QStringLiteral("\"id\", \"uid\""));
    const std::vector<QString*> all = server.all();
    ASSERT_EQ(all.size(), sizeof(SqlText) / sizeof(QString));
    EXPECT_EQ(std::set<QString*>(all.begin(), all.end()).size(), all.size()) << "a member listed twice";
    for (size_t i = 0; i < all.size(); ++i) {
        const QString& text = *all[i];
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.isEmpty()) << i;
        EXPECT_FALSE(text.contains(QLatin1Char('{'))) << i;
        if (all[i] == &server.userIndexes)
            // The catalogue is asked for the schema by its name as a text.
            EXPECT_TRUE(text.contains(QStringLiteral("schemaname = 'Contest \"7\"'"))) << i;
        else
            EXPECT_TRUE(text.contains(schema + QLatin1Char('.'))) << i;
    }
}
