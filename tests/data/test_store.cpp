/*
 * Tests the encrypted data file as it lies on disk: making it, opening it with right and wrong
 * keys, its password rows, a change of key and reading over a second connection. The store tests
 * start from an Installation, which brings a data file with a known key, and several open more
 * Database objects on the same path to see what another connection finds. Within a test the order
 * counts, since later checks build on rows, keys or clock times set by earlier lines. The password
 * wait is one shared instance, so its test has to leave it reset.
 */
#include "TestSupport.h"

#include "Clock.h"
#include "Error.h"
#include "PasswordWait.h"
#include "Passwords.h"
#include "Schema.h"
#include "Settings.h"
#include "Statements.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// An empty array stands for an empty file and for one that cannot be opened. The size check in the
// first test rules out both before the bytes are searched.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this helper when the open fails: the calling test is marked as failed
// but runs on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(Store, NewFileIsEncryptedAndOpensWithItsKey)
{
    Installation inst;
    const QByteArray bytes = readAll(inst.dataFile());
    ASSERT_GT(bytes.size(), 0);
    // A plain SQLite file starts with this text and keeps its CREATE TABLE statements readable in
    // the schema table. Opening the same file with its key afterwards shows that they are missing
    // because of encryption, not damage.
    EXPECT_FALSE(bytes.startsWith("SQLite format 3")) << "the file must not be a plain SQLite file";
    EXPECT_EQ(bytes.indexOf("CREATE TABLE"), -1);

    Database db;
    ASSERT_TRUE(succeeded(db.open(inst.dataFile(), Installation::kKey)));
    const auto names = db.tableNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (QStringList { "fair_seed", "password", "record", "record_mark", "user" }));

    Query q;
    ASSERT_TRUE(q.open(db, QStringLiteral("select * from `user`")));
    EXPECT_EQ(q.fieldNames(), (QStringList { "id", "uid", "username", "group", "sunxu", "biaoshi" }));
    ASSERT_TRUE(q.open(
        db, QStringLiteral("select name from sqlite_master where type='index' and tbl_name = 'user' order by name")));
    EXPECT_EQ(q.recordCount(), 2);
    ASSERT_TRUE(q.open(db, QStringLiteral("select id, password from `password`")));
    // This has to stop the test on failure, because the value of row 0 is dereferenced below.
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.value(0, 0), T("1"));
    EXPECT_TRUE(passwords::isHash(*q.value(0, 1))) << "the initial password must be stored hashed";
}

// The shell is given no key, so the header it reads makes no sense to it. It must exit with an
// error and not report an empty table.
TEST(Store, PlainSqliteShellCannotReadTheFile)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty())
        GTEST_SKIP() << "no sqlite3 shell on this machine";
    Installation inst;
    QProcess p;
    p.start(shell, { inst.dataFile(), QStringLiteral("select count(*) from user;") });
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardError().contains("not a database"));
}

TEST(Store, OpenFailuresGiveClearErrors)
{
    Installation inst;
    struct Case
    {
        const char* name;
        // Runs only when its case is reached. The lambdas capture by reference, so inst and the
        // paths must be declared before the table.
        std::function<QString()> prepare; // returns the path to open
        QByteArray key;
        const char* expected;
    };
    const QString junk = inst.dir() + QStringLiteral("/junk.mdb");
    const QString truncated = inst.dir() + QStringLiteral("/truncated.mdb");
    const QString empty = inst.dir() + QStringLiteral("/empty.mdb");
    // A wrong key, 4096 bytes of text and a file cut to 700 bytes, less than one 1024-byte page,
    // look alike to the engine: the first page does not decrypt to a valid header. A missing file
    // and an empty key have messages of their own.
    const Case cases[] = {
        { "wrong key", [&] { return inst.dataFile(); }, "wrong", "not a database" },
        { "missing file", [&] { return inst.dir() + QStringLiteral("/none.mdb"); }, Installation::kKey,
          "无法打开数据文件" },
        { "text file",
          [&] {
              writeAll(junk, QByteArray(4096, 'x'));
              return junk;
          },
          Installation::kKey, "not a database" },
        { "truncated file",
          [&] {
              writeAll(truncated, readAll(inst.dataFile()).left(700));
              return truncated;
          },
          Installation::kKey, "not a database" },
        { "empty key", [&] { return inst.dataFile(); }, "", "数据库密码设置为空" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db;
        const QString path = c.prepare();
        const Result<void> opened = db.open(path, c.key);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(db.isOpen());
        EXPECT_TRUE(opened.errorText().contains(QString::fromUtf8(c.expected))) << opened.errorText().toStdString();
    }
    // An empty file is a valid empty database to the engine, but no contest's data file.
    writeAll(empty, {});
    Database db;
    const Result<void> opened = db.open(empty, Installation::kKey);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.errorText(), QStringLiteral("数据文件中没有选手表 user，不是本程序的数据文件"));
}

