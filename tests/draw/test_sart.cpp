// The draw window and the management password window on a real data file, with scripted boxes.
#include "TestSupport.h"

#include "Draw.h"
#include "ErrorReport.h"
#include "ProgramRefs.h"
#include "QueryModel.h"
#include "SummaryRefresh.h"
#include "password.h"
#include "sart1.h"

#include "Clock.h"

#include <QAbstractItemModelTester>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <set>

using namespace chouhao;
using namespace chouhao::test;
using Answer = MessageService::Answer;
using Icon = MessageService::Icon;

namespace {

const QString kTip = QStringLiteral("提示");

class Desk : public ::testing::Test
{
protected:
    void SetUp() override { openDeskOn(inst.db()); }
    // A desk working with `store`, in place of the one open.
    void openDeskOn(Database& store)
    {
        tester.reset();
        delete desk.data();
        refs().con1 = &store;
        desk = new Tsart({ store, Settings::installed() });
        showAsChild(desk);
        tester = std::make_unique<QAbstractItemModelTester>(grid()->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override
    {
        tester.reset();
        delete desk.data();
        refs().con1 = nullptr;
    }

    template <typename W> W* get(const char* name) const
    {
        W* w = desk->findChild<W*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    QTableView* grid() const { return get<QTableView>("dbgrd1"); }
    QLineEdit* edt(const char* name) const { return get<QLineEdit>(name); }
    QPushButton* btn(const char* name) const { return get<QPushButton>(name); }
    QString lbl3() const { return get<QLabel>("lbl3")->text(); }
    bool drawing() const { return get<QGroupBox>("grp1")->isVisible(); }
    QString drawingTitle() const { return get<QGroupBox>("grp1")->title(); }

    // The grid's cells, row by row.
    std::vector<QStringList> shown() const
    {
        std::vector<QStringList> out;
        const QAbstractItemModel* m = grid()->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < m->columnCount(); ++c)
                row << m->index(r, c).data().toString();
            out.push_back(row);
        }
        return out;
    }
    void lookUp(const QString& uid)
    {
        edt("edt1")->setText(uid);
        desk->btn1Click();
    }
    // Looks the contestant up, draws with Yes and returns the shown pick.
    QString drawFor(const QString& uid)
    {
        lookUp(uid);
        msgs.answer(Answer::Yes);
        runGuarded([&] { desk->dbgrd1DblClick(); });
        return lbl3();
    }
    Value storedOrder(const QString& id)
    {
        for (const auto& r : inst.rows())
            if (r[0] == id)
                return r[4];
        return Null;
    }

    Installation inst;
    MessageScript msgs;
    QPointer<Tsart> desk;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// --- Window --------------------------------------------------------------------------------------

TEST_F(Desk, OpensInTheLookupDisplay)
{
    EXPECT_EQ(desk->objectName(), QStringLiteral("sart"));
    EXPECT_EQ(desk->windowTitle(), QStringLiteral("抽取顺序"));
    EXPECT_EQ(desk->size(), QSize(734, 435));
    EXPECT_EQ(refs().drawWindow, desk.data());
    EXPECT_FALSE(drawing());
    EXPECT_EQ(lbl3(), QStringLiteral("0"));
    EXPECT_EQ(grid()->model()->rowCount(), 0);
    EXPECT_EQ(grid()->geometry(), QRect(32, 88, 673, 257));
    EXPECT_EQ(get<QGroupBox>("grp1")->geometry(), QRect(24, 8, 689, 401));
    EXPECT_EQ(get<QGroupBox>("grp2")->geometry(), QRect(32, 360, 665, 65));
    for (const char* name : { "edt2", "btn4", "btn5" })
        EXPECT_FALSE(get<QWidget>(name)->isEnabled()) << name;
    EXPECT_EQ(btn("btn6")->text(), QStringLiteral("激活管理(&M)"));
    EXPECT_EQ(edt("edt2")->text(), QStringLiteral("输入分组名"));
    EXPECT_EQ(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_NE(grid()->selectionBehavior(), QAbstractItemView::SelectRows);
}

// --- Lookup --------------------------------------------------------------------------------------

TEST_F(Desk, LookupShowsTheContestantsRowsOrderedByNumericId)
{
    inst.addRows({ { T("10"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                   { T("9"), T("A01"), T("张三"), T("乙组"), T("4"), T("1") },
                   { T("100"), T("A01"), T("张三"), T("丙组"), T("0"), T("0") },
                   { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") } });
    lookUp(QStringLiteral("A01"));
    const std::vector<QStringList> expected = { { "9", "A01", "张三", "乙组", "4", "1" },
                                                { "10", "A01", "张三", "甲组", "0", "0" },
                                                { "100", "A01", "张三", "丙组", "0", "0" } };
    EXPECT_EQ(shown(), expected);
    const QAbstractItemModel* m = grid()->model();
    QStringList titles;
    for (int c = 0; c < m->columnCount(); ++c)
        titles << m->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, QStringList({ "序号", "选手编号", "选手姓名", "组别", "次序", "标识" }));
    const int widths[] = { 65, 125, 95, 211, 67, 83 };
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(grid()->columnWidth(c), widths[c]) << c;
    EXPECT_EQ(m->index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    EXPECT_EQ(grid()->currentIndex().row(), 0);
    EXPECT_EQ(desk->ds1()->currentRow(), 0);
    EXPECT_TRUE(msgs.boxes().empty());
}

TEST_F(Desk, LookupWarnings)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") } });
    lookUp(QStringLiteral("A01"));
    struct Case
    {
        const char* typed;
        const char* warning;
        int rowsAfter;
    };
    const Case cases[] = {
        { "", "查询编号不能为空！", 1 }, // the grid keeps what it showed
        { "  ", "没有查询到该编号，请核对后重试!", 0 },
        { " A01", "没有查询到该编号，请核对后重试!", 0 }, // blanks are searched unchanged
        { "a01", "没有查询到该编号，请核对后重试!", 0 },
    };
    for (const auto& c : cases) {
        msgs.ok();
        lookUp(QString::fromUtf8(c.typed));
        EXPECT_EQ(msgs.last().text, QString::fromUtf8(c.warning)) << c.typed;
        EXPECT_EQ(msgs.last().title, kTip);
        EXPECT_EQ(msgs.last().icon, Icon::Warning);
        EXPECT_EQ(grid()->model()->rowCount(), c.rowsAfter) << c.typed;
        if (!c.rowsAfter)
            lookUp(QStringLiteral("A01"));
    }
}

TEST_F(Desk, EnterInTheLookupFieldLooksUpAndClearEmptiesTheGrid)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") } });
    QTest::keyClicks(edt("edt1"), QStringLiteral("A01"));
    QTest::keyClick(edt("edt1"), Qt::Key_Return);
    EXPECT_EQ(grid()->model()->rowCount(), 1);

    QTest::mouseClick(btn("btn2"), Qt::LeftButton);
    EXPECT_EQ(grid()->model()->rowCount(), 0);
    EXPECT_EQ(edt("edt1")->text(), QString());
    // A double-click on the empty grid does nothing: no box is shown.
    QTest::mouseDClick(grid()->viewport(), Qt::LeftButton);
    EXPECT_TRUE(msgs.boxes().empty());
}

TEST_F(Desk, GridRowChosenByTheOperatorIsTheOneDrawn)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("3"), T("1") },
                   { T("2"), T("A01"), T("张三"), T("乙组"), T("0"), T("0") } });
    lookUp(QStringLiteral("A01"));
    const QRect cell = grid()->visualRect(grid()->model()->index(1, 1));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(desk->ds1()->currentRow(), 1);
    msgs.answer(Answer::No);
    QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(msgs.boxes().size(), 1u);
    EXPECT_EQ(msgs.last().text, QStringLiteral("编号：A01\r\n姓名：张三\r\n组别：乙组\r\n\r\n是否要抽取参赛次序？"));
}

// --- Draw ----------------------------------------------------------------------------------------

TEST_F(Desk, AlreadyDrawnRowsAreRefused)
{
    for (const char* sunxu : { "00", " 0", "0 ", "", "3" }) {
        Installation fresh;
        openDeskOn(fresh.db());
        fresh.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T(sunxu), T("1") } });
        lookUp(QStringLiteral("A01"));
        msgs.ok();
        desk->dbgrd1DblClick();
        const auto& box = msgs.last();
        EXPECT_EQ(box.text,
                  QStringLiteral("编号：A01\r\n姓名：张三\r\n组别：甲组\r\n顺序：") + QString::fromUtf8(sunxu)
                      + QStringLiteral("\r\n已抽取顺序，不能继续抽取！"));
        EXPECT_EQ(box.title, kTip);
        EXPECT_EQ(box.icon, Icon::Information);
        EXPECT_EQ(box.buttons, MessageService::Buttons::Ok);
        EXPECT_EQ(fresh.rows()[0][4], T(sunxu));
        EXPECT_FALSE(drawing());
        openDeskOn(inst.db());
    }
}

