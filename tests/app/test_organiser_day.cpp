// What the organiser sees during a contest day: a status bar that follows every change, the
// management actions in reach, windows that come to the front, and the export's file and count.
#include "ShellFixture.h"

#include "Importform.h"
#include "Settings.h"
#include "SingleInstance.h"
#include "TextPrompt.h"
#include "backups.h"
#include "recordview.h"
#include "sart1.h"

#include <QCompleter>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

using namespace chouhao;
using namespace chouhao::test;
using Answer = MessageService::Answer;

namespace {

// Starts each test with the operator logged in and no message box on record. The helpers reach
// windows through the MDI area by object name and call the same slots that clicks would.
class OrganiserDay : public ShellTest
{
protected:
    // The base set-up has to come first, and start() before the password can be typed. A failed
    // ASSERT here makes the test framework skip the test body.
    void SetUp() override
    {
        ShellTest::SetUp();
        start();
        typePassword(QString::fromLatin1(Installation::kPassword));
        submit();
        ASSERT_TRUE(released());
        ASSERT_TRUE(msgs.boxes().empty());
    }
    // Writes three undrawn contestants of one group straight into the data file. This happens
    // after login and bypasses the program, so the status bar count is not refreshed by it.
    void addContestants()
    {
        inst.addRows({ { T("1"), T("A01"), T("张三"), T("少年组"), T("0"), T("0") },
                       { T("2"), T("A02"), T("李四"), T("少年组"), T("0"), T("0") },
                       { T("3"), T("A03"), T("王五"), T("少年组"), T("0"), T("0") } });
        // The program's own connection is the only one while it works.
        inst.db().close();
    }
    // Matches the object name of the content widget, not of its MDI frame. Hidden frames are
    // passed over, so a window that is closed but not yet deleted is not found. Returns null when
    // nothing matches or the widget is of another type.
    template <typename W> W* child(const QString& name)
    {
        for (QMdiSubWindow* sub : win->mdiArea()->subWindowList())
            if (sub->widget() && sub->widget()->objectName() == name && !sub->isHidden())
                return qobject_cast<W*>(sub->widget());
        return nullptr;
    }
    // Searches at any depth. A missing widget is recorded as a failure but does not stop the test,
    // so the caller still receives null.
    template <typename W> W* in(QWidget* w, const char* name)
    {
        W* found = w->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    Tsart* openDesk()
    {
        win->N4Click();
        return child<Tsart>(QStringLiteral("sart"));
    }
    // Searches for the contestant, picks the row by double click and draws. The Yes is queued
    // before the steps that may ask, because a box is answered the moment it opens.
    void drawFor(Tsart* desk, const QString& uid)
    {
        in<QLineEdit>(desk, "edt1")->setText(uid);
        desk->btn1Click();
        msgs.answer(Answer::Yes);
        desk->dbgrd1DblClick();
        desk->btn3Click();
    }
    QString activeChild() const
    {
        // Gives an empty string when no window is active, so a comparison fails cleanly instead of
        // reading through null.
        QMdiSubWindow* sub = win->mdiArea()->activeSubWindow();
        return sub && sub->widget() ? sub->widget()->objectName() : QString();
    }
};

} // namespace

TEST_F(OrganiserDay, TheStatusBarFollowsImportDrawVoidAndTheDeskClosing)
{
    const QString empty = QStringLiteral("注意：数据库无记录，请导入后再进行...");
    EXPECT_EQ(panel(0), empty);

    // An import through the import window.
    const QString csv = inst.dir() + QStringLiteral("/list.csv");
    {
        // The block ends the life of the QFile, which flushes and closes it before the import
        // reads the list. Groups G1, G1 and G2 make 3 people in 2 groups, none drawn.
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1,A01,Zhang,G1,0,0\r\n2,A02,Li,G1,0,0\r\n3,A03,Wang,G2,0,0\r\n");
    }
    win->N2Click();
    auto* import = child<TImport>(QStringLiteral("Import"));
    ASSERT_NE(import, nullptr);
    // Answers are used in order: Yes for the question, then OK for the closing box. pending()
    // being 0 afterwards proves that both came up.
    msgs.answer(Answer::Yes).ok();
    import->ImportRows(csv, true, TImport::Source::File);
    EXPECT_EQ(msgs.pending(), 0);
    EXPECT_TRUE(panel(0).startsWith(QStringLiteral("概况：总人数 3 人，总组数 2 组。,未排序 3 人次。")))
        << panel(0).toStdString();

    // A draw at the desk.
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    drawFor(desk, QStringLiteral("A01"));
    // One of three is drawn, so 3 - 1 = 2 remain, without any refresh by the test.
    EXPECT_TRUE(panel(0).startsWith(QStringLiteral("概况：总人数 3 人，总组数 2 组。,未排序 2 人次。")))
        << panel(0).toStdString();

    // A change made behind the program's back shows when the desk closes.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set sunxu = '2', biaoshi = '1' where uid = 'A02'")));
    inst.db().close();
    later(5);
    // The content widget's parent is the MDI frame, and it is the frame that gets closed, as with
    // its close button.
    child<QWidget>(QStringLiteral("sart"))->parentWidget()->close();
    EXPECT_TRUE(panel(0).startsWith(QStringLiteral("概况：总人数 3 人，总组数 2 组。,未排序 1 人次。")))
        << panel(0).toStdString();
}

TEST_F(OrganiserDay, AnEmptyVoidReasonKeepsTheDialogOpenWithItsText)
{
    addContestants();
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    drawFor(desk, QStringLiteral("A01"));
    desk->setManagementMode(true);
    // Looks A01 up again so that it is the current row, which is the one voidCurrentRow() works
    // on.
    in<QLineEdit>(desk, "edt1")->setText(QStringLiteral("A01"));
    desk->btn1Click();

    bool stayedOpen = false;
    QString kept;
    // voidCurrentRow() blocks in a modal dialog. The timer is set before that call, so its
    // function runs inside the dialog's own event loop and can operate it.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        dialog->setTextValue(QStringLiteral("   "));
        // The answer must be queued before the click, because click() runs the handler and its
        // warning box before it returns.
        msgs.ok();
        ok->click();
        // Both values are read between the two clicks, since the second one lets the dialog close.
        stayedOpen = dialog->isVisible();
        kept = dialog->textValue();
        dialog->setTextValue(QStringLiteral("误点"));
        // With a real reason the void goes through: Yes confirms it and OK closes the result box.
        msgs.answer(Answer::Yes).ok();
        ok->click();
    });
    desk->voidCurrentRow();
    // The last three boxes are the refusal, the question and the result. Counting from the end
    // keeps the test independent of boxes shown by the earlier draw, and needs at least three to
    // stay in range.
    ASSERT_GE(msgs.boxes().size(), 3u);
    EXPECT_EQ(msgs.boxes().at(msgs.boxes().size() - 3).text, QStringLiteral("作废原因不能为空！"));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(kept, QStringLiteral("   "));
    EXPECT_TRUE(msgs.last().text.contains(QStringLiteral("已作废"))) << msgs.last().text.toStdString();
    // The draw had brought the count down to 2; the void puts A01 back among the undrawn.
    EXPECT_TRUE(panel(0).contains(QStringLiteral("未排序 3 人次"))) << panel(0).toStdString();
}

