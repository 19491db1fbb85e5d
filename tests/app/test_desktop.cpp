// What makes the program feel like a Chinese desktop program: Qt's own texts in Chinese, the
// program's icon on every window, Enter on a focused button, the focus of a new draw window, the
// credits menu on the background only.
#include "ShellFixture.h"

#include "AppPaths.h"
#include "Desktop.h"
#include "DisplayText.h"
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
#include <QMessageBox>
#include <QTableView>
#include <QTimer>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// One ideograph in the basic CJK block is enough, so a text with a Latin shortcut such as 打开(&O)
// passes while a plain OK does not. Chinese punctuation alone does not count.
bool hasChinese(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

} // namespace

// Unlike a fixture that logs in during SetUp, this one leaves logIn to the tests, because several
// of them must first add rows or change the settings, and others need no main window at all. The
// desktop is prepared before any window is built.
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
        // Keyboard focus belongs to the active window, and activation is only a request to the
        // window system, hence the wait that follows.
        win->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    }
    QWidget* child(const char* name)
    {
        for (QMdiSubWindow* sub : win->mdiArea()->subWindowList())
            if (sub->widget() && sub->widget()->objectName() == QLatin1String(name))
                return sub->widget();
        return nullptr;
    }
    template <typename W> W* find(QWidget* window, const char* name)
    {
        // Accepts a null window and reports it like a missing control, so the result of child can
        // be passed in directly.
        W* w = window ? window->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Gives nullptr both when the window did not open and when the widget of that name has another
    // type; callers check it before use.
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
    // The return value is the path of the file that was loaded, which is how the order of the
    // search can be checked at all.
    EXPECT_EQ(installQtTranslations(), QDir(qtFolder).filePath(fileName));
    for (const char* source : { "Look in:", "&Open", "File &name:" })
        EXPECT_TRUE(hasChinese(QCoreApplication::translate("QFileDialog", source))) << source;
    // This context is separate from the file dialog's own; Qt takes the texts of its standard
    // dialog buttons from it.
    EXPECT_TRUE(hasChinese(QCoreApplication::translate("QPlatformTheme", "OK")));

    // A Windows installation carries the file beside the program, or in its translations folder;
    // either comes before Qt's own folder.
    const QDir program(AppPaths::programDir());
    // QDir::mkdir also fails if the folder exists already, so this confirms that the earlier call
    // had nothing to find here.
    ASSERT_TRUE(program.mkdir(QStringLiteral("translations")));
    ASSERT_TRUE(
        QFile::copy(QDir(qtFolder).filePath(fileName), program.filePath(QStringLiteral("translations/") + fileName)));
    // Files are only added and never removed, so each call proves a precedence: the translations
    // folder beats Qt's folder, and then the program folder beats both.
    EXPECT_EQ(installQtTranslations(), program.filePath(QStringLiteral("translations/") + fileName));
    ASSERT_TRUE(QFile::copy(QDir(qtFolder).filePath(fileName), program.filePath(fileName)));
    EXPECT_EQ(installQtTranslations(), program.filePath(fileName));
    // Loading the translation three times over must still leave the texts translated.
    EXPECT_TRUE(hasChinese(QCoreApplication::translate("QFileDialog", "Look in:")));
}

