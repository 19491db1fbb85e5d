// Real processes killed with SIGKILL in the middle of their work: the data file must always open
// with the right key and hold a consistent table.
#include "TestSupport.h"

#include "RecordCheck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#ifndef _WIN32
#include <csignal>
#endif

using namespace chouhao;
using namespace chouhao::test;

namespace {

const int kOldRows = 2000;
const int kNewRows = 200000;

// Starts a child, waits a random time within `window` ms, then kills it. Returns whether it had
// finished on its own before the kill.
bool killSomewhereIn(QProcess& p, const QString& program, const QStringList& args, int window, QRandomGenerator& random)
{
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted());
    const int delay = random.bounded(window);
    if (p.waitForFinished(delay))
        return true;
    p.kill(); // SIGKILL
    p.waitForFinished();
    return false;
}

struct TableState
{
    qint64 rows = 0;
    qint64 oldRows = 0;
    qint64 newRows = 0;
    QString integrity;
    int indexes = 0;
};

TableState inspect(const QString& file)
{
    Database db;
    EXPECT_TRUE(db.open(file, Installation::kKey)) << db.lastError().toStdString();
    TableState s;
    Query q;
    EXPECT_TRUE(q.open(db, QStringLiteral("select count(*), sum(username = '旧'), sum(username = '新') from `user`")));
    s.rows = q.value(0, 0)->toLongLong();
    s.oldRows = q.value(0, 1).value_or(QStringLiteral("0")).toLongLong();
    s.newRows = q.value(0, 2).value_or(QStringLiteral("0")).toLongLong();
    EXPECT_TRUE(q.open(db, QStringLiteral("pragma integrity_check")));
    s.integrity = *q.value(0, 0);
    EXPECT_TRUE(q.open(db, QStringLiteral("select count(*) from sqlite_master where type = 'index'")));
    s.indexes = int(q.intValue());
    return s;
}

} // namespace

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

    // How long a whole import takes here, so the kills fall across all of it.
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral(CHOUHAO_BIN "/chouhao-db"),
            { QStringLiteral("--dir"), inst.dir(), QStringLiteral("import"), file });
    ASSERT_TRUE(p.waitForFinished(600000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const int full = int(timer.elapsed());
    TableState s = inspect(inst.dataFile());
    ASSERT_EQ(s.newRows, kNewRows);
    // Back to the old table for the kills.
    {
        Database db;
        ASSERT_TRUE(db.open(inst.dataFile(), Installation::kKey));
        Query q;
        ASSERT_TRUE(q.exec(db, QStringLiteral("delete from `user`")));
    }
    inst.addRows(old);
    inst.db().close();

    QRandomGenerator random(20261215);
    int killed = 0, oldSeen = 0, newSeen = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const bool finished = killSomewhereIn(p, QStringLiteral(CHOUHAO_BIN "/chouhao-db"),
                                              { QStringLiteral("--dir"), inst.dir(), QStringLiteral("import"), file },
                                              full + full / 4, random);
        killed += !finished;
        s = inspect(inst.dataFile());
        EXPECT_EQ(s.integrity, QStringLiteral("ok"));
        EXPECT_EQ(s.indexes, 2) << "the indexes are there in either state";
        const bool isOld = s.rows == kOldRows && s.oldRows == kOldRows;
        const bool isNew = s.rows == kNewRows && s.newRows == kNewRows;
        EXPECT_TRUE(isOld || isNew) << s.rows << " rows: " << s.oldRows << " old, " << s.newRows << " new";
        if (isNew) {
            ++newSeen;
            EXPECT_TRUE(inst.db().exec(QStringLiteral("delete from `user`")));
            inst.addRows(old);
            inst.db().close();
        } else {
            ++oldSeen;
        }
    }
    RecordProperty("kills", killed);
    std::printf("import: %d rounds, %d killed, old table %d times, new table %d times (full import %d ms)\n", 12,
                killed, oldSeen, newSeen, full);
    EXPECT_GT(killed, 0);
}

TEST(Crash, DrawKilledKeepsOrdersDistinct)
{
    Installation inst;
    const int n = 4000;
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({ QString::number(i), QString::number(i), T("选手"), T("决赛"), T("0"), T("0") });
    inst.addRows(rows);
    inst.db().close();

    // Every row is undrawn ("0"/"0") or holds its order with flag "1"; orders are distinct and
    // within 1 … n. Returns the number of drawn rows.
    const auto check = [&]() -> int {
        Database db;
        EXPECT_TRUE(db.open(inst.dataFile(), Installation::kKey)) << db.lastError().toStdString();
        const int drawn = expectDistinctOrders(db, n);
        // The record and the table agree: no draw without its record, no record without its draw.
        const record::Verdict v = record::verify(db);
        EXPECT_TRUE(v.ok) << v.problem.toStdString();
        EXPECT_EQ(v.records, drawn == 0 ? 0 : 1 + drawn) << "the list as found and one record per draw";
        return drawn;
    };

    // Kill the drawing process at a random moment after it has opened the file, again and again.
    QRandomGenerator random(151226);
    const QStringList args { inst.dir(), QStringLiteral("决赛") };
    int kills = 0, drawnBefore = 0;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        QProcess p;
        p.start(QStringLiteral(CHOUHAO_BIN "/draw_child"), args);
        ASSERT_TRUE(p.waitForReadyRead(60000)) << "the drawing process did not start";
        if (!p.waitForFinished(random.bounded(20, 300))) {
            p.kill();
            p.waitForFinished();
            ++kills;
        }
        const int drawn = check();
        EXPECT_GE(drawn, drawnBefore) << "a stored order is never lost";
        drawnBefore = drawn;
        if (drawn == n)
            break;
    }
    // Left alone, the process draws the rest: every order 1 … n given exactly once.
    QProcess p;
    p.start(QStringLiteral(CHOUHAO_BIN "/draw_child"), args);
    ASSERT_TRUE(p.waitForFinished(600000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(check(), n);
    std::printf("draw: %d kills of the drawing process, %d of %d orders drawn before the last run\n", kills,
                drawnBefore, n);
    EXPECT_GT(kills, 0);
}
