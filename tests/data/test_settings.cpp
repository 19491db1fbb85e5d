#include "TestSupport.h"

#include "Settings.h"

#include <QDir>
#include <QFile>

using namespace chouhao;
using namespace chouhao::test;

namespace {

QString writeIni(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath(QStringLiteral("chouhao.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    return path;
}

} // namespace

// A value written by hand comes back exactly as it stands, whatever INI syntax it resembles.
TEST(Settings, HandWrittenValuesReadBackExactly)
{
    const struct
    {
        const char* line;
        const char* expected;
    } cases[] = {
        { "password=a,b", "a,b" },
        { "password=a, b ,c", "a, b ,c" },
        { "password=  spaced out  ", "spaced out" },
        { "password=a;b", "a;b" },
        { "password=a#b\\c", "a#b\\c" },
        { "password=密码,１２３", "密码,１２３" },
        { "password=\"quoted, as written by the tool\"", "quoted, as written by the tool" },
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const QString path = writeIni(dir,
                                      QByteArray("\xEF\xBB\xBF[contact]\r\npassword=not this one\r\n[database]\r\n")
                                          + c.line + "\r\n[login]\r\ninitial_password=9,8\r\n");
        const Settings s(path);
        EXPECT_EQ(s.databaseKey(), QByteArray(c.expected));
        EXPECT_EQ(s.initialPassword(), QStringLiteral("9,8"));
        QString problem;
        EXPECT_EQ(s.databaseKey(&problem), QByteArray(c.expected));
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

// What the tool writes, the program reads back: commas, quotes, backslashes, semicolons, blanks.
TEST(Settings, WrittenKeysRoundTrip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chouhao.ini"));
    for (const char* key : { "a,b", " a, b ", "x\"y\\z;w", "密,码", "plain" }) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(Settings::write(path, QByteArray(key), QStringLiteral("me@example.org"), QStringLiteral("1,2")));
        const Settings s(path);
        EXPECT_EQ(s.databaseKey(), QByteArray(key));
        EXPECT_EQ(s.initialPassword(), QStringLiteral("1,2"));
        ASSERT_TRUE(Settings(path).setDatabaseKey(QByteArray(key) + ",2"));
        EXPECT_EQ(s.databaseKey(), QByteArray(key) + ",2");
    }
}

TEST(Settings, MissingFileOrKeyIsNamedInChinese)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chouhao.ini"));
    const QString where = QDir::toNativeSeparators(path);
    QString problem;
    EXPECT_TRUE(Settings(path).databaseKey(&problem).isEmpty());
    EXPECT_TRUE(problem.startsWith(QStringLiteral("找不到设置文件 ") + where)) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QStringLiteral("[database] 节的 password 项"))) << problem.toStdString();

    for (const QByteArray& content : { QByteArray("[database]\npassword=\n"), QByteArray("[contact]\nemail=x\n"),
                                       QByteArray("[database]\n;password=commented\n") }) {
        SCOPED_TRACE(content.toStdString());
        writeIni(dir, content);
        problem.clear();
        EXPECT_TRUE(Settings(path).databaseKey(&problem).isEmpty());
        EXPECT_EQ(problem,
                  QStringLiteral("设置文件 ") + where
                      + QStringLiteral(" 中没有[database] 节的 password 项（数据库密码），或其值为空。"));
    }
}