TEST_F(Desk, ContestantDrawnMeanwhileByAnotherCopyIsRefusedWithTheStoredValues)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                   { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") } });
    lookUp(QStringLiteral("A01")); // the grid shows A01 undrawn
    Database other;
    ASSERT_TRUE(other.open(inst.dataFile(), Installation::kKey));
    ASSERT_EQ(draw::drawOrder(other, QStringLiteral("A01"), QStringLiteral("甲组"), {},
                              [](const std::vector<int>&) { return 2; })
                  .status,
              draw::DrawResult::Status::Drawn);
    msgs.answer(Answer::Yes).ok();
    desk->dbgrd1DblClick();
    ASSERT_EQ(msgs.boxes().size(), 2u);
    EXPECT_EQ(msgs.last().text,
              QStringLiteral("编号：A01\r\n姓名：张三\r\n组别：甲组\r\n顺序：2\r\n已抽取顺序，不能继续抽取！"));
    EXPECT_EQ(msgs.last().icon, Icon::Information);
    EXPECT_FALSE(drawing());
    EXPECT_EQ(inst.rows()[0][4], T("2")) << "the other copy's order stands";
    EXPECT_EQ(inst.rows()[1][4], T("0"));
}

TEST_F(Desk, NoLeavesEverythingUnchanged)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") } });
    lookUp(QStringLiteral("A01"));
    const auto before = shown();
    msgs.answer(Answer::No);
    desk->dbgrd1DblClick();
    const auto& box = msgs.last();
    EXPECT_EQ(box.text, QStringLiteral("编号：A01\r\n姓名：张三\r\n组别：甲组\r\n\r\n是否要抽取参赛次序？"));
    EXPECT_EQ(box.title, kTip);
    EXPECT_EQ(box.icon, Icon::Question);
    EXPECT_EQ(box.buttons, MessageService::Buttons::YesNo);
    EXPECT_EQ(box.defaultButton, 2);
    EXPECT_EQ(shown(), before);
    EXPECT_FALSE(drawing());
    EXPECT_EQ(inst.rows()[0][4], T("0"));
}

