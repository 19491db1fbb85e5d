/*
 * Stands in for the user and the installed program while tests run: scripts answer message boxes
 * and file dialogs from queues, and Installation builds a working store in a temporary folder or a
 * server schema. Scripts work by swapping a process-wide handler or folder and putting the former
 * one back when they end, so they must end in the reverse order of their making.
 * installTestDefaults() sets the outermost handlers, which fail the test. The remaining helpers
 * run the command-line tools, check the drawn orders and rewrite the record chain.
 */
#include "TestSupport.h"

#include "AppPaths.h"
#include "InstalledStore.h"
#include "PasswordWait.h"
#include "RecordChain.h"
#include "Schema.h"
#include "Settings.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>

namespace chouhao::test {

namespace {

using Answer = MessageService::Answer;

// What the box answers when the test got it wrong: the answer that changes least.
Answer safeAnswer(const MessageService::Box& box)
{
    return box.buttons == MessageService::Buttons::YesNo ? Answer::No : Answer::Ok;
}

// Yes and No fit only a YesNo box, and every other box takes Ok alone; an Ok queued for a YesNo
// box is therefore a mistake in the test.
bool isButtonOf(Answer a, const MessageService::Box& box)
{
    if (box.buttons == MessageService::Buttons::YesNo)
        return a == Answer::Yes || a == Answer::No;
    return a == Answer::Ok;
}

std::string describe(const MessageService::Box& box)
{
    return (box.title + QStringLiteral(" / ") + box.text).toStdString();
}

// The wait after wrong passwords lasts for the program run: each case starts without one.
class FreshPasswordWait : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { forgetWrongPasswords(); }
};

} // namespace

void forgetWrongPasswords()
{
    PasswordWait::instance().succeeded();
}

MessageScript::MessageScript()
{
    // The handler holds a pointer to this script, so it must not stay installed after the script
    // is gone; the destructor sees to that.
    m_outer = MessageService::setHandler([this](Box& box) {
        if (m_answers.empty()) {
            // The box is recorded even without an answer, so boxes() and last() still show what
            // came up.
            m_boxes.push_back(box);
            ADD_FAILURE() << "message box without a queued answer: " << describe(box);
            return safeAnswer(box);
        }
        const Queued q = m_answers.front();
        m_answers.pop_front();
        // The text goes into the box before the box is recorded, so boxes() shows the field as it
        // was answered.
        if (q.typed) {
            if (box.fieldLabel.isEmpty())
                ADD_FAILURE() << "text queued for a box without a field: " << describe(box);
            else
                box.field = *q.typed;
        }
        m_boxes.push_back(box);
        // The wrong answer has already left the queue, so one mistake does not shift the answers
        // meant for later boxes.
        if (!isButtonOf(q.answer, box)) {
            ADD_FAILURE() << "queued answer " << int(q.answer) << " is not a button of the box: " << describe(box);
            return safeAnswer(box);
        }
        return q.answer;
    });
}

MessageScript::~MessageScript()
{
    MessageService::setHandler(std::move(m_outer));
    EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " queued message answer(s) left unused";
}

MessageScript& MessageScript::answer(Answer a, int count)
{
    for (int i = 0; i < count; ++i)
        m_answers.push_back({ a, std::nullopt });
    return *this;
}

MessageScript& MessageScript::yesTyping(const QString& typed)
{
    m_answers.push_back({ Answer::Yes, typed });
    return *this;
}

const MessageScript::Box& MessageScript::last() const
{
    // Static, so that the reference returned after a failure stays good.
    static const Box none;
    if (m_boxes.empty()) {
        ADD_FAILURE() << "no message box was shown";
        return none;
    }
    return m_boxes.back();
}

FileDialogScript::FileDialogScript()
{
    m_outer = FileDialogService::setHandler([this](const FileDialogService::Request& r) {
        // Recorded before the queue is looked at, so a request nobody expected can be inspected
        // too.
        m_requests.push_back(r);
        if (m_answers.empty()) {
            ADD_FAILURE() << "file dialog without a queued answer";
            return QString();
        }
        const QString a = m_answers.front();
        m_answers.pop_front();
        return a;
    });
}

