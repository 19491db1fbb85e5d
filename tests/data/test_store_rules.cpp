// Rules the store keeps by itself: the file format it reads and writes, and statements that stay
// safe however long they live.
#include "TestSupport.h"

#include "Passwords.h"
#include "SortedRows.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// Made by chouhao-db create and import with the key below; it holds three rows and the initial
// password 907158. A later library must still open it.
constexpr const char* kFixtureKey = "fixture-key-538047";

QString copyFixture(const QTemporaryDir& dir)
{
    const QString copy = dir.filePath(QStringLiteral("data.mdb"));
    EXPECT_TRUE(QFile::copy(QStringLiteral(CHOUHAO_FIXTURES "/data_v3_format.mdb"), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    return copy;
}

// The sqlcipher shell told the version-3 settings one by one (page size, key derivation, HMAC):
// a SQLCipher 4 shell reads a file in the old format only this way. A SQLCipher 3 shell ignores
// the pragmas it does not know.
QByteArray readWithV3Settings(const QString& shell, const QString& file, const QByteArray& key)
{
    QProcess p;
    p.start(shell, { file });
    p.write("PRAGMA key = '" + key
            + "';\nPRAGMA cipher_page_size = 1024;\nPRAGMA kdf_iter = 64000;\n"
              "PRAGMA cipher_hmac_algorithm = HMAC_SHA1;\nPRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA1;\n"
              "select username from user order by rowid;\n");
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.readAllStandardOutput();
}

} // namespace

TEST(StoreFormat, CheckedInFileOpensAndReads)
{
    QTemporaryDir dir;
    const QString file = copyFixture(dir);
    Database db;
    ASSERT_TRUE(succeeded(db.open(file, kFixtureKey)));
    Query q;
    ASSERT_TRUE(q.open(db, QStringLiteral("select * from `user` order by rowid")));
    EXPECT_EQ(q.fieldNames(), (QStringList { "id", "uid", "username", "group", "sunxu", "biaoshi" }));
    ASSERT_EQ(q.recordCount(), 3);
    EXPECT_EQ(q.value(0, 2), T("张三"));
    EXPECT_EQ(q.value(1, 4), T("1"));
    EXPECT_EQ(q.value(2, 2), T("谢伟"));
    const auto accepts = passwords::anyRowAccepts(db, QStringLiteral("907158"));
    EXPECT_EQ(accepts, true) << accepts.errorText().toStdString();
    // Writing keeps the file readable.
    ASSERT_TRUE(q.exec(db, QStringLiteral("update `user` set sunxu = '2', biaoshi = '1' where uid = '1003'")));
    db.close();
    ASSERT_TRUE(succeeded(db.open(file, kFixtureKey)));
    EXPECT_FALSE(db.open(file, "another key"));
}

TEST(StoreFormat, FilesAreInTheVersion3Format)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
    if (shell.isEmpty())
        GTEST_SKIP() << "no sqlcipher shell on this machine";
    QTemporaryDir dir;
    const QString fixture = copyFixture(dir);
    EXPECT_EQ(readWithV3Settings(shell, fixture, kFixtureKey), QByteArray("张三\n李四\n谢伟\n"));

    // A file made now, and the same file after a change of key.
    Installation inst;
    inst.addRows({ { T("1"), T("7"), T("王五"), T("A"), T("0"), T("0") } });
    inst.db().close();
    EXPECT_EQ(readWithV3Settings(shell, inst.dataFile(), Installation::kKey), QByteArray("王五\n"));
    Database db;
    ASSERT_TRUE(db.open(inst.dataFile(), Installation::kKey));
    ASSERT_TRUE(db.rekey("new-key-1"));
    db.close();
    EXPECT_EQ(readWithV3Settings(shell, inst.dataFile(), "new-key-1"), QByteArray("王五\n"));
}

