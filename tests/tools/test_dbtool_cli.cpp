// chouhao-db's command line: help for every command, refusals with the command's usage that change
// nothing, `--dir` on either side of the command, and the one way every command opens the store.
#include "TestSupport.h"

#include "Schema.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// chouhao-db with exactly these arguments (runDbTool puts --dir first).
ToolRun runExactly(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(CHOUHAO_BIN "/chouhao-db"), args);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
             QString::fromUtf8(p.readAllStandardError()) };
}

class DbToolCommandLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inst.addRows({ { T("1"), T("A1"), T("张三"), T("甲组"), T("0"), T("0") },
                       { T("2"), T("A2"), T("李四"), T("甲组"), T("0"), T("0") } });
        inst.db().close();
        // The record begins at the first command's open: from here on a command that only reads, or
        // is refused, leaves every byte of the data file as it is.
        ASSERT_EQ(run({ QStringLiteral("summary") }).exitCode, 0);
        // A name written relative to the working folder lands in the installation, where it is seen.
        ASSERT_TRUE(QDir::setCurrent(inst.dir()));
        before = fileBytes(inst.dataFile());
        files = listing();
    }
    void TearDown() override { QDir::setCurrent(outer); }

    ToolRun run(const QStringList& args) { return runDbTool(inst.dir(), args); }
    QStringList listing() const
    {
        return QDir(inst.dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    void expectNothingChanged()
    {
        EXPECT_EQ(fileBytes(inst.dataFile()), before) << "the data file changed";
        EXPECT_EQ(listing(), files) << "a file was written";
    }

    const QString outer = QDir::currentPath();
    Installation inst;
    QByteArray before;
    QStringList files;
};

const QString kDrawUsage
    = QStringLiteral("用法：chouhao-db [--dir 目录] draw 编号 组别 [--input 数字] | draw --remaining 组别");

} // namespace

// --help anywhere before `--` prints the command's help to standard output, exit 0, and does nothing
// else: no file written, no draw or void made, whatever else the line holds.
TEST_F(DbToolCommandLine, HelpAnywherePrintsHelpAndDoesNothingElse)
{
    const QString drawHelp = run({ QStringLiteral("help"), QStringLiteral("draw") }).out;
    EXPECT_TRUE(drawHelp.startsWith(QStringLiteral("用法：chouhao-db [--dir 目录] draw 编号 组别 [--input 数字]\n"
                                                   "      chouhao-db [--dir 目录] draw --remaining 组别\n")))
        << drawHelp.toStdString();
    EXPECT_TRUE(drawHelp.contains(QStringLiteral("  --remaining 组别  "))) << drawHelp.toStdString();

    struct Case
    {
        QStringList args;
        QString startsWith;
    };
    const Case cases[] = {
        { { "export", "--help" }, QStringLiteral("用法：chouhao-db [--dir 目录] export 文件 [--force]\n") },
        { { "export", "out.csv", "--force", "-h" }, QStringLiteral("用法：chouhao-db [--dir 目录] export 文件") },
        { { "log", "--csv", "--help" }, QStringLiteral("用法：chouhao-db [--dir 目录] log [--csv 文件]\n") },
        { { "draw", "--help" }, drawHelp },
        { { "--help", "draw", "A1", "甲组" }, drawHelp },
        { { "draw", "--remaining", "甲组", "--help" }, drawHelp },
        { { "void", "A1", "甲组", "--reason", "误点", "--help" },
          QStringLiteral("用法：chouhao-db [--dir 目录] void ") },
        { { "import", "list.csv", "--help" },
          QStringLiteral("用法：chouhao-db [--dir 目录] import 文件 [--append]\n") },
        { { "sheet", "s.pdf", "--help" },
          QStringLiteral("用法：chouhao-db [--dir 目录] sheet 文件.pdf [--group 组别]\n") },
        { { "help" }, QStringLiteral("用法：chouhao-db [--dir 目录] 命令 [参数和选项…]\n") },
        { { "--help" }, QStringLiteral("用法：chouhao-db [--dir 目录] 命令 [参数和选项…]\n") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.startsWith(c.startsWith)) << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        expectNothingChanged();
    }

    // The list names every command, each with its line.
    const QString all = run({ QStringLiteral("help") }).out;
    for (const char* name : { "create", "rekey", "summary", "import", "export", "verify", "log", "draw", "void",
                              "backups", "restore", "sheet", "help" })
        EXPECT_TRUE(all.contains(QStringLiteral("\n  %1  ").arg(QLatin1String(name)))) << name;
}

