// chouhao-db's record commands on real files, in real processes: draw, void, verify, log, backups
// and restore.
#include "TestSupport.h"

#include "Backup.h"
#include "Record.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

using namespace chouhao;
using namespace chouhao::test;

namespace {

QByteArray bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RecordTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<std::vector<Value>> rows;
        for (int i = 1; i <= 6; ++i)
            rows.push_back({ QString::number(i), QStringLiteral("A%1").arg(i), T("选手"), T("甲组"), T("0"), T("0") });
        inst.addRows(rows);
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
    EXPECT_TRUE(first >= 1 && first <= 6) << r.out.toStdString();

    r = run({ QStringLiteral("draw"), QStringLiteral("A1"), QStringLiteral("甲组") });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("顺序：%1\n已抽取顺序，不能继续抽取！").arg(first)))
        << r.err.toStdString();

    r = run({ QStringLiteral("void"), QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("--reason"),
              QStringLiteral("误点 重抽") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(backup::list(inst.dataFile()).size(), 1) << "a void backs up first";
    r = run({ QStringLiteral("void"), QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("--reason"),
              QString() });
    EXPECT_EQ(r.exitCode, 2) << "no void without a reason";

    r = run({ QStringLiteral("draw"), QStringLiteral("--remaining"), QStringLiteral("甲组") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    QSet<QString> orders;
    for (const QString& l : lines)
        orders.insert(l.section(QLatin1Char(' '), 1));
    EXPECT_EQ(orders.size(), 6);

    r = run({ QStringLiteral("verify") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // found, draw, void, six draws on behalf
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ok: 9 records, head [0-9a-f]{64}\n$")).match(r.out).hasMatch())
        << r.out.toStdString();
    const QString head = r.out.section(QLatin1Char(' '), -1).trimmed();

    r = run({ QStringLiteral("log") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList log = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 9);
    EXPECT_TRUE(log[2].contains(QStringLiteral("void")) && log[2].contains(QStringLiteral("reason=误点 重抽")))
        << log[2].toStdString();
    EXPECT_TRUE(log[8].endsWith(head.left(16))) << "each line ends with the first 16 digits of its hash";
    EXPECT_TRUE(log[8].contains(QStringLiteral("how=behalf")));

    const QString csv = inst.dir() + QStringLiteral("/record.csv");
    r = run({ QStringLiteral("log"), QStringLiteral("--csv"), csv });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray raw = bytes(csv);
    EXPECT_EQ(raw.count("\r\n"), 10) << "a header and nine records, each ended by CR LF";
    QStringDecoder gbk("GB18030");
    const QString text = gbk(raw);
    EXPECT_TRUE(text.startsWith(QStringLiteral("seq,time,event,uid,group,sunxu,")));
    EXPECT_TRUE(text.contains(QStringLiteral(",\"误点 重抽\","))) << "a blank puts the item between quotes";
    EXPECT_TRUE(text.contains(head));
    EXPECT_NE(run({ QStringLiteral("log"), QStringLiteral("--csv"), csv }).exitCode, 0) << "an existing file stays";

    // Behind the program's back: verify names it and fails.
    QProcess shell;
    shell.start(QStringLiteral("sqlcipher"), { QStringLiteral("-batch"), inst.dataFile() });
    ASSERT_TRUE(shell.waitForStarted());
    shell.write(QByteArray("PRAGMA key = '") + Installation::kKey
                + "';\nupdate user set sunxu = '9' where uid = 'A2';\n");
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
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const QStringList args { QStringLiteral("--dir"), inst.dir(), QStringLiteral("draw"),
                                 QStringLiteral("A%1").arg(i), QStringLiteral("甲组") };
        QProcess a, b;
        a.start(QStringLiteral(CHOUHAO_BIN "/chouhao-db"), args);
        b.start(QStringLiteral(CHOUHAO_BIN "/chouhao-db"), args);
        ASSERT_TRUE(a.waitForFinished(60000) && b.waitForFinished(60000));
        const int ok = (a.exitCode() == 0) + (b.exitCode() == 0);
        EXPECT_EQ(ok, 1) << a.readAllStandardError().toStdString() << b.readAllStandardError().toStdString();
        QProcess& refused = a.exitCode() == 0 ? b : a;
        EXPECT_TRUE(QString::fromUtf8(refused.readAllStandardError()).contains(QStringLiteral("已抽取顺序")));
    }
    const ToolRun r = run({ QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("ok: 7 records"))) << r.out.toStdString();
}

TEST_F(RecordTool, BackupAndRestoreRoundTripAndADamagedCopyIsRefused)
{
    ASSERT_EQ(run({ QStringLiteral("draw"), QStringLiteral("A1"), QStringLiteral("甲组") }).exitCode, 0);
    const auto before = inst.rows();
    inst.db().close();
    ASSERT_EQ(run({ QStringLiteral("void"), QStringLiteral("A1"), QStringLiteral("甲组"), QStringLiteral("--reason"),
                    QStringLiteral("测试") })
                  .exitCode,
              0);
    QStringList copies = backup::list(inst.dataFile());
    ASSERT_EQ(copies.size(), 1);
    const QString name = QFileInfo(copies[0]).fileName();
    ToolRun r = run({ QStringLiteral("backups") });
    EXPECT_TRUE(r.out.startsWith(name)) << r.out.toStdString();

    // Damaged copies are refused and change nothing.
    const QByteArray good = bytes(copies[0]);
    const QByteArray current = bytes(inst.dataFile());
    struct Damage
    {
        const char* name;
        QByteArray content;
    };
    QByteArray flipped = good;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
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
        EXPECT_EQ(bytes(inst.dataFile()), current);
        EXPECT_EQ(backup::list(inst.dataFile()).size(), 1);
    }

    // The copy made before the void comes back, with a record of the restore.
    r = run({ QStringLiteral("restore"), name });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(inst.rows(), before) << "A1's order is back";
    EXPECT_EQ(backup::list(inst.dataFile()).size(), 2) << "the replaced file is kept too";
    QString error;
    const auto all = record::entries(inst.db(), &error).value_or(std::vector<record::Entry> {});
    ASSERT_EQ(all.size(), 3u) << "found, draw, restore";
    EXPECT_EQ(all[2].event.kind, record::kind::restored);
    EXPECT_EQ(all[2].event.get(record::File), name);
    EXPECT_EQ(all[2].event.get(record::Replaced).value_or(QString()).size(), 64);
    EXPECT_EQ(r.out, QStringLiteral("head %1\n").arg(all[2].hash));
    inst.db().close();
    r = run({ QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

} // namespace
