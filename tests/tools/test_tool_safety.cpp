// chouhao-db where data could be lost: an export aimed at a file in use or at an existing file, and
// a change of the database password that cannot be stored.
#include "TestSupport.h"

#include "AppPaths.h"
#include "Backup.h"
#include "InstalledStore.h"
#include "Platform.h"
#include "RecordChain.h"
#include "Rekey.h"
#include "Settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <functional>
#include <map>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace chouhao;
using namespace chouhao::test;

namespace {

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool opensWith(const QString& dataFile, const QByteArray& key)
{
    Database db;
    Query q;
    return db.open(dataFile, key) && q.open(db, QStringLiteral("select count(*) from `user`"));
}

} // namespace

TEST(ToolExport, RefusesTheFilesInUseAndReplacesOnlyWithForce)
{
    Installation inst;
    inst.addRows({ { T("1"), T("7"), T("张三"), T("A"), T("0"), T("0") } });
    inst.db().close();
    const QString dirName = QFileInfo(inst.dir()).fileName();
    ASSERT_TRUE(QFile::link(inst.settingsFile(), inst.dir() + QStringLiteral("/link.ini")));
    const QString inUse[] = {
        inst.dataFile(),
        inst.settingsFile(),
        inst.dir() + QStringLiteral("/./../") + dirName + QStringLiteral("/data.mdb"),
        inst.dir() + QStringLiteral("/link.ini"),
        AppPaths::lockFile(inst.dataFile()),
    };
    const QByteArray data = contents(inst.dataFile());
    const QByteArray settings = contents(inst.settingsFile());
    for (const QString& target : inUse) {
        const ToolRun r = runDbTool(inst.dir(), { QStringLiteral("export"), target, QStringLiteral("--force") });
        EXPECT_NE(r.exitCode, 0) << target.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("程序正在使用的文件"))) << r.err.toStdString();
    }
    EXPECT_EQ(contents(inst.dataFile()), data);
    EXPECT_EQ(contents(inst.settingsFile()), settings);
    EXPECT_TRUE(opensWith(inst.dataFile(), Installation::kKey));

    const QString earlier = inst.dir() + QStringLiteral("/earlier.csv");
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the organiser's earlier export\r\n");
    }
    ToolRun r = runDbTool(inst.dir(), { QStringLiteral("export"), earlier });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--force"))) << r.err.toStdString();
    EXPECT_EQ(contents(earlier), QByteArray("the organiser's earlier export\r\n"));
    r = runDbTool(inst.dir(), { QStringLiteral("export"), earlier, QStringLiteral("--force") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(contents(earlier).startsWith("id,uid,username,group,sunxu,biaoshi\r\n"));
}

TEST(ToolRekey, AFailedSettingsWritePutsTheOldKeyBack)
{
    Installation inst;
    inst.addRows({ { T("1"), T("7"), T("张三"), T("A"), T("0"), T("0") } });
    inst.db().close();
    Settings settings(inst.settingsFile());
    const tool::RekeyResult r = tool::rekeyInstallation(inst.dataFile(), settings, "new-key",
                                                        [](Settings&, const QByteArray&) { return false; });
    EXPECT_EQ(r.outcome, tool::RekeyResult::Outcome::KeyPutBack);
    EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), QByteArray(Installation::kKey));
    EXPECT_TRUE(opensWith(inst.dataFile(), Installation::kKey));
    EXPECT_FALSE(opensWith(inst.dataFile(), "new-key"));
}

TEST(ToolRekey, RefusedWhileTheProgramRunsOnTheFile)
{
    Installation inst;
    inst.db().close();
    const QByteArray before = contents(inst.dataFile());
    const platform::FileLock program(AppPaths::lockFile(inst.dataFile()));
    ASSERT_EQ(program.state(), platform::FileLock::State::Held);
    const ToolRun r = runDbTool(inst.dir(), { QStringLiteral("rekey") }, "new-key\n");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("未做任何更改"))) << r.err.toStdString();
    EXPECT_EQ(contents(inst.dataFile()), before);
}