TEST(StoreLifetime, StatementOutlivesItsDatabaseObject)
{
    Installation inst;
    inst.addRows({ { T("1"), T("7"), T("王五"), T("A"), T("0"), T("0") },
                   { T("2"), T("8"), T("赵六"), T("A"), T("0"), T("0") } });
    auto db = std::make_unique<Database>();
    ASSERT_TRUE(db->open(inst.dataFile(), Installation::kKey));
    Statement st(*db, QStringLiteral("select username from `user` where uid > ? order by rowid"));
    ASSERT_TRUE(st.isValid());
    Statement reused(*db, QStringLiteral("select 1"));
    db.reset(); // the connection object goes first: the statements keep their connection
    // Errors come from the statement's own connection.
    EXPECT_FALSE(st.bindText(5, QStringLiteral("x")));
    EXPECT_EQ(st.errorText(), QStringLiteral("bind or column index out of range"));
    ASSERT_TRUE(st.bindText(0, QStringLiteral("0")));
    ASSERT_EQ(st.step(), Statement::Step::Row);
    EXPECT_EQ(st.value(0), T("王五"));
    ASSERT_EQ(st.step(), Statement::Step::Row);
    EXPECT_EQ(st.value(0), T("赵六"));
    EXPECT_EQ(st.step(), Statement::Step::Done);

    // The same object closed and opened again: an older statement keeps the connection it was made on.
    Database again;
    ASSERT_TRUE(again.open(inst.dataFile(), Installation::kKey));
    Statement old(again, QStringLiteral("select count(*) from `user`"));
    again.close();
    EXPECT_FALSE(reused.prepare(again, QStringLiteral("select 1")));
    EXPECT_EQ(reused.errorText(), QStringLiteral("数据库未打开"));
    ASSERT_TRUE(again.open(inst.dataFile(), Installation::kKey));
    ASSERT_EQ(old.step(), Statement::Step::Row);
    EXPECT_EQ(old.int64(0), 2);
}

// Rows sorted through encrypted runs come out as a sort in memory gives them: every byte value, a
// row that is a prefix of another, equal rows, rows that all begin alike (as a group's sort form
// does). Many rows are sorted in two halves merged on the way out, in memory and within a run.
TEST(SortedRowsTest, RunsGiveTheSameOrderAsASortInMemory)
{
    struct Case
    {
        int random;
        std::vector<qint64> memories;
        std::string start; // every row begins with it
    };
    for (const Case& c :
         { Case { 3000, { 1, 4096, qint64(1) << 30 }, {} }, Case { 140000, { 2 << 20, qint64(1) << 30 }, {} },
           Case { 140000, { 2 << 20, qint64(1) << 30 }, std::string("\x01\0\0\0\x09第1", 9) } }) {
        std::vector<std::string> rows
            = { std::string("a\0b", 3), "a", "", "\xFF", std::string(1, '\0'), "ab", "a", "名单" };
        std::mt19937 random(7);
        for (int i = 0; i < c.random; ++i) {
            std::string row(size_t(random() % 12), '\0');
            for (char& ch : row)
                ch = char(random() % 4 == 0 ? 0 : random() % 256);
            rows.push_back(row);
        }
        for (std::string& row : rows)
            row.insert(0, c.start);
        std::vector<std::string> want = rows;
        std::sort(want.begin(), want.end());
        for (const qint64 memory : c.memories) {
            SortedRows sorted(memory);
            for (const std::string& row : rows)
                ASSERT_TRUE(succeeded(sorted.add(row)));
            EXPECT_EQ(sorted.runs() > 0, memory < (qint64(1) << 30)) << memory;
            std::vector<std::string> got;
            ASSERT_TRUE(succeeded(sorted.finish([&](std::string_view row) { got.emplace_back(row); })));
            EXPECT_EQ(got, want) << rows.size() << " rows, memory " << memory;
        }
    }
}

// Given in two parts at once, the rows come once each and in order, the first part's on the caller's
// thread; what the second part's handler throws on its own thread reaches the caller.
TEST(SortedRowsTest, TwoPartsAtOnceGiveEveryRowInOrder)
{
    std::vector<std::string> rows;
    std::mt19937 random(11);
    for (int i = 0; i < 140000; ++i)
        rows.push_back(std::to_string(random() % 100000) + std::string(size_t(random() % 3), '\0'));
    std::vector<std::string> want = rows;
    std::sort(want.begin(), want.end());
    const auto held = [&rows] {
        auto sorted = std::make_unique<SortedRows>(qint64(1) << 30);
        for (const std::string& row : rows)
            EXPECT_TRUE(succeeded(sorted->add(row)));
        return sorted;
    };

    std::vector<std::string> first, second;
    const std::thread::id caller = std::this_thread::get_id();
    bool firstHere = true;
    ASSERT_TRUE(succeeded(held()->finish(
        [&](std::string_view row) {
            firstHere = firstHere && std::this_thread::get_id() == caller;
            first.emplace_back(row);
        },
        [&](std::string_view row) { second.emplace_back(row); })));
    EXPECT_TRUE(firstHere);
    EXPECT_EQ(first.size(), rows.size() / 2);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, want);

    EXPECT_THROW(
        (void)held()->finish([](std::string_view) {}, [](std::string_view) { throw std::runtime_error("no room"); }),
        std::runtime_error);
}
