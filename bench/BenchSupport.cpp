#include "BenchSupport.h"

#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace chouhao::bench {

double seconds(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best(int runs, const std::function<void()>& f)
{
    double b = 1e300;
    for (int i = 0; i < runs; ++i)
        b = std::min(b, seconds(f));
    return b;
}

QByteArray runShell(const QString& file, const QByteArray& key, const QByteArray& script)
{
    QProcess p;
    p.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), file});
    if (!p.waitForStarted()) {
        std::fputs("cannot start the sqlcipher shell\n", stderr);
        std::exit(1);
    }
    QByteArray escaped = key;
    escaped.replace('\'', "''");
    p.write("PRAGMA key = '" + escaped + "';\n" + script);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QByteArray err = p.readAllStandardError();
    if (p.exitCode() != 0 || !err.isEmpty()) {
        std::fprintf(stderr, "sqlcipher shell failed: %s\n", err.constData());
        std::exit(1);
    }
    return p.readAllStandardOutput();
}

double peakMemoryMiB()
{
#ifndef _WIN32
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
#else
    return 0;
#endif
}

} // namespace chouhao::bench
