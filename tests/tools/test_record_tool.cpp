// chouhao-db's record commands on real files, in real processes: draw, void, verify, log, backups
// and restore.
#include "TestSupport.h"

#include "Backup.h"
#include "Draw.h"
#include "RecordChain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <numeric>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// Every test starts from its own installation with six contestants, A1 to A6, in one group and
// with no numbers drawn. The record opens with a "found" entry, which is why the totals expected
// below are one more than the draws, voids and restores made.
class RecordTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<std::vector<Value>> rows;
        for (int i = 1; i <= 6; ++i)
            rows.push_back({ QString::number(i), QStringLiteral("A%1").arg(i), T("选手"), T("甲组"), T("0"), T("0") });
        inst.addRows(rows);
        // The test's own connection is closed before the tool's processes use the file. Later
        // calls to inst.rows() or inst.db() open it again, so tests close it once more where that
        // matters.
        inst.db().close();
    }
    ToolRun run(const QStringList& args) { return runDbTool(inst.dir(), args); }
    Installation inst;
};

TEST_F(RecordTool, DrawVoidVerifyAndLog)
{
    ToolRun r = run({ QStringLiteral("draw"), QStringLiteral("A1"), QStringLiteral("甲组") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const int first = r.out.trimmed().toInt();
    // The test cannot know which number comes up, only that six contestants allow 1 to 6. The
    // number is kept because the refusal of the second draw must quote it.
    EXPECT_TRUE(first >= 1 && first <= 6) << r.out.toStdString();

    r = run({ QStringLiteral("draw"), QStringLiteral("A1"), QStringLiteral("甲组") });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("顺序：%1\n已抽取顺序，不能继续抽取！").arg(first)))
        << r.err.toStdString();

    r = run({ QStringLiteral("void"), QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("--reason"),
              QStringLiteral("误点 重抽") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Draws make no copy, so exactly one backup exists, the one from this void.
    EXPECT_EQ(backup::list(inst.dataFile()).size(), 1) << "a void backs up first";
    // An empty reason counts as a wrong command line (exit 2), not as a failure on the data (exit
    // 1).
    r = run({ QStringLiteral("void"), QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("--reason"),
              QString() });
    EXPECT_EQ(r.exitCode, 2) << "no void without a reason";

    r = run({ QStringLiteral("draw"), QStringLiteral("--remaining"), QStringLiteral("甲组") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The void put A1 back among those without a number, so all six are drawn here, not five.
    ASSERT_EQ(lines.size(), 6);
    QSet<QString> orders;
    // Each line is the contestant number, a blank and the order; section(' ', 1) takes what
    // follows the first blank. Six distinct values in the set mean that no order was given twice.
    for (const QString& l : lines)
        orders.insert(l.section(QLatin1Char(' '), 1));
    EXPECT_EQ(orders.size(), 6);

    r = run({ QStringLiteral("verify") });
    // The total also shows that refusals leave no trace: the second draw for A1 and the void
    // without a reason add no record.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // found, draw, void, six draws on behalf
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ok: 9 records, head [0-9a-f]{64}\n$")).match(r.out).hasMatch())
        << r.out.toStdString();
    // The head is the last word of the line. It is the hash of the newest record, so it must turn
    // up again in the last line of the log and in the CSV file.
    const QString head = r.out.section(QLatin1Char(' '), -1).trimmed();

    r = run({ QStringLiteral("log") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList log = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 9);
    // Entries are in order from the oldest, counted from 0: found, draw, void, so the void is
    // log[2] and the last draw is log[8].
    EXPECT_TRUE(log[2].contains(QStringLiteral("void")) && log[2].contains(QStringLiteral("reason=误点 重抽")))
        << log[2].toStdString();
    EXPECT_TRUE(log[8].endsWith(head.left(16))) << "each line ends with the first 16 digits of its hash";
    EXPECT_TRUE(log[8].contains(QStringLiteral("how=behalf")));

    const QString csv = inst.dir() + QStringLiteral("/record.csv");
    r = run({ QStringLiteral("log"), QStringLiteral("--csv"), csv });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray raw = fileBytes(csv);
    EXPECT_EQ(raw.count("\r\n"), 10) << "a header and nine records, each ended by CR LF";
    QStringDecoder gbk("GB18030");
    const QString text = gbk(raw);
    EXPECT_TRUE(text.startsWith(QStringLiteral("seq,time,event,uid,group,sunxu,")));
    EXPECT_TRUE(text.contains(QStringLiteral(",\"误点 重抽\","))) << "a blank puts the item between quotes";
    EXPECT_TRUE(text.contains(head));
    // The path written a moment ago is used again: log --csv must refuse to overwrite it.
    EXPECT_NE(run({ QStringLiteral("log"), QStringLiteral("--csv"), csv }).exitCode, 0) << "an existing file stays";

    // Behind the program's back: verify names it and fails.
    QProcess shell;
    // The shell opens the file with the same key and edits the table without adding a record, so
    // the row and the record disagree. 9 lies outside 1 to 6, so it cannot happen to equal the
    // number A2 really drew.
    shell.start(QStringLiteral("sqlcipher"), { QStringLiteral("-batch"), inst.dataFile() });
    ASSERT_TRUE(shell.waitForStarted());
    shell.write(QByteArray("PRAGMA key = '") + Installation::kKey
                + "';\nupdate user set sunxu = '9' where uid = 'A2';\n");
    // End of input is what makes the shell quit; with the channel left open, waitForFinished would
    // run into its time limit.
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished());
    r = run({ QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("核对未通过：id 为 2 的行（编号 A2，组别 甲组）的顺序为 9")))
        << r.err.toStdString();
}

// Two processes drawing for the same contestant at the same moment: one stores, the other is refused.
TEST_F(RecordTool, TwoProcessesDrawingForTheSameContestant)
{
    // Six rounds give the race several chances to show itself, each with a contestant who has not
    // drawn yet.
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const QStringList args { QStringLiteral("--dir"), inst.dir(), QStringLiteral("draw"),
                                 QStringLiteral("A%1").arg(i), QStringLiteral("甲组") };
        // Both processes are started before either is waited for, so that they overlap. The run
        // helper returns a finished result and would put them one after the other.
        QProcess a, b;
        a.start(QStringLiteral(CHOUHAO_BIN "/chouhao-db"), args);
        b.start(QStringLiteral(CHOUHAO_BIN "/chouhao-db"), args);
        ASSERT_TRUE(a.waitForFinished(60000) && b.waitForFinished(60000));
        // The sum is 0 if both were refused and 2 if both stored a number; only 1 is right.
        const int ok = (a.exitCode() == 0) + (b.exitCode() == 0);
        // The streamed text is evaluated only when the check fails. Otherwise reading it here
        // would empty the output that the check on the refused process needs.
        EXPECT_EQ(ok, 1) << a.readAllStandardError().toStdString() << b.readAllStandardError().toStdString();
        QProcess& refused = a.exitCode() == 0 ? b : a;
        EXPECT_TRUE(QString::fromUtf8(refused.readAllStandardError()).contains(QStringLiteral("已抽取顺序")));
    }
    const ToolRun r = run({ QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One found entry and six draws make 7, so the losing process of each round left no record.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("ok: 7 records"))) << r.out.toStdString();
}

TEST_F(RecordTool, BackupAndRestoreRoundTripAndADamagedCopyIsRefused)
{
    ASSERT_EQ(run({ QStringLiteral("draw"), QStringLiteral("A1"), QStringLiteral("甲组") }).exitCode, 0);
    // The table with A1's number in it, as it stands before the void; the restore at the end must
    // bring back exactly this. Reading it opens the connection, hence the close that follows.
    const auto before = inst.rows();
    inst.db().close();
    ASSERT_EQ(run({ QStringLiteral("void"), QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("--reason"),
                    QStringLiteral("测试") })
                  .exitCode,
              0);
    QStringList copies = backup::list(inst.dataFile());
    ASSERT_EQ(copies.size(), 1);
    // The bare file name is what the backups command lists first and what restore accepts further
    // down, while the damaged copies are given by full path.
    const QString name = QFileInfo(copies[0]).fileName();
    ToolRun r = run({ QStringLiteral("backups") });
    EXPECT_TRUE(r.out.startsWith(name)) << r.out.toStdString();

    // Damaged copies are refused and change nothing.
    const QByteArray good = fileBytes(copies[0]);
    const QByteArray current = fileBytes(inst.dataFile());
    struct Damage
    {
        const char* name;
        QByteArray content;
    };
    QByteArray flipped = good;
    // XOR with a value other than zero changes the byte whatever it was, so this copy has the
    // right length and differs in a single place in the middle.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
    // The three cases cover a copy of half the length, one of full length with wrong content, and
    // one that was never a data file.
    const Damage damages[] = { { "truncated", good.left(good.size() / 2) },
                               { "a byte changed", flipped },
                               { "not a data file", "hello" } };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const QString bad = inst.dir() + QStringLiteral("/bad.mdb");
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(d.content);
        f.close();
        r = run({ QStringLiteral("restore"), bad });
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(QStringLiteral("未做任何更改"))) << r.err.toStdString();
        EXPECT_EQ(fileBytes(inst.dataFile()), current);
        // The count stays at 1: a refused restore does not even back up the current file, so the
        // check of the copy comes before any step that writes.
        EXPECT_EQ(backup::list(inst.dataFile()).size(), 1);
    }

    // The copy made before the void comes back, with a record of the restore.
    r = run({ QStringLiteral("restore"), name });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(inst.rows(), before) << "A1's order is back";
    EXPECT_EQ(backup::list(inst.dataFile()).size(), 2) << "the replaced file is kept too";
    const auto all = record::entries(inst.db()).value_or(std::vector<record::Entry> {});
    // The void is missing from the record because it was made after the copy: the restored file
    // brings found and draw, and the restore is appended to them.
    ASSERT_EQ(all.size(), 3u) << "found, draw, restore";
    EXPECT_EQ(all[2].event.kind, record::kind::restored);
    EXPECT_EQ(all[2].event.get(record::File), name);
    // 64 characters is the length of a hash as verify prints it.
    EXPECT_EQ(all[2].event.get(record::Replaced).value_or(QString()).size(), 64);
    // The tool prints the hash of the restore's own entry, which is now the head of the record.
    EXPECT_EQ(r.out, QStringLiteral("head %1\n").arg(all[2].hash));
    inst.db().close();
    r = run({ QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Each refusal is one Chinese line naming what is missing, with a non-zero exit, and changes nothing.
TEST_F(RecordTool, RefusalsNameWhatIsNotThere)
{
    // A1 holds a number, so the four voids with a bad reason could otherwise succeed: they are
    // refused for the text of the reason alone.
    ASSERT_EQ(run({ QStringLiteral("draw"), QStringLiteral("A1"), QStringLiteral("甲组") }).exitCode, 0);
    inst.db().close();
    const auto rows = inst.rows();
    QString error;
    const size_t records = record::entries(inst.db()).value_or(std::vector<record::Entry> {}).size();
    const QString refusedReason = QStringLiteral("作废原因只能是一行文字，不能含换行符或其他控制字符。");
    struct Case
    {
        QStringList args;
        int exitCode;
        QString err;
    };
    // Exit 1 stands for a group or contestant that the data does not have, exit 2 for a reason
    // that is not acceptable as typed. The first bad reason carries a line made to look like a
    // further log entry; the last holds U+2028, a line separator outside ASCII, which must count
    // as a line break too.
    const Case cases[] = {
        { { "draw", "--remaining", "乙组" }, 1, QStringLiteral("没有组别 乙组") },
        { { "draw", "A9", "甲组" }, 1, QStringLiteral("组别 甲组 中没有编号为 A9 的选手") },
        { { "draw", "A1", "乙组" }, 1, QStringLiteral("组别 乙组 中没有编号为 A1 的选手") },
        { { "void", "A9", "甲组", "--reason", "误点" }, 1, QStringLiteral("组别 甲组 中没有编号为 A9 的选手") },
        { { "void", "A1", "甲组", "--reason", "误点\n9  2026-12-16T08:00:00.000Z  draw  uid=A1" }, 2, refusedReason },
        { { "void", "A1", "甲组", "--reason", "误\r点" }, 2, refusedReason },
        { { "void", "A1", "甲组", "--reason", "误\t点" }, 2, refusedReason },
        { { "void", "A1", "甲组", "--reason", QStringLiteral("误\u2028点") }, 2, refusedReason },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // The whole of standard error is compared, so a usage line or a second message would fail
        // the test.
        EXPECT_EQ(r.err, c.err + QLatin1Char('\n'));
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_EQ(inst.rows(), rows);
    EXPECT_EQ(record::entries(inst.db()).value_or(std::vector<record::Entry> {}).size(), records);
}

// Whatever a field of the record holds (an old reason over two lines, a contestant number with a line
// break), each event is one line of the log, plain and CSV, its control characters escaped.
TEST_F(RecordTool, LogWritesEachEventOnOneLine)
{
    inst.addRows({ { T("7"), T("A\r\nB"), T("选手"), T("甲组"), T("0"), T("0") } });
    // Drawn through the library on the test's own connection, because what is tested is how log
    // prints the line break, not how a command line passes it.
    ASSERT_EQ(draw::drawOrder(inst.db(), QStringLiteral("A\r\nB"), QStringLiteral("甲组")).status,
              draw::DrawResult::Status::Drawn);
    {
        // As a reason was stored before reasons were held to one line.
        record::RecordTransaction tx(inst.db());
        // Appending the event directly goes round the check that the void command makes on its
        // reason. The text mixes a line feed, a backslash, U+2028 and the control character 1, one
        // for each form of escape. The braces end the transaction before the connection is closed.
        ASSERT_TRUE(tx.append(record::Event::voidDraw(
            QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("3"),
            QStringLiteral("误点\n9  2026-12-16T08:00:00.000Z  draw  uid=A1 sunxu=3 C:\\x\u2028y\x01"))));
        ASSERT_TRUE(tx.commit()) << tx.errorText().toStdString();
    }
    inst.db().close();
    ToolRun r = run({ QStringLiteral("log") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    // Splitting three lines that each end in a line feed gives 3 + 1 = 4 pieces, the last one
    // empty. An unescaped break in a field would raise the number.
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString() << "found, draw, void, and the end of the last line";
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" uid=A\\r\\nB "))) << lines[1].toStdString();
    const QString reason
        = QStringLiteral("reason=误点\\n9  2026-12-16T08:00:00.000Z  draw  uid=A1 sunxu=3 C:\\\\x\\u2028y\\u0001");
    EXPECT_TRUE(lines[2].contains(reason)) << lines[2].toStdString();

    const QString csv = inst.dir() + QStringLiteral("/record.csv");
    r = run({ QStringLiteral("log"), QStringLiteral("--csv"), csv });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringDecoder gbk("GB18030");
    const QString text = gbk(fileBytes(csv));
    const QStringList rows = text.split(QStringLiteral("\r\n"));
    // 1 header + 3 records + the empty piece after the last CR LF = 5. With the header at rows[0],
    // the draw at lines[1] of the plain log is rows[2] here.
    ASSERT_EQ(rows.size(), 5) << "a header, three records and the end of the last";
    for (const QString& row : rows)
        EXPECT_TRUE(record::isOneLine(row)) << row.toStdString();
    EXPECT_TRUE(rows[2].contains(QStringLiteral(",A\\r\\nB,"))) << rows[2].toStdString();
    // mid(7) cuts off the seven characters of "reason=", which the plain log writes before the
    // value and the CSV file does not.
    EXPECT_TRUE(rows[3].contains(reason.mid(7))) << rows[3].toStdString();
}

// verify only reads; a file made before the record gets it once, when it is first opened, and a file
// whose record was dropped never gets a new one, from any command.
TEST_F(RecordTool, VerifyOnlyReadsAndNothingBeginsTheRecordAfresh)
{
    const QByteArray untouched = fileBytes(inst.dataFile());
    ToolRun r = run({ QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("ok: 1 records, head "))) << r.out.toStdString();
    // Comparing bytes catches writes that a comparison of rows would miss.
    EXPECT_EQ(fileBytes(inst.dataFile()), untouched) << "verify wrote to the file";

    ASSERT_EQ(run({ QStringLiteral("draw"), QStringLiteral("A1"), QStringLiteral("甲组") }).exitCode, 0);
    // Drops the whole record and gives A2 a number with its drawn flag set, so that the row looks
    // like a regular draw. A record begun afresh would take this row as found and hide the change.
    sqlShell(inst.dataFile(), "drop table record; update user set sunxu = '6', biaoshi = '1' where uid = 'A2';");
    const QByteArray tampered = fileBytes(inst.dataFile());
    // The 2 records are the found entry and A1's draw. Since the table is gone, the count and the
    // head must be kept in the file outside it.
    const QString missing = QStringLiteral("记录表不见了：此数据文件曾有 2 条记录（记录头 ");
    r = run({ QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("核对未通过：") + missing)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    // The exit status of these two is left open; what matters is that opening the file through
    // them does not write, which the byte comparison after the draw checks.
    for (const char* command : { "log", "summary" })
        run({ QString::fromLatin1(command) });
    // A3 has not drawn yet, so only the missing record can be the cause of this refusal.
    r = run({ QStringLiteral("draw"), QStringLiteral("A3"), QStringLiteral("甲组") });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("记录有误（") + missing)) << r.err.toStdString();
    EXPECT_EQ(fileBytes(inst.dataFile()), tampered) << "a command began the record afresh";
    EXPECT_EQ(run({ QStringLiteral("verify") }).exitCode, 1);
}

// A list whose rows carry orders without their drawn flag (a list exported mid-contest and edited),
// imported from a comma-separated file or an Excel workbook, on a data file or a server: drawn to the
// end, the group's orders are exactly 1 … 200, every number once.
struct HeldCase
{
    StoreKind kind;
    bool excel;
};

// No installation is held here, since the kind of store comes from the parameter: the test body
// creates it after asking for the server where one is needed.
class HeldNumbers : public ::testing::TestWithParam<HeldCase>
{
};

TEST_P(HeldNumbers, NeverGivenTwice)
{
    if (GetParam().kind == StoreKind::Server) {
        CHOUHAO_REQUIRE_SERVER();
    }
    Installation inst(GetParam().kind);
    // Contestants 1 … 80 bring the numbers n with n % 5 of 1 or 3, in reverse, every third with a
    // leading zero, every other without its flag; the other 120 bring "0" and "0".
    std::vector<int> held;
    // Two numbers out of every five, 1, 3, 6, 8, 11 and so on to 198, make 40 × 2 = 80. The gaps
    // between them are what the draws have to fill.
    for (int n = 1; n <= 200; ++n)
        if (n % 5 == 1 || n % 5 == 3)
            held.push_back(n);
    ASSERT_EQ(held.size(), 80u);
    QJsonArray rows;
    for (int i = 1; i <= 200; ++i) {
        QString order = QStringLiteral("0"), flag = QStringLiteral("0");
        if (i <= 80) {
            // Reversed, so that contestant and number do not run in step: i = 1 gets held[79] =
            // 198 and i = 80 gets held[0] = 1.
            const int n = held[size_t(80 - i)];
            // The two patterns overlap: i = 3 gives "0193" with flag 1, i = 6 gives "0186" with
            // flag 0. A search for taken numbers that compared text, or looked only at flagged
            // rows, would hand out 186 again.
            order = (i % 3 == 0 ? QStringLiteral("0") : QString()) + QString::number(n);
            flag = i % 2 == 0 ? QStringLiteral("0") : QStringLiteral("1");
        }
        rows.append(QJsonArray { i, QStringLiteral("C%1").arg(i, 3, 10, QLatin1Char('0')),
                                 QStringLiteral("选手%1").arg(i), QStringLiteral("甲组"), order, flag });
    }
    QString list;
    if (GetParam().excel) {
        list = inst.dir() + QStringLiteral("/list.xlsx");
        QProcess p;
        // Orders that begin with 0 go in as text cells and the others as numbers, so one column
        // holds both kinds and the import has to read them alike. The ids and flags are numbers.
        p.start(QStringLiteral(CHOUHAO_PYTHON),
                { QStringLiteral("-c"),
                  QStringLiteral("import sys, json, openpyxl\n"
                                 "wb = openpyxl.Workbook()\n"
                                 "ws = wb.active\n"
                                 "ws.append(['id', 'uid', 'username', 'group', 'sunxu', 'biaoshi'])\n"
                                 "for r in json.loads(sys.argv[2]):\n"
                                 "    ws.append([r[0], r[1], r[2], r[3], r[4] if r[4].startswith('0') else int(r[4]),"
                                 " int(r[5])])\n"
                                 "wb.save(sys.argv[1])\n"),
                  list, QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)) });
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    } else {
        list = inst.dir() + QStringLiteral("/list.csv");
        QStringList lines { QStringLiteral("id,uid,username,group,sunxu,biaoshi") };
        for (const QJsonValue& row : rows) {
            QStringList items;
            // The id is the only JSON number in a row; toString() would give an empty string for
            // it, so it is converted separately.
            for (const QJsonValue& item : row.toArray())
                items << (item.isDouble() ? QString::number(item.toInt()) : item.toString());
            lines << items.join(QLatin1Char(','));
        }
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed when f goes out of scope at the end of this block, so the content is
        // on disk before the tool reads it.
        f.write(QStringEncoder("GB18030")(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    }
    ToolRun r = runDbTool(inst.dir(), { QStringLiteral("import"), list });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Two at the desk's command, the rest on their behalf.
    for (const char* uid : { "C081", "C200" }) {
        r = runDbTool(inst.dir(), { QStringLiteral("draw"), QString::fromLatin1(uid), QStringLiteral("甲组") });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    r = runDbTool(inst.dir(), { QStringLiteral("draw"), QStringLiteral("--remaining"), QStringLiteral("甲组") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    std::vector<int> orders;
    for (const auto& row : inst.rows()) {
        // A failed reading and a cell without a number both end up as an empty optional, so one
        // check covers both. Column 4 is sunxu, and "0193" counts as 193.
        const std::optional<double> n = draw::orderNumber(row[4]).value_or(std::nullopt);
        ASSERT_TRUE(n) << "no order";
        orders.push_back(int(*n));
    }
    std::sort(orders.begin(), orders.end());
    std::vector<int> all(200);
    std::iota(all.begin(), all.end(), 1);
    // Comparing the sorted orders with 1 to 200 checks everything at once: with 200 rows, a number
    // given twice pushes another one out, and one beyond the range leaves a gap.
    EXPECT_EQ(orders, all);
    r = runDbTool(inst.dir(), { QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Both stores are crossed with both formats, four runs in all.
INSTANTIATE_TEST_SUITE_P(Both, HeldNumbers,
                         ::testing::Values(HeldCase { StoreKind::File, false }, HeldCase { StoreKind::File, true },
                                           HeldCase { StoreKind::Server, false }, HeldCase { StoreKind::Server, true }),
                         [](const auto& info) {
                             // Gives names such as FileCsv and ServerExcel in the test output; the
                             // framework requires them to be unique and free of blanks and
                             // punctuation.
                             return std::string(info.param.kind == StoreKind::File ? "File" : "Server")
                                 + (info.param.excel ? "Excel" : "Csv");
                         });

} // namespace
