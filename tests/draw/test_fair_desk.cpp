// The committed draw at the desk: commit and reveal in management mode, the contestant's own digits
// in the draw's confirmation while a commitment is open, and the record window showing the commitment
// but never the seed before its reveal.
#include "TestSupport.h"

#include "Commitment.h"
#include "ProgramRefs.h"
#include "QueryModel.h"
#include "RecordChain.h"
#include "recordview.h"
#include "sart1.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

using namespace chouhao;
using namespace chouhao::test;
using Answer = MessageService::Answer;
using Icon = MessageService::Icon;

namespace {

const QString kOwnDigits = QStringLiteral("选手自选数字");

class FairDesk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                       { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                       { T("3"), T("A03"), T("王五"), T("甲组"), T("0"), T("0") },
                       { T("4"), T("A04"), T("赵六"), T("甲组"), T("0"), T("0") } });
        refs().con1 = &inst.db();
        desk = new Tsart({ inst.db(), Settings::installed() });
        desk->setManagementMode(true);
    }
    void TearDown() override
    {
        delete record.data();
        delete desk.data();
        refs().con1 = nullptr;
    }
    void trigger(const char* name)
    {
        auto* a = desk->findChild<QAction*>(QLatin1String(name));
        ASSERT_TRUE(a) << name;
        a->trigger();
    }
    // Looks the contestant up and double-clicks the row; the script answers the confirmation.
    void doubleClick(const QString& uid)
    {
        desk->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(uid);
        desk->btn1Click();
        desk->dbgrd1DblClick();
        desk->btn3Click();
    }
    QString order(const QString& uid)
    {
        for (const auto& r : inst.rows())
            if (r[1] == uid)
                return r[4].value_or(QString());
        return QString();
    }
    std::vector<record::Entry> entries() { return record::entries(inst.db()).value_or(std::vector<record::Entry> {}); }
    // The contestant's own digits the draw of `uid` recorded, or nullopt when the record holds no such draw.
    std::optional<QString> recordedInput(const QString& uid)
    {
        for (const record::Entry& e : entries())
            if (e.event.kind == record::kind::drawn && e.event.get(record::Uid) == uid)
                return e.event.get(record::Input).value_or(QString());
        return std::nullopt;
    }
    // The commitment open now, or nothing.
    std::optional<QString> openNow()
    {
        const Result<std::optional<QString>> open = fair::openCommitment(inst.db());
        EXPECT_TRUE(open.ok()) << open.errorText().toStdString();
        return open.ok() ? *open : std::nullopt;
    }
    // Commits from the menu, answering its question and its report.
    QString commit()
    {
        msgs.answer(Answer::Yes).ok();
        trigger("actCommit");
        return openNow().value_or(QString());
    }
    QString reveal()
    {
        msgs.answer(Answer::Yes).ok();
        trigger("actReveal");
        return msgs.last().text.section(QStringLiteral("\r\n"), 3, 3);
    }
    // Everything the record window shows: its labels and every cell.
    QStringList recordWindowTexts()
    {
        if (!record) {
            trigger("actRecord");
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* r = qobject_cast<Trecord*>(w))
                    record = r;
        } else {
            record->FormShow();
        }
        QStringList out;
        if (!record)
            return out;
        for (QLabel* l : record->findChildren<QLabel*>())
            if (l->isVisibleTo(record))
                out << l->text();
        const QAbstractItemModel* m = record->findChild<QTableView*>(QStringLiteral("dbgrd1"))->model();
        for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < m->columnCount(); ++c)
                out << m->index(r, c).data().toString();
        return out;
    }

    Installation inst;
    MessageScript msgs;
    QPointer<Tsart> desk;
    QPointer<Trecord> record;
};

