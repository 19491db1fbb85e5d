// The whole program as the operator meets it on the day: log in, import the list, draw for a
// contestant, look at the progress, change the password, all through the main window's menus.
#include "ShellFixture.h"

#include "Importform.h"
#include "sart1.h"

#include "Passwords.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QTableView>

using namespace chouhao;
using namespace chouhao::test;

// Every test here starts from a logged-in main window over an empty contest, because SetUp
// performs the login itself. The tests then call the menu commands and work on the child windows
// these open in the MDI area.
class ContestDay : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        start();
        MessageScript none;
        typePassword(QString::fromLatin1(Installation::kPassword));
        submit();
        // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
        // with a locked main window.
        ASSERT_TRUE(released());
        EXPECT_EQ(panel(0), QStringLiteral("注意：数据库无记录，请导入后再进行..."));
    }
    // Matches the object name of the widget inside the MDI frame, not of the frame, and gives
    // nullptr while no such window is open.
    QWidget* child(const QString& name)
    {
        for (QMdiSubWindow* sub : win->mdiArea()->subWindowList())
            if (sub->widget() && sub->widget()->objectName() == name)
                return sub->widget();
        return nullptr;
    }
    // Uses EXPECT because the ASSERT macros need a function returning void. A missing control is
    // therefore reported by name, but the null pointer still reaches the caller.
    template <typename W> W* find(QWidget* window, const char* name)
    {
        W* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

TEST_F(ContestDay, EveryMenuCommandOpensItsOneWindow)
{
    struct Case
    {
        // A pointer to member, so that one loop can call the different menu handlers on the same
        // main window.
        void (TFormMain::*command)();
        const char* name;
        const char* caption;
    };
    const Case cases[] = { { &TFormMain::N4Click, "sart", "抽取顺序" },
                           { &TFormMain::N2Click, "Import", "导入/导出" },
                           { &TFormMain::N1Click, "setpass", "修改密码" },
                           { &TFormMain::N3Click, "about", "免费与捐助" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (win.get()->*c.command)();
        QWidget* w = child(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8(c.caption));
        (win.get()->*c.command)();
        // Compares the pointers: a second window with the same name and title would not pass.
        EXPECT_EQ(child(QString::fromLatin1(c.name)), w) << "a second command restores the same window";
    }
    // Eight calls were made, two for each command, and only four windows may result.
    EXPECT_EQ(win->mdiArea()->subWindowList().size(), 4);
    EXPECT_EQ(refs().drawWindow, child(QStringLiteral("sart")));
}

TEST_F(ContestDay, ImportDrawAndProgress)
{
    // The organiser's list, saved by a spreadsheet as GBK.
    const QString list = QDir(inst.dir()).filePath(QStringLiteral("名单.csv"));
    {
        // The inner block ends the life of the file object, which flushes and closes it before the
        // import reads the list.
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QStringEncoder gbk("GBK");
        // Four rows but three people: 101 stands in both groups. The counts checked further down
        // follow from this: 3 contestants, 2 groups, 4 rows.
        f.write(gbk(QStringLiteral("1,101,张三,少年组,0,0\r\n2,102,李四,少年组,0,0\r\n3,103,王五,少年组,0,0\r\n"
                                   "4,101,张三,青年组,0,0\r\n")));
    }
    win->N2Click();
    QWidget* import = child(QStringLiteral("Import"));
    ASSERT_NE(import, nullptr);
    {
        MessageScript messages;
        FileDialogScript files;
        // The path and both message answers are queued before the clicks, since the handlers ask
        // for them while the clicks are being processed.
        files.answer(list);
        // The import shows the list group by group and asks first.
        messages.answer(MessageService::Answer::Yes).ok();
        QTest::mouseClick(find<QPushButton>(import, "btn1"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(import, "btn2"), Qt::LeftButton);
        // Waiting lets the import finish after the click has returned. The two boxes are the
        // question, answered Yes, and the closing report.
        EXPECT_TRUE(waitFor([&] { return messages.boxes().size() == 2; }));
        // Only the beginning is compared, as the fingerprint itself follows it.
        EXPECT_TRUE(
            messages.last().text.startsWith(QStringLiteral("导入操作全部完成！\r\n\r\n名单指纹（SHA-256）：\r\n")));
    }
    EXPECT_EQ(inst.rows().size(), 4u);

    win->N4Click();
    auto* sart = qobject_cast<Tsart*>(child(QStringLiteral("sart")));
    ASSERT_NE(sart, nullptr);
    find<QLineEdit>(sart, "edt1")->setText(QStringLiteral("101"));
    QTest::keyClick(find<QLineEdit>(sart, "edt1"), Qt::Key_Return);
    ASSERT_EQ(sart->qry1()->recordCount(), 2) << "the contestant stands in two groups";
    {
        MessageScript messages;
        messages.answer(MessageService::Answer::Yes);
        // Called directly instead of through a mouse event, so the test depends on the current row
        // and not on pixel positions in the grid.
        sart->dbgrd1DblClick(); // the first row: 少年组
        ASSERT_EQ(messages.boxes().size(), 1u);
        EXPECT_EQ(messages.last().text,
                  QStringLiteral("编号：101\r\n姓名：张三\r\n组别：少年组\r\n\r\n是否要抽取参赛次序？"));
    }
    const QString drawn = find<QLabel>(sart, "lbl3")->text();
    // Three contestants are in 少年组, so the draw may give 1, 2 or 3. The test accepts each of them
    // and keeps the value to compare it with the stored one.
    EXPECT_TRUE(QStringList({ "1", "2", "3" }).contains(drawn)) << drawn.toStdString();
    EXPECT_EQ(find<QGroupBox>(sart, "grp1")->title(), QStringLiteral("您在 少年组 组取得的顺序是："));
    // Leaves the result box and brings the lookup back, with both rows of 101 again.
    QTest::mouseClick(find<QPushButton>(sart, "btn3"), Qt::LeftButton);
    ASSERT_EQ(sart->qry1()->recordCount(), 2);
    EXPECT_EQ(sart->qry1()->text(0, QStringLiteral("sunxu")), drawn) << "the grid shows the stored order";
    // The flag changes from 0 to 1 together with the order; it is what marks a row as drawn.
    EXPECT_EQ(sart->qry1()->text(0, QStringLiteral("biaoshi")), QStringLiteral("1"));

    // The statistics refresh the status bar: 3 contestants, 2 groups, 102 and 103 undrawn … and 101
    // still undrawn in 青年组.
    sart->setManagementMode(true);
    {
        MessageScript messages;
        messages.ok();
        sart->btn5Click();
        // The undrawn figure counts rows, not people: 4 rows less the one just drawn gives 3,
        // which here happens to equal the number of contestants. The text is compared up to the
        // time only.
        EXPECT_TRUE(messages.last().text.startsWith(
            QStringLiteral("统计结果：\r\n\r\n总人数：3 人\r\n总组别：2 组\r\n未抽取顺序： 3 人\r\n统计时间：")));
    }
    // The refresh time is compared to the second, so this relies on the fixture holding the clock
    // still.
    EXPECT_EQ(panel(0),
              QStringLiteral("概况：总人数 3 人，总组数 2 组。,未排序 3 人次。(刷新：2024年03月05日 09时07分02秒)"));
}

TEST_F(ContestDay, ChangedPasswordCountsAtTheNextLogin)
{
    win->N1Click();
    QWidget* setpass = child(QStringLiteral("setpass"));
    ASSERT_NE(setpass, nullptr);
    find<QLineEdit>(setpass, "edt1")->setText(QString::fromLatin1(Installation::kPassword));
    // Chinese text, a space and a single quote in one password: the quote would end an SQL literal
    // if the text were pasted into a statement.
    find<QLineEdit>(setpass, "edt2")->setText(QStringLiteral("新的 pass'1"));
    find<QLineEdit>(setpass, "edt3")->setText(QStringLiteral("新的 pass'1"));
    {
        MessageScript messages;
        messages.ok();
        QTest::mouseClick(find<QPushButton>(setpass, "btn1"), Qt::LeftButton);
        EXPECT_EQ(messages.last().text, QStringLiteral("修改成功!下次请以新密码登录！"));
    }
    // Asks the stored rows directly instead of logging in again. Both directions matter: the new
    // password must work and the old one must have stopped working.
    EXPECT_EQ(passwords::anyRowAccepts(inst.db(), QStringLiteral("新的 pass'1")), true);
    EXPECT_EQ(passwords::anyRowAccepts(inst.db(), QString::fromLatin1(Installation::kPassword)), false);
}