TEST_F(Desktop, FileDialogsContextMenusAndButtonsSpeakChinese)
{
    QFileDialog dialog(nullptr, QString(), AppPaths::programDir(), QStringLiteral("*.csv|*.csv"));
    // A native dialog belongs to the platform and has no Qt child widgets to look into; Qt's own
    // one has the label and the button box searched for below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    const QString lookIn = find<QLabel>(&dialog, "lookInLabel")->text();
    EXPECT_TRUE(hasChinese(lookIn)) << lookIn.toStdString();
    for (QPushButton* b : find<QDialogButtonBox>(&dialog, "buttonBox")->findChildren<QPushButton*>())
        EXPECT_TRUE(hasChinese(b->text())) << b->text().toStdString();
    dialog.close();

    QLineEdit field;
    // createStandardContextMenu leaves the menu to its caller, so the unique_ptr has to delete it.
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    // With an empty list the loop below would pass without having checked a single text.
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
    // Opens the management password window, which is not an MDI child and so has to be added to
    // the list by hand.
    find<QPushButton>(desk, "btn6")->click();
    ASSERT_NE(desk->passWindow(), nullptr);

    // Compared as images, because QImage has a comparison of the pixels and QPixmap has none.
    const QImage expected = programPixmap(32).toImage();
    std::vector<QWidget*> windows { win.get(), &login(), desk->passWindow() };
    for (QMdiSubWindow* sub : win->mdiArea()->subWindowList())
        windows.push_back(sub);
    // Main window, login window and management password window make three, the four MDI frames
    // make seven. The count guards against a window that did not open and would go unchecked.
    ASSERT_EQ(windows.size(), 7u);
    for (QWidget* w : windows) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(w->windowIcon().pixmap(32).toImage(), expected);
    }
}

TEST_F(Desktop, EnterOnAFocusedOkButtonPressesIt)
{
    // The row is undrawn, so the double click further down leads to the question and the draw, not
    // to the notice that the order was already drawn.
    inst.addRows({ { T("1"), T("101"), T("甲"), T("一组"), T("0"), T("0") } });
    logIn();
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);

    // The drawing box's 确定 goes back to the lookup.
    find<QLineEdit>(desk, "edt1")->setText(QStringLiteral("101"));
    desk->btn1Click();
    // Queued before the double click, whose handler asks the question before it returns.
    msgs.answer(MessageService::Answer::Yes);
    desk->dbgrd1DblClick();
    ASSERT_TRUE(find<QGroupBox>(desk, "grp1")->isVisible());
    // On many platforms a QPushButton answers Return only if it is a default or auto-default
    // button, and Qt sets that by itself only inside a QDialog. The key goes straight to the
    // button, and the box disappearing shows that it was pressed.
    QTest::keyClick(find<QPushButton>(desk, "btn3"), Qt::Key_Return);
    EXPECT_FALSE(find<QGroupBox>(desk, "grp1")->isVisible());

    // The management password window's 确定 checks the password.
    find<QPushButton>(desk, "btn6")->click();
    Tpass* pass = desk->passWindow();
    ASSERT_NE(pass, nullptr);
    find<QLineEdit>(pass, "edt1")->setText(QString::fromLatin1(Installation::kPassword));
    // Enter on the number pad is a key code of its own and carries the keypad modifier, so it has
    // to be covered as well as Return.
    QTest::keyClick(find<QPushButton>(pass, "btn1"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(desk->managementMode());
    // The pointer may be cleared only after the event loop has run, so it is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return desk->passWindow() == nullptr; }));

    // The password change window's 确定 changes the password.
    win->N1Click();
    QWidget* setpass = child("setpass");
    find<QLineEdit>(setpass, "edt1")->setText(QString::fromLatin1(Installation::kPassword));
    find<QLineEdit>(setpass, "edt2")->setText(QStringLiteral("2468"));
    find<QLineEdit>(setpass, "edt3")->setText(QStringLiteral("2468"));
    msgs.ok();
    QTest::keyClick(find<QPushButton>(setpass, "btn1"), Qt::Key_Return);
    // Counts over the whole test: the draw question and this report. The accepted management
    // password must not have raised a box.
    ASSERT_EQ(msgs.boxes().size(), 2u);
    EXPECT_EQ(msgs.last().text, QStringLiteral("修改成功!下次请以新密码登录！"));
}

TEST_F(Desktop, NewDrawWindowTakesTheTypedNumberWhileAnotherChildIsOpen)
{
    logIn();
    // Three rounds, each with a different window open first, since the new draw window has to take
    // the activation away from whichever one has it.
    for (void (TFormMain::*other)() : { &TFormMain::N3Click, &TFormMain::N1Click, &TFormMain::N2Click }) {
        (win.get()->*other)();
        ASSERT_NE(win->mdiArea()->activeSubWindow(), nullptr);
        // Makes sure that the other window really is the active one; otherwise the check after
        // openDesk would prove nothing.
        ASSERT_NE(win->mdiArea()->activeSubWindow()->widget(), child("sart"));

        Tsart* desk = openDesk();
        ASSERT_NE(desk, nullptr);
        ASSERT_NE(win->mdiArea()->activeSubWindow(), nullptr);
        EXPECT_EQ(win->mdiArea()->activeSubWindow()->widget(), desk);
        // focusWidget names the field that has the focus within this window, so the check does not
        // depend on which top-level window the system has active.
        EXPECT_EQ(desk->focusWidget(), find<QLineEdit>(desk, "edt1"));
        desk->close();
        // The next round needs a newly built window. If the old one were still there, the menu
        // command would just restore it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return child("sart") == nullptr; }));
    }
}

TEST_F(Desktop, CreditsOpenOnTheBackgroundOnly)
{
    logIn();
    QMenu* pm1 = find<QMenu>(win.get(), "pm1");
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    // Sends the event straight to the widget. Qt passes a context menu event that nobody accepts
    // on to the parent widgets, so a click inside the draw window could climb up to the main
    // window and open the menu there.
    auto rightClick = [](QWidget* w) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(w, &event);
    };
    for (const char* inside : { "lbl1", "lbl2", "grp2" }) {
        rightClick(find<QWidget>(desk, inside));
        EXPECT_FALSE(pm1->isVisible()) << inside;
    }
    // The bare surface of the draw window itself, between its controls, must hold the event back
    // too.
    rightClick(desk);
    EXPECT_FALSE(pm1->isVisible());

    // The MDI area is a scroll area, so its visible background, and the target of a real click, is
    // the viewport.
    rightClick(win->mdiArea()->viewport());
    EXPECT_TRUE(pm1->isVisible());
    // An open popup holds the mouse and keyboard, so it is closed before the test ends.
    pm1->hide();
}