TEST_F(OrganiserDay, ManagementModeOffersItsActionsTheGroupsAndReadableRecordLines)
{
    addContestants();
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    auto* menuButton = in<QPushButton>(desk, "btn7");
    ASSERT_NE(menuButton, nullptr);
    EXPECT_FALSE(menuButton->isEnabled());
    desk->setManagementMode(true);
    EXPECT_TRUE(menuButton->isEnabled());
    QStringList items;
    // Separators are left out of this list, yet the at(1) and at(2) calls further down count them.
    // A separator placed before the third command would shift those positions.
    for (QAction* a : menuButton->menu()->actions())
        if (!a->isSeparator())
            items << a->text();
    EXPECT_EQ(items,
              QStringList({ QStringLiteral("作废该选手的顺序(&V)..."), QStringLiteral("为本组剩余选手代抽(&B)..."),
                            QStringLiteral("抽签记录(&L)..."), QStringLiteral("生成抽签承诺(&O)…"),
                            QStringLiteral("公开抽签种子(&P)…"), QStringLiteral("恢复备份…") }));
    // The management box keeps its own controls.
    for (const char* name : { "edt2", "btn4", "btn5", "btn6" })
        EXPECT_EQ(in<QWidget>(desk, name)->parentWidget()->objectName(), QStringLiteral("grp2")) << name;

    // edt2 offers the groups, still as free text.
    auto* edt2 = in<QLineEdit>(desk, "edt2");
    ASSERT_NE(edt2->completer(), nullptr);
    // Sets the prefix as typing would: the first character alone must lead to the whole group
    // name.
    edt2->completer()->setCompletionPrefix(QStringLiteral("少"));
    EXPECT_EQ(edt2->completer()->currentCompletion(), QStringLiteral("少年组"));
    edt2->setText(QStringLiteral("少年组"));

    // Draws on behalf through the menu; the record window tells them in words.
    msgs.answer(Answer::Yes).ok();
    // Item 1 draws for everyone left in the group named in edt2, which is all three, so the count
    // drops to 0.
    menuButton->menu()->actions().at(1)->trigger();
    EXPECT_TRUE(panel(0).contains(QStringLiteral("未排序 0 人次"))) << panel(0).toStdString();
    menuButton->menu()->actions().at(2)->trigger();
    auto* record = child<Trecord>(QStringLiteral("record"));
    ASSERT_NE(record, nullptr);
    auto* grid = in<QTableView>(record, "dbgrd1");
    QStringList lines;
    // Joins columns 2 and 3 of each record with two spaces, giving the action followed by its
    // details on one line.
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        lines << grid->model()->index(r, 2).data().toString() + QStringLiteral("  ")
                + grid->model()->index(r, 3).data().toString();
    QString a01;
    // The test does not fix which number A01 draws, so the expected line is built from the order
    // stored in the data file.
    for (const auto& row : inst.rows())
        if (row[1] == QStringLiteral("A01"))
            a01 = row[4].value_or(QString());
    // The free numbers are counted before the draw: A01 comes first of three, so the line says 3
    // left, not 2.
    EXPECT_TRUE(lines.contains(QStringLiteral("代抽  少年组  A01 张三  第 %1 号（3 人中剩 3 个号）").arg(a01)))
        << lines.join(QLatin1Char('|')).toStdString();
}

