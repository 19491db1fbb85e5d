/*
 * Takes the login window through its outcomes: accepted, wrong password, failed connection,
 * missing table or data file, failed summary, and giving up. A typical test prepares the
 * installation, starts the program, types a password, queues the answer for the box it expects and
 * submits; then it checks the recorded boxes, the label, the status panel and whether the main
 * window was released. Answers have to be queued before the submit that raises the box. Recorded
 * boxes add up across attempts, so tests that run several cases clear them, and those that need a
 * new start also reset the main window.
 */
#include "ShellFixture.h"

#include "Passwords.h"
#include "Settings.h"

#include <QFile>

using namespace chouhao;
using namespace chouhao::test;

namespace {
const QString kRight = QString::fromLatin1(Installation::kPassword);
const QString kNotice = QStringLiteral("注意：数据库无记录，请导入后再进行...");
// The panel's text before any login. Finding it unchanged after an attempt shows that no summary
// was written.
const QString kBefore = QStringLiteral("概况：登录后加载...");
} // namespace

using Login = ShellTest;

TEST_F(Login, RightPasswordReleasesTheMainWindow)
{
    start();
    typePassword(kRight);
    submit();
    EXPECT_TRUE(msgs.boxes().empty());
    EXPECT_TRUE(released());
    EXPECT_EQ(lbl2()->text(), QStringLiteral("数据库连接成功..."));
    // An empty contest still lets the operator in, with the notice in the status bar.
    EXPECT_EQ(panel(0), kNotice);
    // The main window works on through this connection, so it must stay open after the login
    // window has been hidden.
    EXPECT_TRUE(login().connection().isOpen());
    // Hidden, not freed: it owns the connection every window uses.
    EXPECT_EQ(&con1(), &login().connection());
}

TEST_F(Login, WrongPasswordThenTheRightOne)
{
    start();
    typePassword(QStringLiteral("123"));
    msgs.ok();
    submit();
    expectOneBox(QStringLiteral("请输入正确的登录口令！"), QStringLiteral("提示"), MessageService::Icon::Warning);
    EXPECT_EQ(lbl2()->text(), QStringLiteral("错误的登录口令，请重试."));
    // The wrong text stays in the field for the operator to correct.
    EXPECT_EQ(edt1()->text(), QStringLiteral("123"));
    // A refused password must leave everything as before the attempt: main window locked, login
    // window visible, panel untouched.
    EXPECT_FALSE(win->isEnabled());
    EXPECT_TRUE(login().isVisible());
    EXPECT_EQ(panel(0), kBefore);

    // The login button takes the next try after a second.
    typePassword(kRight);
    later(1);
    // A wrong password holds back the next try for a while, so the second submit has to wait for
    // the button.
    EXPECT_TRUE(waitFor([&] { return loginChild<QPushButton>("t")->isEnabled(); }));
    submit();
    EXPECT_TRUE(released());
    // Still the one box from the first try; the accepted password added none.
    EXPECT_EQ(msgs.boxes().size(), 1u);
}