#ifndef _WIN32
TEST(ToolRekey, ReadOnlySettingsFileChangesNothing)
{
    Installation inst;
    inst.db().close();
    // The owner may write everything but the settings file. Root writes any file, so as root the
    // tool runs as "nobody", the owner.
    std::function<void()> asOwner;
    if (getuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        for (const QString& f : { inst.dir(), inst.dataFile(), inst.settingsFile() })
            ASSERT_EQ(chown(QFile::encodeName(f).constData(), uid, gid), 0);
        asOwner = [uid, gid] {
            if (setgid(gid) != 0 || setuid(uid) != 0)
                _exit(99);
        };
    }
    ASSERT_TRUE(QFile::setPermissions(inst.settingsFile(), QFileDevice::ReadOwner));
    const QByteArray before = contents(inst.dataFile());
    const ToolRun r = runDbTool(inst.dir(), { QStringLiteral("rekey") }, "new-key\n", asOwner);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("无法写入设置文件 %1，未做任何更改").arg(inst.settingsFile())))
        << r.err.toStdString();
    EXPECT_EQ(contents(inst.dataFile()), before);
    EXPECT_TRUE(opensWith(inst.dataFile(), Installation::kKey));
    EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), QByteArray(Installation::kKey));
}

TEST(ToolRekey, TheNewPasswordIsNotShownOnATerminal)
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    Installation inst;
    inst.db().close();
    const QString rekey = QStringLiteral(CHOUHAO_BIN "/chouhao-db --dir '%1' rekey").arg(inst.dir());
    // A shell command on a terminal of its own: once the tool asks, types the keys and returns the screen.
    const auto onTerminal = [](const QString& command, const QByteArray& keys) {
        QProcess p;
        p.start(QStringLiteral("script"), { QStringLiteral("-qec"), command, QStringLiteral("/dev/null") });
        QByteArray screen;
        EXPECT_TRUE(waitFor(
            [&] {
                screen += p.readAll();
                return screen.contains("新的数据库密码：");
            },
            30000));
        p.write(keys);
        EXPECT_TRUE(p.waitForFinished(60000));
        return screen + p.readAll();
    };

    QByteArray screen = onTerminal(rekey, "secret-key-77\n");
    EXPECT_TRUE(screen.contains("数据库密码已更改")) << screen.toStdString();
    EXPECT_FALSE(screen.contains("secret-key-77")) << screen.toStdString();
    EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), QByteArray("secret-key-77"));

    // Ctrl+C at the question ends the tool and gives the terminal its echo back.
    screen = onTerminal(QStringLiteral("trap '' INT; %1; echo \"ended $?\"; stty -a").arg(rekey), "abc\x03");
    EXPECT_TRUE(screen.contains("ended 130")) << screen.toStdString();
    const QList<QByteArray> settings = screen.simplified().split(' ');
    EXPECT_TRUE(settings.contains("echo")) << screen.toStdString();
    EXPECT_FALSE(settings.contains("-echo")) << screen.toStdString();
    EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), QByteArray("secret-key-77"));
}

TEST(ToolProcess, CoreDumpsAreOff)
{
    Installation inst;
    QProcess p;
    p.start(QStringLiteral(CHOUHAO_BIN "/chouhao-db"),
            { QStringLiteral("--dir"), inst.dir(), QStringLiteral("rekey") });
    ASSERT_TRUE(p.waitForStarted());
    // Waiting for the password: its limits are those it runs with.
    QByteArray err;
    ASSERT_TRUE(waitFor(
        [&] {
            err += p.readAllStandardError();
            return err.contains("新的数据库密码");
        },
        30000));
    const QByteArray limits = contents(QStringLiteral("/proc/%1/limits").arg(p.processId()));
    p.closeWriteChannel();
    p.waitForFinished();
    bool found = false;
    for (const QByteArray& line : limits.split('\n'))
        if (line.startsWith("Max core file size")) {
            found = true;
            EXPECT_EQ(line.simplified(), QByteArray("Max core file size 0 0 bytes")) << line.toStdString();
        }
    EXPECT_TRUE(found) << limits.toStdString();
}