// What the command does not take is refused before anything is opened: one line saying what is wrong,
// then the command's usage, exit 2, nothing written.
TEST_F(DbToolCommandLine, RefusalsSayWhatIsWrongWithTheUsageAndChangeNothing)
{
    const QString generalUsage = QStringLiteral("用法：chouhao-db [--dir 目录] create [路径] | rekey | summary");
    struct Case
    {
        QStringList args;
        QString says;
        QString usage;
    };
    const Case cases[] = {
        { { "draw", "甲组", "--remaining" }, QStringLiteral("选项 --remaining 后面缺少组别。"), kDrawUsage },
        { { "draw", "--remaining", "甲组", "A1" }, QStringLiteral("多余的参数“A1”。"), kDrawUsage },
        { { "draw", "A1", "--remaining", "甲组" }, QStringLiteral("多余的参数“A1”。"), kDrawUsage },
        { { "draw", "A1" }, QStringLiteral("缺少组别。"), kDrawUsage },
        { { "draw", "A1", "甲组", "--frob" }, QStringLiteral("没有选项“--frob”。"), kDrawUsage },
        { { "draw", "-x", "A1", "甲组" }, QStringLiteral("没有选项“-x”。"), kDrawUsage },
        { { "export" },
          QStringLiteral("缺少文件。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] export 文件 [--force]") },
        { { "export", "a.csv", "b.csv" },
          QStringLiteral("多余的参数“b.csv”。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] export 文件 [--force]") },
        { { "export", "--force=yes", "a.csv" },
          QStringLiteral("选项 --force 不带值。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] export 文件 [--force]") },
        { { "log", "--csv" },
          QStringLiteral("选项 --csv 后面缺少文件。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] log [--csv 文件]") },
        { { "log", "--csv", "--force" },
          QStringLiteral("选项 --csv 后面缺少文件。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] log [--csv 文件]") },
        { { "import", "--append" },
          QStringLiteral("缺少文件。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] import 文件 [--append]") },
        { { "verify", "now" },
          QStringLiteral("多余的参数“now”。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] verify") },
        { { "void", "A1", "甲组" },
          QStringLiteral("作废抽签须写明原因（--reason），未做任何更改。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] void 编号 组别 --reason 原因") },
        { { "sheet", "--group", "甲组" },
          QStringLiteral("缺少文件.pdf。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] sheet 文件.pdf [--group 组别]") },
        { { "summary", "--dir" },
          QStringLiteral("选项 --dir 后面缺少目录。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] summary") },
        { { "help", "draw", "void" },
          QStringLiteral("多余的参数“void”。"),
          QStringLiteral("用法：chouhao-db [--dir 目录] help [命令]") },
        { { "help", "frob" }, QStringLiteral("没有命令“frob”。"), generalUsage },
        { { "frob" }, QStringLiteral("没有命令“frob”。"), generalUsage },
        { { "--frob", "summary" }, QStringLiteral("没有选项“--frob”。"), generalUsage },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        const QStringList lines = r.err.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), 3) << r.err.toStdString();
        EXPECT_EQ(lines.value(0), c.says);
        EXPECT_TRUE(lines.value(1).startsWith(c.usage)) << lines.value(1).toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        expectNothingChanged();
    }
}