FileDialogScript::~FileDialogScript()
{
    FileDialogService::setHandler(std::move(m_outer));
    EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " queued file name(s) left unused";
}

FileDialogScript& FileDialogScript::answer(const QString& fileName)
{
    m_answers.push_back(fileName);
    return *this;
}

// setProgramDir() returns the folder that was set before, which is kept here for the destructor.
ProgramDirScript::ProgramDirScript(const QString& dir)
    : m_outer(AppPaths::setProgramDir(dir))
{
}

ProgramDirScript::~ProgramDirScript()
{
    AppPaths::setProgramDir(m_outer);
}

void installTestDefaults()
{
    MessageService::setHandler([](const MessageService::Box& box) {
        ADD_FAILURE() << "message box with no script active: " << describe(box);
        return safeAnswer(box);
    });
    FileDialogService::setHandler([](const FileDialogService::Request&) {
        ADD_FAILURE() << "file dialog with no script active";
        return QString();
    });
    // Static, so the folder lasts until the test program ends; a plain local would be deleted on
    // return and leave the program folder pointing at nothing.
    static QTemporaryDir emptyProgramDir;
    AppPaths::setProgramDir(emptyProgramDir.path());
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshPasswordWait);
}

QString testServer()
{
    return qEnvironmentVariable("CHOUHAO_TEST_PG");
}