namespace {
// The permission bits of a file, -1 when it is missing.
int mode(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

// The data file and the settings file hold the contest and its key: whatever the umask, only their
// owner reads them, whether chouhao-db create or the build made them, and after a rekey too.
TEST(ToolCreate, NewFilesAreReadableByTheirOwnerOnly)
{
    const auto openUmask = [] { umask(0); };
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());

    // chouhao-db create beside an existing settings file.
    const QString created = tmp.filePath(QStringLiteral("created"));
    ASSERT_TRUE(QDir().mkpath(created));
    ASSERT_TRUE(Settings::write(created + QStringLiteral("/chouhao.ini"), Installation::kKey,
                                QStringLiteral("test@example.com"), QString::fromLatin1(Installation::kPassword)));
    ToolRun r = runDbTool(created, { QStringLiteral("create") }, {}, openUmask);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(mode(created + QStringLiteral("/data.mdb")), 0600);
    EXPECT_TRUE(opensWith(created + QStringLiteral("/data.mdb"), Installation::kKey));

    // The build's installation steps, run as the build runs them.
    const QString built = tmp.filePath(QStringLiteral("built"));
    ASSERT_TRUE(QDir().mkpath(built));
    const auto cmake = [&](const QStringList& args) {
        QProcess p;
        p.setChildProcessModifier(openUmask);
        p.start(QStringLiteral(CHOUHAO_CMAKE), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    cmake({ QStringLiteral("-DSRC=" CHOUHAO_SOURCE "/config/chouhao.ini"),
            QStringLiteral("-DDST=%1/chouhao.ini").arg(built), QStringLiteral("-P"),
            QStringLiteral(CHOUHAO_SOURCE "/tools/copy_if_absent.cmake") });
    cmake({ QStringLiteral("-DTOOL=" CHOUHAO_BIN "/chouhao-db"), QStringLiteral("-DDIR=%1").arg(built),
            QStringLiteral("-DDATA=%1/data.mdb").arg(built), QStringLiteral("-P"),
            QStringLiteral(CHOUHAO_SOURCE "/tools/create_if_absent.cmake") });
    EXPECT_EQ(mode(built + QStringLiteral("/chouhao.ini")), 0600);
    EXPECT_EQ(mode(built + QStringLiteral("/data.mdb")), 0600);
    // The build's first data file has a key of its own, written into its settings file.
    const QByteArray builtKey = Settings(built + QStringLiteral("/chouhao.ini")).databaseKey();
    EXPECT_FALSE(builtKey.isEmpty());
    EXPECT_NE(builtKey, QByteArray("538047"));
    EXPECT_TRUE(opensWith(built + QStringLiteral("/data.mdb"), builtKey));

    // A rekey writes the settings file anew; it stays its owner's only.
    r = runDbTool(built, { QStringLiteral("rekey") }, "another-key-5\n", openUmask);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Settings(built + QStringLiteral("/chouhao.ini")).databaseKey(), QByteArray("another-key-5"));
    EXPECT_EQ(mode(built + QStringLiteral("/chouhao.ini")), 0600);
    EXPECT_EQ(mode(built + QStringLiteral("/data.mdb")), 0600);
}

namespace {

// Every file under a folder (relative name, bytes), subfolders included.
std::map<QString, QByteArray> tree(const QString& folder)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out[QDir(folder).relativeFilePath(path)] = contents(path);
    }
    return out;
}

// An installation with contestant A1 drawn (order 1 of 1) by the tool, so that the record has a draw.
class Backups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inst.addRows({ { T("1"), T("A1"), T("张三"), T("甲组"), T("0"), T("0") },
                       { T("2"), T("A2"), T("李四"), T("乙组"), T("0"), T("0") } });
        inst.db().close();
        const ToolRun r = run({ QStringLiteral("draw"), QStringLiteral("A1"), QStringLiteral("甲组") });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The lock file the tool leaves behind is there from the start.
        QFile lock(AppPaths::lockFile(inst.dataFile()));
        ASSERT_TRUE(lock.open(QIODevice::Append));
    }
    ToolRun run(const QStringList& args, const QByteArray& input = {}) { return runDbTool(inst.dir(), args, input); }
    QString backupFolder() const { return inst.dir() + QStringLiteral("/backup"); }
    Installation inst;
};

} // namespace