TEST_F(Login, KeyPressedWhileConnectingStartsNoSecondAttempt)
{
    start();
    typePassword(QStringLiteral("wrong"));
    // Pending when the attempt lets the label be painted.
    QCoreApplication::postEvent(edt1(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    // One answer for one attempt. If the queued Return started a second one, its wrong password
    // would raise a second box and the count would be 2.
    msgs.ok();
    submit();
    EXPECT_EQ(msgs.boxes().size(), 1u);
}

TEST_F(Login, EnterSubmitsWhateverTheShiftState)
{
    start();
    typePassword(QStringLiteral("wrong"));
    // Return and the keypad's Enter have different key codes, and both are tried with modifiers
    // held, because a handler that compared the modifiers too would miss some of these presses.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } presses[] = { { Qt::Key_Return, Qt::NoModifier },
                    { Qt::Key_Enter, Qt::KeypadModifier },
                    { Qt::Key_Return, Qt::ShiftModifier },
                    { Qt::Key_Return, Qt::ControlModifier },
                    { Qt::Key_Enter, Qt::ShiftModifier | Qt::ControlModifier | Qt::KeypadModifier } };
    for (const auto& p : presses) {
        // Clears the hold that the previous wrong try left behind; without this, only the first
        // press would be sure to reach the password check.
        forgetWrongPasswords();
        msgs.clear();
        msgs.ok();
        QTest::keyClick(edt1(), p.key, p.modifiers);
        EXPECT_EQ(msgs.boxes().size(), 1u) << "key " << p.key << " modifiers " << p.modifiers.toInt();
    }
    // Other keys just type.
    QTest::keyClicks(edt1(), QStringLiteral("A"));
    // The field still held the wrong password, so the new letter is appended and nothing is
    // submitted.
    EXPECT_EQ(edt1()->text(), QStringLiteral("wrongA"));

    forgetWrongPasswords();
    typePassword(kRight);
    QTest::keyClick(edt1(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(released());
}

TEST_F(Login, PasswordIsComparedAsPlainText)
{
    // The typed text must equal a stored password exactly: a trailing space is refused, quotes and
    // SQL fragments are ordinary characters, and a match with either row is enough.
    const struct
    {
        const char* row1;
        const char* row2; // nullptr: no second row
        const char* typed;
        bool accepted;
    } cases[] = {
        { "907158", nullptr, "", false },
        { "", nullptr, "", true },
        { "907158", "", "", true },
        { "907158", "", "907158", true },
        { "it's", nullptr, "it's", true },
        { "it's", nullptr, "its", false },
        { "907158", nullptr, "' or '1'='1", false },
        { "907158", nullptr, "907158 ", false },
        { "a\"b;--", nullptr, "a\"b;--", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("row1=") + c.row1 + " typed=" + c.typed);
        // Removes the second row that an earlier case may have added, so that it cannot accept the
        // password of this one.
        ASSERT_TRUE(inst.db().exec(QStringLiteral("delete from `password` where id <> 1")));
        // The result is the number of rows changed. Anything but 1 means that the case was not set
        // up, and the error text says why.
        const auto set = passwords::setRow1(inst.db(), QString::fromUtf8(c.row1));
        ASSERT_EQ(set, 1) << set.errorText().toStdString();
        if (c.row2) {
            Query q;
            // The table holds hashes, so the second row is hashed in the same way as setRow1 does
            // it for the first, or it could never match.
            ASSERT_TRUE(q.exec(inst.db(), QStringLiteral("insert into `password` values (2, ?)"),
                               { passwords::hash(QString::fromUtf8(c.row2)) }));
        }
        start();
        typePassword(QString::fromUtf8(c.typed));
        // An answer is queued only where a refusal is due; accepted cases must get by without a
        // box.
        if (!c.accepted)
            msgs.ok();
        submit();
        if (c.accepted) {
            EXPECT_TRUE(msgs.boxes().empty());
            EXPECT_TRUE(released());
        } else {
            ASSERT_EQ(msgs.boxes().size(), 1u);
            EXPECT_EQ(msgs.last().text, QStringLiteral("请输入正确的登录口令！"));
            EXPECT_FALSE(win->isEnabled());
        }
        msgs.clear();
        // Ends this run of the program, so that the next start builds new windows and reads the
        // changed rows.
        win.reset();
        forgetWrongPasswords(); // each case a fresh start of the program
    }
}

TEST_F(Login, ConnectionFailuresLeaveTheWindowReadyForAnotherTry)
{
    const QString dataFile = inst.dataFile();
    const QString settingsFile = inst.settingsFile();
    // Copied while the data file is still intact; the damaged file case restores it from here.
    const QString spare = dataFile + QStringLiteral(".spare");
    ASSERT_TRUE(QFile::copy(dataFile, spare));
    const struct
    {
        const char* name;
        // The lambdas return void, as the ASSERT macros inside them require. A failed ASSERT
        // leaves only the lambda, not the test.
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        bool namesSettings = false; // the text names the settings file and the key
    } cases[] = {
        { "wrong database key", [&] { ASSERT_TRUE(Settings(settingsFile).setDatabaseKey("538047")); },
          [&] { ASSERT_TRUE(Settings(settingsFile).setDatabaseKey(Installation::kKey)); } },
        { "damaged file",
          [&] {
              // ReadWrite does not truncate, so the file keeps its length and only the first 4096
              // bytes are overwritten, the SQLite header among them.
              QFile f(dataFile);
              ASSERT_TRUE(f.open(QIODevice::ReadWrite));
              f.write(QByteArray(4096, 'x'));
          },
          [&] {
              // QFile::copy never overwrites an existing file, so the damaged one has to go first.
              ASSERT_TRUE(QFile::remove(dataFile));
              ASSERT_TRUE(QFile::copy(spare, dataFile));
          } },
        { "settings file missing", [&] { ASSERT_TRUE(QFile::rename(settingsFile, settingsFile + ".away")); },
          [&] { ASSERT_TRUE(QFile::rename(settingsFile + ".away", settingsFile)); }, true },
        { "settings file unreadable",
          [&] { ASSERT_TRUE(QFile::setPermissions(settingsFile, QFileDevice::WriteOwner)); },
          [&] { ASSERT_TRUE(QFile::setPermissions(settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner)); },
          true },
        { "no database password in the settings",
          [&] { ASSERT_TRUE(Settings::write(settingsFile, {}, QStringLiteral("a@b.c"), QStringLiteral("1"))); },
          [&] { ASSERT_TRUE(Settings(settingsFile).setDatabaseKey(Installation::kKey)); }, true },
        { "settings without the database section",
          [&] {
              // Truncating removes the database section altogether; mending writes the key back
              // through setDatabaseKey, which has to create the section again.
              QFile f(settingsFile);
              ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
              f.write("[contact]\nemail=a@b.c\n");
          },
          [&] { ASSERT_TRUE(Settings(settingsFile).setDatabaseKey(Installation::kKey)); }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        // Permissions do not bind an administrator account, so the case cannot be produced there.
        // The probe finds this out, restores the permissions and skips the case.
        if (QString(c.name).contains(QStringLiteral("unreadable"))) {
            QFile probe(settingsFile);
            if (probe.open(QIODevice::ReadOnly)) { // an administrator reads it all the same
                c.mendIt();
                continue;
            }
        }
        start();
        typePassword(kRight);
        msgs.ok();
        submit();
        ASSERT_EQ(msgs.boxes().size(), 1u);
        EXPECT_TRUE(msgs.last().text.startsWith(QStringLiteral("数据库连接失败,请检查配置!\r\n错误:")));
        // Some reason must follow the fixed opening, whatever its wording, which depends on the
        // cause.
        EXPECT_GT(msgs.last().text.size(), QStringLiteral("数据库连接失败,请检查配置!\r\n错误:").size());
        // The database key must never appear in a text shown to the operator.
        EXPECT_FALSE(msgs.last().text.contains(QString::fromLatin1(Installation::kKey)));
        if (c.namesSettings) {
            // The operator has to find the file from the message, so the path is expected with the
            // separators of the platform.
            EXPECT_TRUE(msgs.last().text.contains(QDir::toNativeSeparators(settingsFile)))
                << msgs.last().text.toStdString();
            EXPECT_TRUE(msgs.last().text.contains(QStringLiteral("[database]"))) << msgs.last().text.toStdString();
            EXPECT_TRUE(msgs.last().text.contains(QStringLiteral("password"))) << msgs.last().text.toStdString();
        }
        EXPECT_EQ(msgs.last().title, QStringLiteral("错误"));
        EXPECT_EQ(msgs.last().icon, MessageService::Icon::Error);
        EXPECT_EQ(lbl2()->text(), QStringLiteral("数据库连接失败，请检查配置!"));
        EXPECT_FALSE(login().connection().isOpen());
        EXPECT_FALSE(win->isEnabled());
        EXPECT_TRUE(login().isVisible());

        c.mendIt();
        // The same window and the same typed password, with no waiting: a failed connection must
        // not hold back the next try the way a wrong password does.
        submit();
        EXPECT_TRUE(released());
        // Only the failure's box is recorded, so the second attempt went through silently.
        EXPECT_EQ(msgs.boxes().size(), 1u);
        msgs.clear();
        win.reset();
    }
}

TEST_F(Login, MissingPasswordTableStopsBeforeThePasswordQuery)
{
    // The connection itself still succeeds, so the message has to come from the check for the
    // table and not from a failed connection.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("drop table `password`")));
    start();
    typePassword(kRight);
    msgs.ok();
    submit();
    expectOneBox(QStringLiteral("数据表：password,没有找到！可能数据库不适合！"), QStringLiteral("错误"),
                 MessageService::Icon::Error);
    EXPECT_FALSE(win->isEnabled());

    // A table whose name differs only in letter case will do.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("create table `PassWord` (id integer, password text)")));
    Query q;
    ASSERT_TRUE(q.exec(inst.db(), QStringLiteral("insert into `PassWord` values (1, ?)"), { passwords::hash(kRight) }));
    // A second attempt in the same window; it must look for the table again and not remember the
    // first result.
    submit();
    EXPECT_TRUE(released());
}

TEST_F(Login, SummaryOfTheWorkedExample)
{
    // 120 contestants in 6 groups, 37 of them still without an order.
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= 120; ++i) {
        // Numbers 1 to 37 are undrawn and 38 to 120 drawn, which gives the 37 in the expected
        // text. The groups come from i % 6, so there are six, 组0 to 组5, with 20 contestants each.
        const bool drawn = i > 37;
        rows.push_back({ QString::number(i), QString::number(1000 + i), QStringLiteral("选手%1").arg(i),
                         QStringLiteral("组%1").arg(i % 6), drawn ? QString::number(i / 6 + 1) : QStringLiteral("0"),
                         drawn ? QStringLiteral("1") : QStringLiteral("0") });
    }
    inst.addRows(rows);
    start();
    typePassword(kRight);
    submit();
    EXPECT_TRUE(released());
    EXPECT_EQ(panel(0),
              QStringLiteral("概况：总人数 120 人，总组数 6 组。,未排序 37 人次。(刷新：2024年03月05日 09时07分02秒)"));
}

TEST_F(Login, FailingThirdCountKeepsThePanelAndTheLock)
{
    // One row is needed, because an empty contest shows its own notice instead of the counts.
    inst.addRows({ { T("1"), T("1"), T("a"), T("A"), T("0"), T("0") } });
    // Without column biaoshi the probe and the first two counts work, the undrawn count fails.
    ASSERT_TRUE(inst.db().exec(
        QStringLiteral("alter table `user` rename to `old`; create table `user` (id, uid, username, `group`, sunxu);"
                       "insert into `user` select id, uid, username, `group`, sunxu from `old`; drop table `old`;")));
    start();
    typePassword(kRight);
    msgs.ok();
    submit();
    // The reason on the second line is SQLite's own text, passed on unchanged.
    expectOneBox(QStringLiteral("数据库查询失败，原因如下：\r\nno such column: biaoshi"), QStringLiteral("错误"),
                 MessageService::Icon::Error);
    EXPECT_EQ(panel(0), kBefore);
    // The password was right, yet the main window stays locked: the login counts only once the
    // summary has been read.
    EXPECT_FALSE(win->isEnabled());
    EXPECT_TRUE(login().isVisible());

    // A refresh later on keeps whatever the panel showed before, too.
    setSummaryPanel(QStringLiteral("earlier text"));
    Query q;
    msgs.ok();
    // Calls the refresh directly, without a login. It reports the failure in its result as well as
    // in the box.
    EXPECT_EQ(RefreshContestSummary(q).outcome, ContestSummary::Outcome::Failed);
    EXPECT_EQ(panel(0), QStringLiteral("earlier text"));
}

TEST_F(Login, CancelEndsTheProgramAlsoAfterAFailedAttempt)
{
    // The reference is kept so that the main window's visibility can be checked after the login
    // window has ended the program.
    TFormMain& w = start();
    typePassword(QStringLiteral("x"));
    msgs.ok();
    submit();
    // Cancel has to work straight after a refused password, while the next try is still being held
    // back.
    QTest::mouseClick(loginChild<QPushButton>("btn1"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(login().isVisible());
}

TEST_F(Login, ClosingTheWindowBeforeAcceptanceEndsTheProgram)
{
    TFormMain& w = start();
    // Closing the login window counts as cancelling; the main window must not stay behind,
    // disabled and with no way to log in.
    login().close();
    EXPECT_FALSE(w.isVisible());
}

// The fixture is told to leave out the data file, so these tests meet an installation with
// settings but no database.
class LoginWithoutDataFile : public ShellTest
{
protected:
    LoginWithoutDataFile()
        : ShellTest(false)
    {
    }
};

TEST_F(LoginWithoutDataFile, SaysSoAndChangesNothing)
{
    start();
    typePassword(kRight);
    msgs.ok();
    submit();
    expectOneBox(QStringLiteral("数据库没找到，请确认程序所在目录存在data.mdb文件！"), QStringLiteral("提示"),
                 MessageService::Icon::Warning);
    EXPECT_EQ(lbl2()->text(), QString());
    EXPECT_FALSE(login().connection().isOpen());
    // SQLite by default creates a file it is told to open and cannot find, so the program must
    // look for the file before it connects. An empty database made here would hide the real
    // problem at the next start.
    EXPECT_FALSE(QFile::exists(inst.dataFile())) << "the program never creates the data file";
    EXPECT_FALSE(win->isEnabled());
}