TEST_F(Desk, DrawShowsTheStoredPickAndConfirmLooksUpAgain)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") } });
    EXPECT_EQ(drawFor(QStringLiteral("A01")), QStringLiteral("1")); // a group of one picks 1
    EXPECT_TRUE(drawing());
    EXPECT_EQ(drawingTitle(), QStringLiteral("您在 甲组 组取得的顺序是："));
    EXPECT_FALSE(get<QLabel>("lbl1")->isVisible());
    EXPECT_FALSE(get<QLabel>("lbl2")->isVisible());
    EXPECT_EQ(inst.rows()[0][4], T("1"));
    EXPECT_EQ(inst.rows()[0][5], T("1"));

    QTest::mouseClick(btn("btn3"), Qt::LeftButton);
    EXPECT_FALSE(drawing());
    EXPECT_TRUE(get<QLabel>("lbl2")->isVisible());
    EXPECT_EQ(shown(), (std::vector<QStringList> { { "1", "A01", "张三", "甲组", "1", "1" } }));
    EXPECT_EQ(lbl3(), QStringLiteral("1")) << "lbl3 keeps the last pick";
}

TEST_F(Desk, OnlyFreeNumberIsPicked)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> others; // orders of the group's drawn rows
        const char* pick;
    };
    const Case cases[] = {
        { "others hold 1 … N-1", { "1", "2", "3", "4" }, "5" },
        { "05 blocks 5", { "1", "2", "05", "3" }, "4" },
        { "blanks and a fraction", { " 1", "2.0", "+3", "5 " }, "4" },
    };
    for (const auto& c : cases) {
        Installation fresh;
        openDeskOn(fresh.db());
        std::vector<std::vector<Value>> rows = { { T("1"), T("X"), T("选手"), T("甲组"), T("0"), T("0") } };
        int id = 2;
        for (const char* order : c.others)
            rows.push_back(
                { QString::number(id), QStringLiteral("B%1").arg(id++), T("他人"), T("甲组"), T(order), T("1") });
        fresh.addRows(rows);
        EXPECT_EQ(drawFor(QStringLiteral("X")), QString::fromUtf8(c.pick)) << c.name;
        EXPECT_EQ(fresh.rows()[0][4], T(c.pick)) << c.name;
        desk->btn3Click();
        openDeskOn(inst.db());
    }
}

