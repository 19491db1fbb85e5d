#pragma once

#include "FileDialogService.h"
#include "MessageService.h"

#include "Database.h"
#include "RecordChain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A failed comparison of texts shows the texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace chouhao::test {

// Processes events until the condition holds. Use it inside an assertion, so that a timeout fails
// the test: EXPECT_TRUE(waitFor([&] { return !window; })).
template <typename Condition>::testing::AssertionResult waitFor(Condition&& condition, int timeoutMs = 5000)
{
    if (QTest::qWaitFor(std::forward<Condition>(condition), timeoutMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still not true after " << timeoutMs << " ms";
}

// A store step inside an assertion, so that a failure shows the store's text:
// ASSERT_TRUE(succeeded(db.open(file, key))).
template <typename T>::testing::AssertionResult succeeded(const Result<T>& result)
{
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.errorText().toStdString();
}

// Answers message boxes first in, first out, and records every box shown. A box with no answer
// queued fails the test; so does an answer that is not one of the box's buttons, and an answer left
// unused when the script ends. A script made inside another puts the outer one back when it ends;
// with no script at all, a box fails the test at once (see test_main).
class MessageScript
{
public:
    using Box = MessageService::Box;
    using Answer = MessageService::Answer;

    MessageScript();
    ~MessageScript();

    MessageScript& answer(Answer a, int count = 1);
    MessageScript& ok(int count = 1) { return answer(Answer::Ok, count); }
    // Yes on a box with a field, with `typed` in the field; a box without a field fails the test.
    MessageScript& yesTyping(const QString& typed);
    const std::vector<Box>& boxes() const { return m_boxes; }
    const Box& last() const;
    int pending() const { return int(m_answers.size()); }
    void clear() { m_boxes.clear(); }

private:
    struct Queued
    {
        Answer answer;
        std::optional<QString> typed;
    };
    std::deque<Queued> m_answers;
    std::vector<Box> m_boxes;
    MessageService::Handler m_outer;
};

// Answers file dialogs the same way: a queued name, or an empty one for "cancel"; stacks the same way.
class FileDialogScript
{
public:
    FileDialogScript();
    ~FileDialogScript();
    FileDialogScript& answer(const QString& fileName);
    const std::vector<FileDialogService::Request>& requests() const { return m_requests; }

private:
    std::deque<QString> m_answers;
    std::vector<FileDialogService::Request> m_requests;
    FileDialogService::Handler m_outer;
};

// Points the program folder somewhere for as long as it lives, then back to the folder before.
class ProgramDirScript
{
public:
    explicit ProgramDirScript(const QString& dir);
    ~ProgramDirScript();
    ProgramDirScript(const ProgramDirScript&) = delete;
    ProgramDirScript& operator=(const ProgramDirScript&) = delete;

private:
    QString m_outer;
};

// One run of the data-file tool `chouhao-db --dir DIR ARGS…`: its exit code (-1 when it did not end
// by itself), its standard output and its standard error. `input` goes to its standard input;
// `inChild` runs in the child just before the program starts.
struct ToolRun
{
    int exitCode;
    QString out;
    QString err;
};
ToolRun runDbTool(const QString& dir, const QStringList& args, const QByteArray& input = {},
                  const std::function<void()>& inChild = {});

// Runs SQL on a data file through the sqlcipher shell with the test key, as someone holding the
// database password could, behind the program's back.
void sqlShell(const QString& file, const QByteArray& sql);

// Checks every stored order of `user` in `db`: "0" with flag "0", or 1 … n with flag "1", none
// twice. Returns how many orders are drawn.
int expectDistinctOrders(Database& db, int n);

// Clears the count of wrong operator passwords in a row, as a right one would, so that a test about
// something else can try again at once.
void forgetWrongPasswords();

// What every test program installs before its first test: boxes and file dialogs with no script
// fail the test instead of opening a real modal window, and the program folder is an empty one,
// never the build's own installation.
void installTestDefaults();

// The test PostgreSQL server (scripts/pg.sh puts its connection string into CHOUHAO_TEST_PG);
// empty when none runs.
QString testServer();
// In a test body or SetUp: without a test server the test is skipped, or fails when CI is set.
#define CHOUHAO_REQUIRE_SERVER()                                                                                       \
    do {                                                                                                               \
        if (::chouhao::test::testServer().isEmpty()) {                                                                 \
            if (qEnvironmentVariableIsSet("CI"))                                                                       \
                FAIL() << "no test server: CHOUHAO_TEST_PG is not set (scripts/pg.sh start)";                          \
            GTEST_SKIP() << "no test server (CHOUHAO_TEST_PG)";                                                        \
        }                                                                                                              \
    } while (0)

// A schema of its own on the test server, dropped with everything in it at the end; its
// connection string makes it the schema every unqualified name is looked up in.
class ServerSchema
{
public:
    ServerSchema();
    ~ServerSchema();
    ServerSchema(const ServerSchema&) = delete;
    ServerSchema& operator=(const ServerSchema&) = delete;
    QString name() const { return m_name; }
    QString connection() const;

private:
    QString m_name;
};

enum class StoreKind { File, Server };

// A real installation in a temporary folder: settings file with a test key, and an encrypted
// data.mdb made by the same code as chouhao-db create, or (Server) the same tables in a schema of
// its own on the test server, named in the settings. The program directory points at it.
class Installation
{
public:
    static constexpr const char* kKey = "test-key-538047";
    static constexpr const char* kPassword = "907158";

    explicit Installation(bool withDataFile = true);
    explicit Installation(StoreKind kind);
    ~Installation();

    bool isServer() const { return m_schema != nullptr; }
    const ServerSchema* schema() const { return m_schema.get(); }
    QString dir() const { return m_dir.path(); }
    QString dataFile() const;
    QString settingsFile() const;
    // A connection of the test's own to the data file, opened again after a close().
    Database& db();

    // Takes the record, its mark and the schema version away through the open connection, as in a
    // store made before the record; the next open (after db().close()) brings it up to date.
    void forgetRecord();

    // Rows of `user` as (id, uid, username, group, sunxu, biaoshi); a null is written as "<null>".
    // Rows added while the record is empty are taken over as found, as in a store made before it.
    void addRows(const std::vector<std::vector<Value>>& rows);
    std::vector<std::vector<Value>> rows(const QString& orderBy = QStringLiteral("rowid"));

private:
    QTemporaryDir m_dir;
    ProgramDirScript m_programDir { m_dir.path() };
    std::unique_ptr<ServerSchema> m_schema;
    std::unique_ptr<Database> m_db;
};

// A test run once on each store, from one table: the data file, and the test server (skipped without
// one, a failure when CI is set).
class OnEachStore : public ::testing::TestWithParam<StoreKind>
{
protected:
    void SetUp() override
    {
        if (GetParam() == StoreKind::Server)
            CHOUHAO_REQUIRE_SERVER();
        inst = std::make_unique<Installation>(GetParam());
    }
    Database& db() { return inst->db(); }
    std::unique_ptr<Installation> inst;
};

// Shorthand for a text value in row tables.
inline Value T(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
inline const Value Null = std::nullopt;

// A file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the record of `inst` back as `all` holds it, every hash (in the current form) and the mark
// computed anew, and `alsoSql` run, all in one transaction: a rewrite by someone with the database
// password that the chain and the mark cannot show. The commit's outcome (another connection may hold
// the data file).
// `formOf` gives the form each record is hashed in (the current one when not given).
Result<void> rewriteRecord(Installation& inst, std::vector<record::Entry> all, const QStringList& alsoSql = {},
                           const std::function<record::Form(qint64 seq)>& formOf = {});

} // namespace chouhao::test
