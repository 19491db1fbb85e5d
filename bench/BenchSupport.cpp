/*
 * Support for the benchmarks: it sets up the stores they measure, takes the timings and reads peak
 * memory. A server benchmark gets a throwaway schema, a file benchmark an encrypted data file or a
 * generated import file. Nearly every failure prints one line to standard error and ends the
 * process with status 1, so callers get no error value to test. The filling of a data file is
 * timed with the same clock helper the benchmarks call themselves.
 */
#include "BenchSupport.h"

#include "TextCodec.h"

#include "Database.h"
#include "Schema.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace chouhao::bench {

void check(bool ok, const char* what, const QString& error)
{
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", what, qPrintable(error));
        std::exit(1);
    }
}

// The random number is padded to eight hex digits, so 255 gives bench_000000ff, a name that needs
// no quoting in SQL. The connection string is built from that name, so the name must stay declared
// before it in the class.
ServerSchema::ServerSchema(const QString& server)
    : m_server(server)
    , m_name(QStringLiteral("bench_%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))
    , m_connection(server + QStringLiteral(" options='-csearch_path=%1'").arg(m_name))
{
    // Connected as for making a store: a schema without the program's tables is refused otherwise.
    check(m_db.connect(server, {}, QString(), true), "connect");
    check(m_db.exec(QStringLiteral("create schema ") + m_name), "schema");
    // The search path is fixed when a connection starts, so a second connect is needed for the
    // tables to be created inside the new schema.
    check(m_db.connect(m_connection, {}, QString(), true), "connect");
    const Result<void> made = createServerTables(m_db, QStringLiteral("907158"));
    check(made.ok(), "create", made.errorText());
}

ServerSchema::~ServerSchema()
{
    // Back to the plain server connection for the drop. A failure here is ignored, as a destructor
    // has nobody to report it to.
    m_db.close();
    if (m_db.connect(m_server, {}, QString(), true))
        (void)m_db.exec(QStringLiteral("drop schema ") + m_name + QStringLiteral(" cascade"));
}

double seconds(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best(int runs, const std::function<void()>& f)
{
    // Larger than any real timing, so the first run replaces it; with no runs it is returned as it
    // is.
    double b = 1e300;
    for (int i = 0; i < runs; ++i)
        b = std::min(b, seconds(f));
    return b;
}

QByteArray runShell(const QString& file, const QByteArray& key, const QByteArray& script)
{
    QProcess p;
    p.start(QStringLiteral("sqlcipher"), { QStringLiteral("-batch"), file });
    if (!p.waitForStarted()) {
        std::fputs("cannot start the sqlcipher shell\n", stderr);
        std::exit(1);
    }
    QByteArray escaped = key;
    // A quote inside an SQL literal is written twice: a'b is sent as 'a''b'.
    escaped.replace('\'', "''");
    p.write("PRAGMA key = '" + escaped + "';\n" + script);
    // End of input is what makes the shell finish; the wait below has no time limit.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QByteArray err = p.readAllStandardError();
    // Any text on standard error counts as failure, even with exit code 0.
    if (p.exitCode() != 0 || !err.isEmpty()) {
        std::fprintf(stderr, "sqlcipher shell failed: %s\n", err.constData());
        std::exit(1);
    }
    return p.readAllStandardOutput();
}

double makeDataFile(const QString& file, const QByteArray& key, int count, const std::function<Row(int)>& row)
{
    if (const Result<void> made = createDataFile(file, key, QStringLiteral("907158")); !made) {
        std::fprintf(stderr, "create: %s\n", qPrintable(made.errorText()));
        std::exit(1);
    }
    // The timing covers opening, inserting and committing, but not the creation of the empty file
    // above.
    return seconds([&] {
        Database db;
        if (const Result<void> opened = db.open(file, key); !opened) {
            std::fprintf(stderr, "open: %s\n", qPrintable(opened.errorText()));
            std::exit(1);
        }
        Transaction tx(db);
        Statement st(db, QStringLiteral("insert into `user` values (?, ?, ?, ?, ?, ?)"));
        for (int i = 1; i <= count; ++i) {
            const Row r = row(i);
            // The statement is prepared once and must be reset before it is bound again. The
            // insert names no columns, so the values are bound in the table's own column order.
            st.reset();
            int column = 0;
            bool bound = true;
            for (const QByteArray* value : { &r.id, &r.uid, &r.name, &r.group, &r.sunxu, &r.flag })
                bound = bound && st.bindUtf8(column++, value->constData(), int(value->size()));
            if (!bound || !st.run()) {
                std::fprintf(stderr, "insert: %s\n", qPrintable(st.errorText()));
                std::exit(1);
            }
        }
        // As a file made before the record: the list is taken over as found when it is next opened.
        for (const char* sql : { "DROP TABLE record", "DROP TABLE record_mark", "PRAGMA user_version = 0" })
            if (const Result<void> done = db.exec(QString::fromLatin1(sql)); !done) {
                std::fprintf(stderr, "record: %s\n", qPrintable(done.errorText()));
                std::exit(1);
            }
        // Rows and dropped tables take effect together here.
        if (!tx.commit()) {
            std::fprintf(stderr, "commit: %s\n", qPrintable(tx.errorText()));
            std::exit(1);
        }
    });
}

double peakMemoryMiB()
{
#ifndef _WIN32
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives this figure in KiB: 204800 becomes 200 MiB.
    return double(usage.ru_maxrss) / 1024.0;
#else
    return 0;
#endif
}

double childrenPeakMemoryMiB()
{
#ifndef _WIN32
    rusage usage {};
    // Counts only children that have ended and been waited for, as runShell does.
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024.0;
#else
    return 0;
#endif
}

qint64 writeContestantFile(const QString& path, qint64 lines, qint64 bytes)
{
    static const char* const family[]
        = { "王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴", "徐", "孙", "胡", "朱", "高", "林" };
    static const char* const given[] = { "伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊",   "军",
                                         "洋", "勇", "艳", "杰",   "娟", "涛", "明", "超", "秀兰", "霞" };
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    // A fixed seed repeats the same names on each run with the same C library.
    std::srand(538047);
    admin::GbkWriter writer;
    QByteArray utf8, gbk;
    qint64 written = 0, i = 0;
    // The byte target is tested only between blocks, so the file can overshoot it by up to 100000
    // lines; a line count is met exactly.
    while (lines > 0 ? i < lines : written < bytes) {
        utf8.clear();
        for (int k = 0; k < 100000 && (lines > 0 ? i < lines : true); ++k) {
            ++i;
            utf8 += QByteArray::number(i) + ',' + QByteArray::number(100000 + (i + 1) / 2) + ','
                + family[std::rand() % 16] + given[std::rand() % 20] + ",第" + QByteArray::number(i % 500 + 1)
                + "组,0,0\r\n";
        }
        gbk.clear();
        writer.append({ utf8.constData(), size_t(utf8.size()) }, gbk);
        if (f.write(gbk) != gbk.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        // Counted after conversion, so the target is measured in GBK bytes as they stand in the
        // file.
        written += gbk.size();
    }
    return i;
}

} // namespace chouhao::bench
