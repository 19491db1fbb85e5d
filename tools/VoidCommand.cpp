// chouhao-db void UID GROUP --reason TEXT: voids a draw, backing up the data file right before; the number
// returns to the pool and the record keeps the reason.
#include "DbTool.h"
#include "ToolTexts.h"

#include "Draw.h"

#include "Backup.h"
#include "Database.h"

namespace chouhao::tool {

int voidCommand(const QStringList& args)
{
    if (args.size() != 4 || args.at(2) != QLatin1String("--reason")) {
        say(text::usage);
        return 2;
    }
    const QString& uid = args.at(0);
    const QString& group = args.at(1);
    const QString reason = args.at(3).trimmed();
    if (reason.isEmpty()) {
        say(text::voidNeedsReason);
        return 2;
    }
    if (const QString refused = draw::reasonRefusal(reason); !refused.isEmpty()) {
        say(refused);
        return 2;
    }
    Database db;
    QByteArray key;
    if (!openData(db, &key))
        return 1;
    // The copy is made once the void's checks have passed, right before it.
    std::optional<QString> copy;
    const draw::VoidResult r = draw::voidOrder(db, uid, group, reason, [&](QString* error) {
        copy = backup::make(db, key, error);
        return copy.has_value();
    });
    switch (r.status) {
        case draw::VoidResult::Status::Voided:
            say(copy->isEmpty() ? text::voidedOnServer(r.order, uid, group) : text::voided(r.order, uid, group, *copy));
            return 0;
        case draw::VoidResult::Status::NotDrawn:
            say(text::notDrawn(uid, group));
            return 1;
        case draw::VoidResult::Status::NotInGroup:
        case draw::VoidResult::Status::BadReason:
            say(r.error);
            return 1;
        case draw::VoidResult::Status::NotBackedUp:
            say(text::backupFailed(r.error));
            return 1;
        case draw::VoidResult::Status::Failed:
            break;
    }
    say(text::queryFailed + r.error);
    return 1;
}

} // namespace chouhao::tool
