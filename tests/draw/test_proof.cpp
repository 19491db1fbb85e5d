// Rewrites of a contest drawn under a commitment, made as an organiser with the database password
// could make them: every hash after the change and the mark computed again, so that the chain and the
// mark agree. Whatever publishes a head or vouches for a file (verify, the sheet from the tool and the
// window, the record window, a restore) runs the one whole check, and none of them vouches for these.
#include "TestSupport.h"

#include "Backup.h"
#include "Commitment.h"
#include "Draw.h"
#include "ProgramRefs.h"
#include "RecordChain.h"
#include "RecordCheck.h"
#include "recordview.h"
#include "sheet.h"

#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// All eight contestants and all four draws use this one group, so the orders that
// SwapCommittedOrders trades belong to the same group.
const QString G1 = QStringLiteral("甲组");

// Picks the branch that contest() runs after a genuine contest has been held. SeedClosedByHand
// also acts earlier, because it leaves out the reveal.
enum class Rewrite {
    SwapCommittedOrders, // two draws under the revealed commitment trade orders, record and table
    ChangeInput, // a draw's input, so that the seed gives another number
    ChangeSeed, // the revealed seed
    ChangeCommitment, // the commitment in the commit and reveal records
    InputIntoCommitment, // a draw's input moved into the commitment column
    RogueSeedRow, // a kept seed with no commit record
    SeedClosedByHand, // the open commitment's kept seed marked revealed
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The problem is UTF-8 and is matched as a substring of the verdict, the tool's error
// output and a label of the record window.
struct Case
{
    const char* name;
    Rewrite rewrite;
    const char* problem; // words the check's message holds
};

// Cases may share words: a swapped order and a changed input both leave an order the seed does not
// give, while a changed seed and a changed commitment both break the match between those two.
const Case kCases[] = {
    { "SwapCommittedOrders", Rewrite::SwapCommittedOrders, "按公开的种子应为" },
    { "ChangeInput", Rewrite::ChangeInput, "按公开的种子应为" },
    { "ChangeSeed", Rewrite::ChangeSeed, "公开的种子与第" },
    { "ChangeCommitment", Rewrite::ChangeCommitment, "公开的种子与第" },
    { "InputIntoCommitment", Rewrite::InputIntoCommitment, "记录种类 draw 不应有 commitment 列的值" },
    { "RogueSeedRow", Rewrite::RogueSeedRow, "记录中却没有它" },
    { "SeedClosedByHand", Rewrite::SeedClosedByHand, "保存的种子中却没有它" },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

QString randomHex64()
{
    // Eight 32-bit numbers fill exactly these 32 bytes, so none stays uninitialized, and the hex
    // form has 64 characters. The two sizes must change together.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
    return QString::fromLatin1(bytes.toHex());
}

class Proof : public ::testing::TestWithParam<std::tuple<StoreKind, Case>>
{
protected:
    void SetUp() override
    {
        // The server requirement comes before the installation is built, so that a Server
        // installation is not attempted ahead of it.
        if (kind() == StoreKind::Server)
            CHOUHAO_REQUIRE_SERVER();
        inst = std::make_unique<Installation>(kind());
        std::vector<std::vector<Value>> rows;
        // Only contestants 1 to 4 are drawn later; 5 to 8 keep the order 0 they are given here.
        for (int i = 1; i <= 8; ++i) {
            const QString uid = QString::number(i);
            rows.push_back({ uid, uid, QStringLiteral("选手") + uid, G1, T("0"), T("0") });
        }
        inst->addRows(rows);
    }
    StoreKind kind() const { return std::get<0>(GetParam()); }
    const Case& rewriteCase() const { return std::get<1>(GetParam()); }
    Database& db() { return inst->db(); }

    // A failed assertion leaves only this helper, not its caller. The test notices it through
    // HasFatalFailure() once contest() is back.
    void exec(const QString& sql)
    {
        const Result<void> done = db().exec(sql);
        ASSERT_TRUE(done) << sql.toStdString() << ": " << done.errorText().toStdString();
    }

    void writeBack(const std::vector<record::Entry>& all) { ASSERT_TRUE(succeeded(rewriteRecord(*inst, all))); }

    // The pointer leads into the caller's vector, so it holds only while that vector is not
    // resized. A missing draw gives null and a non-fatal failure, since ASSERT macros cannot be
    // used in a function that returns a value; callers must test the pointer.
    record::Entry* drawOf(std::vector<record::Entry>& all, const QString& uid)
    {
        for (record::Entry& e : all)
            if (e.event.kind == record::kind::drawn && e.event.get(record::Uid) == uid)
                return &e;
        ADD_FAILURE() << "no draw of " << uid.toStdString();
        return nullptr;
    }

    // A commitment, four draws with and without the contestants' digits, and (unless the case needs it
    // open) the reveal; then the case's rewrite.
    void contest()
    {
        // The commitment has to be open before the first draw, so that all four draws fall under
        // it.
        ASSERT_TRUE(fair::commit(db()));
        for (const auto& [uid, input] :
             { std::pair("1", "7"), std::pair("2", ""), std::pair("3", "42"), std::pair("4", "9") })
            ASSERT_EQ(draw::drawOrder(db(), QString::fromLatin1(uid), G1, {}, {}, record::how::desk,
                                      QString::fromLatin1(input))
                          .status,
                      draw::DrawResult::Status::Drawn);
        // SeedClosedByHand needs a seed that is still unrevealed, or its update would change
        // nothing.
        if (rewriteCase().rewrite != Rewrite::SeedClosedByHand) {
            ASSERT_TRUE(fair::reveal(db()));
        }
        // The contest must pass before it is changed; otherwise a later refusal would prove
        // nothing about the rewrite.
        const record::Verdict genuine = record::verify(db());
        ASSERT_TRUE(genuine.ok) << genuine.problem.toStdString();

        // Read after the reveal, so that the reveal's own record is among the entries to change.
        std::vector<record::Entry> all = record::entries(db()).value_or(std::vector<record::Entry> {});
        switch (rewriteCase().rewrite) {
            case Rewrite::SwapCommittedOrders: {
                record::Entry *one = drawOf(all, QStringLiteral("1")), *two = drawOf(all, QStringLiteral("2"));
                ASSERT_TRUE(one && two);
                // Both orders are copied before either is set; otherwise the second draw would be
                // given back its own order.
                const Value a = one->event.get(record::Order), b = two->event.get(record::Order);
                one->event.set(record::Order, *b);
                two->event.set(record::Order, *a);
                // The table is changed along with the record, so the two still agree and only the
                // seed contradicts them.
                exec(QStringLiteral("update \"user\" set sunxu = '%1' where uid = '1'").arg(*b));
                exec(QStringLiteral("update \"user\" set sunxu = '%1' where uid = '2'").arg(*a));
                return writeBack(all);
            }
            case Rewrite::ChangeInput: {
                // Inputs are tried until one gives another number than the stored one.
                record::Entry* three = drawOf(all, QStringLiteral("3"));
                ASSERT_TRUE(three);
                const Value stored = three->event.get(record::Order);
                // Different inputs can lead to the same number, so one try is not enough. The
                // recorded input 42 is itself in the range and would verify again. Each try is
                // written back first because verify reads the database, and the first refused one
                // is left in place for the test.
                for (int digits = 0; digits < 100; ++digits) {
                    three->event.set(record::Input, QString::number(digits));
                    writeBack(all);
                    if (!record::verify(db()).ok)
                        return;
                }
                FAIL() << "no input gave another number";
            }
            case Rewrite::ChangeSeed:
                // Only the reveal record changes. The commit record keeps its commitment, which
                // the new random seed does not match.
                for (record::Entry& e : all)
                    if (e.event.kind == record::kind::revealed)
                        e.event.set(record::Seed, randomHex64());
                return writeBack(all);
            case Rewrite::ChangeCommitment: {
                const QString other = randomHex64();
                // Both records get the same value, so they agree with each other and only the
                // revealed seed can expose the change.
                for (record::Entry& e : all)
                    if (e.event.kind == record::kind::revealed || e.event.kind == record::kind::committed)
                        e.event.set(record::Commitment, other);
                return writeBack(all);
            }
            case Rewrite::InputIntoCommitment: {
                record::Entry* one = drawOf(all, QStringLiteral("1"));
                ASSERT_TRUE(one);
                // The input is copied before it is cleared: for contestant 1 the value 7 ends up
                // in the commitment column and the input becomes absent, not empty.
                one->event.set(record::Commitment, *one->event.get(record::Input));
                one->event.fields[record::Input] = std::nullopt;
                return writeBack(all);
            }
            case Rewrite::RogueSeedRow: {
                // The commitment is computed from this very seed, so the row is consistent in
                // itself. The record stays untouched, and the row is wrong only because no commit
                // record names it.
                QByteArray seed(32, '\x5a');
                exec(QStringLiteral("insert into fair_seed (commitment, seed, revealed) values ('%1', '%2', 0)")
                         .arg(fair::commitmentOf(seed), QString::fromLatin1(seed.toHex())));
                return;
            }
            case Rewrite::SeedClosedByHand:
                // No condition is needed, as the contest made a single commitment. The record
                // still shows it open, with no reveal.
                return exec(QStringLiteral("update fair_seed set revealed = 1"));
        }
    }

    // Built in SetUp, because the store kind is known only from the test's parameter.
    std::unique_ptr<Installation> inst;
};

// The rewritten contest goes through each outlet in turn. The restore comes last because it closes
// the database that the checks before it use.
TEST_P(Proof, NothingVouchesForTheRewrite)
{
    contest();
    if (HasFatalFailure())
        return;
    const QString words = QString::fromUtf8(rewriteCase().problem);
    const QString head = record::head(db()).value_or(QString());
    // An empty head would be contained in any text and make the checks for its absence below
    // meaningless, so its length is settled first.
    ASSERT_EQ(head.size(), 64);

    const record::Verdict v = record::verify(db());
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(v.problem.contains(words)) << v.problem.toStdString();

    const ToolRun verified = runDbTool(inst->dir(), { QStringLiteral("verify") });
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_FALSE(verified.out.contains(QStringLiteral("ok:"))) << verified.out.toStdString();
    EXPECT_TRUE(verified.err.contains(words)) << verified.err.toStdString();

    const QString pdf = inst->dir() + QStringLiteral("/sheet.pdf");
    // The tool reports failure yet still writes the sheet, whose text is read back below.
    const ToolRun sheet = runDbTool(inst->dir(), { QStringLiteral("sheet"), pdf });
    EXPECT_EQ(sheet.exitCode, 1);
    EXPECT_TRUE(sheet.err.contains(QStringLiteral("核对未通过"))) << sheet.err.toStdString();
    EXPECT_FALSE(sheet.out.contains(head) || sheet.err.contains(head));
    {
        QProcess toText;
        // The dash sends the text to standard output. If pdftotext cannot be started, the wait
        // returns false and the test stops here.
        toText.start(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") });
        ASSERT_TRUE(toText.waitForFinished(60000));
        const QString printed = QString::fromUtf8(toText.readAllStandardOutput());
        // The first 16 characters are enough to catch a head that is printed shortened or broken
        // across lines.
        EXPECT_FALSE(printed.contains(head.left(16))) << printed.toStdString();
        EXPECT_TRUE(printed.contains(QStringLiteral("核对未通过"))) << printed.toStdString();
    }

    refs().con1 = &db();
    {
        MessageScript msgs;
        FileDialogScript files;
        const QString windowPdf = inst->dir() + QStringLiteral("/window.pdf");
        // The file name and the answers are queued before the click, since nobody is there to
        // answer the dialogs. The refusal must be the first box shown.
        files.answer(windowPdf);
        msgs.ok(2);
        auto* window = new Tsheet({ db(), Settings::installed() });
        window->btn3Click();
        ASSERT_FALSE(msgs.boxes().empty());
        EXPECT_TRUE(msgs.boxes()[0].text.startsWith(QStringLiteral("核对未通过：")))
            << msgs.boxes()[0].text.toStdString();
        delete window;
    }
    {
        auto* window = new Trecord({ db(), Settings::installed() });
        for (const char* name : { "lbl1", "lbl2" }) {
            auto* label = window->findChild<QLabel*>(QLatin1String(name));
            ASSERT_TRUE(label);
            // Visibility would not do here: isVisible() is also false for a label whose window is
            // not shown, while isHidden() tells whether the label itself was hidden. The text is
            // checked as well, because a hidden label could still hold the head.
            EXPECT_TRUE(label->isHidden()) << name;
            EXPECT_FALSE(label->text().contains(head)) << name;
        }
        EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("lbl3"))->text().contains(words));
        delete window;
    }
    refs().con1 = nullptr;

    if (inst->isServer())
        return; // a server keeps its own backups: nothing to restore
    // The backup is taken from the rewritten database, so the copy carries the rewrite and the
    // restore has to refuse it.
    const Result<QString> copy = backup::make(db());
    ASSERT_TRUE(copy) << copy.errorText().toStdString();
    // Closed before the file is read, so that this connection cannot alter the bytes that are
    // compared after the restore.
    db().close();
    const QByteArray before = fileBytes(inst->dataFile());
    const ToolRun restored = runDbTool(inst->dir(), { QStringLiteral("restore"), *copy });
    EXPECT_NE(restored.exitCode, 0) << restored.err.toStdString();
    EXPECT_FALSE(restored.err.contains(QStringLiteral("已恢复"))) << restored.err.toStdString();
    EXPECT_EQ(fileBytes(inst->dataFile()), before) << "the restore changed the data file";
}

// Two store kinds times seven cases give fourteen tests, with names such as DataFile_ChangeSeed
// and Server_ChangeSeed.
INSTANTIATE_TEST_SUITE_P(Rewrites, Proof,
                         ::testing::Combine(::testing::Values(StoreKind::File, StoreKind::Server),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == StoreKind::File ? "DataFile_" : "Server_")
                                 + std::get<1>(info.param).name;
                         });

} // namespace