// Before the commit and after the reveal the confirmation is the one it always was; in between the same
// box holds the field, and what the contestant gave goes into the draw's record.
TEST_F(FairDesk, OwnDigitsAreAskedOnlyWhileACommitmentIsOpenAndReachTheRecord)
{
    msgs.answer(Answer::Yes);
    doubleClick(QStringLiteral("A01"));
    const MessageService::Box plain = msgs.boxes().at(msgs.boxes().size() - 1);
    EXPECT_TRUE(plain.fieldLabel.isEmpty());
    EXPECT_NE(order(QStringLiteral("A01")), QStringLiteral("0"));

    const QString commitment = commit();
    ASSERT_EQ(commitment.size(), 64);
    EXPECT_TRUE(msgs.last().text.contains(fair::shortForm(commitment))) << msgs.last().text.toStdString();
    EXPECT_TRUE(msgs.last().text.contains(commitment));

    msgs.yesTyping(QStringLiteral("042"));
    doubleClick(QStringLiteral("A02"));
    const MessageService::Box withField = msgs.last();
    EXPECT_EQ(withField.fieldLabel, kOwnDigits);
    EXPECT_EQ(withField.text, QStringLiteral("编号：A02\r\n姓名：李四\r\n组别：甲组\r\n\r\n是否要抽取参赛次序？"));
    EXPECT_EQ(withField.icon, Icon::Question);
    EXPECT_EQ(withField.defaultButton, 2);
    EXPECT_NE(order(QStringLiteral("A02")), QStringLiteral("0"));
    EXPECT_EQ(recordedInput(QStringLiteral("A02")), QStringLiteral("042"));

    // Nothing typed is allowed: the pick then follows from the seed and the record alone.
    msgs.yesTyping(QString());
    doubleClick(QStringLiteral("A03"));
    EXPECT_NE(order(QStringLiteral("A03")), QStringLiteral("0"));
    EXPECT_EQ(recordedInput(QStringLiteral("A03")), QString());

    // No at the box with the field draws nothing, whatever was typed.
    msgs.answer(Answer::No);
    doubleClick(QStringLiteral("A04"));
    EXPECT_EQ(order(QStringLiteral("A04")), QStringLiteral("0"));

    const QString seed = reveal();
    EXPECT_EQ(seed.size(), 64) << msgs.last().text.toStdString();
    EXPECT_EQ(openNow(), std::nullopt);
    msgs.answer(Answer::Yes);
    doubleClick(QStringLiteral("A04"));
    EXPECT_TRUE(msgs.last().fieldLabel.isEmpty());
    EXPECT_EQ(msgs.last().text, QStringLiteral("编号：A04\r\n姓名：赵六\r\n组别：甲组\r\n\r\n是否要抽取参赛次序？"));
    EXPECT_NE(order(QStringLiteral("A04")), QStringLiteral("0"));
}

TEST_F(FairDesk, DigitsThatAreNotOneToSixDigitsAreRefusedAndNothingIsDrawn)
{
    commit();
    const std::size_t recorded = entries().size();
    for (const QString& typed : { QStringLiteral("1234567"), QStringLiteral("12a"), QStringLiteral(" 12"),
                                  QStringLiteral("１２"), QStringLiteral("-1"), QStringLiteral("3.5") }) {
        SCOPED_TRACE(typed.toStdString());
        msgs.yesTyping(typed).ok();
        doubleClick(QStringLiteral("A01"));
        EXPECT_EQ(msgs.last().icon, Icon::Warning);
        EXPECT_TRUE(msgs.last().text.startsWith(QStringLiteral("选手自选数字“")));
        EXPECT_TRUE(msgs.last().text.contains(QStringLiteral("未抽取顺序"))) << msgs.last().text.toStdString();
        EXPECT_EQ(order(QStringLiteral("A01")), QStringLiteral("0"));
        EXPECT_EQ(entries().size(), recorded);
    }
    // Six digits are the most a contestant may give.
    msgs.yesTyping(QStringLiteral("999999"));
    doubleClick(QStringLiteral("A01"));
    EXPECT_EQ(recordedInput(QStringLiteral("A01")), QStringLiteral("999999"));
}

