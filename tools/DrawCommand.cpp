// chouhao-db draw UID GROUP: draws for one contestant with the window's code and prints the order.
// chouhao-db draw --remaining GROUP: draws for every undrawn contestant of the group on their behalf.
#include "DbTool.h"
#include "ToolTexts.h"

#include "Draw.h"

#include "Database.h"
#include "Error.h"

#include <cstdio>

namespace chouhao::tool {

namespace {

int remaining(Database& db, const QString& group)
{
    const draw::RemainingResult r = draw::drawRemaining(db, group);
    if (!r.ok) {
        say(r.noGroup ? r.error : text::queryFailed + r.error);
        return 1;
    }
    for (const auto& [uid, order] : r.drawn)
        std::printf("%s %d\n", uid.toUtf8().constData(), order);
    say(text::drawnOnBehalf(qint64(r.drawn.size()), group));
    return 0;
}

int one(Database& db, const QString& uid, const QString& group)
{
    const draw::DrawResult r = draw::drawOrder(db, uid, group);
    switch (r.status) {
        case draw::DrawResult::Status::Drawn:
            std::printf("%d\n", r.pick);
            return 0;
        case draw::DrawResult::Status::AlreadyDrawn:
            sayText(QStringLiteral("编号：%1\r\n姓名：%2\r\n组别：%3\r\n顺序：%4\r\n已抽取顺序，不能继续抽取！")
                        .arg(uid, r.username, group, r.sunxu));
            return 1;
        case draw::DrawResult::Status::NotInGroup:
            say(r.error);
            return 1;
        case draw::DrawResult::Status::ReadFailed:
        case draw::DrawResult::Status::StoreFailed:
            say(text::queryFailed + r.error);
            return 1;
    }
    return 1;
}

} // namespace

int drawCommand(const QStringList& args)
{
    const bool all = args.size() == 2 && args.at(0) == QLatin1String("--remaining");
    if (args.size() != 2) {
        say(text::usage);
        return 2;
    }
    Database db;
    if (!openData(db))
        return 1;
    try {
        return all ? remaining(db, args.at(1)) : one(db, args.at(0), args.at(1));
    } catch (const Error& e) {
        say(e.text());
        return 1;
    }
}

} // namespace chouhao::tool
