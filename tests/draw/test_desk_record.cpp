// The record in the program: voiding and drawing on behalf from the draw window's management mode,
// the record window, and the import's question before it discards drawn orders.
#include "TestSupport.h"

#include "AdminTexts.h"
#include "Backup.h"
#include "Fingerprint.h"
#include "Importform.h"
#include "ProgramRefs.h"
#include "RecordChain.h"
#include "TextPrompt.h"
#include "recordview.h"
#include "sart1.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <deque>

using namespace chouhao;
using namespace chouhao::test;
using Answer = MessageService::Answer;
using Icon = MessageService::Icon;

namespace {

// Answers the reason prompt; an answer left unused fails the test.
class PromptScript
{
public:
    // The handler is global to TextPrompt and captures this, so it must not outlive the object;
    // the destructor takes it out again.
    PromptScript()
    {
        TextPrompt::setHandler([this](const QString& label, const QString&) -> std::optional<QString> {
            labels.push_back(label);
            // EXPECT does not stop the handler, so the empty case needs its own return: front() on
            // an empty deque is undefined.
            EXPECT_FALSE(answers.empty()) << "a prompt with no answer queued";
            if (answers.empty())
                return std::nullopt;
            auto a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    ~PromptScript()
    {
        TextPrompt::setHandler({});
        EXPECT_TRUE(answers.empty());
    }
    // Used from the front, one per prompt, in the order the test queued them.
    std::deque<std::optional<QString>> answers;
    std::vector<QString> labels;
};

// Gives each test a fresh data file, scripted message boxes and prompts, and a draw window on that
// database. The window is deleted in TearDown, before the members it works with are destroyed.
class DeskRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fields are id, uid, username, group, sunxu and biaoshi. 甲组 has three contestants, so
        // its orders run from 1 to 3; 乙组 has one, who must stay untouched when 甲组 is drawn.
        inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                       { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                       { T("3"), T("A03"), T("王五"), T("甲组"), T("0"), T("0") },
                       { T("4"), T("B01"), T("钱七"), T("乙组"), T("0"), T("0") } });
        refs().con1 = &inst.db();
        desk = new Tsart({ inst.db(), Settings::installed() });
    }
    void TearDown() override
    {
        // The QPointer turns null if the window has already gone, and deleting null does nothing.
        delete desk.data();
        refs().con1 = nullptr;
    }
    QAction* action(const char* name) const
    {
        auto* a = desk->findChild<QAction*>(QLatin1String(name));
        EXPECT_TRUE(a) << name;
        return a;
    }
    QTableView* grid() const { return desk->findChild<QTableView*>(QStringLiteral("dbgrd1")); }
    // Calls the button's handler directly, and leaves the contestant's row in the grid for the
    // actions that work on the current row.
    void lookUp(const QString& uid)
    {
        desk->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(uid);
        desk->btn1Click();
    }
    // Reads the table itself, not the grid: r[1] is the uid and r[4] the sunxu. The first matching
    // row wins, and an unknown uid gives Null, which differs from the undrawn "0".
    Value order(const char* uid)
    {
        for (const auto& r : inst.rows())
            if (r[1] == QString::fromUtf8(uid))
                return r[4];
        return Null;
    }
    // A record that cannot be read comes back as an empty list, just like one without entries.
    std::vector<record::Entry> entries() { return record::entries(inst.db()).value_or(std::vector<record::Entry> {}); }

    // Management mode, then 抽签记录; the window it opened, or null.
    Trecord* openRecordWindow()
    {
        desk->setManagementMode(true);
        action("actRecord")->trigger();
        Trecord* window = nullptr;
        // The window is looked for among the application's top-level widgets. The tests delete it
        // when done, as one left open could be found by a later call in the same process.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* r = qobject_cast<Trecord*>(w))
                window = r;
        return window;
    }

    Installation inst;
    MessageScript msgs;
    PromptScript prompts;
    QPointer<Tsart> desk;
};

TEST_F(DeskRecord, RecordActionsOnlyInManagementMode)
{
    EXPECT_EQ(grid()->contextMenuPolicy(), Qt::NoContextMenu);
    for (const char* name : { "actVoid", "actBehalf", "actRecord" })
        EXPECT_FALSE(action(name)->isVisible()) << name;
    desk->setManagementMode(true);
    EXPECT_EQ(grid()->contextMenuPolicy(), Qt::ActionsContextMenu);
    for (const char* name : { "actVoid", "actBehalf", "actRecord" })
        EXPECT_TRUE(action(name)->isVisible()) << name;
    // The row is looked up after leaving the mode, so there is a row to void and only the mode can
    // be what stops it.
    desk->setManagementMode(false);
    lookUp(QStringLiteral("A01"));
    // Called directly because the action is hidden by now. A prompt would fail the test as well,
    // since no answer is queued.
    desk->voidCurrentRow(); // does nothing outside management mode: no box, no prompt
    EXPECT_TRUE(msgs.boxes().empty());
}

TEST_F(DeskRecord, VoidAsksForAReasonAndConfirmationThenFreesTheNumber)
{
    // The last argument picks the order in place of chance, so the confirmation text can be
    // compared in full with 顺序：2.
    ASSERT_EQ(draw::drawOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"), {},
                              [](const std::vector<int>&) { return 2; })
                  .status,
              draw::DrawResult::Status::Drawn);
    desk->setManagementMode(true);
    lookUp(QStringLiteral("A01"));

