// Draws anyone can re-check: the committed seed, the contestant's own input, the reveal and the
// replay, by this program (`chouhao-db verify`) and by tools/replay.py, on both stores.
#include "TestSupport.h"

#include "Backup.h"
#include "Commitment.h"
#include "Draw.h"
#include "Error.h"
#include "RecordChain.h"
#include "RecordCheck.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <iostream>
#include <map>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// Two characters but six bytes in UTF-8, so a message that counted the group's length in
// characters would lead to other picks.
const QString G1 = QStringLiteral("甲组");
const QString G2 = QStringLiteral("乙组");

// The 32 bytes 0 to 31. The picks written out in the tests hold for this seed alone, so changing
// it means working them out again.
QByteArray countingSeed()
{
    QByteArray seed;
    for (int i = 0; i < 32; ++i)
        seed.append(char(i));
    return seed;
}

// Both ends are included; a from above to gives an empty list.
std::vector<int> numbers(int from, int to)
{
    std::vector<int> out;
    for (int k = from; k <= to; ++k)
        out.push_back(k);
    return out;
}

// Builds n rows without an order, numbered from firstUid. The first column repeats the uid, so a
// second list meant for the same store starts at another firstUid, as 21 does for the second group
// below.
std::vector<std::vector<Value>> contestants(int n, const QString& group, int firstUid = 1)
{
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < n; ++i) {
        const QString uid = QString::number(firstUid + i);
        rows.push_back({ uid, uid, QStringLiteral("选手") + uid, group, T("0"), T("0") });
    }
    return rows;
}

// Chi-square of counts against equal expected frequencies.
double chiSquare(const std::map<int, int>& counts, int draws, std::size_t categories)
{
    const double expected = double(draws) / double(categories);
    double sum = 0;
    for (const auto& [number, count] : counts)
        sum += (count - expected) * (count - expected) / expected;
    // Numbers never drawn are missing from the map and each adds the full expected count. With
    // 200000 draws over 100 numbers that is 2000 apiece, so one missing number already exceeds the
    // threshold of 190.
    return sum + expected * double(categories - counts.size());
}

// A failed read is reported as a test failure and gives an empty list, so the caller carries on
// into its own assertions instead of using a result that holds no value.
std::vector<record::Entry> readRecord(Database& db)
{
    const auto all = record::entries(db);
    EXPECT_TRUE(all) << all.errorText().toStdString();
    return all.value_or(std::vector<record::Entry> {});
}

// Returns the first draw of this uid in record order. The group is not compared, so uids must be
// unique across the groups of a test. The pointer leads into the caller's vector and is valid only
// while that vector lives and does not grow; it is null, with a failure noted, when there is no
// such draw.
const record::Entry* drawOf(const std::vector<record::Entry>& all, const QString& uid)
{
    for (const record::Entry& e : all)
        if (e.event.kind == record::kind::drawn && e.event.get(record::Uid) == uid)
            return &e;
    ADD_FAILURE() << "no draw of " << uid.toStdString();
    return nullptr;
}

// Trimming comes first because output that ends in a line break would otherwise have an empty last
// section.
QString lastLine(const QString& out)
{
    return out.trimmed().section(QLatin1Char('\n'), -1);
}

struct PythonRun
{
    int exitCode = -1;
    QString out, err;
};

PythonRun replayPy(const QString& csv)
{
    QProcess p;
    // CHOUHAO_PYTHON and CHOUHAO_SOURCE are macros that must be string literals; the second is
    // joined with the script's path at compile time.
    p.start(QStringLiteral(CHOUHAO_PYTHON), { QStringLiteral(CHOUHAO_SOURCE "/tools/replay.py"), csv });
    EXPECT_TRUE(p.waitForFinished(120000));
    // After a crash the exit code means nothing, so it is replaced by -1, which cannot be mistaken
    // for the 0 and 1 that the tests expect.
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
             QString::fromUtf8(p.readAllStandardError()) };
}

} // namespace

// --- The pick -----------------------------------------------------------------------------------

