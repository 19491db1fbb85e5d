// Importing a 1,000,000-line GBK file into a PostgreSQL server through the import's own code (read,
// decode, COPY, index rebuild, one transaction), against psql's \copy of the same file into the
// same table with its indexes.
// Usage: bench_server_import [CONNECTION] [LINES] [RUNS]   (CONNECTION defaults to $CHOUHAO_TEST_PG)
#include "BenchSupport.h"

#include "ContestantImport.h"
#include "CsvReader.h"
#include "TextCodec.h"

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

// Counts through the caller's own connection. Each run calls it twice, once after each import,
// outside the timed part.
qint64 rowCount(Database& db)
{
    Query q;
    bench::check(q.open(db, QStringLiteral("select count(*) from \"user\"")), "count");
    return q.intValue();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString server = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("CHOUHAO_TEST_PG");
    const int lines = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 2;
    // Tested before the large file is written, so a missing server is reported at once.
    if (server.isEmpty()) {
        std::fprintf(stderr, "no server: pass a connection string or set CHOUHAO_TEST_PG\n");
        return 2;
    }
    QTemporaryDir tmp;
    const QString csv = tmp.filePath(QStringLiteral("contestants.csv"));
    bench::writeContestantFile(csv, lines);
    std::printf("file: %d lines, %.1f MB GBK\n", lines, double(QFileInfo(csv).size()) / 1e6);

    // A schema of the benchmark's own, dropped at the end.
    bench::ServerSchema schema(server);
    Database& db = schema.db();
    // psql runs as a separate process and reaches the benchmark's schema only through this string;
    // its command names the table without a schema.
    const QString& connection = schema.connection();

    // Start values above any real time, so the first run always replaces them: runs of 4.2 s and
    // 3.9 s leave 3.9.
    double ours = 1e300, psql = 1e300;
    for (int run = 0; run < runs; ++run) {
        admin::ImportResult r;
        ours = std::min(ours, bench::seconds([&] {
                            const std::unique_ptr<admin::CsvRecords> records
                                = std::move(*admin::CsvRecords::openFile(csv));
                            // True selects overwrite mode. From the second run on, the table still
                            // holds psql's rows; with 1,000,000 lines, appending would give
                            // 2,000,000 and fail the count below.
                            r = admin::importRows(db, *records, true);
                        }));
        bench::check(r.outcome == admin::ImportResult::Outcome::Done, "import", r.error);
        bench::check(rowCount(db) == lines, "import", QStringLiteral("wrong row count"));

        // The same table, emptied, with its indexes in place.
        bench::check(db.exec(QStringLiteral("truncate \"user\"")), "truncate");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // \copy reads the file in the client encoding, as no encoding option is given; without
        // this the GBK bytes could be taken for another encoding.
        env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("GBK"));
        p.setProcessEnvironment(env);
        psql = std::min(
            psql, bench::seconds([&] {
                // The column list maps the file's six fields by name, since the table has further
                // columns such as chouhao_row.
                p.start(
                    QStringLiteral("psql"),
                    { QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), connection,
                      QStringLiteral("-c"),
                      QStringLiteral(
                          "\\copy \"user\" (id, uid, username, \"group\", sunxu, biaoshi) from '%1' with (format csv)")
                          .arg(csv) });
                // No time limit: the default of 30 seconds could stop the clock before a long load
                // ends.
                p.waitForFinished(-1);
            }));
        bench::check(p.exitCode() == 0, "psql", QString::fromUtf8(p.readAllStandardError()));
        bench::check(rowCount(db) == lines, "psql", QStringLiteral("wrong row count"));
        Query q;
        // Our import rebuilds the indexes, so one lost there would make psql's next load cheaper
        // and the comparison unequal.
        bench::check(
            q.open(db, QStringLiteral("select count(*) from pg_indexes where tablename = 'user' and schemaname = $1"),
                   { schema.name() })
                && q.intValue() == 3,
            "indexes", QStringLiteral("the table must keep its three indexes"));
    }

    std::printf("ours (read, decode GBK, COPY, index rebuild, one transaction): %.3f s\n", ours);
    std::printf("psql \\copy (csv, GBK, table with both indexes): %.3f s\n", psql);
    // Below 1 means ours is faster: 3 s against 4 s prints 0.75. The two best times may come from
    // different runs.
    std::printf("ratio: %.2f\n", ours / psql);
    return 0;
}