TEST_F(Desktop, LoginHintWithoutTheInitialPasswordSettingSaysNothing)
{
    // Rewrites the file with the key and the contact address kept, before start builds the login
    // window.
    ASSERT_TRUE(Settings::write(inst.settingsFile(), Installation::kKey, QStringLiteral("me@example.org"), QString()));
    start();
    EXPECT_EQ(loginChild<QLabel>("lbl3")->text(), QString());
}

TEST(DisplayText, LongLinesAreCutEveryLineStays)
{
    const QString ell(QChar(0x2026));
    const QString full(kDisplayLineLength, QLatin1Char('x'));
    const QString longer = full + QStringLiteral("yz");
    // The ellipsis takes one place of the limit, so a cut line has exactly kDisplayLineLength
    // units again.
    const QString cut = QString(kDisplayLineLength - 1, QLatin1Char('x')) + ell;
    const QString pair = QStringLiteral("😀"); // two UTF-16 units
    // The limit applies to each line by itself and the line breaks survive as they were, both \r\n
    // and \n. In the last case the emoji fills the units at limit-2 and limit-1; keeping limit-1
    // units would split its surrogate pair, so it is dropped whole and the result is one unit
    // shorter than the limit.
    const struct
    {
        const char* name;
        QString in, out;
    } cases[] = {
        { "short", QStringLiteral("编号：1"), QStringLiteral("编号：1") },
        { "empty", QString(), QString() },
        { "exactly the limit", full, full },
        { "one line too long", longer, cut },
        { "every line kept", QStringLiteral("a\r\n") + longer + QStringLiteral("\r\nb\n\nc"),
          QStringLiteral("a\r\n") + cut + QStringLiteral("\r\nb\n\nc") },
        { "trailing break", longer + QStringLiteral("\n"), cut + QStringLiteral("\n") },
        { "no half character", QString(kDisplayLineLength - 2, QLatin1Char('x')) + pair + QStringLiteral("tail"),
          QString(kDisplayLineLength - 2, QLatin1Char('x')) + ell },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortenForDisplay(c.in), c.out) << c.name;
}