    // An empty reason, then No: nothing changes.
    prompts.answers = { QStringLiteral("  "), QStringLiteral("误点") };
    // The first trigger uses the blank reason and the ok; the second uses 误点 and the No. Two
    // spaces count as empty, so the reason is judged without its surrounding blanks.
    msgs.ok().answer(Answer::No);
    action("actVoid")->trigger();
    EXPECT_EQ(msgs.boxes().at(0).text, QStringLiteral("作废原因不能为空！"));
    action("actVoid")->trigger();
    const auto& confirm = msgs.last();
    EXPECT_EQ(confirm.text,
              QStringLiteral("编号：A01\r\n姓名：张三\r\n组别：甲组\r\n顺序：2\r\n原因：误点\r\n\r\n"
                             "是否作废该顺序？作废后该号码可以重新抽取。"));
    EXPECT_EQ(confirm.buttons, MessageService::Buttons::YesNo);
    // The second button is No, so pressing Enter without reading does not void the order.
    EXPECT_EQ(confirm.defaultButton, 2);
    EXPECT_EQ(order("A01"), T("2"));
    // Declining leaves no backup behind; the copy appears only once the void is confirmed, as the
    // count of 1 below shows.
    EXPECT_TRUE(backup::list(inst.dataFile()).isEmpty());

    prompts.answers = { QStringLiteral("误点") };
    msgs.answer(Answer::Yes).ok();
    action("actVoid")->trigger();
    EXPECT_TRUE(msgs.last().text.contains(QStringLiteral("顺序 2 已作废。"))) << msgs.last().text.toStdString();
    EXPECT_EQ(order("A01"), T("0"));
    EXPECT_EQ(backup::list(inst.dataFile()).size(), 1);
    const auto all = entries();
    ASSERT_FALSE(all.empty());
    // New events are appended, so the void is the last entry and carries the reason typed at the
    // prompt.
    EXPECT_EQ(all.back().event.kind, record::kind::voided);
    EXPECT_EQ(all.back().event.get(record::Reason), T("误点"));
    EXPECT_EQ(desk->qry1()->value(0, 4), T("0")) << "the grid shows the row again, undrawn";
}