TEST(FairPick, FollowsTheMessageAndMappingTheReadmeDocuments)
{
    // The message byte by byte: each item's length in four bytes big-endian, then its UTF-8 bytes
    // (tag, head, uid, group, input), then the counter in four bytes big-endian.
    EXPECT_EQ(fair::pickMessage(QStringLiteral("ab"), QStringLiteral("U"), QStringLiteral("组"), QStringLiteral("9"), 1)
                  .toHex(),
              QByteArray("00000013") + QByteArray("chouhao-fair-pick-1").toHex() + "00000002" + "6162" + "00000001"
                  + "55" + "00000003" + "e7bb84" + "00000001" + "39" + "00000001");
    // Picks worked out by tools/replay.py, written from the README's description alone.
    struct Case
    {
        QString head, uid, group, input;
        std::vector<int> free;
        int pick;
    };
    // The first two cases differ only in the input, "123" against none, and give 991 and 51, so
    // the input does bear on the pick. The third has a list with gaps, where the result must be a
    // listed number and not its position. The picks follow from seed, head, uid, group, input and
    // free list together; changing any of them calls for a new value.
    const Case cases[] = {
        { record::kZeroHash, QStringLiteral("A1"), G1, QStringLiteral("123"), numbers(1, 1000), 991 },
        { record::kZeroHash, QStringLiteral("A1"), G1, QString(), numbers(1, 1000), 51 },
        { QString(64, QLatin1Char('f')),
          QStringLiteral("B7"),
          G2,
          QStringLiteral("000000"),
          { 2, 3, 5, 7, 11, 13, 17 },
          3 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fair::fairPick(countingSeed(), c.head, c.uid, c.group, c.input, c.free), c.pick)
            << c.input.toStdString();
}

TEST(FairPick, EveryFreeNumberIsEquallyLikely)
{
    // One seed; the head changes from draw to draw as it does in a contest. Thresholds far above the
    // 99.9999 % quantile of the chi-square distribution (degrees of freedom: free.size() - 1).
    struct Case
    {
        std::vector<int> free;
        int draws;
        double threshold;
    };
    std::vector<int> wide;
    for (int k = 1; k <= 300; k += 3)
        wide.push_back(k);
    const Case cases[] = { { { 2, 3, 7, 11, 12, 20, 31 }, 70000, 45 }, { wide, 200000, 190 } };
    const QByteArray seed = countingSeed();
    for (const Case& c : cases) {
        std::map<int, int> counts;
        for (int i = 0; i < c.draws; ++i) {
            // A SHA-256 in hex has the 64 digits of a record's head. The head has to change from
            // round to round, because the pick is fully determined by its arguments: with a
            // constant head all the draws would give the same number.
            const QString head = QString::fromLatin1(
                QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
            ++counts[fair::fairPick(seed, head, QStringLiteral("7"), G1, QString(), c.free)];
        }
        for (const auto& [number, count] : counts)
            EXPECT_TRUE(std::binary_search(c.free.begin(), c.free.end(), number)) << number << " is not free";
        EXPECT_EQ(counts.size(), c.free.size());
        EXPECT_LT(chiSquare(counts, c.draws, c.free.size()), c.threshold) << c.free.size() << " numbers";
    }
}

TEST(FairPick, TheContestantsInputIsUpToSixDigits)
{
    // The input is text, not a value: it may be empty, and leading zeros count as digits, so "0"
    // and "000000" are both accepted.
    for (const char* good : { "", "0", "123456", "000000" })
        EXPECT_TRUE(fair::validInput(QString::fromUtf8(good))) << good;
    // The full-width "１２" consists of digits in the Unicode sense, which QChar::isDigit would
    // accept; only the ASCII digits 0 to 9 may pass.
    for (const char* bad : { "1234567", "12a", " 1", "-1", "１２", "1.5" })
        EXPECT_FALSE(fair::validInput(QString::fromUtf8(bad))) << bad;
}

// --- On both stores -----------------------------------------------------------------------------

using FairStores = OnEachStore;

TEST_P(FairStores, DrawsUnderACommitmentReplayAfterItsRevealAndNoOthers)
{
    // The uids are 1 to 6 in the first group and 21 to 23 in the second, so a uid alone is enough
    // to find a draw later.
    std::vector<std::vector<Value>> rows = contestants(6, G1), more = contestants(3, G2, 21);
    rows.insert(rows.end(), more.begin(), more.end());
    inst->addRows(rows);
    int asked = 0;
    // The counter tells the two kinds of draw apart: it rises when a pick comes from this picker
    // and stands still when the pick is computed from the committed seed.
    const draw::Picker picker = [&](const std::vector<int>& free) {
        ++asked;
        return free.front();
    };

    // Before the commit: the system generator (here the test's picker); an input has nothing to do.
    ASSERT_EQ(draw::drawOrder(db(), QStringLiteral("1"), G1, {}, picker).status, draw::DrawResult::Status::Drawn);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(draw::drawOrder(db(), QStringLiteral("2"), G1, {}, {}, record::how::desk, QStringLiteral("12")).status,
              draw::DrawResult::Status::Refused);
    // The star takes the value out of the result, and that value is itself optional: empty means
    // that the read succeeded and no commitment is open.
    EXPECT_EQ(*fair::openCommitment(db()), std::nullopt);

    const Result<QString> commitment = fair::commit(db());
    ASSERT_TRUE(commitment) << commitment.errorText().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(*commitment).hasMatch());
    EXPECT_EQ(*fair::openCommitment(db()), *commitment);
    // Only one commitment can be open at a time, so a second one is refused until the first is
    // revealed.
    const Result<QString> second = fair::commit(db());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.failure().kind, Fault::Refused);

    // Under it: the computed pick, with and without the contestant's input, one by one and on behalf.
    ASSERT_EQ(
        draw::drawOrder(db(), QStringLiteral("2"), G1, {}, picker, record::how::desk, QStringLiteral("123456")).status,
        draw::DrawResult::Status::Drawn);
    ASSERT_EQ(draw::drawOrder(db(), QStringLiteral("3"), G1, {}, picker).status, draw::DrawResult::Status::Drawn);
    // Seven digits are one too many. The refusal must leave contestant 4 without a number, since
    // the same contestant draws after the reveal.
    EXPECT_EQ(
        draw::drawOrder(db(), QStringLiteral("4"), G1, {}, {}, record::how::desk, QStringLiteral("1234567")).status,
        draw::DrawResult::Status::Refused);
    const draw::RemainingResult behalf = draw::drawRemaining(db(), G2, picker);
    ASSERT_TRUE(behalf.ok) << behalf.error.toStdString();
    EXPECT_EQ(asked, 1) << "no pick under the commitment is the generator's";
    record::Verdict v = record::verify(db());
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    EXPECT_EQ(v.replayed, 0);
    // The draws of 2 and 3 and the three on behalf in the second group. They wait for the seed,
    // without which their picks cannot be recomputed, and the record still verifies meanwhile.
    EXPECT_EQ(v.pending, 5) << "待公开";

    const Result<QString> seed = fair::reveal(db());
    ASSERT_TRUE(seed) << seed.errorText().toStdString();
    // The commitment is made from the seed's raw bytes, so the hex text that reveal returns has to
    // be decoded first.
    EXPECT_EQ(fair::commitmentOf(QByteArray::fromHex(seed->toLatin1())), *commitment);
    EXPECT_EQ(*fair::openCommitment(db()), std::nullopt);
    // The commitment is closed by now, so there is nothing left to reveal.
    ASSERT_FALSE(fair::reveal(db()));

    // After it: the generator again.
    ASSERT_EQ(draw::drawOrder(db(), QStringLiteral("4"), G1, {}, picker).status, draw::DrawResult::Status::Drawn);
    EXPECT_EQ(asked, 2);

    const std::vector<record::Entry> all = readRecord(db());
    // Null and empty text mean different things here. Null marks a draw made outside a commitment,
    // as for 1 and 4; empty text marks one made under it by a contestant who gave no input, or on
    // behalf.
    const std::pair<const char*, Value> inputs[]
        = { { "1", Null }, { "2", T("123456") }, { "3", T("") }, { "21", T("") }, { "23", T("") }, { "4", Null } };
    for (const auto& [uid, input] : inputs)
        if (const record::Entry* e = drawOf(all, QString::fromLatin1(uid))) {
            EXPECT_EQ(e->event.get(record::Input), input) << uid;
        }
    const record::Verdict checked = record::verify(db());
    EXPECT_TRUE(checked.ok) << checked.problem.toStdString();
    v = record::verify(db());
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    EXPECT_EQ(v.replayed, 5) << "the draws before the commit and after the reveal are not replayed";
    EXPECT_EQ(v.pending, 0);
}

