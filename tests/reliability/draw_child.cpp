// Draws for every undrawn contestant of one group, one after another, with the draw code the window
// runs, until none is left. The crash test kills it at random moments.
// Usage: draw_child DIR GROUP
#include "Draw.h"

#include "AppPaths.h"
#include "Database.h"
#include "Settings.h"

#include <QCoreApplication>

#include <cstdio>

using namespace chouhao;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    AppPaths::setProgramDir(QString::fromLocal8Bit(argv[1]));
    const QString group = QString::fromUtf8(argv[2]);
    Database db;
    if (!db.open(AppPaths::dataFile(), Settings::installed().databaseKey())) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError()));
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) {
        Query q;
        if (!q.open(db, QStringLiteral("select uid from `user` where `group` = ? and sunxu = '0' limit 1"),
                    { group })) {
            std::fprintf(stderr, "%s\n", qPrintable(q.errorText()));
            return 1;
        }
        if (q.isEmpty())
            return 0;
        const draw::DrawResult r = draw::drawOrder(db, *q.value(0, 0), group);
        if (r.status != draw::DrawResult::Status::Drawn) {
            std::fprintf(stderr, "%s\n", qPrintable(r.error));
            return 1;
        }
    }
}
