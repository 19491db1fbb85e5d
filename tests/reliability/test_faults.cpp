#include "TestSupport.h"

#include "data/Statements.h"

#include <QElapsedTimer>
#include <QProcess>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// Another process (the sqlcipher shell) holding an open write transaction on the data file.
class LockingProcess
{
public:
    explicit LockingProcess(const QString& file)
    {
        m_shell.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), file});
        EXPECT_TRUE(m_shell.waitForStarted());
        m_shell.write(QByteArray("PRAGMA key = '") + Installation::kKey
                      + "';\nBEGIN IMMEDIATE;\ninsert into `user` (uid) values ('lock');\nselect 'locked';\n");
        EXPECT_TRUE(m_shell.waitForReadyRead(30000));
        EXPECT_TRUE(m_shell.readAllStandardOutput().contains("locked"));
    }
    ~LockingProcess() { release(); }
    // Ends the shell without commit: its transaction is rolled back.
    void release()
    {
        if (m_shell.state() != QProcess::NotRunning) {
            m_shell.closeWriteChannel();
            m_shell.waitForFinished(30000);
        }
    }

private:
    QProcess m_shell;
};

} // namespace

TEST(Faults, FileLockedByAnotherWriterFailsClearlyAfterTheBusyTimeout)
{
    Installation inst;
    inst.addRows({{T("1"), T("7"), T("张三"), T("A"), T("0"), T("0")}});
    LockingProcess other(inst.dataFile());

    // Readers still read: the other process has not committed.
    Query q;
    ASSERT_TRUE(q.open(inst.db(), sql::lookupByUid, {QStringLiteral("7")})) << q.errorText().toStdString();
    EXPECT_EQ(q.recordCount(), 1);

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(q.exec(inst.db(), sql::recordDraw, {QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("A")}));
    EXPECT_EQ(q.errorText(), QStringLiteral("database is locked"));
    EXPECT_GE(timer.elapsed(), kBusyTimeoutMs - 500) << "waits for the other writer before it gives up";
    EXPECT_LT(timer.elapsed(), kBusyTimeoutMs * 4) << "and does not hang";

    other.release();
    ASSERT_TRUE(q.exec(inst.db(), sql::recordDraw, {QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("A")}))
        << q.errorText().toStdString();
    EXPECT_EQ(inst.rows(), (std::vector<std::vector<Value>>{{T("1"), T("7"), T("张三"), T("A"), T("1"), T("1")}}))
        << "the other process's uncommitted row is gone, ours is stored";
}