// A refused or failed operation makes no copy: backup/, the data file and the settings file stay byte
// for byte what they were.
TEST_F(Backups, RefusedOperationsMakeNoCopy)
{
    ASSERT_TRUE(QDir().mkpath(backupFolder()));
    {
        QFile notes(backupFolder() + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("the organiser's notes");
    }
    // A copy of today's file whose record was changed behind the program's back: its chain breaks.
    const QString tampered = inst.dir() + QStringLiteral("/tampered.mdb");
    ASSERT_TRUE(QFile::copy(inst.dataFile(), tampered));
    sqlShell(tampered, "UPDATE `record` SET `sunxu` = '2' WHERE `event` = 'draw';");
    const QString notData = inst.dir() + QStringLiteral("/picture.mdb");
    {
        QFile f(notData);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG\r\n\x1a\n not a data file");
    }
    const std::map<QString, QByteArray> before = tree(inst.dir());

    const struct
    {
        const char* name;
        QStringList args;
        QByteArray input;
        const char* says;
    } cases[] = {
        { "void of a mistyped uid",
          { QStringLiteral("void"), QStringLiteral("A9"), QStringLiteral("甲组"), QStringLiteral("--reason"),
            QStringLiteral("点错了") },
          {},
          "A9" },
        { "void of an undrawn contestant",
          { QStringLiteral("void"), QStringLiteral("A2"), QStringLiteral("乙组"), QStringLiteral("--reason"),
            QStringLiteral("点错了") },
          {},
          "A2" },
        { "rekey to the same key", { QStringLiteral("rekey") }, QByteArray(Installation::kKey) + "\n", "相同" },
        { "rekey to nothing", { QStringLiteral("rekey") }, "\n", "不能为空" },
        { "restore of a copy whose chain is broken", { QStringLiteral("restore"), tampered }, {}, "核对未通过" },
        { "restore of a picture", { QStringLiteral("restore"), notData }, {}, "未做任何更改" },
        { "restore of a missing copy",
          { QStringLiteral("restore"), QStringLiteral("data-20260101-000000-000.mdb") },
          {},
          "找不到" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(c.args, c.input);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(tree(inst.dir()) == before) << "something in the installation changed";
    }
}

// The history of a copy is checked as verify checks it: a copy whose record chain is broken is not put
// back, and the message names the first record that disagrees.
TEST_F(Backups, RestoreRefusesACopyWhoseHistoryFails)
{
    const QString tampered = inst.dir() + QStringLiteral("/tampered.mdb");
    ASSERT_TRUE(QFile::copy(inst.dataFile(), tampered));
    ASSERT_EQ(run({ QStringLiteral("void"), QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("--reason"),
                    QStringLiteral("重抽") })
                  .exitCode,
              0);
    sqlShell(tampered, "UPDATE `record` SET `reason` = 'x' WHERE `seq` = 1;");
    ToolRun r = runDbTool(inst.dir(), { QStringLiteral("restore"), tampered });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("备份的抽签记录核对未通过"))) << r.err.toStdString();
    EXPECT_EQ(backup::list(inst.dataFile()).size(), 1) << "only the void's copy";

    // The same copy untouched comes back.
    const QString good = inst.dir() + QStringLiteral("/good.mdb");
    ASSERT_TRUE(QFile::copy(backup::list(inst.dataFile()).at(0), good));
    r = runDbTool(inst.dir(), { QStringLiteral("restore"), good });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(runDbTool(inst.dir(), { QStringLiteral("verify") }).exitCode, 0);
}