TEST_F(DeskRecord, DrawForTheRemainingContestantsOfAGroupAfterConfirmation)
{
    // A02 draws alone first, which leaves A01 and A03: the 2 人 of the question below.
    ASSERT_EQ(draw::drawOrder(inst.db(), QStringLiteral("A02"), QStringLiteral("甲组")).status,
              draw::DrawResult::Status::Drawn);
    desk->setManagementMode(true);
    // The looked-up row decides the group: drawing on behalf covers the whole of 甲组, not just A01.
    lookUp(QStringLiteral("A01"));
    msgs.answer(Answer::No);
    action("actBehalf")->trigger();
    EXPECT_EQ(msgs.last().text,
              QStringLiteral("组别：甲组\r\n尚未抽取顺序的选手： 2 人\r\n\r\n"
                             "是否为他们逐一代抽顺序？每人单独记录为代抽。"));
    EXPECT_EQ(msgs.last().defaultButton, 2);
    EXPECT_EQ(order("A01"), T("0"));

    msgs.answer(Answer::Yes).ok();
    action("actBehalf")->trigger();
    EXPECT_EQ(msgs.last().text, QStringLiteral("组别：甲组\r\n已为 2 名选手代抽顺序。"));
    // Who gets which order is left to chance, so the orders are compared as a set. Three different
    // values from 1 to 3 also prove that A02's order was not handed out again.
    QSet<QString> orders;
    for (const char* uid : { "A01", "A02", "A03" })
        orders.insert(order(uid).value_or(QString()));
    EXPECT_EQ(orders, (QSet<QString> { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") }));
    EXPECT_EQ(order("B01"), T("0")) << "other groups stay";
    const auto all = entries();
    ASSERT_EQ(all.size(), 4u) << "found, one draw at the desk, two on behalf";
    // Entries 0 and 1 come from the draw at the desk, so the two made on behalf are at 2 and 3.
    EXPECT_EQ(all[2].event.get(record::How), record::how::behalf);
    EXPECT_EQ(all[3].event.get(record::How), record::how::behalf);
    EXPECT_EQ(desk->qry1()->recordCount(), 3) << "the grid shows the group";
}

TEST_F(DeskRecord, RecordWindowShowsEventsHeadFingerprintAndChecks)
{
    ASSERT_EQ(draw::drawOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组")).status,
              draw::DrawResult::Status::Drawn);
    Trecord* window = openRecordWindow();
    ASSERT_TRUE(window);
    const auto all = entries();
    // The grid has one row per entry, and the head shown is the hash of the last one.
    EXPECT_EQ(window->findChild<QTableView*>(QStringLiteral("dbgrd1"))->model()->rowCount(), int(all.size()));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lbl2"))->text(), QStringLiteral("记录头：") + all.back().hash);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lbl1"))->text(),
              QStringLiteral("名单指纹：") + record::listFingerprint(inst.db()).value_or(QString()));

    msgs.ok();
    window->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    // The 2 entries are the founding one and the single draw.
    EXPECT_EQ(msgs.last().text,
              QStringLiteral("核对通过：记录与选手表一致。\r\n共 2 条记录\r\n记录头：") + all.back().hash);
    EXPECT_EQ(msgs.last().icon, Icon::Information);

    // An order no draw of this group of three can give.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set sunxu = '7' where uid = 'A01'")));
    // The update went straight to the table and left no entry, so this second check has to find
    // the difference by comparing table and record.
    msgs.ok();
    window->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    // Only the start is compared, because A01's recorded order was drawn by chance and may differ
    // from run to run.
    EXPECT_TRUE(msgs.last().text.startsWith(QStringLiteral("核对未通过：\r\nid 为 1 的行（编号 A01，组别 甲组）")))
        << msgs.last().text.toStdString();
    EXPECT_EQ(msgs.last().icon, Icon::Error);
    delete window;
}

TEST_F(DeskRecord, OverwriteImportOverDrawnOrdersAsksFirstAndKeepsACopy)
{
    // One draw in each group makes the 2 drawn orders that the import has to ask about.
    ASSERT_EQ(draw::drawOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组")).status,
              draw::DrawResult::Status::Drawn);
    ASSERT_EQ(draw::drawOrder(inst.db(), QStringLiteral("B01"), QStringLiteral("乙组")).status,
              draw::DrawResult::Status::Drawn);
    const auto before = inst.rows();
    auto* window = new TImport({ inst.db(), Settings::installed() });
    const auto importMemo = [&] {
        // The click goes to the viewport, the child widget that receives a scroll area's mouse
        // events.
        QTest::mouseClick(window->findChild<QPlainTextEdit*>(QStringLiteral("mmo1"))->viewport(), Qt::LeftButton);
        window->findChild<QPlainTextEdit*>(QStringLiteral("mmo1"))->setPlainText(QStringLiteral("9,Z09,新,丙组,0,0"));
        window->findChild<QPushButton*>(QStringLiteral("btn2"))->click();
    };
    msgs.answer(Answer::Yes).answer(Answer::No); // what the import will do; then the drawn orders
    importMemo();
    EXPECT_EQ(msgs.last().text,
              QStringLiteral("选手表中已有 2 个已抽取的顺序，覆盖导入将把它们全部清除。\r\n"
                             "导入前会自动备份当前数据文件（保存在 backup 文件夹中）。\r\n\r\n"
                             "是否继续覆盖导入？"));
    EXPECT_EQ(msgs.last().defaultButton, 2);
    // After No both the rows and the backup folder are as before, so the question comes ahead of
    // the backup and of any deletion.
    EXPECT_EQ(inst.rows(), before);
    EXPECT_TRUE(backup::list(inst.dataFile()).isEmpty());

    // Yes to both questions this time, then ok for the closing message.
    msgs.answer(Answer::Yes, 2).ok();
    importMemo();
    // Taken after the import, so it must match the fingerprint of the new list that the message
    // shows.
    const QString print = record::listFingerprint(inst.db()).value_or(QString());
    EXPECT_EQ(msgs.last().text, admin::text::importDone + QStringLiteral("\r\n\r\n名单指纹（SHA-256）：\r\n") + print);
    // The four old rows are replaced by the one typed in, not added to.
    EXPECT_EQ(inst.rows().size(), 1u);
    ASSERT_EQ(backup::list(inst.dataFile()).size(), 1);
    Database copy;
    ASSERT_TRUE(copy.open(backup::list(inst.dataFile()).at(0), Installation::kKey));
    Query q;
    // A01 and B01 have orders in the copy while the other two rows still hold '0', which makes 2.
    ASSERT_TRUE(q.open(copy, QStringLiteral("select count(*) from `user` where sunxu <> '0'")));
    EXPECT_EQ(q.intValue(), 2) << "the copy holds the discarded orders";
    delete window;
}

