// Imports a comma-separated file (UTF-8) over table `user`, with the import code the window and
// chouhao-db run, waiting for its parent at one point of the load (see StopPoint.h):
//   deleting   the import's transaction open, the old rows still there
//   halfway    the old rows deleted and half of the new ones inserted
//   finishing  every new row inserted; the indexes not yet built again, nothing committed
// Usage: import_child DIR FILE [--stop POINT]
#include "ContestantImport.h"

#include "AppPaths.h"
#include "Database.h"
#include "InstalledStore.h"
#include "Settings.h"
#include "StopPoint.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <string_view>

using namespace chouhao;
using chouhao::test::StopPoint;

int main(int argc, char** argv)
{
    const StopPoint stop = StopPoint::fromArgs(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    AppPaths::setProgramDir(QString::fromLocal8Bit(argv[1]));
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray text = file.readAll();
    Database db;
    if (const Result<void> opened = openInstalledStore(db, Settings::installed()); !opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.errorText()));
        return 1;
    }
    admin::ImportProgress progress;
    progress.deleting = [&] { stop.at("deleting"); };
    progress.row = [&](qint64 current, qint64 total) {
        if (current == total / 2 + 1)
            stop.at("halfway");
    };
    progress.finishing = [&] { stop.at("finishing"); };
    const admin::ImportResult r
        = admin::importRows(db, std::string_view(text.constData(), size_t(text.size())), true, progress);
    if (r.outcome != admin::ImportResult::Outcome::Done) {
        std::fprintf(stderr, "%s\n", qPrintable(r.error));
        return 1;
    }
    return 0;
}
