/*
 * Builds what the big screen shows of one group from two sources. The group's rows come first, as
 * they give the size, the taken orders and the names by uid; the record then tells which draws
 * stand and in what sequence. When the record yields no draw at all, the rows fill the list
 * instead. A failure of either read is returned in place of a partly filled view.
 */
#include "GroupView.h"

#include "Draw.h"
#include "DrawHistory.h"
#include "Statements.h"

#include <QHash>

#include <algorithm>

namespace chouhao::screen {

Result<GroupView> groupView(Database& db, const QString& group)
{
    Query rows;
    if (!rows.open(db, db.sql().groupRows, { group }))
        return storeFailure(db, rows.errorText());
    GroupView view;
    view.size = rows.recordCount();
    std::vector<Value> taken;
    QHash<QString, QString> names;
    for (int r = 0; r < rows.recordCount(); ++r) {
        const QString uid = rows.value(r, QStringLiteral("uid")).value_or(QString());
        names.insert(uid, rows.value(r, QStringLiteral("username")).value_or(QString()));
        const Value order = rows.value(r, QStringLiteral("sunxu"));
        if (order && *order != QLatin1String("0"))
            taken.push_back(order);
    }
    // An order that is no number leaves no number free here; the desk's own draw refuses it.
    view.free = draw::freeNumbers(view.size, taken).value_or(std::vector<int>());
    const Result<std::vector<Drawn>> drawn = drawnNewestFirst(db, group);
    if (!drawn)
        return drawn.failure();
    // The record gives only uid and order, so the name is looked up among the rows; a uid missing
    // there gets an empty name.
    for (const Drawn& d : *drawn)
        view.drawn.push_back({ d.uid, names.value(d.uid), d.order });
    if (view.drawn.empty()) {
        // No record: the orders as they stand, highest first.
        for (int r = rows.recordCount() - 1; r >= 0; --r) {
            const QString order = rows.value(r, QStringLiteral("sunxu")).value_or(QString());
            if (!order.isEmpty() && order != QLatin1String("0")) {
                const QString uid = rows.value(r, QStringLiteral("uid")).value_or(QString());
                view.drawn.push_back({ uid, names.value(uid), order });
            }
        }
    }
    return view;
}

} // namespace chouhao::screen