// The call brings a different key and password, so any write would show. Comparing all bytes
// proves that the existing data was neither replaced nor encrypted anew.
TEST(Store, CreateRefusesAnExistingFile)
{
    Installation inst;
    const QByteArray before = readAll(inst.dataFile());
    const Result<void> made = createDataFile(inst.dataFile(), "other", QStringLiteral("x"));
    EXPECT_FALSE(made);
    EXPECT_EQ(made.failure().kind, Fault::Refused);
    EXPECT_TRUE(made.errorText().contains(QStringLiteral("文件已存在")));
    EXPECT_EQ(readAll(inst.dataFile()), before);
}

// "explain query plan" returns the engine's steps instead of the rows. The last column of each
// step is its description, and one step that names idx_user_uid is enough; without the index a
// lookup would scan the whole table.
TEST(Store, LookupByUidUsesTheIndex)
{
    Installation inst;
    Query q;
    ASSERT_TRUE(q.open(inst.db(), QStringLiteral("explain query plan ") + inst.db().sql().lookupByUid,
                       { QStringLiteral("1") }));
    bool usesIndex = false;
    for (int r = 0; r < q.recordCount(); ++r)
        usesIndex |= q.value(r, q.fieldCount() - 1)->contains(QLatin1String("idx_user_uid"));
    EXPECT_TRUE(usesIndex);
}

// "analyze" makes SQLite create its own table sqlite_stat1, which must stay out of the list, while
// the view V belongs in it. Names keep their case and sort with capitals first, so callers that
// look for one have to compare without case.
TEST(Store, TableNamesExcludeSystemTablesAndMatchWithoutCase)
{
    Installation inst;
    ASSERT_TRUE(inst.db().exec(QStringLiteral("create table `Extra` (a); create view `V` as select 1; analyze;")));
    const auto names = inst.db().tableNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (QStringList { "Extra", "V", "fair_seed", "password", "record", "record_mark", "user" }));
    EXPECT_TRUE(names->contains(QStringLiteral("PASSWORD"), Qt::CaseInsensitive));
}

TEST(Passwords, HashedAndPlainRows)
{
    Installation inst;
    struct Case
    {
        QString typed;
        bool accepted;
    };
    // Typed text is compared as it is: one blank at the end is enough to be refused, and quotes
    // have no meaning. The empty password is refused here only because no row holds it yet.
    const Case before[] = { { QStringLiteral("907158"), true },
                            { QStringLiteral("907158 "), false },
                            { QString(), false },
                            { QStringLiteral("' or '1'='1"), false } };
    for (const Case& c : before) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(passwords::anyRowAccepts(inst.db(), c.typed), c.accepted);
    }
    // A row written by hand in plain text still works, the empty password included.
    Query q;
    // A doubled quote in SQL text is one quote, so row 2 holds Plain'pw. Row 3 is empty, and from
    // here on the empty password refused above is accepted.
    ASSERT_TRUE(q.exec(inst.db(), QStringLiteral("insert into `password` values (2, 'Plain''pw'), (3, '')")));
    EXPECT_EQ(passwords::anyRowAccepts(inst.db(), QStringLiteral("Plain'pw")), true);
    EXPECT_EQ(passwords::anyRowAccepts(inst.db(), QStringLiteral("plain'pw")), false);
    EXPECT_EQ(passwords::anyRowAccepts(inst.db(), QString()), true);

    // setRow1 returns the number of rows it changed: 1 now, 0 further down once row 1 is deleted.
    // 907158 stops working at once, since only row 1 held it.
    EXPECT_EQ(passwords::setRow1(inst.db(), QStringLiteral("新密码 0'1")), 1);
    EXPECT_EQ(passwords::anyRowAccepts(inst.db(), QStringLiteral("新密码 0'1")), true);
    EXPECT_EQ(passwords::anyRowAccepts(inst.db(), QStringLiteral("907158")), false);
    ASSERT_TRUE(q.open(inst.db(), QStringLiteral("select password from `password` where id = 1")));
    EXPECT_TRUE(passwords::isHash(*q.value(0, 0)));
    EXPECT_FALSE(q.value(0, 0)->contains(QStringLiteral("新密码")));

    ASSERT_TRUE(q.exec(inst.db(), QStringLiteral("delete from `password` where id = 1")));
    EXPECT_EQ(passwords::setRow1(inst.db(), QStringLiteral("x")), 0);

    // A store that cannot answer must give an error with the engine's text. A bare "no" would look
    // like a wrong password.
    ASSERT_TRUE(q.exec(inst.db(), QStringLiteral("drop table `password`")));
    const auto accepts = passwords::anyRowAccepts(inst.db(), QStringLiteral("x"));
    EXPECT_FALSE(accepts);
    EXPECT_EQ(accepts.errorText(), QStringLiteral("no such table: password"));
}

