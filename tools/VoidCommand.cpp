// chouhao-db void UID GROUP --reason TEXT: voids a draw after backing up the data file; the number
// returns to the pool and the record keeps the reason.
#include "DbTool.h"

#include "Draw.h"

#include "Backup.h"
#include "Database.h"

namespace chouhao::tool {

int voidCommand(const QStringList& args)
{
    if (args.size() != 4 || args.at(2) != QLatin1String("--reason")) {
        say(QString::fromLatin1(kUsage));
        return 2;
    }
    const QString uid = args.at(0), group = args.at(1), reason = args.at(3).trimmed();
    if (reason.isEmpty()) {
        say(QStringLiteral("a void needs a reason; nothing changed"));
        return 2;
    }
    Database db;
    QByteArray key;
    if (!openData(db, &key))
        return 1;
    QString error;
    const std::optional<QString> copy = backup::make(db, key, &error);
    if (!copy) {
        say(QStringLiteral("cannot back up the data file: %1; nothing changed").arg(error));
        return 1;
    }
    const draw::VoidResult r = draw::voidOrder(db, uid, group, reason);
    switch (r.status) {
        case draw::VoidResult::Status::Voided:
            say(copy->isEmpty()
                    ? QStringLiteral("voided order %1 of %2 in group %3").arg(r.order, uid, group)
                    : QStringLiteral("voided order %1 of %2 in group %3 (backup: %4)").arg(r.order, uid, group, *copy));
            return 0;
        case draw::VoidResult::Status::NotDrawn:
            say(QStringLiteral("%1 holds no order in group %2; nothing changed").arg(uid, group));
            return 1;
        case draw::VoidResult::Status::Failed:
            break;
    }
    say(QStringLiteral("数据库查询失败，原因如下：") + r.error);
    return 1;
}

} // namespace chouhao::tool