// Nothing the program writes or shows holds the seed before its reveal: the tool's every output, the
// log in both forms, the export, the record itself.
TEST_P(FairStores, TheSeedIsShownNowhereBeforeItsReveal)
{
    inst->addRows(contestants(5, G1));
    const ToolRun committed = runDbTool(inst->dir(), { QStringLiteral("commit") });
    ASSERT_EQ(committed.exitCode, 0) << committed.err.toStdString();
    EXPECT_EQ(lastLine(committed.out), *fair::openCommitment(db()));
    Query q;
    // The seed is read straight from its table, because the test has to know the text it must not
    // find elsewhere.
    ASSERT_TRUE(q.open(db(), QStringLiteral("select seed from fair_seed"))) << q.errorText().toStdString();
    const QString seed = *q.value(0, 0);
    // An empty text is contained in every other text, so the search below means something only
    // with a full seed of 64 digits.
    ASSERT_EQ(seed.size(), 64);

    QStringList shown { committed.out, committed.err };
    // Runs one command that has to succeed and keeps both its output and its error text for the
    // search.
    const auto tool = [&](const QStringList& args) {
        const ToolRun r = runDbTool(inst->dir(), args);
        EXPECT_EQ(r.exitCode, 0) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
        shown << r.out << r.err;
    };
    // One draw with an input, then the other four on behalf: the five draws that the verify after
    // the reveal must recompute.
    tool({ QStringLiteral("draw"), QStringLiteral("1"), G1, QStringLiteral("--input"), QStringLiteral("8") });
    tool({ QStringLiteral("draw"), QStringLiteral("--remaining"), G1 });
    tool({ QStringLiteral("log") });
    tool({ QStringLiteral("verify") });
    tool({ QStringLiteral("summary") });
    const QString csv = inst->dir() + QStringLiteral("/log.csv"), list = inst->dir() + QStringLiteral("/list.csv");
    tool({ QStringLiteral("log"), QStringLiteral("--csv"), csv });
    tool({ QStringLiteral("export"), list });
    for (const QString& file : { csv, list }) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        // Latin-1 maps every byte to one character, so nothing is lost in decoding, and the seed,
        // being plain hex digits, would be found whatever the Chinese text around it turns into.
        shown << QString::fromLatin1(f.readAll());
    }
    for (const record::Entry& e : readRecord(db()))
        for (const Value& v : e.event.fields)
            shown << v.value_or(QString());
    // Case is ignored because the same seed could also be written with capital hex digits.
    for (const QString& text : shown)
        EXPECT_FALSE(text.contains(seed, Qt::CaseInsensitive)) << text.toStdString();
    // The mark for draws still awaiting the reveal has to be there, which also shows that the
    // collected texts are not simply blank.
    EXPECT_TRUE(shown.join(QString()).contains(QStringLiteral("待公开")));

    // The reveal shows it, last; the log holds it from then on.
    const ToolRun revealed = runDbTool(inst->dir(), { QStringLiteral("reveal") });
    ASSERT_EQ(revealed.exitCode, 0) << revealed.err.toStdString();
    EXPECT_EQ(lastLine(revealed.out), seed);
    EXPECT_TRUE(runDbTool(inst->dir(), { QStringLiteral("log") }).out.contains(seed));
    const ToolRun verified = runDbTool(inst->dir(), { QStringLiteral("verify") });
    EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
    EXPECT_TRUE(verified.out.contains(QStringLiteral("重算：5 次"))) << verified.out.toStdString();
    EXPECT_TRUE(lastLine(verified.out).startsWith(QStringLiteral("ok: "))) << verified.out.toStdString();
}