TEST_F(Desk, GroupDrawnToTheEndGetsEveryNumberOnce)
{
    const int n = 250;
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({ QString::number(i), QStringLiteral("C%1").arg(i), T("选手"), T("大组"), T("0"), T("0") });
    rows.push_back({ T("999"), T("Z"), T("他组"), T("小组"), T("0"), T("0") });
    inst.addRows(rows);
    std::multiset<int> shownPicks;
    for (int i = 1; i <= n; ++i) {
        shownPicks.insert(drawFor(QStringLiteral("C%1").arg(i)).toInt());
        desk->btn3Click();
    }
    std::set<int> stored;
    for (const auto& r : inst.rows())
        if (r[3] == T("大组")) {
            EXPECT_EQ(r[5], T("1"));
            stored.insert(r[4]->toInt());
        }
    EXPECT_EQ(stored.size(), std::size_t(n));
    EXPECT_EQ(*stored.begin(), 1);
    EXPECT_EQ(*stored.rbegin(), n);
    EXPECT_EQ(std::set<int>(shownPicks.begin(), shownPicks.end()), stored);
    EXPECT_EQ(shownPicks.size(), std::size_t(n));
    EXPECT_EQ(storedOrder(QStringLiteral("999")), T("0"));
}

TEST_F(Desk, BothRowsOfTheSameContestantInTheGroupReceiveTheNumber)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                   { T("2"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                   { T("3"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") } });
    const QString pick = drawFor(QStringLiteral("A01"));
    EXPECT_EQ(storedOrder(QStringLiteral("1")), pick);
    EXPECT_EQ(storedOrder(QStringLiteral("2")), pick);
    EXPECT_EQ(storedOrder(QStringLiteral("3")), T("0"));
}

TEST_F(Desk, FailingStoreShowsNoNumberAsDrawn)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") } });
    ASSERT_TRUE(inst.db().exec(QStringLiteral(
        "create trigger refuse before update on `user` begin select raise(abort, 'disk is full'); end")));
    lookUp(QStringLiteral("A01"));
    msgs.answer(Answer::Yes).ok();
    desk->dbgrd1DblClick();
    EXPECT_EQ(msgs.last().text, QStringLiteral("数据库查询失败，原因如下：\r\ndisk is full"));
    EXPECT_EQ(msgs.last().title, QStringLiteral("错误"));
    EXPECT_EQ(msgs.last().icon, Icon::Error);
    EXPECT_FALSE(drawing());
    EXPECT_TRUE(get<QLabel>("lbl2")->isVisible());
    EXPECT_EQ(lbl3(), QStringLiteral("0"));
    EXPECT_EQ(inst.rows()[0][4], T("0"));
    EXPECT_EQ(inst.rows()[0][5], T("0"));
}

TEST_F(Desk, NumberlessTakenOrderStopsTheDrawThroughTheGeneralErrorReport)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                   { T("2"), T("A02"), T("李四"), T("甲组"), T("abc"), T("1") } });
    lookUp(QStringLiteral("A01"));
    msgs.answer(Answer::Yes).ok();
    // Through the grid's real double-click, as the operator does it.
    const QRect cell = grid()->visualRect(grid()->model()->index(0, 0));
    QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(msgs.last().text, QStringLiteral("“abc”不是有效的数字."));
    EXPECT_EQ(msgs.last().title, QStringLiteral("抽号"));
    EXPECT_EQ(msgs.last().icon, Icon::Error);
    EXPECT_TRUE(drawing());
    EXPECT_EQ(drawingTitle(), QStringLiteral("正在产生..."));
    EXPECT_EQ(lbl3(), QStringLiteral("0"));
    EXPECT_EQ(inst.rows()[0][4], T("0"));
}

