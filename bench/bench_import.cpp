// Importing a 1,000,000-line GBK file (500 groups, Chinese names) in overwrite mode through the
// import's own code, against the sqlcipher shell's `.mode csv` + `.import` into an encrypted file with
// the same table and indexes. Ours runs in a child process so that its peak memory is its own.
// Usage: bench_import [LINES or SIZE] [RUNS] [DIR], SIZE such as 1GiB: a file of that many bytes
// (the read is streamed, so the peak memory must stay under 250 MB whatever the size).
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

const QByteArray kKey = "bench-538047";

// Runs in the child: open, read, decode, import; prints the seconds taken.
int importChild(const QString& csv, const QString& data)
{
    Database db;
    admin::ImportResult r;
    const double t = bench::seconds([&] {
        if (const Result<void> opened = db.open(data, kKey); !opened) {
            std::fprintf(stderr, "open: %s\n", qPrintable(opened.errorText()));
            std::exit(1);
        }
        const std::unique_ptr<admin::CsvRecords> records = std::move(*admin::CsvRecords::openFile(csv));
        r = admin::importRows(db, *records, true);
    });
    if (r.outcome != admin::ImportResult::Outcome::Done) {
        std::fprintf(stderr, "import: %s (line %lld)\n", qPrintable(r.error), r.line);
        return 1;
    }
    std::printf("%.6f %lld %.1f\n", t, r.rows, bench::peakMemoryMiB());
    return 0;
}

QString freshDataFile(const QTemporaryDir& dir, const QString& name)
{
    const QString file = dir.filePath(name);
    QFile::remove(file);
    if (const Result<void> made = createDataFile(file, kKey, QStringLiteral("907158")); !made) {
        std::fprintf(stderr, "create: %s\n", qPrintable(made.errorText()));
        std::exit(1);
    }
    return file;
}

qint64 rowCount(const QString& file)
{
    Database db;
    Query q;
    if (!db.open(file, kKey) || !q.open(db, QStringLiteral("select count(*) from `user`")))
        return -1;
    return q.intValue();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return importChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    // LINES, or a size such as 1GiB or 600MiB for a file of that many bytes.
    const QByteArray size = argc > 1 ? QByteArray(argv[1]) : QByteArray("1000000");
    qint64 lines = 0, bytes = 0;
    if (size.endsWith("GiB"))
        bytes = size.chopped(3).toLongLong() << 30;
    else if (size.endsWith("MiB"))
        bytes = size.chopped(3).toLongLong() << 20;
    else
        lines = size.toLongLong();
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    QTemporaryDir tmp(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench-XXXXXX") : QString());
    const QString csv = tmp.filePath(QStringLiteral("contestants.csv"));
    lines = bench::writeContestantFile(csv, lines, bytes);
    std::printf("file: %lld lines, %.1f MB GBK\n", lines, double(QFileInfo(csv).size()) / 1e6);

    double ours = 1e300, shell = 1e300, peak = 0;
    for (int run = 0; run < runs; ++run) {
        const QString mine = freshDataFile(tmp, QStringLiteral("ours.mdb"));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), csv, mine });
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "our import failed: %s\n", child.readAllStandardError().constData());
            return 1;
        }
        const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
        ours = std::min(ours, out.value(0).toDouble());
        peak = std::max(peak, out.value(2).toDouble());
        if (out.value(1).toLongLong() != lines || rowCount(mine) != lines) {
            std::fprintf(stderr, "our import stored %s rows\n", out.value(1).constData());
            return 1;
        }

        const QString theirs = freshDataFile(tmp, QStringLiteral("shell.mdb"));
        shell = std::min(shell, bench::seconds([&] {
                             bench::runShell(theirs, kKey, ".mode csv\n.import " + csv.toUtf8() + " user\n");
                         }));
        if (rowCount(theirs) != lines) {
            std::fprintf(stderr, "the shell stored %lld rows\n", rowCount(theirs));
            return 1;
        }
    }
    std::printf("ours (open, read, decode GBK, import with index rebuild): %.3f s\n", ours);
    std::printf("sqlcipher shell (.mode csv, .import, indexed table): %.3f s\n", shell);
    std::printf("our peak memory: %.1f MiB\n", peak);
    std::printf("ratio: %.2f\n", ours / shell);
    return 0;
}
