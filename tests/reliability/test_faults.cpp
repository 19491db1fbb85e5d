#include "TestSupport.h"

#include "Statements.h"

#include <QDir>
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
        m_shell.start(QStringLiteral("sqlcipher"), { QStringLiteral("-batch"), file });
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
    inst.addRows({ { T("1"), T("7"), T("张三"), T("A"), T("0"), T("0") } });
    ASSERT_TRUE(inst.db().isOpen()); // the list taken over as found before the other process locks
    LockingProcess other(inst.dataFile());

    // Readers still read: the other process has not committed.
    Query q;
    ASSERT_TRUE(q.open(inst.db(), inst.db().sql().lookupByUid, { QStringLiteral("7") })) << q.errorText().toStdString();
    EXPECT_EQ(q.recordCount(), 1);

    // Gives up after the busy timeout (the test's own timeout catches a hang).
    EXPECT_FALSE(q.exec(inst.db(), inst.db().sql().recordDraw,
                        { QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("A") }));
    EXPECT_EQ(q.errorText(), QStringLiteral("database is locked"));

    other.release();
    ASSERT_TRUE(q.exec(inst.db(), inst.db().sql().recordDraw,
                       { QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("A") }))
        << q.errorText().toStdString();
    EXPECT_EQ(inst.rows(), (std::vector<std::vector<Value>> { { T("1"), T("7"), T("张三"), T("A"), T("1"), T("1") } }))
        << "the other process's uncommitted row is gone, ours is stored";
}

#ifndef _WIN32
#include <QFile>

#include <csignal>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(Faults, ExportToAFullDiskKeepsTheOldFile)
{
    Installation inst;
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= 20000; ++i)
        rows.push_back({ QString::number(i), QString::number(i), T("选手姓名"), T("某组"), T("0"), T("0") });
    inst.addRows(rows);
    const QString target = inst.dir() + QStringLiteral("/result.csv");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the organiser's earlier export\r\n");
    }
    const QByteArray before = contents(target);

    // No file may grow beyond 64 KiB in the child: the disk is "full" long before the export ends.
    const ToolRun r = runDbTool(inst.dir(), { QStringLiteral("export"), target, QStringLiteral("--force") }, {}, [] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit { 64 * 1024, 64 * 1024 };
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.err.trimmed().isEmpty()) << "the error is told";
    EXPECT_EQ(contents(target), before) << "the earlier export is untouched";
    const QStringList left = QDir(inst.dir()).entryList(QDir::Files);
    EXPECT_EQ(left, (QStringList { "chouhao.ini", "data.mdb", "result.csv" })) << "no half file is left behind";

    // Without the limit the same export succeeds.
    const ToolRun ok
        = runDbTool(inst.dir(), { QStringLiteral("export"), target, QStringLiteral("--force") }, {}, [] {});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_GT(contents(target).size(), 64 * 1024);
}

TEST(Faults, ReadOnlyDataFileRefusesChangesClearly)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the child as another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Installation inst;
    inst.addRows({ { T("1"), T("7"), T("张三"), T("A"), T("0"), T("0") } });
    inst.db().close();
    const QString csv = inst.dir() + QStringLiteral("/in.csv");
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("2,8,李四,B,0,0\r\n");
    }
    // Readable by everybody, writable by nobody but root: the child runs as "nobody".
    QFile::setPermissions(inst.dir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const QString& f : { inst.dataFile(), inst.settingsFile(), csv })
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::ReadOther);
    const QByteArray before = contents(inst.dataFile());
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const auto asNobody = [uid, gid] {
        if (setgid(gid) != 0 || setuid(uid) != 0)
            _exit(99);
    };

    ToolRun r = runDbTool(inst.dir(), { QStringLiteral("summary") }, {}, asNobody);
    EXPECT_EQ(r.exitCode, 0) << "reading still works: " << r.err.toStdString();
    // Each import is refused with one message, after the plan it prints: an append by the engine at its
    // first write, an overwrite before that, by the backup it makes first.
    const struct
    {
        const char* mode;
        QStringList args;
        QString refusal;
    } imports[] = {
        { "append",
          { QStringLiteral("import"), csv, QStringLiteral("--append") },
          QStringLiteral("更新数据库失败,请检查数据库!\n错误信息:attempt to write a readonly database\n") },
        { "overwrite",
          { QStringLiteral("import"), csv },
          QStringLiteral("无法备份数据文件，未做任何更改。原因如下：无法建立备份文件夹 %1/backup\n").arg(inst.dir()) },
    };
    for (const auto& import : imports) {
        SCOPED_TRACE(import.mode);
        r = runDbTool(inst.dir(), import.args, {}, asNobody);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.endsWith(import.refusal)) << r.err.toStdString();
    }
    EXPECT_EQ(contents(inst.dataFile()), before);
    QFile::setPermissions(inst.dataFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(inst.rows().size(), 1u);
}
#endif