// The record window shows no head and no fingerprint, and asks for nothing to be published, while the
// record does not bear out the table: from the moment it opens, before anyone presses 核对.
TEST_F(DeskRecord, RecordWindowShowsNoHeadForATableTheRecordDoesNotBearOut)
{
    // The draw is fixed at 1 and the table then changed to 2. Both are possible in a group of
    // three, so only the comparison with the recorded draw can tell them apart.
    ASSERT_EQ(draw::drawOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组"), {},
                              [](const std::vector<int>&) { return 1; })
                  .status,
              draw::DrawResult::Status::Drawn);
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set sunxu = '2' where uid = 'A01'")));
    Trecord* window = openRecordWindow();
    ASSERT_TRUE(window);
    // The draw is entry 2 because the founding entry comes first. The label and the message box
    // give the same wording, apart from the line break in the box.
    const QString problem = QStringLiteral("id 为 1 的行（编号 A01，组别 甲组）的顺序为 2，但第 2 条记录抽得的是 1");
    // This label has two uses: the problem in red while the check fails, and the request to
    // publish once it passes.
    auto* lbl3 = window->findChild<QLabel*>(QStringLiteral("lbl3"));
    EXPECT_EQ(lbl3->text(), QStringLiteral("核对未通过：") + problem);
    EXPECT_EQ(lbl3->palette().color(QPalette::WindowText), QColor(Qt::red));
    for (const char* name : { "lbl1", "lbl2" }) {
        auto* label = window->findChild<QLabel*>(QLatin1String(name));
        // isHidden tells whether the label itself was hidden, whereas isVisible would also be
        // false if only its window were not shown.
        EXPECT_TRUE(label->isHidden()) << name;
        // The text is cleared as well as hidden, so no head or fingerprint remains in the label.
        EXPECT_TRUE(label->text().isEmpty()) << name;
    }
    const auto all = record::entries(inst.db()).value_or(std::vector<record::Entry> {});
    ASSERT_FALSE(all.empty());
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("lbl2"))->text().contains(all.back().hash));

    msgs.ok();
    window->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    EXPECT_EQ(msgs.last().text, QStringLiteral("核对未通过：\r\n") + problem);

    // Put right, the head and the request to publish it come back.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set sunxu = '1' where uid = 'A01'")));
    msgs.ok();
    // The button repeats the check and refreshes the labels, so the window need not be reopened.
    window->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    EXPECT_EQ(msgs.last().icon, Icon::Information);
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("lbl2"))->isHidden());
    // The hash read before the correction still fits: neither the direct updates nor the checks
    // add an entry.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lbl2"))->text(), QStringLiteral("记录头：") + all.back().hash);
    EXPECT_TRUE(lbl3->text().startsWith(QStringLiteral("* 请公布"))) << lbl3->text().toStdString();
    delete window;
}

// A void's reason is one line: a line break or another control character is refused, nothing changes.
TEST_F(DeskRecord, VoidReasonOverTwoLinesIsRefused)
{
    ASSERT_EQ(draw::drawOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("甲组")).status,
              draw::DrawResult::Status::Drawn);
    desk->setManagementMode(true);
    lookUp(QStringLiteral("A01"));
    const auto rows = inst.rows();
    const size_t records = entries().size();
    // The three reasons hold a line feed followed by text laid out like a record entry, the
    // Unicode paragraph separator U+2029, and the escape character. A test for line feeds alone
    // would let the last two through.
    for (const QString& reason : { QStringLiteral("误点\n9  2026-12-16T08:00:00.000Z  draw  uid=A01"),
                                   QStringLiteral("误\u2029点"), QStringLiteral("误\x1b点") }) {
        prompts.answers = { reason };
        // Just one box is answered per reason: the refusal comes before the question whether to
        // void.
        msgs.ok();
        action("actVoid")->trigger();
        EXPECT_EQ(msgs.last().text, QStringLiteral("作废原因只能是一行文字，不能含换行符或其他控制字符。"));
        EXPECT_EQ(msgs.last().icon, Icon::Warning);
    }
    // Table, record and backup folder are all compared, as a confirmed void would change each of
    // them.
    EXPECT_EQ(inst.rows(), rows);
    EXPECT_EQ(entries().size(), records);
    EXPECT_TRUE(backup::list(inst.dataFile()).isEmpty());
}

} // namespace