TEST_F(Desk, NullInTheRowStopsBeforeAnyBox)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), Null, T("0") } });
    lookUp(QStringLiteral("A01"));
    msgs.ok();
    runGuarded([&] { desk->dbgrd1DblClick(); });
    ASSERT_EQ(msgs.boxes().size(), 1u);
    EXPECT_EQ(msgs.last().title, QStringLiteral("抽号"));
    EXPECT_EQ(msgs.last().text, QStringLiteral("无法把空值（Null）转换为文本."));
    EXPECT_FALSE(drawing());
}

TEST_F(Desk, DoubleClickOnAGroupRowDrawsForItAndConfirmLooksUpTheField)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") } });
    desk->setManagementMode(true);
    edt("edt2")->setText(QStringLiteral("甲组"));
    msgs.ok();
    desk->btn4Click();
    ASSERT_EQ(grid()->model()->rowCount(), 1);
    msgs.answer(Answer::Yes);
    desk->dbgrd1DblClick();
    EXPECT_EQ(lbl3(), QStringLiteral("1"));
    msgs.ok();
    desk->btn3Click(); // the lookup field is empty
    EXPECT_EQ(msgs.last().text, QStringLiteral("查询编号不能为空！"));
    EXPECT_FALSE(drawing());
}

// --- Management mode -----------------------------------------------------------------------------

TEST_F(Desk, PasswordWindowUnlocksAndTheToggleLocks)
{
    QTest::mouseClick(btn("btn6"), Qt::LeftButton);
    QPointer<Tpass> pass = desk->passWindow();
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->objectName(), QStringLiteral("pass"));
    EXPECT_EQ(pass->windowTitle(), QStringLiteral("管理校验"));
    EXPECT_EQ(pass->parent(), desk.data());
    EXPECT_TRUE(pass->isWindow());
    EXPECT_TRUE(pass->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(pass->size(), QSize(285, 125));

    // A second click brings back the open window and makes no other.
    pass->showMinimized();
    QTest::mouseClick(btn("btn6"), Qt::LeftButton);
    EXPECT_EQ(desk->findChildren<Tpass*>().size(), 1);
    EXPECT_FALSE(pass->isMinimized());

    auto* field = pass->findChild<QLineEdit*>(QStringLiteral("edt1"));
    auto* ok = pass->findChild<QPushButton*>(QStringLiteral("btn1"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    struct Case
    {
        QString typed;
        QString warning;
        int defaultButton;
    };
    const Case cases[] = { { QString(), QStringLiteral("密码不能为空！"), 1 },
                           { QStringLiteral("wrong"), QStringLiteral("密码校验失败，请核对后重新输入！"), 2 },
                           { QStringLiteral(" 907158"), QStringLiteral("密码校验失败，请核对后重新输入！"), 2 } };
    for (const auto& c : cases) {
        field->setText(c.typed);
        msgs.ok();
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(msgs.last().text, c.warning);
        EXPECT_EQ(msgs.last().title, kTip);
        EXPECT_EQ(msgs.last().icon, Icon::Warning);
        EXPECT_EQ(msgs.last().defaultButton, c.defaultButton);
        EXPECT_TRUE(pass->isVisible());
        EXPECT_EQ(field->text(), c.typed);
        EXPECT_FALSE(desk->managementMode());
        forgetWrongPasswords(); // the wait after a wrong one has its own test
    }

    field->setText(QString::fromLatin1(Installation::kPassword));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return !pass; }));
    EXPECT_EQ(btn("btn6")->text(), QStringLiteral("冷却管理(&M)"));
    for (const char* name : { "edt2", "btn4", "btn5" })
        EXPECT_TRUE(get<QWidget>(name)->isEnabled()) << name;

    QTest::mouseClick(btn("btn6"), Qt::LeftButton); // locks without asking
    EXPECT_EQ(btn("btn6")->text(), QStringLiteral("激活管理(&M)"));
    for (const char* name : { "edt2", "btn4", "btn5" })
        EXPECT_FALSE(get<QWidget>(name)->isEnabled()) << name;
    EXPECT_FALSE(desk->passWindow());
    EXPECT_EQ(msgs.boxes().size(), 3u);
}

TEST_F(Desk, ClosingTheDrawWindowFreesThePasswordWindowAndTheNextStartsLocked)
{
    desk->btn6Click();
    QPointer<Tpass> pass = desk->passWindow();
    ASSERT_TRUE(pass);
    desk->setManagementMode(true);
    desk->close();
    EXPECT_TRUE(waitFor([&] { return !desk; }));
    EXPECT_FALSE(pass);

    desk = new Tsart({ inst.db(), Settings::installed() });
    showAsChild(desk);
    EXPECT_FALSE(desk->managementMode());
    EXPECT_FALSE(btn("btn4")->isEnabled());
    EXPECT_FALSE(desk->passWindow());
}

