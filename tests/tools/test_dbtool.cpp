#include "TestSupport.h"

#include "Settings.h"

#include <QFile>
#include <QProcess>

using namespace chouhao;
using namespace chouhao::test;

namespace {

struct ToolRun
{
    int exitCode;
    QString out;
    QString err;
};

ToolRun tool(const QString& dir, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(CHOUHAO_BIN "/chouhao-db"), QStringList { QStringLiteral("--dir"), dir } + args);
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return { p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError()) };
}

} // namespace

TEST(DbTool, CreateSummaryAndRekey)
{
    Installation inst(false);
    ToolRun r = tool(inst.dir(), { QStringLiteral("create") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = tool(inst.dir(), { QStringLiteral("create") });
    EXPECT_NE(r.exitCode, 0) << "an existing file is never overwritten";

    r = tool(inst.dir(), { QStringLiteral("summary") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("注意：数据库无记录，请导入后再进行...\n"));

    inst.addRows({ { T("1"), T("7"), T("张三"), T("A"), T("0"), T("0") } });
    r = tool(inst.dir(), { QStringLiteral("summary") });
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("概况：总人数 1 人，总组数 1 组。,未排序 1 人次。(刷新：")))
        << r.out.toStdString();

    r = tool(inst.dir(), { QStringLiteral("rekey") }, "\n");
    EXPECT_NE(r.exitCode, 0);
    r = tool(inst.dir(), { QStringLiteral("rekey") }, "另一个-key\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), QStringLiteral("另一个-key").toUtf8());
    EXPECT_FALSE(r.err.contains(QStringLiteral("另一个"))) << "the key is never echoed";
    r = tool(inst.dir(), { QStringLiteral("summary") });
    EXPECT_EQ(r.exitCode, 0) << "the program still opens the file after a rekey";
}

TEST(DbTool, WrongKeyChangesNothing)
{
    Installation inst;
    ASSERT_TRUE(Settings(inst.settingsFile()).setDatabaseKey("wrong"));
    QFile f(inst.dataFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    const ToolRun r = tool(inst.dir(), { QStringLiteral("rekey") }, "new\n");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QLatin1String("nothing changed")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), QByteArray("wrong"));
}