// The record window opens wide enough for its lines: no column is cut, and it stays inside the main
// window and resizable.
TEST_F(OrganiserDay, TheRecordWindowOpensWideEnoughForItsLines)
{
    addContestants();
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    desk->setManagementMode(true);
    in<QLineEdit>(desk, "edt2")->setText(QStringLiteral("少年组"));
    auto* menuButton = in<QPushButton>(desk, "btn7");
    msgs.answer(Answer::Yes).ok();
    menuButton->menu()->actions().at(1)->trigger();
    menuButton->menu()->actions().at(2)->trigger();
    auto* record = child<Trecord>(QStringLiteral("record"));
    ASSERT_NE(record, nullptr);
    auto* grid = in<QTableView>(record, "dbgrd1");
    // Three draws leave at least three lines, so the width is judged against real content.
    ASSERT_GE(grid->model()->rowCount(), 3);
    EXPECT_TRUE(waitFor([&] { return grid->isVisible(); }));
    // A scroll range of 0 means that the columns together fit the visible width.
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    auto* sub = qobject_cast<QMdiSubWindow*>(record->parentWidget());
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(win->mdiArea()->viewport()->rect().contains(sub->geometry()))
        << sub->geometry().width() << "x" << sub->geometry().height();
    // Equal minimum and maximum widths would mean a fixed size; a gap between them keeps the
    // window resizable.
    EXPECT_LT(sub->minimumWidth(), sub->maximumWidth());
}

