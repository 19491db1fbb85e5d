/*
 * Checks the settings file from two sides: values typed by hand must read back as text, and values
 * stored by the program must survive the trip through the file. The tests work on INI files in a
 * temporary directory, mostly a chouhao.ini that writeIni fills byte for byte. They then compare
 * what a Settings object returns, or the raw bytes that readAll fetches. The later tests go from
 * the value to its place: which line changes, where a new one goes and which permissions the file
 * carries.
 */
#include "TestSupport.h"

#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// Replaces whatever an earlier case left in dir's chouhao.ini, so one directory serves a whole
// loop. The QFile closes when it goes out of scope, which flushes the bytes before the caller's
// Settings opens the path.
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
    // Blanks around the whole value are dropped, those beside an inner comma stay: "a, b ,c" keeps
    // both. An unquoted comma is plain text here, whereas QSettings would split the value into a
    // list at it.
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
        // A reader that ignored section names would meet "not this one" first. The CRLF breaks
        // matter too: a carriage return left on the value would fail the comparison.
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
    // The path is the same for each key, so from the second pass on write has to replace an
    // existing file.
    for (const char* key : { "a,b", " a, b ", "x\"y\\z;w", "密,码", "plain" }) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(Settings::write(path, QByteArray(key), QStringLiteral("me@example.org"), QStringLiteral("1,2")));
        const Settings s(path);
        EXPECT_EQ(s.databaseKey(), QByteArray(key));
        EXPECT_EQ(s.initialPassword(), QStringLiteral("1,2"));
        // Another object changes the file after s was made and has already read it. s must still
        // give the new key, "a,b,2" for "a,b", so a value remembered from the first read would
        // fail here.
        ASSERT_TRUE(Settings(path).setDatabaseKey(QByteArray(key) + ",2"));
        EXPECT_EQ(s.databaseKey(), QByteArray(key) + ",2");
    }
}

// The key comes back empty in each of these cases, so only the problem text tells a missing file
// from a missing or empty setting.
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
        // Without this, the text left by the previous pass could satisfy the comparison below.
        problem.clear();
        EXPECT_TRUE(Settings(path).databaseKey(&problem).isEmpty());
        EXPECT_EQ(problem,
                  QStringLiteral("设置文件 ") + where
                      + QStringLiteral(" 中没有[database] 节的 password 项（数据库密码），或其值为空。"));
    }
}

namespace {

// The key table: every character that INI syntax or QSettings treats specially, blanks at either end,
// Chinese, and their mixtures.
const char* const kKeyTable[] = {
    "a\"b",   "a\\b",    "a\tb",   "a;b",      "a#b",        "a=b",
    "  lead", "trail  ", " 两头 ", "中文密码", "\"quoted\"", "\\\"\t;#= 密,码 @",
    "@at",    "a,b",     "\\x41",  "#start",   ";start",     "=start",
    "[x]",    "plain",
};

// The marker text sets a file that cannot be opened apart from one that is empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

} // namespace

// Setting the key changes its one line: comments, blank lines, order, other sections, the byte-order
// mark and CRLF line breaks stay byte for byte, and both readers read the key back exactly.
TEST(Settings, KeyTableChangesOnlyTheKeyLine)
{
    const QByteArray before = "\xEF\xBB\xBF; 抽号的设置\r\n[database]\r\n# 数据库密码（改用 chouhao-db rekey）\r\n"
                              "password=538047\r\n\r\n  ; indented comment\r\n[contact]\r\nemail=a@b.c\r\n"
                              "password=not this one\r\n\r\n[login]\r\ninitial_password=9,8";
    // head stops right before the key's line and tail starts with the CRLF that ends it. Together
    // they cover the whole file except the one line that may change.
    const QByteArray head = before.left(before.indexOf("password=538047"));
    const QByteArray tail = before.mid(before.indexOf("\r\n\r\n  ; indented"));
    QTemporaryDir dir;
    for (const char* key : kKeyTable) {
        SCOPED_TRACE(key);
        const QString path = writeIni(dir, before);
        const Result<void> set = Settings(path).setDatabaseKey(QByteArray(key));
        ASSERT_TRUE(set) << set.errorText().toStdString();
        const QByteArray after = readAll(path);
        ASSERT_TRUE(after.startsWith(head + "password=")) << after.toStdString();
        ASSERT_TRUE(after.endsWith(tail)) << after.toStdString();
        // What lies between head and tail is the rewritten line. A line feed in it would mean that
        // the setting was spread over two lines or that another line slipped in.
        EXPECT_FALSE(after.mid(head.size(), after.size() - head.size() - tail.size()).contains('\n'));
        EXPECT_EQ(Settings(path).databaseKey(), QByteArray(key));
        // QSettings turns an unquoted "a,b" into a list of two, whose toString() is empty. That
        // key passes only if it was written in a form that stays one string.
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("database/password")).toString(),
                  QString::fromUtf8(key));
        EXPECT_EQ(Settings(path).contactEmail(), QStringLiteral("a@b.c"));
        EXPECT_EQ(Settings(path).initialPassword(), QStringLiteral("9,8"));
    }
}

