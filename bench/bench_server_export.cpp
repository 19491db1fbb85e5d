// Exporting 1,000,000 contestant rows from a PostgreSQL server through our export (connect, one
// read-only snapshot, rows streamed one at a time, comma-text rule, GBK, atomic file), in a child
// process of its own so that only the export's memory counts, against psql's \copy of the same rows
// in the same order to a GBK CSV file. Also the record's check on the same list (its peak memory and
// time): built as bench_server_verify, its ratio against the same \copy is the one printed last.
// Usage: bench_server_export|bench_server_verify [CONNECTION] [ROWS] [RUNS]
// (CONNECTION defaults to $CHOUHAO_TEST_PG)
#include "BenchSupport.h"

#include "ContestantExport.h"
#include "RecordCheck.h"

#include "Database.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace chouhao;

namespace {

constexpr double kLimitMiB = 250e6 / (1024.0 * 1024.0); // 250 MB

// This process's peak resident memory in MiB, from VmHWM: unlike getrusage's figure, which keeps
// the peak of the process it was forked from, it starts afresh with the program.
double highWaterMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return bench::peakMemoryMiB();
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return bench::peakMemoryMiB();
}

// The child: connects to the schema, runs one export (or the check), prints
// "<peak MiB before> <peak MiB after> <seconds> <rows>" on standard output.
int child(const QString& what, const QString& connection, const QString& file)
{
    const double before = highWaterMiB();
    Database db;
    qint64 rows = 0;
    const double time = bench::seconds([&] {
        bench::check(db.connect(connection, {}), "connect");
        if (what == QLatin1String("export")) {
            const admin::ExportResult r = admin::exportContestants(db, file);
            bench::check(r.outcome == admin::ExportResult::Outcome::Done, "export", r.error);
            rows = r.rows;
        } else {
            const record::Verdict v = record::verify(db);
            bench::check(v.ok, "verify", v.problem);
            rows = v.records;
        }
    });
    std::printf("%.1f %.1f %.3f %lld\n", before, highWaterMiB(), time, static_cast<long long>(rows));
    return 0;
}

struct ChildRun
{
    double startMiB = 0, peakMiB = 0, inside = 0, wall = 0;
    qint64 rows = 0;
};

ChildRun runChild(const QString& what, const QString& connection, const QString& file)
{
    QProcess p;
    ChildRun r;
    r.wall = bench::seconds([&] {
        p.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), what, connection, file });
        p.waitForFinished(-1);
    });
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    bench::check(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && f.size() == 4, qPrintable(what),
                 QString::fromLocal8Bit(p.readAllStandardError()));
    r.startMiB = f[0].toDouble();
    r.peakMiB = f[1].toDouble();
    r.inside = f[2].toDouble();
    r.rows = f[3].toLongLong();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--child")
        return child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    const QString server = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("CHOUHAO_TEST_PG");
    const int rows = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    if (server.isEmpty()) {
        std::fprintf(stderr, "no server: pass a connection string or set CHOUHAO_TEST_PG\n");
        return 2;
    }
    QTemporaryDir tmp;

    // A schema of the benchmark's own (made by the program's create path, dropped at the end), filled
    // by the server itself: the rows of bench_export, every fiftieth name holding a blank.
    bench::ServerSchema schema(server);
    Database& db = schema.db();
    const QString s = schema.name();
    const double fill = bench::seconds([&] {
        bench::check(db.exec(QStringLiteral("insert into %1.\"user\" (id, uid, username, \"group\", sunxu, biaoshi) "
                                            "select i::text, (100000 + (i + 1) / 2)::text, "
                                            "case when i % 50 = 0 then '欧阳 修' else '张秀英' end, "
                                            "'第' || (i % 500 + 1) || '组', '0', '0' from generate_series(1, %2) i")
                                 .arg(s)
                                 .arg(rows)),
                     "fill");
        // As a store made before the record: its next opening takes the list over as found, so that
        // the record's check has a fingerprint of these rows to hold them against.
        bench::check(db.exec(QStringLiteral("drop table %1.record; drop table %1.record_mark; "
                                            "update %1.chouhao_meta set version = 0; analyze %1.\"user\"")
                                 .arg(s)),
                     "record");
        Database taking;
        bench::check(taking.connect(schema.connection(), {}), "first record");
    });
    std::printf("rows: %d, filled on the server in %.2f s\n", rows, fill);

    const QString ours = tmp.filePath(QStringLiteral("ours.csv"));
    const QString theirs = tmp.filePath(QStringLiteral("psql.csv"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("GBK"));
    ChildRun best, verify;
    best.wall = best.inside = 1e300;
    double psql = 1e300, peak = 0;
    for (int run = 0; run < runs; ++run) {
        const ChildRun r = runChild(QStringLiteral("export"), schema.connection(), ours);
        bench::check(r.rows == rows, "export", QStringLiteral("wrong row count"));
        std::printf("run %d: export peak %.1f MiB (%.1f MiB at the child's start), %.3f s in the child, %.3f s "
                    "with its start\n",
                    run + 1, r.peakMiB, r.startMiB, r.inside, r.wall);
        peak = std::max(peak, r.peakMiB);
        if (r.wall < best.wall)
            best = r;
        QProcess p;
        p.setProcessEnvironment(env);
        psql = std::min(psql, bench::seconds([&] {
                            p.start(QStringLiteral("psql"),
                                    { QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                      schema.connection(), QStringLiteral("-c"),
                                      QStringLiteral("\\copy (select id, uid, username, \"group\", sunxu, biaoshi "
                                                     "from \"user\" order by chouhao_row) to '%1' "
                                                     "with (format csv, header)")
                                          .arg(theirs) });
                            p.waitForFinished(-1);
                        }));
        bench::check(p.exitCode() == 0, "psql", QString::fromUtf8(p.readAllStandardError()));
    }
    verify.wall = 1e300;
    for (int run = 0; run < runs; ++run) {
        const ChildRun r = runChild(QStringLiteral("verify"), schema.connection(), QString());
        std::printf("run %d: verify %.3f s in the child, %.3f s with its start\n", run + 1, r.inside, r.wall);
        if (r.wall < verify.wall)
            verify = r;
    }

    std::printf("files: ours %.1f MB, psql %.1f MB (both GBK, header)\n", double(QFileInfo(ours).size()) / 1e6,
                double(QFileInfo(theirs).size()) / 1e6);
    std::printf("export peak memory: %.1f MiB (%.1f MB), %s 250 MB\n", peak, peak * 1.048576,
                peak < kLimitMiB ? "under" : "OVER");
    std::printf("verify (one snapshot, chain, every row, fingerprint; %lld records): peak %.1f MiB, %.3f s\n",
                static_cast<long long>(verify.rows), verify.peakMiB, verify.inside);
    std::printf("ours (child: start, connect, export): %.3f s (%.3f s inside)\n", best.wall, best.inside);
    std::printf("psql \\copy (select ... order by the row column) to file, csv, GBK: %.3f s\n", psql);
#ifdef CHOUHAO_BENCH_VERIFY
    std::printf("export (child: start, connect, export) against the same psql \\copy: %.2f\n", best.wall / psql);
    std::printf("ratio: %.2f\n", verify.wall / psql);
#else
    std::printf("verify (child: start, connect, check) against the same psql \\copy: %.2f\n", verify.wall / psql);
    std::printf("ratio: %.2f\n", best.wall / psql);
#endif
    return 0;
}