TEST_F(Desktop, HugeStoredValueIsShortenedInTheGridAndTheBox)
{
    // 1,048,577 characters without a line break, far more than a grid cell or a message box could
    // lay out sensibly.
    const QString huge = QStringLiteral("名") + QString(1 << 20, QChar(0x5B57));
    // Order 3 with the flag 1: already drawn, so the double click brings the notice that contains
    // the name.
    inst.addRows({ { T("1"), T("101"), huge, T("一组"), T("3"), T("1") } });
    logIn();
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    find<QLineEdit>(desk, "edt1")->setText(QStringLiteral("101"));
    desk->btn1Click();
    const QAbstractItemModel* grid = find<QTableView>(desk, "dbgrd1")->model();
    ASSERT_EQ(grid->rowCount(), 1);
    const QString cell = grid->index(0, 2).data().toString();
    // Equal to the limit and not merely below it: as much of the name as fits is kept.
    EXPECT_EQ(cell.size(), kDisplayLineLength);
    EXPECT_TRUE(cell.startsWith(QStringLiteral("名字字"))) << cell.left(10).toStdString();

    // The already-drawn notice on the screen: the name's line is cut, every other line is there.
    MessageService::setHandler({});
    QString onScreen;
    // The box blocks dbgrd1DblClick in an event loop of its own. The timer is queued first and
    // fires inside that loop, where it reads the text and accepts the box, which lets the call
    // return.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            onScreen = box->text();
            box->accept();
        }
    });
    desk->dbgrd1DblClick();
    // If no box came up, the text stays empty and splits into one line, which the size check
    // catches. The exact comparisons below also require that no carriage return is left at the
    // line ends.
    const QStringList lines = onScreen.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5) << onScreen.left(300).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("编号：101"));
    // The label 姓名： counts towards the limit, so the name gets three characters less here than in
    // its grid cell.
    EXPECT_EQ(lines[1].size(), kDisplayLineLength);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("姓名：名字")));
    EXPECT_EQ(lines[2], QStringLiteral("组别：一组"));
    EXPECT_EQ(lines[3], QStringLiteral("顺序：3"));
    EXPECT_EQ(lines[4], QStringLiteral("已抽取顺序，不能继续抽取！"));
}

TEST_F(Desktop, DrawWindowControlsWithoutAFontOfTheirOwnUseTheWindowFont)
{
    logIn();
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    const QFont windowFont = desk->font();
    // family gives the name that was asked for, even where that font is not installed, so this
    // holds on any machine. QFontInfo below reports the font really used.
    EXPECT_EQ(windowFont.family(), QStringLiteral("微软雅黑"));
    EXPECT_EQ(QFontInfo(windowFont).pixelSize(), 16);
    EXPECT_TRUE(QFontMetrics(windowFont).inFont(QChar(0x62BD))); // 抽, through the CJK fallback
    // These must follow the window in both family and size.
    for (const char* name : { "grp2", "edt2", "btn4", "btn5" }) {
        const QFont font = find<QWidget>(desk, name)->font();
        EXPECT_EQ(font.family(), windowFont.family()) << name;
        EXPECT_EQ(QFontInfo(font).pixelSize(), 16) << name;
    }
    // Those with a font of their own keep it.
    for (const char* name : { "lbl1", "btn1", "btn6", "dbgrd1" })
        EXPECT_EQ(find<QWidget>(desk, name)->font().family(), QStringLiteral("宋体")) << name;
}
