// Runs the record's whole check on an installation, as `chouhao-db verify` does, and can stop where the
// check has taken its snapshot and read nothing else yet.
// Usage: verify_child DIR [--stop marked]
// Prints "ok: N records" or "failed: PROBLEM"; exits 0 or 1.
#include "AppPaths.h"
#include "Database.h"
#include "InstalledStore.h"
#include "RecordCheck.h"
#include "Settings.h"
#include "StopPoint.h"

#include <QCoreApplication>

#include <cstdio>

using namespace chouhao;
using chouhao::test::StopPoint;

int main(int argc, char** argv)
{
    const StopPoint stop = StopPoint::fromArgs(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    AppPaths::setProgramDir(QString::fromLocal8Bit(argv[1]));
    Database db;
    if (const Result<void> opened = openInstalledStore(db, Settings::installed()); !opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.errorText()));
        return 2;
    }
    const record::Verdict v = record::verify(db, [&](const char* point) { stop.at(point); });
    if (!v.ok) {
        std::printf("failed: %s\n", v.problem.toUtf8().constData());
        return 1;
    }
    std::printf("ok: %lld records\n", static_cast<long long>(v.records));
    return 0;
}