// A copy made before rekey does not open with the new key: it is not called damaged, the tool asks
// for its password and puts it back encrypted with the current key, with its restore record.
TEST_F(Backups, ACopyMadeBeforeRekeyComesBackWithItsPassword)
{
    ASSERT_EQ(run({ QStringLiteral("void"), QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("--reason"),
                    QStringLiteral("重抽") })
                  .exitCode,
              0);
    const QString beforeVoid = backup::list(inst.dataFile()).at(0);
    const QByteArray newKey = "新 密码\t2";
    ToolRun r = run({ QStringLiteral("rekey") }, newKey + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Without the copy's password nothing changes.
    const std::map<QString, QByteArray> before = tree(inst.dir());
    for (const QByteArray& wrong : { QByteArray(), QByteArray("wrong\n"), newKey + "\n" }) {
        SCOPED_TRACE(wrong.toStdString());
        r = run({ QStringLiteral("restore"), QFileInfo(beforeVoid).fileName() }, wrong);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(QStringLiteral("更换数据库密码之前"))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("损坏"))) << r.err.toStdString();
        EXPECT_TRUE(tree(inst.dir()) == before) << "something in the installation changed";
    }

    r = run({ QStringLiteral("restore"), QFileInfo(beforeVoid).fileName() }, QByteArray(Installation::kKey) + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(opensWith(inst.dataFile(), newKey));
    EXPECT_FALSE(opensWith(inst.dataFile(), Installation::kKey));
    EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), newKey);
    Database db;
    ASSERT_TRUE(db.open(inst.dataFile(), newKey));
    Query q;
    ASSERT_TRUE(q.open(db, QStringLiteral("select sunxu, biaoshi from `user` where uid = 'A1'")));
    EXPECT_EQ(q.value(0, 0), T("1")) << "the order voided after the copy is back";
    const auto read = record::entries(db);
    const auto all = read.value_or(std::vector<record::Entry> {});
    ASSERT_FALSE(all.empty()) << read.errorText().toStdString();
    EXPECT_EQ(all.back().event.kind, record::kind::restored);
    db.close();
    r = run({ QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Any key goes through rekey and the settings file and back: the tool and the program's own open
// path open the data file with it, and only the key's line of the settings file changes.
TEST(ToolRekey, KeyTableRoundTripsChangingOnlyTheKeyLine)
{
    Installation inst;
    inst.db().close();
    const QByteArray head = "; 抽号的设置\n\n[database]\n# 数据库密码，用 chouhao-db rekey 更改\n";
    const QByteArray tail = "\n; 联系方式\n[contact]\nemail=a@b.c\n\n[login]\ninitial_password=907158\n";
    {
        QFile f(inst.settingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(head + "password=" + Installation::kKey + tail);
    }
    for (const char* key : { "a\"b", "a\\b", "a\tb", "a;b", "a#b", "a=b", "  lead", "trail  ", "中文密码",
                             "\\\"\t;#= 密,码 @", "@at", "a,b", "[x]", "\"q\"" }) {
        SCOPED_TRACE(key);
        const ToolRun r = runDbTool(inst.dir(), { QStringLiteral("rekey") }, QByteArray(key) + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray now = contents(inst.settingsFile());
        EXPECT_TRUE(now.startsWith(head + "password=") && now.endsWith(tail)) << now.toStdString();
        EXPECT_EQ(now.count('\n'), (head + tail).count('\n')) << now.toStdString();
        EXPECT_EQ(Settings(inst.settingsFile()).databaseKey(), QByteArray(key));
        const ToolRun summary = runDbTool(inst.dir(), { QStringLiteral("summary") });
        EXPECT_EQ(summary.exitCode, 0) << summary.err.toStdString();
        Database db;
        const Result<void> opened = openInstalledStore(db, Settings(inst.settingsFile()));
        EXPECT_TRUE(opened) << opened.errorText().toStdString();
    }
}

// A new installation gets a random key of its own written into its settings file, never a built-in
// one; a settings file with a key, or beside an existing data file, is left as it is.
TEST(ToolCreate, ANewInstallationGetsItsOwnRandomKey)
{
    QTemporaryDir tmp;
    const QByteArray shipped = contents(QStringLiteral(CHOUHAO_SOURCE "/config/chouhao.ini"));
    QStringList keys;
    for (const char* name : { "one", "two" }) {
        const QString dir = tmp.filePath(QLatin1String(name));
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(CHOUHAO_SOURCE "/config/chouhao.ini"), dir + QStringLiteral("/chouhao.ini")));
        const ToolRun r = runDbTool(dir, { QStringLiteral("create") });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray key = Settings(dir + QStringLiteral("/chouhao.ini")).databaseKey();
        EXPECT_GE(key.size(), 20);
        EXPECT_NE(key, QByteArray("538047"));
        EXPECT_TRUE(opensWith(dir + QStringLiteral("/data.mdb"), key));
        // Only the key's line differs from the shipped file.
        const QByteArray written = contents(dir + QStringLiteral("/chouhao.ini"));
        EXPECT_EQ(QByteArray(written).replace("password=" + key, "password="), shipped);
        keys << QString::fromUtf8(key);
    }
    EXPECT_NE(keys.at(0), keys.at(1));

    // An existing data file beside a settings file without a key: nothing is written.
    const QString old = tmp.filePath(QStringLiteral("old"));
    ASSERT_TRUE(QDir().mkpath(old));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(CHOUHAO_SOURCE "/config/chouhao.ini"), old + QStringLiteral("/chouhao.ini")));
    ASSERT_TRUE(QFile::copy(tmp.filePath(QStringLiteral("one/data.mdb")), old + QStringLiteral("/data.mdb")));
    const std::map<QString, QByteArray> before = tree(old);
    const ToolRun r = runDbTool(old, { QStringLiteral("create") });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(tree(old) == before);
}