// A store of the version before commitments gets the seed table and the record's new columns when it
// opens; its records hash as before.
TEST_P(FairStores, AnOlderStoreIsBroughtUpAndKeepsItsHashes)
{
    inst->addRows(contestants(4, G1));
    // This draw is made before the store is taken back to the older form, so there is an entry
    // whose hash must survive the change of columns.
    ASSERT_EQ(draw::drawOrder(db(), QStringLiteral("1"), G1).status, draw::DrawResult::Status::Drawn);
    // The record as version 2 made it (the data file's engine cannot drop a column: the table is made anew).
    const QStringList older = inst->isServer()
        ? QStringList { "drop table fair_seed",
                        "alter table record drop column input, drop column commitment, "
                        "drop column seed" }
        : QStringList { "drop table fair_seed",
                        "create table old as select seq, time, event, uid, `group`, sunxu, size, free, how, reason, "
                        "mode, rows, fingerprint, file, replaced, prev, hash, biaoshi from record",
                        "drop table record", "alter table old rename to record" };
    // The statements depend on their order: on the data file the old columns are copied out before
    // the record table is dropped, and only then does the copy take its name.
    for (const QString& sql : older)
        ASSERT_TRUE(succeeded(db().exec(sql)));
    // The version is kept in a table on the server and in SQLite's user_version in the data file.
    // It goes back to 2 along with the columns, so that the next opening meets a store of that
    // age.
    ASSERT_TRUE(db().exec(inst->isServer() ? QStringLiteral("update chouhao_meta set version = 2")
                                           : QStringLiteral("pragma user_version = 2")));
    // The store is brought up when it is opened, so the connection has to be closed before that
    // can happen.
    db().close();

    const record::Verdict before = record::verify(db()); // opens it again, and brings it up
    EXPECT_TRUE(before.ok) << before.problem.toStdString();
    ASSERT_TRUE(fair::commit(db()));
    ASSERT_EQ(draw::drawOrder(db(), QStringLiteral("2"), G1, {}, {}, record::how::desk, QStringLiteral("5")).status,
              draw::DrawResult::Status::Drawn);
    ASSERT_TRUE(fair::reveal(db()));
    const record::Verdict v = record::verify(db());
    // Only contestant 2 drew under the commitment; the draw of contestant 1 came before it and has
    // no seed to be recomputed from.
    EXPECT_TRUE(v.ok && v.replayed == 1) << v.problem.toStdString();
    EXPECT_TRUE(record::verify(db()).ok);
}

