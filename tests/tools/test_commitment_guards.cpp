// While a fair-draw commitment is open nothing redoes the draws made under it unseen: chouhao-db's
// import and restore, in real processes on real data files.
#include "TestSupport.h"

#include "Backup.h"
#include "Commitment.h"
#include "RecordChain.h"

#include <QFile>
#include <QFileInfo>

using namespace chouhao;
using namespace chouhao::test;

namespace {

QString lastLine(const QString& out)
{
    return out.trimmed().section(QLatin1Char('\n'), -1);
}

class CommitmentGuards : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<std::vector<Value>> rows;
        for (int i = 1; i <= 4; ++i)
            rows.push_back({ QString::number(i), QStringLiteral("A%1").arg(i), T("选手"), T("甲组"), T("0"), T("0") });
        inst.addRows(rows);
        inst.db().close();
    }
    ToolRun run(const QStringList& args)
    {
        inst.db().close(); // the tool alone works on the file
        return runDbTool(inst.dir(), args);
    }
    // Runs a step that must succeed and hands back its last line (a commitment, a seed).
    QString step(const QStringList& args)
    {
        const ToolRun r = run(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(QLatin1Char(' ')).toStdString() << ": " << r.err.toStdString();
        return lastLine(r.out);
    }
    QString listFile(const QByteArray& bytes)
    {
        const QString path = inst.dir() + QStringLiteral("/list.csv");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    // What a refusal leaves as it was: the data file's bytes and the copies beside it.
    std::pair<QByteArray, QStringList> state()
    {
        inst.db().close();
        return { fileBytes(inst.dataFile()), backup::list(inst.dataFile()) };
    }
    std::vector<record::Entry> entries()
    {
        const auto all = record::entries(inst.db());
        EXPECT_TRUE(all) << all.errorText().toStdString();
        return all.value_or(std::vector<record::Entry> {});
    }
    Installation inst;
};

} // namespace

// An overwrite is refused before the list is read, an append may bring undrawn contestants only; a
// refusal says why in its own words (not as a wrong list), backs nothing up and changes nothing. Once the
// commitment is revealed the same overwrite goes through.
TEST_F(CommitmentGuards, ImportUnderAnOpenCommitmentBringsOnlyUndrawnContestants)
{
    const QString commitment = step({ QStringLiteral("commit") });
    const QString shortForm = fair::shortForm(commitment);
    const QString overwriteRefused = QStringLiteral("抽签承诺 %1 尚未公开，不能覆盖导入").arg(shortForm);
    const QByteArray goodList = "5,B1,新人,乙组,0,0\n";
    struct Case
    {
        const char* name;
        QByteArray list;
        bool append;
        QString says; // empty: imported
    };
    const Case cases[] = {
        { "overwrite with a list that is no list: refused before it is read", "not,a,list\n", false, overwriteRefused },
        { "overwrite with a good list", goodList, false, overwriteRefused },
        { "append bringing an order and its flag", "5,B1,新人,乙组,0,0\n6,B2,新人,乙组,2,1\n", true,
          QStringLiteral("第2行的顺序是 2、标识是 1：抽签承诺 %1 尚未公开").arg(shortForm) },
        { "append bringing a drawn flag alone, by header", "编号,姓名,组别,标识\nB1,新人,乙组,1\n", true,
          QStringLiteral("第2行的顺序是 0、标识是 1：抽签承诺 %1 尚未公开").arg(shortForm) },
        { "append bringing an order alone", "编号,姓名,组别,顺序\nB1,新人,乙组,05\n", true,
          QStringLiteral("第2行的顺序是 05、标识是 0：抽签承诺 %1 尚未公开").arg(shortForm) },
        { "append of undrawn contestants, an empty order is 0",
          "编号,姓名,组别,顺序\nB1,新人,乙组,\nB2,新人,乙组,0\n",
          true,
          {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = state();
        const qsizetype records = entries().size();
        QStringList args { QStringLiteral("import"), listFile(c.list) };
        if (c.append)
            args << QStringLiteral("--append");
        const ToolRun r = run(args);
        if (!c.says.isEmpty()) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("公开抽签种子"))) << r.err.toStdString();
            EXPECT_FALSE(r.err.contains(QStringLiteral("名单有误"))) << r.err.toStdString();
            EXPECT_EQ(state(), before) << "nothing backed up or changed";
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const auto all = entries();
        ASSERT_EQ(all.size(), size_t(records + 1)) << "one import record, no order record";
        EXPECT_EQ(all.back().event.kind, record::kind::imported);
        EXPECT_EQ(all.back().event.get(record::Mode), QStringLiteral("append"));
        EXPECT_EQ(fair::openCommitment(inst.db()).value_or(std::nullopt), commitment);
        EXPECT_EQ(backup::list(inst.dataFile()), before.second) << "an append makes no copy";
    }
    EXPECT_EQ(run({ QStringLiteral("verify") }).exitCode, 0);

    step({ QStringLiteral("reveal") });
    const ToolRun r = run({ QStringLiteral("import"), listFile(goodList) });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(backup::list(inst.dataFile()).size(), 1);
}