TEST_F(OrganiserDay, TheBackupsWindowListsWhatEachCopyPrecededAndRestoresAfterAsking)
{
    addContestants();
    Tsart* desk = openDesk();
    ASSERT_NE(desk, nullptr);
    drawFor(desk, QStringLiteral("A01"));
    desk->setManagementMode(true);
    in<QLineEdit>(desk, "edt1")->setText(QStringLiteral("A01"));
    desk->btn1Click();
    // Answers the request for a reason directly, so no modal dialog needs driving here. The
    // handler is set through a static call and would outlive this test, hence the reset after the
    // void.
    TextPrompt::setHandler(
        [](const QString&, const QString&) { return std::optional<QString>(QStringLiteral("误点")); });
    msgs.answer(Answer::Yes).ok();
    desk->voidCurrentRow();
    TextPrompt::setHandler({});
    EXPECT_TRUE(panel(0).contains(QStringLiteral("未排序 3 人次")));

    in<QPushButton>(desk, "btn7")->menu()->actions().constLast()->trigger();
    auto* backups = child<Tbackups>(QStringLiteral("backups"));
    ASSERT_NE(backups, nullptr);
    auto* list = in<QTableWidget>(backups, "dbgrd1");
    // One copy exists after a draw and a void, and its text names the void: the draw left none.
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_TRUE(list->item(0, 1)->text().startsWith(QStringLiteral("作废  少年组  A01 张三  第 ")))
        << list->item(0, 1)->text().toStdString();

    // Answered No: nothing changes; Yes: the drawn order is back and the restore is recorded.
    list->selectRow(0);
    // The No run comes first and must leave 3 undrawn. The Yes run then brings back the file from
    // before the void, in which A01 is still drawn, so 2 remain.
    msgs.answer(Answer::No);
    backups->btn1Click();
    EXPECT_TRUE(panel(0).contains(QStringLiteral("未排序 3 人次")));
    msgs.answer(Answer::Yes).ok();
    backups->btn1Click();
    EXPECT_TRUE(msgs.last().text.startsWith(QStringLiteral("已恢复备份："))) << msgs.last().text.toStdString();
    EXPECT_TRUE(panel(0).contains(QStringLiteral("未排序 2 人次"))) << panel(0).toStdString();
    EXPECT_GE(list->rowCount(), 2) << "the file before the restore was kept too";
}

TEST_F(OrganiserDay, AMenuItemBringsItsOpenWindowToTheFront)
{
    addContestants();
    // Opens two windows and asks for the first again. It has to come forward from behind the other
    // instead of opening twice.
    win->N3Click();
    win->N2Click();
    EXPECT_EQ(activeChild(), QStringLiteral("Import"));
    win->N3Click();
    EXPECT_EQ(activeChild(), QStringLiteral("about"));
    win->N4Click();
    win->N2Click();
    EXPECT_EQ(activeChild(), QStringLiteral("Import"));
    // Five menu clicks leave three windows: about, Import and the desk.
    EXPECT_EQ(win->mdiArea()->subWindowList().size(), 3);
    // Each opens fully inside the main window's client area.
    const QRect client = win->mdiArea()->viewport()->rect();
    for (QMdiSubWindow* sub : win->mdiArea()->subWindowList()) {
        // A window larger than the client area cannot lie inside it, so it is left out of the
        // check.
        if (sub->width() <= client.width() && sub->height() <= client.height()) {
            EXPECT_TRUE(client.contains(sub->geometry())) << sub->widget()->objectName().toStdString();
        }
    }
}

