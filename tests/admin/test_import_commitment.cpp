// The import under an open fair-draw commitment: a commitment opened between the check and the load,
// on both stores and at another desk of a server while the rows go in, and what the window says.
#include "TestSupport.h"

#include "AdminTexts.h"
#include "ContestantImport.h"
#include "CsvReader.h"
#include "Importform.h"

#include "ProgramRefs.h"

#include "Backup.h"
#include "Commitment.h"
#include "InstalledStore.h"
#include "RecordChain.h"
#include "Settings.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

using namespace chouhao;
using namespace chouhao::admin;
using namespace chouhao::test;
using Outcome = ImportResult::Outcome;
using Rows = std::vector<std::vector<Value>>;

namespace {

const Rows kStored { { T("1"), T("1001"), T("张三"), T("甲组"), T("2"), T("1") },
                     { T("2"), T("1002"), T("李四"), T("甲组"), T("0"), T("0") } };

// One import's list, with what a commitment opened before its load does to it.
struct Late
{
    const char* name;
    QByteArray list;
    bool overwrite;
    bool refused;
    qint64 line; // the line the refusal names (0: none)
};

const Late kLate[] = {
    { "overwrite", "5,2001,王五,乙组,0,0\n", true, true, 0 },
    { "append bringing an order", "5,2001,王五,乙组,0,0\n6,2002,赵六,乙组,3,1\n", false, true, 2 },
    { "append of undrawn contestants", "5,2001,王五,乙组,0,0\n6,2002,赵六,乙组,0,0\n", false, false, 0 },
};

qint64 recordCount(Database& db)
{
    const Result<qint64> n = record::count(db);
    EXPECT_TRUE(n) << n.errorText().toStdString();
    return n.value_or(-1);
}

void expectRefusedUnderCommitment(const ImportResult& r, const Late& c, const QString& commitment)
{
    EXPECT_EQ(r.outcome, Outcome::Refused) << r.error.toStdString();
    EXPECT_TRUE(r.commitmentOpen);
    EXPECT_EQ(r.line, c.line);
    EXPECT_TRUE(r.error.contains(fair::shortForm(commitment))) << r.error.toStdString();
    EXPECT_TRUE(r.backup.isEmpty());
}

class ImportUnderCommitment : public ::testing::TestWithParam<StoreKind>
{
protected:
    void SetUp() override
    {
        if (GetParam() == StoreKind::Server)
            CHOUHAO_REQUIRE_SERVER();
    }
};

} // namespace

// The check saw no commitment; one opened before the load refuses what it would have refused, before
// the copy is made. A store whose record is empty (nothing imported yet) included: no count of its
// records tells the change there.
TEST_P(ImportUnderCommitment, ACommitmentOpenedAfterTheCheckRefusesTheLoad)
{
    for (const bool empty : { false, true })
        for (const Late& c : kLate) {
            SCOPED_TRACE(std::string(c.name) + (empty ? ", onto an empty store" : ""));
            Installation inst(GetParam());
            if (!empty)
                inst.addRows(kStored);
            Database& db = inst.db();
            CsvRecords source(std::string_view(c.list.constData(), size_t(c.list.size())));
            const ImportPlan plan = planImport(db, source, c.overwrite);
            ASSERT_TRUE(plan.ok()) << plan.check.error.toStdString();
            const Result<QString> commitment = fair::commit(db);
            ASSERT_TRUE(commitment) << commitment.errorText().toStdString();
            const auto rows = inst.rows();
            const qint64 records = recordCount(db);

            const ImportResult r = importRows(db, source, plan);
            if (!c.refused) {
                // Not for the commitment; a store holding records sees the commit as a change since
                // the check, as it sees a draw.
                EXPECT_FALSE(r.commitmentOpen) << r.error.toStdString();
                EXPECT_EQ(r.outcome, empty ? Outcome::Done : Outcome::Refused) << r.error.toStdString();
                continue;
            }
            expectRefusedUnderCommitment(r, c, *commitment);
            EXPECT_EQ(inst.rows(), rows);
            EXPECT_EQ(recordCount(db), records);
            if (!inst.isServer()) {
                EXPECT_TRUE(backup::list(inst.dataFile()).isEmpty());
            }
            EXPECT_EQ(fair::openCommitment(db).value_or(std::nullopt), *commitment);
        }
}

