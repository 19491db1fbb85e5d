// Importing a 1,000,000-line GBK file (500 groups, Chinese names) in overwrite mode through the
// import's own code, against the sqlcipher shell's `.mode csv` + `.import` into an encrypted file with
// the same table and indexes. Ours runs in a child process so that its peak memory is its own.
// Usage: bench_import [LINES] [RUNS] [DIR]
#include "BenchSupport.h"

#include "ContestantImport.h"
#include "TextCodec.h"

#include "Database.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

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
        if (!db.open(data, kKey)) {
            std::fprintf(stderr, "open: %s\n", qPrintable(db.lastError()));
            std::exit(1);
        }
        const QByteArray text = admin::importTextToUtf8(admin::readImportFile(csv));
        r = admin::importRows(db, { text.constData(), size_t(text.size()) }, true);
    });
    if (r.outcome != admin::ImportResult::Outcome::Done) {
        std::fprintf(stderr, "import: %s (line %lld)\n", qPrintable(r.error), r.line);
        return 1;
    }
    std::printf("%.6f %lld\n", t, r.rows);
    return 0;
}

QString freshDataFile(const QTemporaryDir& dir, const QString& name)
{
    const QString file = dir.filePath(name);
    QFile::remove(file);
    QString error;
    if (!createDataFile(file, kKey, QStringLiteral("907158"), &error)) {
        std::fprintf(stderr, "create: %s\n", qPrintable(error));
        std::exit(1);
    }
    return file;
}

qint64 rowCount(const QString& file)
{
    Database db;
    db.open(file, kKey);
    Query q;
    q.open(db, QStringLiteral("select count(*) from `user`"));
    return q.intValue();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return importChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    QTemporaryDir tmp(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench-XXXXXX") : QString());
    const QString csv = tmp.filePath(QStringLiteral("contestants.csv"));
    {
        const QByteArray gbk = bench::contestantFileGbk(lines);
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly) || f.write(gbk) != gbk.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(csv));
            return 1;
        }
        std::printf("file: %d lines, %.1f MB GBK\n", lines, double(gbk.size()) / 1e6);
    }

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
        rusage usage {};
        getrusage(RUSAGE_CHILDREN, &usage); // only our children have ended so far in this run
        peak = std::max(peak, double(usage.ru_maxrss) / 1024.0);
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
