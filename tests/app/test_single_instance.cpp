// Two real copies of the program: the second must end at once, quietly, with exit code 0.
#include "TestSupport.h"

#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

using chouhao::test::waitFor;

namespace {

class Program : public QProcess
{
public:
    Program(const QString& runtimeDir, const QString& program)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The lock lives in the user's runtime folder; a private one keeps this test to itself.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        setProcessEnvironment(env);
        setProgram(program);
        setWorkingDirectory(runtimeDir);
    }
    ~Program() override
    {
        if (state() != NotRunning) {
            kill();
            waitForFinished();
        }
    }
};

QString lockOwner(const QString& dir)
{
    const QStringList locks = QDir(dir).entryList({ QStringLiteral("*.lock") }, QDir::Files);
    if (locks.size() != 1)
        return QString();
    QFile f(QDir(dir).filePath(locks.front()));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readLine()).trimmed();
}

// A copy of the program in a folder of its own: its data file is that folder's data.mdb, and no
// test shares it, nor a program started from the build folder.
QString copyProgram(const QTemporaryDir& folder)
{
    const QString program = folder.filePath(QStringLiteral("chouhao"));
    if (!QFile::copy(QStringLiteral(CHOUHAO_BIN "/chouhao"), program))
        return QString();
    QFile::setPermissions(folder.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return program;
}

} // namespace

// Two copies on two data files: the one-copy-per-user rule alone ends the second.
TEST(SingleInstance, SecondCopyEndsAtOnceWithoutAWindow)
{
    QTemporaryDir runtime;
    QTemporaryDir folder1;
    QTemporaryDir folder2;
    ASSERT_TRUE(runtime.isValid() && folder1.isValid() && folder2.isValid());
    const QString program1 = copyProgram(folder1);
    const QString program2 = copyProgram(folder2);
    ASSERT_FALSE(program1.isEmpty() || program2.isEmpty());
    Program first(runtime.path(), program1);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return lockOwner(runtime.path()) == QString::number(first.processId()); }, 10000));

    Program second(runtime.path(), program2);
    second.start();
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray());
    // The running copy is untouched.
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(lockOwner(runtime.path()), QString::number(first.processId()));

    // A copy that died without cleaning up does not block the next start.
    first.kill();
    ASSERT_TRUE(first.waitForFinished());
    Program third(runtime.path(), program2);
    third.start();
    ASSERT_TRUE(third.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return lockOwner(runtime.path()) == QString::number(third.processId()); }, 10000));
    EXPECT_EQ(third.state(), QProcess::Running);
}

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>

namespace {

// True while some process holds the lock on lockFile.
bool heldElsewhere(const QString& lockFile)
{
    return chouhao::platform::FileLock(lockFile).state() == chouhao::platform::FileLock::State::Busy;
}

QByteArray coreLimit(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Max core file size"))
            return line.simplified();
    return {};
}

} // namespace

// One copy per data file too: another runtime folder or another user does not get round it.
TEST(SingleInstance, SecondCopyOnTheSameDataFileEndsWhateverItsRuntimeFolderOrUser)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = copyProgram(folder);
    ASSERT_FALSE(program.isEmpty());
    const QString lock = folder.filePath(QStringLiteral("data.mdb.lock"));
    QTemporaryDir runtime1;
    QTemporaryDir runtime2;
    Program first(runtime1.path(), program);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return heldElsewhere(lock); }, 10000));
    // A crash of the program leaves no memory image with the key on disk.
    EXPECT_EQ(coreLimit(first.processId()), QByteArray("Max core file size 0 0 bytes"));

    Program second(runtime2.path(), program);
    second.start();
    EXPECT_TRUE(second.waitForFinished(10000)) << "a second copy on the same data file must end at once";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    const passwd* nobody = getpwnam("nobody");
    if (getuid() == 0 && nobody) {
        // Its own runtime folder, so that only the lock on the data file can stop it.
        QTemporaryDir runtime3;
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        ASSERT_EQ(chown(QFile::encodeName(runtime3.path()).constData(), uid, gid), 0);
        Program other(runtime3.path(), program);
        other.setChildProcessModifier([uid, gid] {
            if (setgid(gid) != 0 || setuid(uid) != 0)
                _exit(99);
        });
        other.start();
        EXPECT_TRUE(other.waitForFinished(10000)) << "nor a copy started by another user";
        EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(other.exitCode(), 0);
    }
    EXPECT_EQ(first.state(), QProcess::Running);

    // The lock goes with the process, however it ends.
    first.kill();
    ASSERT_TRUE(first.waitForFinished());
    Program next(runtime2.path(), program);
    next.start();
    ASSERT_TRUE(next.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return heldElsewhere(lock); }, 10000)) << "the next copy runs and holds the lock";
    EXPECT_EQ(next.state(), QProcess::Running);
}
// With a server, desks are many: no lock on a data file, still one copy per user and desk.
TEST(SingleInstance, DesksOnAServerRunSideBySideButStillOneCopyPerUser)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = copyProgram(folder);
    ASSERT_FALSE(program.isEmpty());
    {
        // Nothing connects before the password is typed, so no server need answer.
        QSettings ini(folder.filePath(QStringLiteral("chouhao.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("database/server"), QStringLiteral("host=127.0.0.1 port=1 dbname=contest"));
    }
    QTemporaryDir runtime1;
    QTemporaryDir runtime2;
    Program first(runtime1.path(), program);
    first.start();
    ASSERT_TRUE(waitFor([&] { return lockOwner(runtime1.path()) == QString::number(first.processId()); }, 10000));
    Program second(runtime2.path(), program);
    second.start();
    EXPECT_TRUE(waitFor([&] { return lockOwner(runtime2.path()) == QString::number(second.processId()); }, 10000))
        << "a second desk on the same server runs";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_FALSE(heldElsewhere(folder.filePath(QStringLiteral("data.mdb.lock"))));

    Program third(runtime1.path(), program);
    third.start();
    EXPECT_TRUE(third.waitForFinished(10000)) << "a second copy for the same user ends at once";
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}

#endif