TEST(Passwords, PlainTextRowGivesWayToItsHashAtTheFirstRightCheck)
{
    Installation inst;
    Query q;
    ASSERT_TRUE(q.open(inst.db(), QStringLiteral("select password from `password` where id = 1")));
    // Kept for two uses: as a guess, since typing the stored hash must not count as knowing the
    // password, and to show later that row 1 did not change.
    const QString row1 = *q.value(0, 0);
    ASSERT_TRUE(q.exec(inst.db(), QStringLiteral("insert into `password` values (2, 'Plain''pw'), (3, 'other')")));
    // Reads the table again at each call, ordered by id, so that positions 0, 1 and 2 are rows 1,
    // 2 and 3.
    const auto storedRows = [&] {
        EXPECT_TRUE(q.open(inst.db(), QStringLiteral("select password from `password` order by id")));
        QStringList out;
        for (int r = 0; r < q.recordCount(); ++r)
            out << *q.value(r, 0);
        return out;
    };
    // Wrong guesses, the text of a stored hash among them, are refused and change nothing.
    for (const QString& wrong : { QStringLiteral("plain'pw"), QStringLiteral("Plain'pw "), row1 }) {
        EXPECT_EQ(passwords::check(inst.db(), wrong), false) << wrong.toStdString();
        EXPECT_EQ(storedRows(), QStringList({ row1, QStringLiteral("Plain'pw"), QStringLiteral("other") }));
    }

    EXPECT_EQ(passwords::check(inst.db(), QStringLiteral("Plain'pw")), true);
    inst.db().close(); // read back from the file itself
    const QStringList after = storedRows();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], row1);
    EXPECT_TRUE(passwords::isHash(after[1]));
    EXPECT_TRUE(passwords::matches(after[1], QStringLiteral("Plain'pw")));
    EXPECT_EQ(after[2], QStringLiteral("other"));
    // The new hash now answers for row 2's password. Row 2 must still hold the same text after
    // these two checks: hashing happens once, not at each success.
    EXPECT_EQ(passwords::check(inst.db(), QStringLiteral("Plain'pw")), true);
    EXPECT_EQ(passwords::check(inst.db(), QStringLiteral("907158")), true);
    EXPECT_EQ(storedRows()[1], after[1]);
}

TEST(PasswordWait, ClockSetBackStartsTheWaitAgainNoLonger)
{
    QDateTime t(QDate(2024, 3, 5), QTime(9, 0, 0));
    // The lambda holds t by reference, so assigning to t is all it takes to move the program's
    // clock.
    const ClockOverride clock([&] { return t; });
    PasswordWait& wait = PasswordWait::instance();
    // Relies on no earlier failures being counted in the shared instance. The third failure in a
    // row means 4 seconds, the fourth 8.
    for (int i = 0; i < 3; ++i)
        wait.failed();
    EXPECT_EQ(wait.secondsLeft(), 4);
    t = t.addMSecs(1500);
    EXPECT_EQ(wait.secondsLeft(), 3); // rounded up
    // 2.5 seconds were left. Measured against the old end time, the wait would now last a day
    // longer; instead it starts over with its full 4 seconds from the new time.
    t = t.addDays(-1);
    EXPECT_EQ(wait.secondsLeft(), 4);
    t = t.addSecs(4);
    EXPECT_EQ(wait.secondsLeft(), 0);
    // Sitting out a wait does not clear the count, so this is the fourth failure in a row and
    // gives 8 seconds. Only the success below brings the count and the wait back to zero.
    wait.failed();
    EXPECT_EQ(wait.secondsLeft(), 8);
    wait.succeeded();
    EXPECT_EQ(wait.secondsLeft(), 0);
    EXPECT_EQ(wait.failuresInARow(), 0);
}

