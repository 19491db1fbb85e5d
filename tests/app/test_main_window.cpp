/*
 * Starts the main window through the shared fixture and checks what the operator meets first: the
 * disabled window behind the password window, the menus, the background picture, the clock and the
 * exit command. Settings, picture files and box answers are put in place before start(), because
 * start-up already uses them. Widgets are then looked up by object name and compared with literal
 * captions. Where a usable window is needed, the test types the password and submits it, and
 * released() tells whether that let the operator in.
 */
#include "ShellFixture.h"

#include "ShellText.h"

#include "Settings.h"

#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

using namespace chouhao;
using namespace chouhao::test;

using MainWindow = ShellTest;

TEST_F(MainWindow, StartsDisabledBehindThePasswordWindow)
{
    // Must be written before start(): the 24680 stored here is what the hint in lbl3 shows further
    // down.
    ASSERT_TRUE(Settings::write(inst.settingsFile(), Installation::kKey, QStringLiteral("me@example.org"),
                                QStringLiteral("24680")));
    TFormMain& w = start();

    EXPECT_EQ(w.objectName(), QStringLiteral("FormMain"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("抽号[程序作者：QQVarnoth]"));
    EXPECT_FALSE(w.isEnabled());
    EXPECT_FALSE(w.isMaximized());

    Tlogin& l = login();
    EXPECT_EQ(l.objectName(), QStringLiteral("login"));
    EXPECT_EQ(l.windowTitle(), QStringLiteral("权限"));
    EXPECT_TRUE(l.isVisible());
    EXPECT_TRUE(l.isEnabled()) << "the password window must take input while its owner is disabled";
    EXPECT_EQ(l.parentWidget(), &w);
    // The first check wants one bit set. The second masks four bits together and wants zero, so a
    // single title bar button coming back fails it.
    const Qt::WindowFlags flags = l.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(flags
                 & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
                    | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(l.size(), QSize(386, 182));
    EXPECT_EQ(loginChild<QLabel>("lbl3")->text(), QStringLiteral("* 初始密码为：24680"));
    EXPECT_EQ(lbl2()->text(), QString());
    EXPECT_EQ(edt1()->echoMode(), QLineEdit::Password);
    // Tab order: the field, the login button, the cancel button.
    QStringList tabOrder;
    // Walks the focus chain from edt1 and keeps widgets that accept Tab, so labels are skipped.
    // The chain is a ring: with just two such widgets the third entry would be edt1 again and the
    // comparison would fail instead of the loop hanging.
    for (QWidget* w = edt1(); tabOrder.size() < 3; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            tabOrder << w->objectName();
    EXPECT_EQ(tabOrder, (QStringList { QStringLiteral("edt1"), QStringLiteral("t"), QStringLiteral("btn1") }));

    EXPECT_EQ(refs().mainWindow, &w);
    // The shared reference points at the login window's own connection object, which exists before
    // it is opened.
    EXPECT_EQ(refs().con1, &l.connection());
    EXPECT_FALSE(l.connection().isOpen());

    QLabel* img1 = w.findChild<QLabel*>(QStringLiteral("img1"));
    ASSERT_NE(img1, nullptr);
    EXPECT_FALSE(img1->pixmap().isNull());
    // rect() starts at 0,0, so the picture label must sit in the viewport's top left corner and
    // have exactly its size.
    EXPECT_EQ(img1->geometry(), w.mdiArea()->viewport()->rect());

    EXPECT_EQ(panel(0), QStringLiteral("概况：登录后加载..."));
    EXPECT_EQ(refs().summaryPanel->objectName(), QStringLiteral("panel0"));
    EXPECT_EQ(refs().summaryPanel->width(), 580);
    EXPECT_EQ(w.findChild<QStatusBar*>(QStringLiteral("stat1"))->height(), 19);
    // The clock runs while the password window is open; empty until its first tick.
    EXPECT_EQ(panel(1), QString());
    EXPECT_EQ(w.findChild<QTimer*>(QStringLiteral("tmr1"))->interval(), 1000);
    // 3000 ms leaves room for a late first tick of the 1000 ms timer. The expected text ends in a
    // space.
    EXPECT_TRUE(waitFor([&] { return panel(1) == QStringLiteral("2024年03月05日 09时07分02秒  星期二 "); }, 3000))
        << panel(1).toStdString();
}

TEST_F(MainWindow, MenusAndCredits)
{
    // The address written here returns in the credits menu as its Email line.
    ASSERT_TRUE(Settings::write(inst.settingsFile(), Installation::kKey, QStringLiteral("me@example.org"),
                                QString::fromLatin1(Installation::kPassword)));
    TFormMain& w = start();

    QMenuBar* mm1 = w.findChild<QMenuBar*>(QStringLiteral("mm1"));
    ASSERT_NE(mm1, nullptr);
    QStringList layout;
    // Flattens the menu bar into one list, each menu title followed by its items as "  name=text".
    // A single comparison then covers order, nesting, object names and captions.
    for (QAction* top : mm1->actions()) {
        layout << top->text();
        for (QAction* item : top->menu()->actions())
            layout << QStringLiteral("  %1=%2").arg(item->objectName(), item->text());
    }
    EXPECT_EQ(
        layout,
        (QStringList { QStringLiteral("开始(&F)"), QStringLiteral("  N4=抽号开始"), QStringLiteral("  N5=退出程序 "),
                       QStringLiteral("设置(&S)"), QStringLiteral("  N2=导入与导出"), QStringLiteral("  N1=设置新密码"),
                       QStringLiteral("  N3=免费与捐助"), QStringLiteral("工具(&T)"), QStringLiteral("  N6=出场顺序表"),
                       QStringLiteral("  N7=大屏幕显示") }));

    QMenu* pm1 = w.findChild<QMenu*>(QStringLiteral("pm1"));
    ASSERT_NE(pm1, nullptr);
    QStringList credits;
    for (QAction* a : pm1->actions())
        credits << a->text();
    EXPECT_EQ(credits,
              (QStringList { QStringLiteral("程序作者：Quendral"), QStringLiteral("QQ:Varnoth"),
                             QStringLiteral("Email:me@example.org"), QStringLiteral("承接各类软件订制") }));

    // A right click on the background opens it.
    w.setEnabled(true);
    // No password was entered in this test, so the window is enabled by hand: a disabled QWidget
    // drops context menu events.
    QWidget* viewport = w.mdiArea()->viewport();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(40, 40), viewport->mapToGlobal(QPoint(40, 40)));
    QApplication::sendEvent(viewport, &click);
    // The handler has to return while the menu is still open, otherwise sendEvent would not get
    // this far.
    EXPECT_TRUE(waitFor([&] { return pm1->isVisible(); }));
    pm1->close();
}

TEST_F(MainWindow, MissingPictureIsReportedAndStartUpGoesOn)
{
    ASSERT_TRUE(QFile::remove(QDir(inst.dir()).filePath(QStringLiteral("bg.jpg"))));
    // Queued ahead of start(), since the box comes up during start-up, before the test has control
    // again.
    msgs.ok();
    TFormMain& w = start();

    ASSERT_EQ(msgs.boxes().size(), 1u);
    const MessageScript::Box& box = msgs.last();
    EXPECT_EQ(box.title, QStringLiteral("抽号"));
    EXPECT_EQ(box.icon, MessageService::Icon::Error);
    EXPECT_EQ(box.buttons, MessageService::Buttons::Ok);
    EXPECT_TRUE(box.text.contains(QStringLiteral("bg.jpg"))) << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(QLatin1Char('.'))) << box.text.toStdString();

    EXPECT_TRUE(w.findChild<QLabel*>(QStringLiteral("img1"))->pixmap().isNull());
    EXPECT_FALSE(w.isEnabled());
    // Checked before login() is used, so a missing password window ends the test here.
    ASSERT_NE(w.loginWindow(), nullptr);
    EXPECT_TRUE(login().isVisible());

    // The program goes on as usual.
    typePassword(QString::fromLatin1(Installation::kPassword));
    submit();
    EXPECT_TRUE(released());
}

TEST_F(MainWindow, PictureFromTheWorkingDirectoryWhenTheProgramFolderHasNone)
{
    // Moves the picture instead of copying it, so the program folder has none and the working
    // directory is the one place left to find it.
    ASSERT_TRUE(QFile::rename(QDir(inst.dir()).filePath(QStringLiteral("bg.jpg")),
                              QDir::current().filePath(QStringLiteral("bg.jpg"))));
    TFormMain& w = start();
    EXPECT_TRUE(msgs.boxes().empty());
    EXPECT_FALSE(w.findChild<QLabel*>(QStringLiteral("img1"))->pixmap().isNull());
}

TEST_F(MainWindow, ExitClosesTheMainWindow)
{
    TFormMain& w = start();
    typePassword(QString::fromLatin1(Installation::kPassword));
    submit();
    ASSERT_TRUE(released());
    w.findChild<QAction*>(QStringLiteral("N5"))->trigger();
    // w is read after the exit command ran, so closing must hide the window without deleting it.
    EXPECT_FALSE(w.isVisible());
}