INSTANTIATE_TEST_SUITE_P(Both, ImportUnderCommitment, ::testing::Values(StoreKind::File, StoreKind::Server),
                         [](const auto& info) { return info.param == StoreKind::File ? "DataFile" : "Server"; });

// On a server another desk may commit while the rows go in (on a data file the load's transaction keeps
// it out): the load reads the commitment again with the record held, and refuses.
TEST(ImportAtSeveralDesks, ACommitmentMadeWhileTheRowsGoInRefusesTheLoad)
{
    CHOUHAO_REQUIRE_SERVER();
    for (const Late& c : kLate) {
        SCOPED_TRACE(c.name);
        Installation inst(StoreKind::Server);
        inst.addRows(kStored);
        Database& db = inst.db();
        Database otherDesk;
        ASSERT_TRUE(succeeded(openInstalledStore(otherDesk, Settings(inst.settingsFile()))));
        std::optional<QString> commitment;
        ImportProgress progress;
        progress.row = [&](qint64 current, qint64) {
            if (current != 1)
                return;
            const Result<QString> made = fair::commit(otherDesk);
            ASSERT_TRUE(made) << made.errorText().toStdString();
            commitment = *made;
        };
        const auto rows = inst.rows();
        const ImportResult r
            = importRows(db, std::string_view(c.list.constData(), size_t(c.list.size())), c.overwrite, progress);
        ASSERT_TRUE(commitment) << "the other desk committed";
        if (!c.refused) {
            EXPECT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
            continue;
        }
        expectRefusedUnderCommitment(r, c, *commitment);
        EXPECT_EQ(inst.rows(), rows);
        const auto all = record::entries(db);
        ASSERT_TRUE(all);
        EXPECT_EQ(all->back().event.kind, record::kind::committed) << "the commit is the last record";
    }
}

namespace {

class ImportWindowUnderCommitment : public ::testing::Test
{
protected:
    ImportWindowUnderCommitment()
    {
        inst.addRows(kStored);
        refs().con1 = &inst.db();
        w = new TImport(Services { inst.db(), Settings::installed() });
        showAsChild(w);
    }
    ~ImportWindowUnderCommitment() override
    {
        delete w.data();
        refs().con1 = nullptr;
    }
    void importMemo(const QString& text, bool append)
    {
        auto* memo = w->findChild<QPlainTextEdit*>(QStringLiteral("mmo1"));
        QTest::mouseClick(memo->viewport(), Qt::LeftButton);
        memo->setPlainText(text);
        w->findChild<QCheckBox*>(QStringLiteral("chk1"))->setChecked(append);
        w->findChild<QPushButton*>(QStringLiteral("btn2"))->click();
    }

    Installation inst;
    MessageScript messages;
    QPointer<TImport> w;
};

} // namespace

// The window says the refusal in one box, as it stands (not as a wrong list), before any question.
TEST_F(ImportWindowUnderCommitment, SaysWhyItRefusesBeforeAskingAnything)
{
    const Result<QString> commitment = fair::commit(inst.db());
    ASSERT_TRUE(commitment);
    const QString shortForm = fair::shortForm(*commitment);
    struct Case
    {
        const char* name;
        QString list;
        bool append;
        QString begins;
    };
    const Case cases[] = {
        { "overwrite", QStringLiteral("5,2001,王五,乙组,0,0"), false,
          QStringLiteral("抽签承诺 %1 尚未公开，不能覆盖导入").arg(shortForm) },
        { "append bringing an order", QStringLiteral("5,2001,王五,乙组,0,0\n6,2002,赵六,乙组,3,1"), true,
          QStringLiteral("第2行的顺序是 3、标识是 1：抽签承诺 %1 尚未公开").arg(shortForm) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        messages.ok();
        importMemo(c.list, c.append);
        ASSERT_EQ(messages.boxes().size(), 1u);
        const MessageService::Box& box = messages.last();
        EXPECT_TRUE(box.text.startsWith(c.begins)) << box.text.toStdString();
        EXPECT_EQ(box.title, admin::text::abort);
        EXPECT_EQ(box.icon, MessageService::Icon::Error);
        EXPECT_EQ(inst.rows(), kStored);
        EXPECT_TRUE(backup::list(inst.dataFile()).isEmpty());
    }
}
