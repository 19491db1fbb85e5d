// What makes the program feel like a Chinese desktop program: Qt's own texts in Chinese, the
// program's icon on every window, Enter on a focused button, the focus of a new draw window, the
// credits menu on the background only.
#include "ShellFixture.h"

#include "Desktop.h"
#include "AppPaths.h"
#include "Settings.h"
#include "password.h"
#include "sart1.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

using namespace chouhao;
using namespace chouhao::test;

namespace {

bool hasChinese(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

} // namespace

class Desktop : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        prepareDesktop();
    }
    void logIn()
    {
        start();
        typePassword(QString::fromLatin1(Installation::kPassword));
        submit();
        ASSERT_TRUE(released());
        ASSERT_TRUE(msgs.boxes().empty());
        win->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    }
    QWidget* child(const char* name)
    {
        for (QMdiSubWindow* sub : refs().mdiArea->subWindowList())
            if (sub->widget() && sub->widget()->objectName() == QLatin1String(name))
                return sub->widget();
        return nullptr;
    }
    template <typename W> W* find(QWidget* window, const char* name)
    {
        W* w = window ? window->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    Tsart* openDesk()
    {
        win->N4Click();
        return qobject_cast<Tsart*>(child("sart"));
    }
};

TEST_F(Desktop, QtTranslationsAreFoundAndLoaded)
{
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString fileName = QStringLiteral("qtbase_zh_CN.qm");
    EXPECT_EQ(installQtTranslations(), QDir(qtFolder).filePath(fileName));
    for (const char* source : { "Look in:", "&Open", "File &name:" })
        EXPECT_TRUE(hasChinese(QCoreApplication::translate("QFileDialog", source))) << source;
    EXPECT_TRUE(hasChinese(QCoreApplication::translate("QPlatformTheme", "OK")));

    // A Windows installation carries the file beside the program, or in its translations folder;
    // either comes before Qt's own folder.
    const QDir program(AppPaths::programDir());
    ASSERT_TRUE(program.mkdir(QStringLiteral("translations")));
    ASSERT_TRUE(
        QFile::copy(QDir(qtFolder).filePath(fileName), program.filePath(QStringLiteral("translations/") + fileName)));
    EXPECT_EQ(installQtTranslations(), program.filePath(QStringLiteral("translations/") + fileName));
    ASSERT_TRUE(QFile::copy(QDir(qtFolder).filePath(fileName), program.filePath(fileName)));
    EXPECT_EQ(installQtTranslations(), program.filePath(fileName));
    EXPECT_TRUE(hasChinese(QCoreApplication::translate("QFileDialog", "Look in:")));
}

TEST_F(Desktop, FileDialogsContextMenusAndButtonsSpeakChinese)
{
    QFileDialog dialog(nullptr, QString(), AppPaths::programDir(), QStringLiteral("*.csv|*.csv"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    const QString lookIn = find<QLabel>(&dialog, "lookInLabel")->text();
    EXPECT_TRUE(hasChinese(lookIn)) << lookIn.toStdString();
    for (QPushButton* b : find<QDialogButtonBox>(&dialog, "buttonBox")->findChildren<QPushButton*>())
        EXPECT_TRUE(hasChinese(b->text())) << b->text().toStdString();
    dialog.close();

    QLineEdit field;
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& t : texts)
        EXPECT_TRUE(hasChinese(t)) << t.toStdString();
}

TEST_F(Desktop, EveryWindowCarriesTheProgramIcon)
{
    logIn();
    win->N1Click();
    win->N2Click();
    win->N3Click();
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    find<QPushButton>(desk, "btn6")->click();
    ASSERT_NE(desk->passWindow(), nullptr);

    const QImage expected = programPixmap(32).toImage();
    std::vector<QWidget*> windows { win.get(), &login(), desk->passWindow() };
    for (QMdiSubWindow* sub : refs().mdiArea->subWindowList())
        windows.push_back(sub);
    ASSERT_EQ(windows.size(), 7u);
    for (QWidget* w : windows) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(w->windowIcon().pixmap(32).toImage(), expected);
    }
}