ServerSchema::ServerSchema()
{
    // Sixteen hex digits, padded with zeros: 255 gives t_00000000000000ff. The leading letter and
    // lower-case digits let the name stand unquoted in SQL, and the random part keeps test runs on
    // one server apart.
    m_name = QStringLiteral("t_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    Database db;
    EXPECT_TRUE(succeeded(db.connect(testServer(), {}, {}, true)));
    EXPECT_TRUE(succeeded(db.exec(QStringLiteral("create schema ") + m_name)));
}

ServerSchema::~ServerSchema()
{
    // A connection of its own, since the one that made the schema ended with the constructor. The
    // result of the drop is ignored: a failure here leaves the schema behind but does not fail the
    // test.
    Database db;
    if (db.connect(testServer(), {}, {}, true))
        (void)db.exec(QStringLiteral("drop schema ") + m_name + QStringLiteral(" cascade"));
}

QString ServerSchema::connection() const
{
    return testServer() + QStringLiteral(" options='-csearch_path=%1'").arg(m_name);
}

// The delegated constructor writes the settings for both kinds and the data file only for File.
// Server then adds its connection string to the same settings file, so the order matters.
Installation::Installation(StoreKind kind)
    : Installation(kind == StoreKind::File)
{
    if (kind == StoreKind::File)
        return;
    m_schema = std::make_unique<ServerSchema>();
    {
        // The block ends the life of the QSettings object, which writes the value to disk before
        // anything reads the file.
        QSettings ini(settingsFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("database/server"), m_schema->connection());
    }
    Database maker;
    // Connected through the schema's own string, so the tables created without a schema name land
    // in that schema.
    EXPECT_TRUE(succeeded(maker.connect(m_schema->connection(), {}, {}, true)));
    const Result<void> made = createServerTables(maker, QString::fromLatin1(kPassword));
    EXPECT_TRUE(made) << made.errorText().toStdString();
}

Installation::Installation(bool withDataFile)
{
    EXPECT_TRUE(
        Settings::write(settingsFile(), kKey, QStringLiteral("test@example.com"), QString::fromLatin1(kPassword)));
    if (withDataFile) {
        const Result<void> made = createDataFile(dataFile(), kKey, QString::fromLatin1(kPassword));
        EXPECT_TRUE(made) << made.errorText().toStdString();
    }
}

Installation::~Installation()
{
    // Closes the connection before the schema is dropped and the folder removed, as an open one
    // could still hold locks on the tables.
    m_db.reset();
}

QString Installation::dataFile() const
{
    return m_dir.filePath(QStringLiteral("data.mdb"));
}

QString Installation::settingsFile() const
{
    return m_dir.filePath(QStringLiteral("chouhao.ini"));
}

// The Database object is made once and only reopened after a close(), so references handed out
// earlier stay valid. Opening goes through the settings file, which decides between data file and
// server.
Database& Installation::db()
{
    if (!m_db)
        m_db = std::make_unique<Database>();
    if (!m_db->isOpen()) {
        EXPECT_TRUE(succeeded(openInstalledStore(*m_db, Settings(settingsFile()))));
    }
    return *m_db;
}

void Installation::forgetRecord()
{
    for (const char* sql : { "drop table record", "drop table record_mark" })
        ASSERT_TRUE(succeeded(db().exec(QString::fromLatin1(sql))));
    // The schema version lives in a table of its own on the server and in user_version in the data
    // file.
    ASSERT_TRUE(succeeded(
        db().exec(isServer() ? QStringLiteral("drop table chouhao_meta") : QStringLiteral("pragma user_version = 0"))));
}

void Installation::addRows(const std::vector<std::vector<Value>>& rows)
{
    // Rows added to a store with an empty record came before the record: they are taken over as found
    // when the store is opened again, here, as for a store made before the record.
    const Result<qint64> records = record::count(db());
    ASSERT_TRUE(records) << records.errorText().toStdString();
    Statement st(db(),
                 isServer() ? QStringLiteral("insert into \"user\" (id, uid, username, \"group\", sunxu, "
                                             "biaoshi) values ($1, $2, $3, $4, $5, $6)")
                            : QStringLiteral("insert into `user` values (?, ?, ?, ?, ?, ?)"));
    ASSERT_TRUE(st.isValid()) << st.errorText().toStdString();
    Transaction tx(db());
    for (const auto& row : rows) {
        // One prepared statement serves all rows, so it is reset before the next values are bound.
        st.reset();
        for (int i = 0; i < int(row.size()); ++i)
            ASSERT_TRUE(row[i] ? st.bindText(i, *row[i]) : st.bindNull(i)) << st.errorText().toStdString();
        ASSERT_TRUE(st.run()) << st.errorText().toStdString();
    }
    ASSERT_TRUE(tx.commit()) << tx.errorText().toStdString();
    if (*records == 0) {
        forgetRecord();
        db().close();
        (void)db(); // the same connection, opened again: references to it stay good
    }
}

std::vector<std::vector<Value>> Installation::rows(const QString& orderBy)
{
    // The server's own order of storing stands for the data file's rowid; its column is not the list's.
    QString order = orderBy;
    QString columns = QStringLiteral("*");
    if (isServer()) {
        // The caller can write rowid for either store: "sunxu, rowid" becomes "sunxu, chouhao_row"
        // on the server.
        order.replace(QStringLiteral("rowid"), QStringLiteral("chouhao_row"));
        QStringList names;
        for (const QString& c : db().listColumns().value_or(QStringList()))
            names << QLatin1Char('"') + c + QLatin1Char('"');
        columns = names.join(QStringLiteral(", "));
    }
    Query q;
    EXPECT_TRUE(q.open(db(), QStringLiteral("select %1 from \"user\" order by %2").arg(columns, order)))
        << q.errorText().toStdString();
    std::vector<std::vector<Value>> out;
    for (int r = 0; r < q.recordCount(); ++r) {
        std::vector<Value> row;
        for (int c = 0; c < q.fieldCount(); ++c)
            row.push_back(q.value(r, c));
        out.push_back(row);
    }
    return out;
}

ToolRun runDbTool(const QString& dir, const QStringList& args, const QByteArray& input,
                  const std::function<void()>& inChild)
{
    QProcess p;
    if (inChild)
        p.setChildProcessModifier(inChild);
    p.start(QStringLiteral(CHOUHAO_BIN "/chouhao-db"), QStringList { QStringLiteral("--dir"), dir } + args);
    p.write(input);
    // Ends the tool's standard input; a tool that reads to the end would otherwise wait until the
    // timeout.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    // After a crash exitCode() means nothing, so -1 takes its place.
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
             QString::fromUtf8(p.readAllStandardError()) };
}

