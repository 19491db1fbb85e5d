// The restore window (恢复备份) while a fair-draw commitment is open: a copy that does not hold it is
// refused in one box, with nothing backed up or changed; the copy that holds it is put back and the
// commitment stays open.
#include "TestSupport.h"

#include "backups.h"

#include "ProgramRefs.h"

#include "Backup.h"
#include "Commitment.h"
#include "RecordChain.h"
#include "Settings.h"

#include <QFileInfo>
#include <QPointer>
#include <QTableWidget>

using namespace chouhao;
using namespace chouhao::test;
using Answer = MessageService::Answer;

namespace {

QString made(Database& db)
{
    const Result<QString> copy = backup::make(db);
    EXPECT_TRUE(copy) << copy.errorText().toStdString();
    return copy.value_or(QString());
}

class RestoreWindow : public ::testing::Test
{
protected:
    RestoreWindow()
    {
        inst.addRows({ { T("1"), T("A1"), T("张三"), T("甲组"), T("0"), T("0") },
                       { T("2"), T("A2"), T("李四"), T("甲组"), T("0"), T("0") } });
        refs().con1 = &inst.db();
    }
    ~RestoreWindow() override
    {
        delete w.data();
        refs().con1 = nullptr;
    }
    void open() { w = new Tbackups(Services { inst.db(), Settings::installed() }); }
    // Chooses the copy by its name and answers the question with yes.
    void restore(const QString& copy)
    {
        auto* list = w->findChild<QTableWidget*>(QStringLiteral("dbgrd1"));
        ASSERT_NE(list, nullptr);
        for (int row = 0; row < list->rowCount(); ++row)
            if (list->item(row, 2)->text() == QFileInfo(copy).fileName())
                list->selectRow(row);
        ASSERT_FALSE(list->selectedItems().isEmpty()) << copy.toStdString();
        messages.answer(Answer::Yes).ok();
        w->btn1Click();
    }
    std::vector<record::Entry> entries()
    {
        const auto all = record::entries(inst.db());
        EXPECT_TRUE(all) << all.errorText().toStdString();
        return all.value_or(std::vector<record::Entry> {});
    }

    Installation inst;
    MessageScript messages;
    QPointer<Tbackups> w;
};

} // namespace

TEST_F(RestoreWindow, KeepsTheOpenCommitmentOrRefusesACopyWithoutIt)
{
    Database& db = inst.db();
    const QString withNone = made(db);
    const Result<QString> commitment = fair::commit(db);
    ASSERT_TRUE(commitment);
    const QString withIt = made(db);
    open();

    const QStringList copies = backup::list(inst.dataFile());
    const auto records = entries().size();
    restore(withNone);
    ASSERT_EQ(messages.boxes().size(), 2u);
    const MessageService::Box& refused = messages.last();
    EXPECT_TRUE(
        refused.text.startsWith(QStringLiteral("恢复备份失败：\r\n当前数据文件中有尚未公开的抽签承诺：") + *commitment))
        << refused.text.toStdString();
    EXPECT_TRUE(refused.text.contains(QStringLiteral("这份备份中没有这个尚未公开的承诺")))
        << refused.text.toStdString();
    EXPECT_EQ(refused.icon, MessageService::Icon::Error);
    EXPECT_EQ(backup::list(inst.dataFile()), copies) << "nothing backed up";
    EXPECT_EQ(entries().size(), records);

    messages.clear();
    restore(withIt);
    ASSERT_EQ(messages.boxes().size(), 2u);
    const MessageService::Box& done = messages.last();
    EXPECT_TRUE(done.text.startsWith(QStringLiteral("已恢复备份："))) << done.text.toStdString();
    EXPECT_TRUE(done.text.endsWith(backup::commitmentKeptText(*commitment))) << done.text.toStdString();
    EXPECT_EQ(fair::openCommitment(db).value_or(std::nullopt), *commitment);
    EXPECT_EQ(entries().back().event.kind, record::kind::restored) << "no reveal follows it";
}