INSTANTIATE_TEST_SUITE_P(Both, FairStores, ::testing::Values(StoreKind::File, StoreKind::Server),
                         [](const auto& info) { return info.param == StoreKind::File ? "DataFile" : "Server"; });

// --- What a changed record gives --------------------------------------------------------------

namespace {

// Writes the record back with one change, every hash after it and the mark recomputed: a forgery the
// chain and the mark cannot show, only the replay.
void rewrite(Database& db, std::vector<record::Entry> all)
{
    // The first entry has no predecessor, so the chain starts from the zero hash.
    QString prev = record::kZeroHash;
    // All entries and the mark change in one transaction, so the store never holds a chain whose
    // end differs from its mark.
    Transaction tx(db);
    for (record::Entry& e : all) {
        // The link goes in before the hash is taken, and the new hash becomes the link of the next
        // entry. A change in one entry therefore runs through every hash after it.
        e.prev = prev;
        e.hash = record::entryHash(e);
        prev = e.hash;
        Statement st(db,
                     QStringLiteral("update record set sunxu = ?, input = ?, commitment = ?, seed = ?, prev = ?, "
                                    "hash = ? where seq = ?"));
        int i = 0;
        // The list follows the order of the columns in the statement, since i counts the
        // placeholders from 0; the link, the hash and the sequence number then take 4, 5 and 6.
        for (const record::Field f : { record::Order, record::Input, record::Commitment, record::Seed }) {
            const Value v = e.event.get(f);
            // Null must be written back as null: for the input it marks a draw outside a
            // commitment, while empty text marks one under it.
            ASSERT_TRUE(v ? st.bindText(i, *v) : st.bindNull(i));
            ++i;
        }
        ASSERT_TRUE(st.bindText(4, e.prev) && st.bindText(5, e.hash) && st.bindText(6, QString::number(e.seq)));
        ASSERT_TRUE(st.run()) << st.errorText().toStdString();
    }
    // The mark has to name the last hash, or verify could object to the mark instead of the
    // changed field this test is about.
    ASSERT_TRUE(db.exec(QStringLiteral("update record_mark set head = '%1'").arg(prev)));
    ASSERT_TRUE(tx.commit());
}

} // namespace