TEST_F(OrganiserDay, TheRecordWindowOpensWhereItWasLeftAndTheSettingsKeepTheirComments)
{
    {
        // The block closes the file again, so the note is on disk before the program next touches
        // the settings.
        QFile ini(inst.settingsFile());
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("; the organiser's note\n");
    }
    addContestants();
    Tsart* desk = openDesk();
    desk->setManagementMode(true);
    desk->openRecordWindow();
    auto* record = child<Trecord>(QStringLiteral("record"));
    ASSERT_NE(record, nullptr);
    QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(record->parentWidget());
    const QRect client = win->mdiArea()->viewport()->rect();
    EXPECT_TRUE(client.contains(sub->geometry()));
    // Centres are whole pixels, so an odd difference in size can put them one pixel apart.
    EXPECT_LE(qAbs(sub->geometry().center().x() - client.center().x()), 1);
    // Changes position and size, so that both have to be remembered. Cutting the rectangle to the
    // client area keeps it one that can be shown again unchanged.
    const QRect moved = QRect(sub->x() - 7, sub->y() - 5, sub->width() + 20, sub->height() + 10).intersected(client);
    sub->setGeometry(moved);
    sub->close();
    // Carries out pending deletions now, so the second opening has to build a new window from what
    // was remembered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    desk->openRecordWindow();
    record = child<Trecord>(QStringLiteral("record"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->parentWidget()->geometry(), moved);
    QFile ini(inst.settingsFile());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("; the organiser's note"));
}

TEST_F(OrganiserDay, TheExportProposesANameAndSaysWhereAndHowMany)
{
    addContestants();
    win->N2Click();
    auto* import = child<TImport>(QStringLiteral("Import"));
    ASSERT_NE(import, nullptr);
    // Stands in for the save dialog while it is in scope; the export below receives the path
    // queued here.
    FileDialogScript files;
    const QString out = inst.dir() + QStringLiteral("/out.csv");
    files.answer(out);
    msgs.ok();
    import->ExportTable();
    ASSERT_EQ(files.requests().size(), 1u);
    // The proposed name carries the test clock's day, 5 March 2024, as 20240305. The answer
    // out.csv differs from it, so the closing message must name the chosen file and not the
    // proposal.
    EXPECT_EQ(files.requests().at(0).proposedName, QStringLiteral("选手名单-20240305.csv"));
    EXPECT_EQ(msgs.last().text,
              QStringLiteral("恭喜！导出文件成功!\r\n文件：") + QDir::toNativeSeparators(out)
                  + QStringLiteral("\r\n共 3 行选手数据"));
}

TEST_F(OrganiserDay, ASecondCopyBringsTheRunningCopysMainWindowToTheFront)
{
    // This test's own runtime folder stands for the user's: the running copy is this process.
    QTemporaryDir runtime;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Declared after the temporary folder and so destroyed before it: the variable is put back
    // before the folder disappears.
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", oldRuntime); });
    // The claim has to be held before the second process starts, or that process would take itself
    // for the first copy.
    ASSERT_TRUE(claimSingleInstance(QStringLiteral("抽号")));
    listenForLaterCopies(QStringLiteral("抽号"), win.get(), [this] { win->comeToFront(); });
    win->showMinimized();
    // Without waiting for the minimised state, the last check could pass although nothing had
    // brought the window back.
    EXPECT_TRUE(waitFor([&] { return win->isMinimized(); }));

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // The child process needs no display this way.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(CHOUHAO_BIN "/chouhao"), {});
    // waitFor keeps this process handling events, which it must do to answer the second copy. The
    // 30 seconds allow for a slow process start.
    EXPECT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // Code 0 shows that the second copy ended in an orderly way by itself.
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return !win->isMinimized(); })) << "the running copy's main window came back";
}