// Copies made with no commitment, under another one, and under the one open now: only the last may
// replace the file while the commitment is open, and the commitment stays open through it. With none
// open, a copy's open commitment is revealed right after its restore, as before.
TEST_F(CommitmentGuards, RestoreKeepsAnOpenCommitmentOnlyThroughACopyThatHoldsIt)
{
    const auto copy = [&] {
        const Result<QString> made = backup::make(inst.db());
        EXPECT_TRUE(made) << made.errorText().toStdString();
        inst.db().close();
        return made.value_or(QString());
    };
    const QString withNone = copy();
    const QString other = step({ QStringLiteral("commit") });
    const QString withOther = copy();
    step({ QStringLiteral("reveal") });
    const QString open = step({ QStringLiteral("commit") });
    step({ QStringLiteral("draw"), QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("--input"),
           QStringLiteral("1") });
    const QString withOpen = copy();
    step({ QStringLiteral("draw"), QStringLiteral("A2"), QStringLiteral("甲组"), QStringLiteral("--input"),
           QStringLiteral("2") });

    struct Refusal
    {
        const char* name;
        QString copy;
        QString says;
    };
    const Refusal refusals[] = {
        { "a copy with no open commitment", withNone, QStringLiteral("这份备份中没有这个尚未公开的承诺") },
        { "a copy with another open commitment", withOther,
          QStringLiteral("这份备份中尚未公开的是另一个承诺：%1").arg(other) },
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        const auto before = state();
        const ToolRun r = run({ QStringLiteral("restore"), c.copy });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("当前数据文件中有尚未公开的抽签承诺：") + open))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("请先公开这个承诺的种子"))) << r.err.toStdString();
        EXPECT_EQ(state(), before) << "nothing backed up or changed";
    }

    // The copy holding the open commitment: restored, the commitment still open, no reveal recorded.
    ToolRun r = run({ QStringLiteral("restore"), withOpen });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(backup::commitmentKeptText(open))) << r.err.toStdString();
    EXPECT_EQ(fair::openCommitment(inst.db()).value_or(std::nullopt), open);
    std::vector<record::Entry> all = entries();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().event.kind, record::kind::restored);
    EXPECT_EQ(r.out, QStringLiteral("head %1\n").arg(all.back().hash));
    // The draws go on under it, and replay once it is revealed.
    step({ QStringLiteral("draw"), QStringLiteral("A2"), QStringLiteral("甲组"), QStringLiteral("--input"),
           QStringLiteral("2") });
    const QString seed = step({ QStringLiteral("reveal") });
    r = run({ QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();

    // No commitment open now: the copy's is revealed right after the restore.
    r = run({ QStringLiteral("restore"), withOpen });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(fair::revealedAfterRestoreText(seed))) << r.err.toStdString();
    all = entries();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].event.kind, record::kind::restored);
    EXPECT_EQ(all.back().event.kind, record::kind::revealed);
    EXPECT_EQ(fair::openCommitment(inst.db()).value_or(QStringLiteral("unread")), std::nullopt);
}