TEST(Store, RekeyChangesTheKeyAndKeepsTheData)
{
    Installation inst;
    inst.addRows({ { T("1"), T("7"), T("张三"), T("A"), T("0"), T("0") } });
    Database db;
    ASSERT_TRUE(db.open(inst.dataFile(), Installation::kKey));
    // A second connection to the open file (a check's reading beside) reads it with the key as it
    // is then, before the change and after.
    const auto readBeside = [&db] {
        // A new reader is opened on each call, so it must take over the key that db holds at that
        // moment. Any failure returns a null value, which cannot equal the expected name.
        Database reader;
        Query q;
        if (!reader.openReaderOf(db) || !q.open(reader, QStringLiteral("select username from `user`")))
            return Value();
        return q.value(0, 0);
    };
    EXPECT_EQ(readBeside(), T("张三"));
    // An empty key is refused, and the connection stays usable: the change of key on the next line
    // goes through.
    EXPECT_FALSE(db.rekey(QByteArray()));
    ASSERT_TRUE(db.rekey("new-key"));
    EXPECT_EQ(readBeside(), T("张三"));
    db.close();
    // The old key is of no use after the change, and the failed open leaves db free to try again
    // with the new one.
    EXPECT_FALSE(db.open(inst.dataFile(), Installation::kKey));
    ASSERT_TRUE(db.open(inst.dataFile(), "new-key"));
    Query q;
    ASSERT_TRUE(q.open(db, QStringLiteral("select username from `user`")));
    EXPECT_EQ(q.value(0, 0), T("张三"));
}

// The second connection a check reads beside with reads the file ahead, a window at a time: it gives
// every row of a table many windows long, and, once the first connection wrote meanwhile, the rows as
// they are then (a window kept from before would show the old ones, and hide the change).
TEST(Store, ReaderBesideReadsLongTablesAndWhatWasWrittenSince)
{
    Installation inst;
    std::vector<std::vector<Value>> rows;
    // Each name repeats two characters 30 times, 180 bytes in UTF-8, so 6000 rows make a table of
    // more than a megabyte.
    for (int i = 0; i < 6000; ++i) {
        const QString n = QString::number(i);
        rows.push_back({ n, QStringLiteral("U") + n, QStringLiteral("选手").repeated(30) + n,
                         QStringLiteral("G%1").arg(i % 7), T("0"), T("0") });
    }
    inst.addRows(rows);
    Database db;
    ASSERT_TRUE(db.open(inst.dataFile(), Installation::kKey));
    Database reader;
    ASSERT_TRUE(reader.openReaderOf(db));
    // Folds the whole table into four numbers, so a row that is lost, read twice or out of date
    // changes the text. The last one counts the names that the update below marks with an X.
    const QString sum = QStringLiteral("select count(*), sum(length(username)), sum(id * length(uid)), "
                                       "sum(case when username like 'X%' then 1 else 0 end) from `user`");
    const auto read = [&sum](Database& on) {
        Query q;
        if (!q.open(on, sum))
            return QString();
        return QStringList { q.value(0, 0).value_or(QString()), q.value(0, 1).value_or(QString()),
                             q.value(0, 2).value_or(QString()), q.value(0, 3).value_or(QString()) }
            .join(u',');
    };
    const QString before = read(db);
    // read returns an empty text on failure. Without this check, two failed reads would compare as
    // equal.
    ASSERT_FALSE(before.isEmpty());
    EXPECT_EQ(read(reader), before);
    // A last read near the file's start leaves its window over the file's header, which the next
    // read checks for a change.
    Query small;
    ASSERT_TRUE(small.open(reader, QStringLiteral("select count(*) from `password`")));
    // The ids 0, 3, ... 5997 are 2000 rows: the count of names with an X goes from 0 to 2000 and
    // the total name length grows by 2000. reader stays open meanwhile and must report the same
    // new sums as db.
    ASSERT_TRUE(db.exec(QStringLiteral("update `user` set username = 'X' || username where id % 3 = 0")));
    const QString after = read(db);
    EXPECT_NE(after, before);
    EXPECT_EQ(read(reader), after);
}
