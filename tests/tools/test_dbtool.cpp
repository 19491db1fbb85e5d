/*
 * Runs chouhao-db as a separate process on a data directory and judges it by its exit code, its
 * two output streams and the files it leaves behind. Each test builds its own Installation, so
 * nothing carries over between tests, but the steps within a test share that directory and depend
 * on their order. Settings and the data file are inspected directly as well, because a rekey has
 * to keep the two in agreement.
 */
#include "TestSupport.h"

#include "Settings.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace chouhao;
using namespace chouhao::test;

// Each step needs the one before: create makes the file, summary reads it empty and then with one
// row, and rekey changes the key that the last summary must open it with.
TEST(DbTool, CreateSummaryAndRekey)
{
    Installation inst(false);
    ToolRun r = runDbTool(inst.dir(), { QStringLiteral("create") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = runDbTool(inst.dir(), { QStringLiteral("create") });
    EXPECT_NE(r.exitCode, 0) << "an existing file is never overwritten";

    r = runDbTool(inst.dir(), { QStringLiteral("summary") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("注意：数据库无记录，请导入后再进行...\n"));

    // One contestant with order 0 gives 1 person, 1 group and 1 undrawn. Only the prefix is
    // compared, leaving out what follows 刷新：.
    inst.addRows({ { T("1"), T("7"), T("张三"), T("A"), T("0"), T("0") } });
    r = runDbTool(inst.dir(), { QStringLiteral("summary") });
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("概况：总人数 1 人，总组数 1 组。,未排序 1 人次。(刷新：")))
        << r.out.toStdString();

    // An empty line is refused as a key. The second rekey succeeds only if that refusal left the
    // old key working.
    r = runDbTool(inst.dir(), { QStringLiteral("rekey") }, "\n");
    EXPECT_NE(r.exitCode, 0);
    r = runDbTool(inst.dir(), { QStringLiteral("rekey") }, "另一个-key\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), QStringLiteral("另一个-key").toUtf8());
    EXPECT_FALSE(r.err.contains(QStringLiteral("另一个"))) << "the key is never echoed";
    // Fails if rekey changed the key in the file or in the settings but not in both.
    r = runDbTool(inst.dir(), { QStringLiteral("summary") });
    EXPECT_EQ(r.exitCode, 0) << "the program still opens the file after a rekey";
}

TEST(DbTool, WrongKeyChangesNothing)
{
    Installation inst;
    // Only the settings change, so the stored key no longer opens the data file.
    ASSERT_TRUE(Settings(inst.settingsFile()).setDatabaseKey("wrong"));
    QFile f(inst.dataFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    const ToolRun r = runDbTool(inst.dir(), { QStringLiteral("rekey") }, "new\n");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("未做任何更改")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // Still "wrong", not "new": saving the new key before the file has accepted it would fail
    // here.
    EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), QByteArray("wrong"));
}

// What the tool says is Chinese and says what happened; English phrases left in a message fail here.
TEST(DbTool, MessagesAreChineseAndSayWhatHappened)
{
    Installation inst;
    inst.addRows({ { T("1"), T("7"), T("张三"), T("甲组"), T("0"), T("0") } });
    inst.db().close();
    const QString existing = inst.dir() + QStringLiteral("/earlier.csv");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept\r\n");
    }
    struct Case
    {
        const char* name;
        QStringList args;
        int exitCode;
        QString message;
    };
    // The cases run in order on one installation. Drawing on behalf comes last because it gives
    // contestant 7 an order, and the void case needs 7 undrawn. Exit code 2 marks a command line
    // that is unusable as written, such as a blank reason; 1 marks a refusal that depends on the
    // data or on existing files.
    const std::vector<Case> cases {
        { "no command", {}, 2, QStringLiteral("用法：chouhao-db [--dir 目录] create [路径]") },
        { "unknown command", { QStringLiteral("frobnicate") }, 2, QStringLiteral("用法：") },
        { "void without a reason",
          { QStringLiteral("void"), QStringLiteral("7"), QStringLiteral("甲组"), QStringLiteral("--reason"),
            QStringLiteral(" ") },
          2,
          QStringLiteral("作废抽签须写明原因（--reason），未做任何更改。") },
        { "void of an undrawn contestant",
          { QStringLiteral("void"), QStringLiteral("7"), QStringLiteral("甲组"), QStringLiteral("--reason"),
            QStringLiteral("误点") },
          1,
          QStringLiteral("编号 7 在组别 甲组 中还没有顺序，未做任何更改。") },
        { "draw for an unknown contestant",
          { QStringLiteral("draw"), QStringLiteral("99"), QStringLiteral("甲组") },
          1,
          QStringLiteral("组别 甲组 中没有编号为 99 的选手") },
        { "export over an existing file",
          { QStringLiteral("export"), existing },
          1,
          QStringLiteral("文件 %1 已存在，未写入任何内容。要替换它，请加上 --force。").arg(existing) },
        { "log over an existing file",
          { QStringLiteral("log"), QStringLiteral("--csv"), existing },
          1,
          QStringLiteral("文件 %1 已存在，未写入任何内容。").arg(existing) },
        { "draw on behalf",
          { QStringLiteral("draw"), QStringLiteral("--remaining"), QStringLiteral("甲组") },
          0,
          QStringLiteral("已代组别 甲组 的 1 名选手抽取顺序。") },
    };
    // Matches two adjacent words, as in "file exists"; a lone command name or option such as --csv
    // passes.
    const QRegularExpression english(QStringLiteral("[A-Za-z]{3,} [a-z]{3,}"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = runDbTool(inst.dir(), c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(english)) << r.err.toStdString();
    }
    // Checked after the loop, so it covers both the refused export and the refused log.
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept\r\n"));

    const QTemporaryDir empty;
    const ToolRun r = runDbTool(empty.path(), { QStringLiteral("summary") });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("找不到设置文件："))) << r.err.toStdString();
}