// --dir works the same before and after the command's name, and only once.
TEST_F(DbToolCommandLine, DirOnEitherSideOfTheCommand)
{
    const ToolRun first = runExactly({ QStringLiteral("--dir"), inst.dir(), QStringLiteral("summary") });
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.startsWith(QStringLiteral("概况：总人数 2 人"))) << first.out.toStdString();
    const ToolRun after = runExactly({ QStringLiteral("summary"), QStringLiteral("--dir"), inst.dir() });
    EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
    EXPECT_EQ(after.out.section(QLatin1Char('('), 0, 0), first.out.section(QLatin1Char('('), 0, 0));
    const ToolRun joined = runExactly({ QStringLiteral("summary"), QStringLiteral("--dir=") + inst.dir() });
    EXPECT_EQ(joined.exitCode, 0) << joined.err.toStdString();

    const QTemporaryDir other;
    const ToolRun twice = run({ QStringLiteral("summary"), QStringLiteral("--dir"), other.path() });
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_TRUE(twice.err.startsWith(QStringLiteral("选项 --dir 只能写一次。\n"))) << twice.err.toStdString();

    // A contestant number that starts with "-" follows "--".
    inst.addRows({ { T("3"), T("-5"), T("王五"), T("乙组"), T("0"), T("0") } });
    inst.db().close();
    const ToolRun dash
        = run({ QStringLiteral("draw"), QStringLiteral("--"), QStringLiteral("-5"), QStringLiteral("乙组") });
    EXPECT_EQ(dash.exitCode, 0) << dash.err.toStdString();
    EXPECT_EQ(dash.out, QStringLiteral("1\n"));
}

// The sheet opens the store the way every command does: with [database] server= it prints the server's
// list, not the data file's beside the program, and needs no password in the settings when the server
// asks for none.
TEST(DbToolStore, TheSheetPrintsTheServersListWhenTheSettingsNameAServer)
{
    CHOUHAO_REQUIRE_SERVER();
    Installation inst(StoreKind::Server);
    inst.addRows({ { T("1"), T("S1"), T("服务器选手"), T("甲组"), T("0"), T("0") } });
    inst.db().close();
    {
        // A data file beside the program with a list of its own.
        const Result<void> made
            = createDataFile(inst.dataFile(), Installation::kKey, QString::fromLatin1(Installation::kPassword));
        ASSERT_TRUE(made) << made.errorText().toStdString();
        Database local;
        ASSERT_TRUE(succeeded(local.open(inst.dataFile(), Installation::kKey)));
        ASSERT_TRUE(succeeded(
            local.exec(QStringLiteral("insert into `user` values ('1', 'L1', '本地选手', '甲组', '0', '0')"))));
    }
    for (const bool password : { true, false }) {
        SCOPED_TRACE(password ? "password in the settings" : "no password in the settings");
        if (!password) {
            ASSERT_TRUE(Settings(inst.settingsFile())
                            .setValue(QStringLiteral("database"), QStringLiteral("password"), QString()));
        }
        const QString pdf = inst.dir() + QStringLiteral("/sheet.pdf");
        QFile::remove(pdf);
        const ToolRun r = runDbTool(inst.dir(), { QStringLiteral("sheet"), pdf });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QProcess text;
        text.start(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") });
        ASSERT_TRUE(text.waitForFinished(60000));
        const QString pages = QString::fromUtf8(text.readAllStandardOutput());
        EXPECT_TRUE(pages.contains(QStringLiteral("服务器选手"))) << pages.toStdString();
        EXPECT_FALSE(pages.contains(QStringLiteral("本地选手"))) << pages.toStdString();
    }
}

// A server that cannot be reached is named as a failed connection with its reason, by every command
// that opens the store and by create, never as a data file that did not open.
TEST(DbToolStore, AFailedConnectionSaysSoForEveryCommand)
{
    Installation inst(false);
    ASSERT_TRUE(Settings(inst.settingsFile())
                    .setValue(QStringLiteral("database"), QStringLiteral("server"),
                              QStringLiteral("host=%1/no-server dbname=chouhao").arg(inst.dir())));
    for (const QStringList& args :
         { QStringList { QStringLiteral("summary") }, QStringList { QStringLiteral("create") },
           QStringList { QStringLiteral("sheet"), inst.dir() + QStringLiteral("/s.pdf") } }) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = runDbTool(inst.dir(), args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("数据库连接失败,请检查配置!错误:"))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("无法打开数据文件"))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(inst.dataFile()));
}
