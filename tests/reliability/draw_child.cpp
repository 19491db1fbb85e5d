// Draws for every undrawn contestant of one group, one after another, until none is left. Several of
// them are the desks of one contest on a server, each drawing its own share of the group (contestant
// numbers whose remainder by COUNT is SHARE).
// Usage: draw_child DIR GROUP [SHARE COUNT] [--stop POINT]
//
// With --stop the child waits for its parent at every arrival at POINT (see StopPoint.h):
//   locked    inside the window's draw: the group locked and read, nothing written yet
//   stored    the contestant's order written, its record not yet appended
//   appended  the order and its record written, not yet committed
//   drawn     a draw committed, the next not yet begun
// "locked" and "drawn" stop the window's own draw code. The window's draw writes and commits without a
// pause between, so for "stored" and "appended" the child draws in steps of its own: the same
// statements in one transaction with the record append, stopping between them.
#include "Draw.h"

#include "AppPaths.h"
#include "Database.h"
#include "InstalledStore.h"
#include "Settings.h"
#include "Statements.h"
#include "StopPoint.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace chouhao;
using chouhao::test::StopPoint;

namespace {

// One draw for `uid` in steps, stopping after the order is written and after its record is appended.
bool drawInSteps(Database& db, const QString& uid, const QString& group, const StopPoint& stop, QString* error)
{
    record::RecordTransaction tx(db);
    if (!tx.isActive()) {
        *error = tx.errorText();
        return false;
    }
    if (const Result<void> locked = db.lockGroup(group); !locked) {
        *error = locked.errorText();
        return false;
    }
    const Result<draw::GroupState> read = draw::readGroup(db, group);
    if (!read) {
        *error = read.errorText();
        return false;
    }
    const int size = read->size;
    const std::vector<int> free = draw::freeNumbers(*read).value_or(std::vector<int>());
    const int pick = draw::pickUniform(free);
    Query q;
    if (!q.exec(db, db.sql().recordDraw, { QString::number(pick), uid, group })) {
        *error = q.errorText();
        return false;
    }
    stop.at("stored");
    if (!tx.append(record::Event::draw(uid, group, pick, size, int(free.size()), record::how::desk))) {
        *error = tx.errorText();
        return false;
    }
    stop.at("appended");
    if (!tx.commit()) {
        *error = tx.errorText();
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const StopPoint stop = StopPoint::fromArgs(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 5)
        return 2;
    AppPaths::setProgramDir(QString::fromLocal8Bit(argv[1]));
    const QString group = QString::fromUtf8(argv[2]);
    const int share = argc == 5 ? std::atoi(argv[3]) : 0;
    const int count = argc == 5 ? std::atoi(argv[4]) : 1;
    const bool inSteps = stop.is("stored") || stop.is("appended");
    Database db;
    if (const Result<void> opened = openInstalledStore(db, Settings::installed()); !opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.errorText()));
        return 1;
    }
    for (;;) {
        // The server numbers its parameters; the data file takes them in order.
        const bool server = db.filePath().isEmpty();
        Query q;
        const Result<void> ok = count == 1
            ? q.open(db,
                     QStringLiteral("select uid from \"user\" where \"group\" = %1 and sunxu = '0' limit 1")
                         .arg(server ? QStringLiteral("$1") : QStringLiteral("?")),
                     { group })
            : q.open(db,
                     QStringLiteral("select uid from \"user\" where \"group\" = %1 and sunxu = '0' and "
                                    "cast(uid as integer) % cast(%2 as integer) = cast(%3 as integer) limit 1")
                         .arg(server ? QStringLiteral("$1") : QStringLiteral("?"),
                              server ? QStringLiteral("$2") : QStringLiteral("?"),
                              server ? QStringLiteral("$3") : QStringLiteral("?")),
                     { group, QString::number(count), QString::number(share) });
        if (!ok) {
            std::fprintf(stderr, "%s\n", qPrintable(q.errorText()));
            return 1;
        }
        if (q.isEmpty())
            return 0;
        const QString uid = *q.value(0, 0);
        if (inSteps) {
            QString error;
            if (!drawInSteps(db, uid, group, stop, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            continue;
        }
        const draw::DrawResult r = draw::drawOrder(db, uid, group, [&] { stop.at("locked"); });
        if (r.status != draw::DrawResult::Status::Drawn) {
            std::fprintf(stderr, "%s\n", qPrintable(r.error));
            return 1;
        }
        stop.at("drawn");
    }
}