TEST_F(Desktop, EnterOnAFocusedOkButtonPressesIt)
{
    inst.addRows({ { T("1"), T("101"), T("甲"), T("一组"), T("0"), T("0") } });
    logIn();
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);

    // The drawing box's 确定 goes back to the lookup.
    find<QLineEdit>(desk, "edt1")->setText(QStringLiteral("101"));
    desk->btn1Click();
    msgs.answer(MessageService::Answer::Yes);
    desk->dbgrd1DblClick();
    ASSERT_TRUE(find<QGroupBox>(desk, "grp1")->isVisible());
    QTest::keyClick(find<QPushButton>(desk, "btn3"), Qt::Key_Return);
    EXPECT_FALSE(find<QGroupBox>(desk, "grp1")->isVisible());

    // The management password window's 确定 checks the password.
    find<QPushButton>(desk, "btn6")->click();
    Tpass* pass = desk->passWindow();
    ASSERT_NE(pass, nullptr);
    find<QLineEdit>(pass, "edt1")->setText(QString::fromLatin1(Installation::kPassword));
    QTest::keyClick(find<QPushButton>(pass, "btn1"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(desk->managementMode());
    EXPECT_TRUE(QTest::qWaitFor([&] { return desk->passWindow() == nullptr; }));

    // The password change window's 确定 changes the password.
    win->N1Click();
    QWidget* setpass = child("setpass");
    find<QLineEdit>(setpass, "edt1")->setText(QString::fromLatin1(Installation::kPassword));
    find<QLineEdit>(setpass, "edt2")->setText(QStringLiteral("2468"));
    find<QLineEdit>(setpass, "edt3")->setText(QStringLiteral("2468"));
    msgs.ok();
    QTest::keyClick(find<QPushButton>(setpass, "btn1"), Qt::Key_Return);
    ASSERT_EQ(msgs.boxes().size(), 2u);
    EXPECT_EQ(msgs.last().text, QStringLiteral("修改成功!下次请以新密码登录！"));
}

TEST_F(Desktop, NewDrawWindowTakesTheTypedNumberWhileAnotherChildIsOpen)
{
    logIn();
    for (void (TFormMain::*other)() : { &TFormMain::N3Click, &TFormMain::N1Click, &TFormMain::N2Click }) {
        (win.get()->*other)();
        ASSERT_NE(refs().mdiArea->activeSubWindow(), nullptr);
        ASSERT_NE(refs().mdiArea->activeSubWindow()->widget(), child("sart"));

        Tsart* desk = openDesk();
        ASSERT_NE(desk, nullptr);
        ASSERT_NE(refs().mdiArea->activeSubWindow(), nullptr);
        EXPECT_EQ(refs().mdiArea->activeSubWindow()->widget(), desk);
        EXPECT_EQ(desk->focusWidget(), find<QLineEdit>(desk, "edt1"));
        desk->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return child("sart") == nullptr; }));
    }
}

TEST_F(Desktop, CreditsOpenOnTheBackgroundOnly)
{
    logIn();
    QMenu* pm1 = find<QMenu>(win.get(), "pm1");
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    auto rightClick = [](QWidget* w) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(w, &event);
    };
    for (const char* inside : { "lbl1", "lbl2", "grp2" }) {
        rightClick(find<QWidget>(desk, inside));
        EXPECT_FALSE(pm1->isVisible()) << inside;
    }
    rightClick(desk);
    EXPECT_FALSE(pm1->isVisible());

    rightClick(refs().mdiArea->viewport());
    EXPECT_TRUE(pm1->isVisible());
    pm1->hide();
}

TEST_F(Desktop, LoginHintWithoutTheInitialPasswordSettingSaysNothing)
{
    ASSERT_TRUE(Settings::write(inst.settingsFile(), Installation::kKey, QStringLiteral("me@example.org"), QString()));
    start();
    EXPECT_EQ(loginChild<QLabel>("lbl3")->text(), QString());
}