TEST_F(Desk, GroupQuery)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("2"), T("1") },
                   { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                   { T("3"), T("A03"), T("王五"), T("甲组"), T("10"), T("1") },
                   { T("4"), T("A04"), T("赵六"), T("甲组"), T("0"), T("0") },
                   { T("5"), T("A05"), T("钱七"), T("乙组"), T("1"), T("1") } });
    desk->setManagementMode(true);
    struct Case
    {
        QString group;
        QString text;
        QString title;
        Icon icon;
        QStringList orders; // the grid's 次序 column afterwards
    };
    const QString result = QStringLiteral("查询结果");
    const Case cases[] = {
        { QStringLiteral("甲组"),
          QStringLiteral("查询结果：\r\n\r\n组别：甲组\r\n总人数：4 人\r\n未抽取顺序： 2 人"),
          result,
          Icon::Information,
          { "0", "0", "2", "10" } },
        { QStringLiteral("乙组"),
          QStringLiteral("查询结果：\r\n\r\n组别：乙组\r\n总人数：1 人\r\n已全部抽取顺序!"),
          result,
          Icon::Information,
          { "1" } },
        { QStringLiteral("输入分组名"), QStringLiteral("没有查询到该名称的组，请注意简繁!"), kTip, Icon::Warning, {} },
        { QStringLiteral(" 甲组"), QStringLiteral("没有查询到该名称的组，请注意简繁!"), kTip, Icon::Warning, {} },
        { QString(), QStringLiteral("查询组名不能为空！"), kTip, Icon::Warning, {} },
    };
    for (const auto& c : cases) {
        edt("edt2")->setText(c.group);
        msgs.ok();
        QTest::keyClick(edt("edt2"), Qt::Key_Enter);
        EXPECT_EQ(msgs.last().text, c.text) << c.group.toStdString();
        EXPECT_EQ(msgs.last().title, c.title);
        EXPECT_EQ(msgs.last().icon, c.icon);
        QStringList orders;
        for (const auto& row : shown())
            orders << row[4];
        EXPECT_EQ(orders, c.orders) << c.group.toStdString();
    }
}

TEST_F(Desk, ClickInTheGroupFieldSelectsItsText)
{
    desk->setManagementMode(true);
    QTest::mouseClick(edt("edt2"), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(waitFor([&] { return edt("edt2")->selectedText() == QStringLiteral("输入分组名"); }))
        << edt("edt2")->selectedText().toStdString();
}

TEST_F(Desk, ProgressStatistics)
{
    QLabel panel;
    refs().summaryPanel = &panel;
    const ClockOverride fixedClock([] { return QDateTime(QDate(2026, 5, 1), QTime(9, 8, 7)); });
    desk->setManagementMode(true);

    msgs.ok();
    QTest::mouseClick(btn("btn5"), Qt::LeftButton);
    EXPECT_EQ(msgs.last().text,
              QStringLiteral("选手库没有信息请先导入后再查询！\r\n当前时间：2026年05月01日 09时08分07秒"));
    EXPECT_EQ(msgs.last().title, QStringLiteral("警告"));
    EXPECT_EQ(msgs.last().icon, Icon::Warning);
    EXPECT_EQ(panel.text(), kNoContestantsNotice);

    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("2"), T("1") },
                   { T("2"), T("A01"), T("张三"), T("乙组"), T("0"), T("0") },
                   { T("3"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") } });
    msgs.ok();
    QTest::mouseClick(btn("btn5"), Qt::LeftButton);
    EXPECT_EQ(msgs.last().text,
              QStringLiteral("统计结果：\r\n\r\n总人数：2 人\r\n总组别：2 组\r\n未抽取顺序： 2 人\r\n"
                             "统计时间：2026年05月01日 09时08分07秒"));
    EXPECT_EQ(msgs.last().title, QStringLiteral("统计信息"));
    EXPECT_EQ(msgs.last().icon, Icon::Information);
    EXPECT_TRUE(panel.text().contains(QStringLiteral("总人数 2 人"))) << panel.text().toStdString();

    refs().summaryPanel = nullptr;
}

} // namespace