// A key not yet in its section goes after the section's last setting; a section not yet in the file
// goes at its end; a file without a final line break gets one first. A new file is its owner's only.
TEST(Settings, SetValueAddsWhereMissing)
{
    // In the first case the new line goes above the blank line and the comment that lead into
    // [contact]. In the third the section has no setting yet, so the line goes directly under the
    // header and takes the file's CRLF. The value is quoted because of what it contains; the plain
    // 1 stored further down is not.
    const struct
    {
        const char* before;
        const char* after;
    } cases[] = {
        { "[database]\npassword=1\n\n# contact\n[contact]\nemail=x\n",
          "[database]\npassword=1\nserver=\"host=h user=u\"\n\n# contact\n[contact]\nemail=x\n" },
        { "[contact]\nemail=x", "[contact]\nemail=x\n\n[database]\nserver=\"host=h user=u\"\n" },
        { "[database]\r\n; only a comment\r\n", "[database]\r\nserver=\"host=h user=u\"\r\n; only a comment\r\n" },
        { "", "[database]\nserver=\"host=h user=u\"\n" },
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const QString path = writeIni(dir, c.before);
        ASSERT_TRUE(Settings(path).setValue(QStringLiteral("database"), QStringLiteral("server"),
                                            QStringLiteral("host=h user=u")));
        EXPECT_EQ(readAll(path), QByteArray(c.after));
    }
    const QString fresh = dir.filePath(QStringLiteral("new.ini"));
    ASSERT_TRUE(Settings(fresh).setValue(QStringLiteral("bigscreen"), QStringLiteral("screen"), QStringLiteral("1")));
    EXPECT_EQ(readAll(fresh), QByteArray("[bigscreen]\nscreen=1\n"));
    // Qt reports the owner's rights twice, as owner and as user bits. Mode 600 gives 0x6600 when
    // the owner asks, and the mask leaves 0x0600, which is ReadUser and WriteUser.
    EXPECT_EQ(QFile::permissions(fresh) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    // Group reading is added before the second save. A save that put a new file with owner-only
    // rights in place of the old one would lose it.
    ASSERT_TRUE(
        QFile::setPermissions(fresh, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    ASSERT_TRUE(Settings(fresh).setValue(QStringLiteral("bigscreen"), QStringLiteral("screen"), QStringLiteral("2")));
    EXPECT_EQ(QFile::permissions(fresh) & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup);

    // Nothing written where it cannot be, and names that are not plain are refused.
    const Result<void> set = Settings(dir.filePath(QStringLiteral("missing/chouhao.ini")))
                                 .setValue(QStringLiteral("database"), QStringLiteral("password"), QStringLiteral("k"));
    EXPECT_FALSE(set);
    const QString error = set.errorText();
    EXPECT_TRUE(error.contains(QStringLiteral("missing"))) << error.toStdString();
    // The failed save must not create the directory on its way.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    // A "]" would end the section header early, and a "=" would move the point where the name ends
    // and the value begins. The last comparison shows that neither attempt changed the file, which
    // still holds screen=2.
    EXPECT_FALSE(Settings(fresh).setValue(QStringLiteral("big]screen"), QStringLiteral("screen"), QStringLiteral("3")));
    EXPECT_FALSE(Settings(fresh).setValue(QStringLiteral("bigscreen"), QStringLiteral("a=b"), QStringLiteral("3")));
    EXPECT_EQ(readAll(fresh), QByteArray("[bigscreen]\nscreen=2\n"));
}