TEST(FairRecord, AChangedOrderInputSeedOrCommitmentFailsVerifyAndReplayPy)
{
    enum class Change { Nothing, Order, Input, Seed, Commitment };
    for (const Change change : { Change::Nothing, Change::Order, Change::Input, Change::Seed, Change::Commitment }) {
        SCOPED_TRACE(int(change));
        Installation inst;
        inst.addRows(contestants(8, G1));
        Database& db = inst.db();
        // One draw before the commitment and one after the reveal frame the three under it, so an
        // unchanged record must count exactly 3 replayed.
        ASSERT_EQ(draw::drawOrder(db, QStringLiteral("1"), G1).status, draw::DrawResult::Status::Drawn);
        ASSERT_TRUE(fair::commit(db));
        for (const auto& [uid, input] : { std::pair("2", "7"), std::pair("3", ""), std::pair("4", "42") })
            ASSERT_EQ(
                draw::drawOrder(db, QString::fromLatin1(uid), G1, {}, {}, record::how::desk, QString::fromLatin1(input))
                    .status,
                draw::DrawResult::Status::Drawn);
        const Result<QString> seed = fair::reveal(db);
        ASSERT_TRUE(seed);
        ASSERT_EQ(draw::drawOrder(db, QStringLiteral("5"), G1).status, draw::DrawResult::Status::Drawn);

        std::vector<record::Entry> all = readRecord(db);
        // drawOf returns a pointer to const, but the vector behind it is not const, so writing
        // through the cast is allowed. The change lands in the list that is handed to rewrite.
        record::Entry* two = const_cast<record::Entry*>(drawOf(all, QStringLiteral("2")));
        ASSERT_TRUE(two);
        QString expected; // what the failure names
        switch (change) {
            // The control case: the record is written back with nothing changed, which shows that
            // the rewriting by itself makes neither program fail.
            case Change::Nothing:
                break;
            case Change::Order: {
                // A number nobody holds, in the record and in the table alike.
                const std::vector<int> free = draw::freeNumbers(8,
                                                                [&] {
                                                                    std::vector<Value> taken;
                                                                    for (const auto& row : inst.rows())
                                                                        taken.push_back(row[4]);
                                                                    return taken;
                                                                }())
                                                  .value_or(std::vector<int>());
                // Five of the eight contestants have drawn, so three numbers are still free and
                // the first of them differs from the order contestant 2 holds.
                ASSERT_FALSE(free.empty());
                two->event.set(record::Order, QString::number(free.front()));
                // The table gets the same number as the record, so the two agree and only
                // recomputing the pick can reveal the change.
                ASSERT_TRUE(
                    db.exec(QStringLiteral("update \"user\" set sunxu = '%1' where uid = '2'").arg(free.front())));
                expected = QStringLiteral("第 %1 条记录").arg(two->seq);
                break;
            }
            case Change::Input: {
                // Another input that gives another number (the first of 1 … 9 that does).
                const record::Entry* one = drawOf(all, QStringLiteral("1"));
                // The free list as it stood for contestant 2: only contestant 1 had drawn before,
                // so it is 1 to 8 without that one number.
                std::vector<int> free = numbers(1, 8);
                free.erase(std::find(free.begin(), free.end(), one->event.get(record::Order)->toInt()));
                const QByteArray key = QByteArray::fromHex(seed->toLatin1());
                // With seven free numbers, another digit can happen to give the same pick, and
                // then the record would still replay. The loop tries digits until the pick
                // differs; the original input 7 reproduces the recorded order and is passed over.
                // Setting expected ends the loop.
                for (int digit = 1; digit <= 9 && expected.isEmpty(); ++digit)
                    if (fair::fairPick(key, two->prev, QStringLiteral("2"), G1, QString::number(digit), free)
                        != two->event.get(record::Order)->toInt()) {
                        two->event.set(record::Input, QString::number(digit));
                        expected = QStringLiteral("第 %1 条记录").arg(two->seq);
                    }
                ASSERT_FALSE(expected.isEmpty());
                break;
            }
            // The seed is changed in the reveal's entry and the commitment in the commit's. The
            // new value is still 64 hex digits, so what fails is the match between the two and not
            // the form of the text.
            case Change::Seed:
            case Change::Commitment:
                for (record::Entry& e : all)
                    if (e.event.kind == (change == Change::Seed ? record::kind::revealed : record::kind::committed)) {
                        const record::Field f = change == Change::Seed ? record::Seed : record::Commitment;
                        e.event.set(f, QString(64, QLatin1Char('a')));
                        expected = QStringLiteral("不符");
                    }
                break;
        }
        // The entries before the changed one keep their hashes, so a changed draw is still
        // recomputed from its original head. The draws after it get other heads as their
        // predecessors' hashes change, which is why the failure has to name the changed entry
        // itself.
        rewrite(db, all);

        const ToolRun verified = runDbTool(inst.dir(), { QStringLiteral("verify") });
        const QString csv = inst.dir() + QStringLiteral("/log.csv");
        ASSERT_EQ(runDbTool(inst.dir(), { QStringLiteral("log"), QStringLiteral("--csv"), csv }).exitCode, 0);
        // The script is given the exported log alone, so it must reach the same judgement as
        // verify without opening the store.
        const PythonRun replayed = replayPy(csv);
        if (change == Change::Nothing) {
            EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
            EXPECT_TRUE(verified.out.startsWith(QStringLiteral("重算：3 次"))) << verified.out.toStdString();
            EXPECT_EQ(replayed.exitCode, 0) << replayed.err.toStdString();
            EXPECT_EQ(replayed.out, QStringLiteral("ok: 3 draws replayed\n"));
            continue;
        }
        EXPECT_EQ(verified.exitCode, 1) << verified.out.toStdString();
        EXPECT_TRUE(verified.err.contains(expected)) << verified.err.toStdString();
        EXPECT_EQ(replayed.exitCode, 1) << replayed.err.toStdString();
        // Python also exits with 1 on an uncaught exception, so the exit code alone would prove
        // little; the error text has to name what was changed.
        EXPECT_TRUE(replayed.err.contains(expected)) << replayed.err.toStdString();
    }
}

