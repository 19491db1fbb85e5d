// Two real copies of the program: the second must end at once, quietly, with exit code 0.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using chouhao::test::waitFor;

namespace {

class Program : public QProcess
{
public:
    explicit Program(const QString& runtimeDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The lock lives in the user's runtime folder; a private one keeps this test to itself.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        setProcessEnvironment(env);
        setProgram(QStringLiteral(CHOUHAO_BIN "/chouhao"));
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

} // namespace

TEST(SingleInstance, SecondCopyEndsAtOnceWithoutAWindow)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    Program first(runtime.path());
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return lockOwner(runtime.path()) == QString::number(first.processId()); }, 10000));

    Program second(runtime.path());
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
    Program third(runtime.path());
    third.start();
    ASSERT_TRUE(third.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return lockOwner(runtime.path()) == QString::number(third.processId()); }, 10000));
    EXPECT_EQ(third.state(), QProcess::Running);
}