// A second commit while one is open, and a reveal with none open, are refused in the program's words
// and change nothing.
TEST_F(FairDesk, CommitWhileOneIsOpenAndRevealWithNoneAreRefused)
{
    msgs.answer(Answer::Yes).ok();
    trigger("actReveal");
    EXPECT_EQ(msgs.last().icon, Icon::Warning);
    EXPECT_FALSE(msgs.last().text.isEmpty());
    const QString first = commit();
    ASSERT_FALSE(first.isEmpty());
    const std::size_t recorded = entries().size();
    msgs.answer(Answer::Yes).ok();
    trigger("actCommit");
    EXPECT_EQ(msgs.last().icon, Icon::Warning);
    EXPECT_FALSE(msgs.last().text.contains(first)) << msgs.last().text.toStdString();
    EXPECT_EQ(openNow(), first);
    EXPECT_EQ(entries().size(), recorded);
    // No at either question does nothing.
    msgs.answer(Answer::No);
    trigger("actReveal");
    EXPECT_EQ(openNow(), first);
    // Out of management mode the actions do nothing.
    desk->setManagementMode(false);
    desk->revealSeed();
    EXPECT_EQ(openNow(), first);
}

// The record window shows the open commitment beside the fingerprint and the head; the seed shows in
// no box and no window of the desk until it is revealed.
TEST_F(FairDesk, RecordWindowShowsTheCommitmentAndNoWindowTheSeedBeforeTheReveal)
{
    QStringList seen = recordWindowTexts();
    EXPECT_TRUE(seen.filter(QStringLiteral("抽签承诺")).isEmpty()) << seen.join(QLatin1Char('|')).toStdString();

    const QString commitment = commit();
    ASSERT_FALSE(commitment.isEmpty());
    msgs.yesTyping(QStringLiteral("5"));
    doubleClick(QStringLiteral("A01"));
    seen = recordWindowTexts();
    EXPECT_TRUE(seen.contains(QStringLiteral("抽签承诺：") + fair::shortForm(commitment) + QStringLiteral("（完整：")
                              + commitment + QStringLiteral("）")))
        << seen.join(QLatin1Char('|')).toStdString();
    for (const MessageService::Box& b : msgs.boxes())
        seen << b.text << b.field;
    for (QWidget* w : desk->findChildren<QWidget*>())
        if (auto* l = qobject_cast<QLabel*>(w))
            seen << l->text();

    const QString seed = reveal();
    ASSERT_EQ(seed.size(), 64);
    for (const QString& text : seen)
        EXPECT_FALSE(text.contains(seed, Qt::CaseInsensitive)) << text.toStdString();
    // After the reveal the commitment is closed and no longer shown as one to announce.
    EXPECT_TRUE(recordWindowTexts().filter(QStringLiteral("抽签承诺：")).isEmpty());
}

// The real box: the field under the text, No still the default, and what is typed there drawn with.
TEST_F(FairDesk, TheRealConfirmationHoldsTheFieldAndPassesItsDigits)
{
    commit();
    const MessageService::Handler script = MessageService::setHandler({});
    QString label;
    bool defaultIsNo = false;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(waitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        auto* field = box->findChild<QLineEdit*>(QStringLiteral("field"));
        if (!field) {
            ADD_FAILURE() << "no field in the box";
            box->reject();
            return;
        }
        for (QLabel* l : box->findChildren<QLabel*>())
            if (l->buddy() == field)
                label = l->text();
        defaultIsNo = box->defaultButton() && box->defaultButton()->text() == QStringLiteral("否(&N)");
        field->setText(QStringLiteral("2718"));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("是(&Y)"))
                b->click();
    });
    doubleClick(QStringLiteral("A02"));
    MessageService::setHandler(script);
    EXPECT_EQ(label, kOwnDigits);
    EXPECT_TRUE(defaultIsNo);
    EXPECT_EQ(recordedInput(QStringLiteral("A02")), QStringLiteral("2718"));
}

} // namespace