// A contest of 1,000 draws made by this program, replayed by tools/replay.py; and one order changed
// in its log is named.
TEST(FairRecord, ReplayPyRecomputesAThousandDraws)
{
    Installation inst;
    inst.addRows(contestants(1000, G1));
    Database& db = inst.db();
    ASSERT_TRUE(fair::commit(db));
    // A hundred draws one by one, every third without an input. The others get a number of at most
    // six digits, the longest input allowed: uid 2 gives 15838 and uid 100 gives 791900.
    for (int uid = 1; uid <= 100; ++uid)
        ASSERT_EQ(draw::drawOrder(db, QString::number(uid), G1, {}, {}, record::how::desk,
                                  uid % 3 == 0 ? QString() : QString::number(uid * 7919 % 1000000))
                      .status,
                  draw::DrawResult::Status::Drawn);
    // The other 900 are drawn on behalf under the same commitment, so all thousand can be
    // replayed.
    ASSERT_TRUE(draw::drawRemaining(db, G1).ok);
    ASSERT_TRUE(fair::reveal(db));
    const QString csv = inst.dir() + QStringLiteral("/log.csv");
    ASSERT_EQ(runDbTool(inst.dir(), { QStringLiteral("log"), QStringLiteral("--csv"), csv }).exitCode, 0);

    QElapsedTimer clock;
    clock.start();
    const PythonRun ok = replayPy(csv);
    // The time is printed for information only; the sole limit is the one in replayPy.
    std::cout << "replay.py, 1000 draws: " << clock.elapsed() << " ms: " << ok.out.toStdString();
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(ok.out, QStringLiteral("ok: 1000 draws replayed\n"));

    // The 500th draw's order, changed in the log (the first field after seq, time, event, uid and group).
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The log is handled as raw bytes, so every line but the changed one goes back exactly as it
    // was read.
    QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    const std::vector<record::Entry> all = readRecord(db);
    const record::Entry* target = drawOf(all, QStringLiteral("500"));
    ASSERT_TRUE(target);
    bool changed = false;
    for (QByteArray& line : lines)
        if (line.startsWith(QByteArray::number(target->seq) + ',')) {
            QList<QByteArray> items = line.split(',');
            // The remainder plus one always gives another number within 1 to 1000: 7 becomes 8,
            // 999 becomes 1000 and 1000 becomes 1. So the order stays plausible and only the
            // replay can tell.
            items[5] = QByteArray::number(items[5].toInt() % 1000 + 1);
            line = items.join(',');
            changed = true;
        }
    // Without a matching line the file would go back unchanged and the failure expected below
    // would have no cause.
    ASSERT_TRUE(changed);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(lines.join('\n'));
    f.close();
    const PythonRun failed = replayPy(csv);
    EXPECT_EQ(failed.exitCode, 1) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(QStringLiteral("第 %1 条记录（编号 500，").arg(target->seq)))
        << failed.err.toStdString();
}

