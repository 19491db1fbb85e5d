// chouhao-db draw UID GROUP: draws for one contestant with the window's code and prints the order.
// chouhao-db draw --remaining GROUP: draws for every undrawn contestant of the group on their behalf.
#include "DbTool.h"
#include "ToolStore.h"
#include "ToolTexts.h"

#include "Commitment.h"
#include "Draw.h"

#include "Database.h"
#include "Error.h"

#include <cstdio>

namespace chouhao::tool {

namespace {

// The order of each contestant drawn goes to standard output and the closing count to standard
// error, so redirected output holds nothing but "uid order" lines.
int remaining(Database& db, const QString& group)
{
    const draw::RemainingResult r = draw::drawRemaining(db, group);
    if (!r.ok) {
        // A missing group or a numberless order is reported in the draw's own words; other
        // failures get the query-failed prefix.
        say(r.noGroup || r.numberless ? r.error : text::queryFailed + r.error);
        return 1;
    }
    for (const auto& [uid, order] : r.drawn)
        std::printf("%s %d\n", uid.toUtf8().constData(), order);
    say(text::drawnOnBehalf(qint64(r.drawn.size()), group));
    return 0;
}

// An input left empty means the contestant chose no digits. Exit status is 0 only for a fresh
// draw; an order drawn earlier is shown but still returns 1.
int one(Database& db, const QString& uid, const QString& group, const QString& input)
{
    const draw::DrawResult r = draw::drawOrder(db, uid, group, {}, {}, record::how::desk, input);
    switch (r.status) {
        case draw::DrawResult::Status::Drawn:
            std::printf("%d\n", r.pick);
            return 0;
        case draw::DrawResult::Status::AlreadyDrawn:
            // The four values go into one arg() call, so a name that itself contains "%3" is not
            // substituted again.
            sayText(QStringLiteral("编号：%1\r\n姓名：%2\r\n组别：%3\r\n顺序：%4\r\n已抽取顺序，不能继续抽取！")
                        .arg(uid, r.username, group, r.sunxu));
            return 1;
        case draw::DrawResult::Status::NotInGroup:
        case draw::DrawResult::Status::Refused:
        case draw::DrawResult::Status::NumberlessOrder:
            say(r.error);
            return 1;
        case draw::DrawResult::Status::ReadFailed:
        case draw::DrawResult::Status::StoreFailed:
            say(text::queryFailed + r.error);
            return 1;
    }
    return 1;
}

const QString kRemaining = QStringLiteral("remaining");
const QString kInput = QStringLiteral("input");

// Shared by the command's help and by check(), so the usage shown and the count enforced cannot
// drift apart.
const QList<Argument>& contestant()
{
    static const QList<Argument> arguments { { QStringLiteral("编号"), QStringLiteral("选手的编号") },
                                             { QStringLiteral("组别"), QStringLiteral("选手所在的组别") } };
    return arguments;
}

// With --remaining the group is the option's value and nothing stands beside it. The contestant's own
// digits belong to one contestant's draw.
QString check(const Invocation& in)
{
    if (in.isSet(kInput) && in.isSet(kRemaining))
        return QStringLiteral("选项 --input 只用于为一名选手抽取，不能与 --remaining 同用。");
    if (in.isSet(kInput) && !fair::validInput(in.value(kInput)))
        return QStringLiteral("选手自选数字只能是 1 至 6 位数字（0–9），也可以不填：“%1”不行。").arg(in.value(kInput));
    // With --remaining the list is empty, so "draw --remaining A 12" is refused for the extra 12.
    // Without it both are required: "draw 12" is refused as missing 组别.
    return countProblem(in.isSet(kRemaining) ? QList<Argument>() : contestant(), in.arguments());
}

// Indexing arguments 0 and 1 relies on check() having passed while the command line was read.
int drawFor(const Invocation& in)
{
    ToolStore store;
    if (!store.open())
        return 1;
    // run() catches nothing, so an Error thrown by the draw has to become a message and status 1
    // here.
    try {
        return in.isSet(kRemaining) ? remaining(store.db(), in.value(kRemaining))
                                    : one(store.db(), in.arguments().at(0), in.arguments().at(1), in.value(kInput));
    } catch (const Error& e) {
        say(e.text());
        return 1;
    }
}

} // namespace

// Because check is set, it replaces the plain count against the arguments list, which would refuse
// every --remaining call for lacking two positionals.
Command drawCommand()
{
    return { .name = QStringLiteral("draw"),
             .summary = QStringLiteral(
                 "为一名选手抽取顺序（与抽签窗口相同，显示抽到的顺序），或代一个组别中还没有顺序的选手全部抽取"),
             .forms = { QStringLiteral("编号 组别 [--input 数字]"), QStringLiteral("--remaining 组别") },
             .options
             = { QCommandLineOption(kRemaining, QStringLiteral("代这个组别中每一名还没有顺序的选手抽取，不写编号"),
                                    QStringLiteral("组别")),
                 QCommandLineOption(kInput,
                                    QStringLiteral("选手自选数字（1 至 6 位）：只在有尚未公开的承诺时可用，"
                                                   "与种子一起决定抽到的顺序"),
                                    QStringLiteral("数字")) },
             .arguments = contestant(),
             .check = check,
             .run = drawFor };
}

} // namespace chouhao::tool
