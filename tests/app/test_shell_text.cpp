/*
 * Checks the clock text against fixed strings and the search for the background picture through
 * two folders. The Background fixture makes the program folder and the working directory fresh
 * temporary folders, so a test decides what is found by writing bg.jpg into one, both or neither.
 * backgroundCandidates() gives the paths in order of preference, and loadBackground() takes that
 * list and returns a picture or throws Error.
 */
#include "ShellFixture.h"

#include "BackgroundPicture.h"
#include "ShellText.h"

#include "AppPaths.h"
#include "Error.h"

#include <QFile>

using namespace chouhao;
using namespace chouhao::test;

// The rows cover all seven weekdays, with single digits among them to show the zero padding:
// 9:03:04 becomes 09时03分04秒.
TEST(ClockText, DateTimeTwoBlanksWeekdayOneBlank)
{
    const struct
    {
        QDateTime time;
        const char* expected;
    } cases[] = {
        { { QDate(2008, 5, 7), QTime(9, 3, 4) }, "2008年05月07日 09时03分04秒  星期三 " },
        { { QDate(2024, 3, 3), QTime(0, 0, 0) }, "2024年03月03日 00时00分00秒  星期日 " },
        { { QDate(2024, 3, 4), QTime(23, 59, 59) }, "2024年03月04日 23时59分59秒  星期一 " },
        { { QDate(2024, 3, 5), QTime(12, 0, 0) }, "2024年03月05日 12时00分00秒  星期二 " },
        { { QDate(2024, 3, 7), QTime(13, 1, 0) }, "2024年03月07日 13时01分00秒  星期四 " },
        { { QDate(2024, 3, 8), QTime(1, 2, 3) }, "2024年03月08日 01时02分03秒  星期五 " },
        { { QDate(2024, 3, 9), QTime(18, 30, 0) }, "2024年03月09日 18时30分00秒  星期六 " },
    };
    for (const auto& c : cases)
        EXPECT_EQ(clockText(c.time), QString::fromUtf8(c.expected)) << c.expected;
}

class Background : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The working directory belongs to the whole process, so the old one is kept for
        // TearDown(), which leaves cwd before that folder is deleted.
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(cwd.path());
    }
    void TearDown() override { QDir::setCurrent(m_oldCwd); }
    QString inProgramDir() const { return programDir.filePath(QStringLiteral("bg.jpg")); }
    QString inCwd() const { return cwd.filePath(QStringLiteral("bg.jpg")); }

    QTemporaryDir programDir;
    QTemporaryDir cwd;

private:
    // Declared after programDir because it needs that path, and so destroyed before it: the former
    // program folder is back before the temporary one goes.
    ProgramDirScript m_programDir { programDir.path() };
    QString m_oldCwd;
};

TEST_F(Background, ProgramFolderFirstThenWorkingDirectory)
{
    EXPECT_EQ(backgroundCandidates(), (QStringList { inProgramDir(), inCwd() }));

    writePicture(inCwd());
    EXPECT_FALSE(loadBackground(backgroundCandidates()).isNull());

    // With both present the program folder's picture wins.
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(inProgramDir(), "JPG"));
    // The size tells which file was loaded, so writePicture() must make a picture of some other
    // size.
    EXPECT_EQ(loadBackground(backgroundCandidates()).size(), QSize(8, 8));
}

TEST_F(Background, MissingOrBrokenEverywhereNamesEachPlace)
{
    QFile broken(inCwd());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture at all");
    broken.close();
    try {
        loadBackground(backgroundCandidates());
        FAIL() << "no error";
    } catch (const Error& e) {
        const QStringList lines = e.text().split(QStringLiteral("\r\n"));
        // Fatal on purpose: lines[1] below needs two lines, one for each place tried.
        ASSERT_EQ(lines.size(), 2) << e.text().toStdString();
        EXPECT_TRUE(lines[0].contains(QDir::toNativeSeparators(inProgramDir()))) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].contains(QDir::toNativeSeparators(inCwd()))) << lines[1].toStdString();
    }
}

TEST_F(Background, StartedFromTheProgramFolderLooksOnce)
{
    // Both places are now the same folder, so the list must hold one path, not the same path
    // twice.
    AppPaths::setProgramDir(cwd.path());
    EXPECT_EQ(backgroundCandidates(), QStringList { inCwd() });
}
