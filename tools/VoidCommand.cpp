// chouhao-db void UID GROUP --reason TEXT: voids a draw, backing up the data file right before; the number
// returns to the pool and the record keeps the reason.
#include "DbTool.h"
#include "ToolStore.h"
#include "ToolTexts.h"

#include "Draw.h"

#include "Database.h"

namespace chouhao::tool {

namespace {

// One name for the declared option and for the lookups in check and voidDraw, so they cannot drift
// apart.
const QString kReason = QStringLiteral("reason");

// Looks at the shape of the command line only: first the two positional arguments, then whether
// --reason was given. An empty string means no problem. A --reason with a blank value passes here
// and is stopped in voidDraw.
QString check(const Invocation& in)
{
    if (QString p = countProblem({ { QStringLiteral("编号"), {} }, { QStringLiteral("组别"), {} } }, in.arguments());
        !p.isEmpty())
        return p;
    return in.isSet(kReason) ? QString() : text::voidNeedsReason;
}

// Needs both positional arguments present, since at(0) and at(1) do not check. Returns 2 for an
// unusable reason, 1 when the store or the draw stops it, and 0 once voided.
int voidDraw(const Invocation& in)
{
    const QString& uid = in.arguments().at(0);
    const QString& group = in.arguments().at(1);
    const QString reason = in.value(kReason).trimmed();
    // Tested after trimming, so a reason of spaces alone counts as none.
    if (reason.isEmpty()) {
        say(text::voidNeedsReason);
        return 2;
    }
    // Both reason checks come before the store opens, so a refused reason leaves the data file
    // untouched.
    if (const QString refused = draw::reasonRefusal(reason); !refused.isEmpty()) {
        say(refused);
        return 2;
    }
    ToolStore store;
    if (!store.open())
        return 1;
    const draw::VoidResult r = draw::voidOrder(store.db(), uid, group, reason);
    switch (r.status) {
        case draw::VoidResult::Status::Voided:
            if (!r.backup.isEmpty())
                say(text::backupMade(r.backup));
            say(text::voided(r.order, uid, group));
            return 0;
        case draw::VoidResult::Status::NotDrawn:
            say(text::notDrawn(uid, group));
            return 1;
        // Both refusals bring their own wording in r.error.
        case draw::VoidResult::Status::NotInGroup:
        case draw::VoidResult::Status::BadReason:
            say(r.error);
            return 1;
        case draw::VoidResult::Status::NotBackedUp:
            say(text::backupFailed(r.error));
            return 1;
        // Leaves the switch for the general query failure message below.
        case draw::VoidResult::Status::Failed:
            break;
    }
    say(text::queryFailed + r.error);
    return 1;
}

} // namespace

Command voidCommand()
{
    return { .name = QStringLiteral("void"),
             .summary = QStringLiteral("作废一次抽签（作废前先备份数据文件），顺序重新可抽，记录保留原因"),
             .forms = { QStringLiteral("编号 组别 --reason 原因") },
             .options = { QCommandLineOption(kReason, QStringLiteral("作废的原因（必须写）"), QStringLiteral("原因")) },
             .arguments = { { QStringLiteral("编号"), QStringLiteral("选手的编号") },
                            { QStringLiteral("组别"), QStringLiteral("选手所在的组别") } },
             .check = check,
             .run = voidDraw };
}

} // namespace chouhao::tool
