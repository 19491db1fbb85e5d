// Draws for every undrawn contestant of one group, one after another, with the draw code the window
// runs, until none is left. The crash test kills it at random moments; several of them are the
// desks of one contest on a server, each drawing its own share of the group (contestant numbers
// whose remainder by COUNT is SHARE).
// Usage: draw_child DIR GROUP [SHARE COUNT]
#include "Draw.h"

#include "AppPaths.h"
#include "Database.h"
#include "InstalledStore.h"
#include "Settings.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace chouhao;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 5)
        return 2;
    AppPaths::setProgramDir(QString::fromLocal8Bit(argv[1]));
    const QString group = QString::fromUtf8(argv[2]);
    const int share = argc == 5 ? std::atoi(argv[3]) : 0;
    const int count = argc == 5 ? std::atoi(argv[4]) : 1;
    Database db;
    if (!openInstalledStore(db, Settings::installed())) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError()));
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) {
        Query q;
        const bool ok = count == 1
            ? q.open(db, QStringLiteral("select uid from `user` where `group` = ? and sunxu = '0' limit 1"), { group })
            : q.open(db,
                     QStringLiteral("select uid from `user` where `group` = ? and sunxu = '0' and "
                                    "cast(uid as integer) % cast(? as integer) = cast(? as integer) "
                                    "limit 1"),
                     { group, QString::number(count), QString::number(share) });
        if (!ok) {
            std::fprintf(stderr, "%s\n", qPrintable(q.errorText()));
            return 1;
        }
        if (q.isEmpty())
            return 0;
        const QString uid = *q.value(0, 0);
        const draw::DrawResult r = draw::drawOrder(db, uid, group);
        if (r.status != draw::DrawResult::Status::Drawn) {
            std::fprintf(stderr, "%s\n", qPrintable(r.error));
            return 1;
        }
    }
}