void sqlShell(const QString& file, const QByteArray& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlcipher"), { QStringLiteral("-batch"), file });
    ASSERT_TRUE(p.waitForStarted()) << "no sqlcipher shell";
    // The key has to come before any statement that touches the encrypted file. It is put between
    // single quotes as it is, so kKey must not contain one.
    p.write(QByteArray("PRAGMA key = '") + Installation::kKey + "';\n" + sql + "\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    // Any text on standard error fails the test, even when the exit code is 0.
    ASSERT_TRUE(p.exitCode() == 0 && err.isEmpty()) << err.toStdString();
}

// With n = 3 and the orders 0, 2, 3, 0 the result is 2. Gaps are allowed, repeats are not. A null
// order reads as empty text, turns into 0 in toInt() and fails the range check.
int expectDistinctOrders(Database& db, int n)
{
    Query q;
    EXPECT_TRUE(q.open(db, QStringLiteral("select sunxu, biaoshi from \"user\""))) << q.errorText().toStdString();
    QSet<int> seen;
    for (int r = 0; r < q.recordCount(); ++r) {
        const QString sunxu = q.value(r, 0).value_or(QString()), flag = q.value(r, 1).value_or(QString());
        if (sunxu == QLatin1String("0")) {
            EXPECT_EQ(flag, QStringLiteral("0"));
            // Undrawn rows all carry "0", so they must not reach the check for repeats.
            continue;
        }
        EXPECT_EQ(flag, QStringLiteral("1"));
        const int order = sunxu.toInt();
        EXPECT_TRUE(order >= 1 && order <= n) << sunxu.toStdString();
        EXPECT_FALSE(seen.contains(order)) << "order " << order << " given twice";
        seen.insert(order);
    }
    return int(seen.size());
}

// Entries are chained in the order of the vector, so `all` must be sorted by seq. It is taken by
// value, which leaves the caller's entries as they were.
Result<void> rewriteRecord(Installation& inst, std::vector<record::Entry> all, const QStringList& alsoSql,
                           const std::function<record::Form(qint64 seq)>& formOf)
{
    Database& db = inst.db();
    // The server numbers its placeholders from 1, the data file takes a bare "?": index 0 gives
    // "$1" or "?". A "?" is matched by position, so the binding below must follow the order in the
    // SQL text.
    const auto p = [&](int i) { return inst.isServer() ? QStringLiteral("$%1").arg(i + 1) : QStringLiteral("?"); };
    QString sql = QStringLiteral("update record set ");
    for (int f = 0; f < record::FieldCount; ++f)
        sql += QStringLiteral("\"%1\" = %2, ").arg(QLatin1String(record::fieldName(record::Field(f))), p(f));
    sql += QStringLiteral("prev = %1, hash = %2 where seq = %3")
               .arg(p(record::FieldCount), p(record::FieldCount + 1), p(record::FieldCount + 2));
    QString prev = record::kZeroHash;
    Transaction tx(db);
    if (!tx.isActive())
        return tx.failure();
    for (record::Entry& e : all) {
        // prev is set before the hash is computed, so the hash is taken of the entry as it will be
        // stored.
        e.prev = prev;
        e.hash = record::entryHash(e, formOf ? formOf(e.seq) : record::Form::Two);
        prev = e.hash;
        Statement st(db, sql);
        bool bound = st.isValid();
        for (int f = 0; bound && f < record::FieldCount; ++f) {
            const Value& v = e.event.fields[size_t(f)];
            bound = (v ? st.bindText(f, *v) : st.bindNull(f)).ok();
        }
        if (!bound || !st.bindText(record::FieldCount, e.prev) || !st.bindText(record::FieldCount + 1, e.hash)
            || !st.bindText(record::FieldCount + 2, QString::number(e.seq)) || !st.run())
            return st.failure();
    }
    // prev now holds the last entry's hash, or kZeroHash when `all` is empty, and the mark has to
    // match the end of the chain.
    if (Result<void> marked = db.exec(QStringLiteral("update record_mark set head = '%1'").arg(prev)); !marked)
        return marked;
    // Run before the commit, so a failing statement returns its error with nothing of the rewrite
    // committed.
    for (const QString& more : alsoSql)
        if (Result<void> done = db.exec(more); !done)
            return done;
    return tx.commit();
}

} // namespace chouhao::test
