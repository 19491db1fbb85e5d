// chouhao-db where data could be lost: an export aimed at a file in use or at an existing file, and
// a change of the database password that cannot be stored.
#include "TestSupport.h"

#include "AppPaths.h"
#include "Platform.h"
#include "Rekey.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <functional>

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
        EXPECT_TRUE(r.err.contains(QStringLiteral("不能导出到程序正在使用的文件"))) << r.err.toStdString();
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

    // A rekey writes the settings file anew; it stays its owner's only.
    r = runDbTool(built, { QStringLiteral("rekey") }, "another-key-5\n", openUmask);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Settings(built + QStringLiteral("/chouhao.ini")).databaseKey(), QByteArray("another-key-5"));
    EXPECT_EQ(mode(built + QStringLiteral("/chouhao.ini")), 0600);
    EXPECT_EQ(mode(built + QStringLiteral("/data.mdb")), 0600);
}
#endif