// A copy made while a commitment was open, put back after its reveal, would open it again with a seed
// anyone may know: the restore reveals it, so no later draw is computed from it, and the record still
// replays.
TEST(FairRecord, ARestoreRevealsTheCommitmentItsCopyLeavesOpen)
{
    Installation inst;
    inst.addRows(contestants(6, G1));
    Database& db = inst.db();
    ASSERT_TRUE(fair::commit(db));
    ASSERT_EQ(draw::drawOrder(db, QStringLiteral("1"), G1, {}, {}, record::how::desk, QStringLiteral("5")).status,
              draw::DrawResult::Status::Drawn);
    // The copy holds the open commitment together with the first draw made under it, and it is
    // taken before the reveal that follows.
    const Result<QString> copy = backup::make(db);
    ASSERT_TRUE(copy) << copy.errorText().toStdString();
    const Result<QString> seed = fair::reveal(db);
    ASSERT_TRUE(seed);

    // From here the store is back to the state of the copy, while the seed has already been shown
    // once.
    const ToolRun restored = runDbTool(inst.dir(), { QStringLiteral("restore"), *copy });
    ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    // The seed that the restore reveals is the one revealed before, since the copy carries the
    // same commitment. It appears in the error output.
    EXPECT_TRUE(restored.err.contains(*seed)) << restored.err.toStdString();
    // A failed read turns into the text "unread", which differs from an empty optional, so it
    // cannot pass for a store with no open commitment.
    EXPECT_EQ(fair::openCommitment(db).value_or(QStringLiteral("unread")), std::nullopt);
    int asked = 0;
    const draw::Picker picker = [&](const std::vector<int>& free) {
        ++asked;
        return free.front();
    };
    ASSERT_EQ(draw::drawOrder(db, QStringLiteral("2"), G1, {}, picker).status, draw::DrawResult::Status::Drawn);
    EXPECT_EQ(asked, 1) << "the draw after the restore is the generator's";
    const record::Verdict v = record::verify(db);
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    const record::Verdict replayed = record::verify(db);
    EXPECT_TRUE(replayed.ok) << replayed.problem.toStdString();
    // Only the draw of contestant 1, which the copy brought back, was made under the commitment;
    // the one after the restore came from the picker and is not replayed.
    EXPECT_EQ(replayed.replayed, 1);
}