// Every output of the tool refuses the installation's files in use, whatever the spelling: the lock,
// the journal and WAL files (not there yet), the data file through a hard link or a dangling link.
TEST(ToolOutput, EveryOutputRefusesTheFilesInUse)
{
    Installation inst;
    inst.addRows({ { T("1"), T("7"), T("张三"), T("A"), T("0"), T("0") } });
    inst.db().close();
    ASSERT_EQ(runDbTool(inst.dir(), { QStringLiteral("summary") }).exitCode, 0) << "the record begins";
    const QString lock = AppPaths::lockFile(inst.dataFile());
    {
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::link(QFile::encodeName(inst.dataFile()).constData(),
                     QFile::encodeName(inst.dir() + QStringLiteral("/hard.mdb")).constData()),
              0);
    ASSERT_TRUE(QFile::link(inst.dataFile() + QStringLiteral("-journal"), inst.dir() + QStringLiteral("/later.csv")));
    const std::map<QString, QByteArray> before = tree(inst.dir());
    const QString dirName = QFileInfo(inst.dir()).fileName();
    const QStringList targets { lock, inst.dir() + QStringLiteral("/hard.mdb"),
                                inst.dir() + QStringLiteral("/later.csv"), inst.dataFile() + QStringLiteral("-wal"),
                                inst.dir() + QStringLiteral("/../") + dirName + QStringLiteral("/chouhao.ini") };
    for (const QString& target : targets) {
        for (const QStringList& args :
             { QStringList { QStringLiteral("sheet"), target },
               QStringList { QStringLiteral("log"), QStringLiteral("--csv"), target },
               QStringList { QStringLiteral("export"), target, QStringLiteral("--force") } }) {
            SCOPED_TRACE((args.join(QLatin1Char(' '))).toStdString());
            const ToolRun r = runDbTool(inst.dir(), args);
            EXPECT_NE(r.exitCode, 0);
            // (log --csv refuses any existing file first.)
            EXPECT_TRUE(r.err.contains(QStringLiteral("程序正在使用的文件"))
                        || (args.at(0) == QLatin1String("log") && r.err.contains(QStringLiteral("未写入任何内容"))))
                << r.err.toStdString();
            EXPECT_TRUE(tree(inst.dir()) == before) << "something in the installation changed";
        }
    }
}

// create writes a new key only into a file its owner alone reads, whatever mode the file had.
TEST(ToolCreate, TheSettingsFileItWritesAKeyIntoIsItsOwnersAlone)
{
    for (const int before : { 0644, 0666, 0640, 0755, 0600 }) {
        SCOPED_TRACE(QString::number(before, 8).toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString ini = dir.filePath(QStringLiteral("chouhao.ini"));
        ASSERT_TRUE(
            Settings::write(ini, {}, QStringLiteral("test@example.com"), QString::fromLatin1(Installation::kPassword)));
        ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), mode_t(before)), 0);
        const ToolRun r = runDbTool(dir.path(), { QStringLiteral("create") });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(mode(ini), 0600);
        EXPECT_FALSE(Settings(ini).databaseKey().isEmpty());
    }
}
#endif
