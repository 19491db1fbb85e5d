// Real processes killed with SIGKILL in the middle of their work: the data file must always open
// with the right key and hold a consistent table. Each child says where it is (StopPoint.h) and is
// killed exactly there, so every run kills inside the step it means to test.
#include "ChildPoints.h"
#include "TestSupport.h"

#include "RecordCheck.h"

#include <QFile>
#include <QProcess>

using namespace chouhao;
using namespace chouhao::test;

namespace {

const int kOldRows = 2000;
const int kNewRows = 20000;

struct TableState
{
    qint64 rows = 0;
    qint64 oldRows = 0;
    qint64 newRows = 0;
    QString integrity;
    int indexes = 0;
    bool recordOk = false;
};

TableState inspect(const QString& file)
{
    Database db;
    EXPECT_TRUE(succeeded(db.open(file, Installation::kKey)));
    TableState s;
    Query q;
    EXPECT_TRUE(q.open(db, QStringLiteral("select count(*), sum(username = '旧'), sum(username = '新') from `user`")));
    s.rows = q.value(0, 0)->toLongLong();
    s.oldRows = q.value(0, 1).value_or(QStringLiteral("0")).toLongLong();
    s.newRows = q.value(0, 2).value_or(QStringLiteral("0")).toLongLong();
    EXPECT_TRUE(q.open(db, QStringLiteral("pragma integrity_check")));
    s.integrity = *q.value(0, 0);
    EXPECT_TRUE(
        q.open(db, QStringLiteral("select count(*) from sqlite_master where type = 'index' and tbl_name = 'user'")));
    s.indexes = int(q.intValue());
    const record::Verdict v = record::verify(db);
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    s.recordOk = v.ok;
    return s;
}

} // namespace

// Killed anywhere inside its transaction, an import leaves the old table as it was; left alone, the
// whole new one.
TEST(Crash, ImportKilledLeavesTheOldTableOrTheWholeNewOne)
{
    Installation inst;
    std::vector<std::vector<Value>> old;
    for (int i = 1; i <= kOldRows; ++i)
        old.push_back({ QString::number(i), QString::number(i), T("旧"), T("甲组"), T("0"), T("0") });
    inst.addRows(old);
    inst.db().close();

    QByteArray csv;
    for (int i = 1; i <= kNewRows; ++i)
        csv += QByteArray::number(i) + ',' + QByteArray::number(i) + ",新,乙组" + QByteArray::number(i % 50)
            + ",0,0\r\n";
    const QString file = inst.dir() + QStringLiteral("/new.csv");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(csv);
    }
    const QString child = QStringLiteral(CHOUHAO_BIN "/import_child");

    for (const char* point : { "deleting", "halfway", "finishing" }) {
        SCOPED_TRACE(point);
        QProcess p;
        p.start(child, { inst.dir(), file, QStringLiteral("--stop"), QString::fromLatin1(point) });
        ASSERT_TRUE(arrived(p, point));
        killThere(p);
        const TableState s = inspect(inst.dataFile());
        EXPECT_EQ(s.integrity, QStringLiteral("ok"));
        EXPECT_EQ(s.indexes, 2) << "the indexes dropped for the load are back";
        EXPECT_EQ(s.rows, kOldRows) << s.oldRows << " old, " << s.newRows << " new";
        EXPECT_EQ(s.oldRows, kOldRows);
    }

    QProcess p;
    p.start(child, { inst.dir(), file });
    ASSERT_TRUE(p.waitForFinished(kArrivalGuardMs));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const TableState s = inspect(inst.dataFile());
    EXPECT_EQ(s.integrity, QStringLiteral("ok"));
    EXPECT_EQ(s.indexes, 2);
    EXPECT_EQ(s.rows, kNewRows);
    EXPECT_EQ(s.newRows, kNewRows);
}

// Killed at each step of a draw, and between draws: every draw committed before the kill stays with
// its record, the one killed leaves nothing, and no number is given twice.
TEST(Crash, DrawKilledKeepsOrdersDistinct)
{
    Installation inst;
    const int n = 40;
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({ QString::number(i), QString::number(i), T("选手"), T("决赛"), T("0"), T("0") });
    inst.addRows(rows);
    inst.db().close();

    // Every row is undrawn ("0"/"0") or holds its order with flag "1"; orders are distinct and
    // within 1 … n. Returns the number of drawn rows.
    const auto check = [&]() -> int {
        Database db;
        EXPECT_TRUE(succeeded(db.open(inst.dataFile(), Installation::kKey)));
        const int drawn = expectDistinctOrders(db, n);
        // The record and the table agree: no draw without its record, no record without its draw.
        const record::Verdict v = record::verify(db);
        EXPECT_TRUE(v.ok) << v.problem.toStdString();
        EXPECT_EQ(v.records, 1 + drawn) << "the list as found and one record per draw";
        return drawn;
    };

    const struct
    {
        const char* point;
        bool committed; // whether the draw standing at the point is committed
    } points[] = { { "locked", false }, { "stored", false }, { "appended", false }, { "drawn", true } };
    const QStringList args { inst.dir(), QStringLiteral("决赛") };
    int drawn = 0;
    for (const auto& at : points) {
        // Killed at the first arrival, and after two draws that went through the point.
        for (int passes : { 0, 2 }) {
            SCOPED_TRACE(std::string(at.point) + ", after " + std::to_string(passes));
            QProcess p;
            p.start(QStringLiteral(CHOUHAO_BIN "/draw_child"),
                    args + QStringList { QStringLiteral("--stop"), QString::fromLatin1(at.point) });
            for (int i = 0; i < passes; ++i) {
                ASSERT_TRUE(arrived(p, at.point));
                letGo(p);
            }
            ASSERT_TRUE(arrived(p, at.point));
            killThere(p);
            const int expected = drawn + passes + (at.committed ? 1 : 0);
            drawn = check();
            EXPECT_EQ(drawn, expected) << "the committed draws stay, the one killed before its commit is gone";
        }
    }
    // Left alone, the process draws the rest: every order 1 … n given exactly once.
    QProcess p;
    p.start(QStringLiteral(CHOUHAO_BIN "/draw_child"), args);
    ASSERT_TRUE(p.waitForFinished(kArrivalGuardMs));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(check(), n);
}
