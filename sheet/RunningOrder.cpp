#include "RunningOrder.h"

#include "Statements.h"

namespace chouhao::sheet {

std::optional<QStringList> groupNames(Database& db, QString* error)
{
    Statement s(db, db.sql().sheetGroups);
    QStringList names;
    for (;;) {
        switch (s.step()) {
            case Statement::Step::Row:
                names << s.value(0).value_or(QString());
                continue;
            case Statement::Step::Done:
                return names;
            case Statement::Step::Error:
                *error = s.errorText();
                return std::nullopt;
        }
    }
}

std::optional<GroupList> groupList(Database& db, const QString& group, QString* error)
{
    Statement s(db, db.sql().sheetGroupRows);
    if (!s.bindText(0, group)) {
        *error = s.errorText();
        return std::nullopt;
    }
    GroupList list { group, {} };
    for (;;) {
        switch (s.step()) {
            case Statement::Step::Row: {
                Entry e;
                e.uid = s.value(0).value_or(QString());
                e.name = s.value(1).value_or(QString());
                const Value order = s.value(2);
                // Exactly "0" is undrawn, as at the desk; a null has no order either.
                e.drawn = order && *order != QLatin1String("0");
                if (e.drawn)
                    e.order = *order;
                list.entries.push_back(std::move(e));
                continue;
            }
            case Statement::Step::Done:
                return list;
            case Statement::Step::Error:
                *error = s.errorText();
                return std::nullopt;
        }
    }
}

std::optional<std::vector<GroupList>> runningOrders(Database& db, const std::optional<QString>& group, QString* error)
{
    QStringList names;
    if (group) {
        names << *group;
    } else {
        std::optional<QStringList> all = groupNames(db, error);
        if (!all)
            return std::nullopt;
        names = *all;
    }
    std::vector<GroupList> lists;
    for (const QString& name : names) {
        std::optional<GroupList> list = groupList(db, name, error);
        if (!list)
            return std::nullopt;
        lists.push_back(std::move(*list));
    }
    return lists;
}

} // namespace chouhao::sheet
