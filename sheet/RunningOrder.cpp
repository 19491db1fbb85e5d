/*
 * Reads groups and their contestants from the contest file into plain lists for the sheets. The
 * reading of several groups builds on the reading of one, after fetching the names when no group
 * is given. Rows keep the sequence in which the statements yield them, as nothing is sorted here.
 */
#include "RunningOrder.h"

#include "Statements.h"

namespace chouhao::sheet {

Result<QStringList> groupNames(Database& db)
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
                return storeFailure(db, s.errorText());
        }
    }
}

Result<GroupList> groupList(Database& db, const QString& group)
{
    Statement s(db, db.sql().sheetGroupRows);
    if (!s.bindText(0, group))
        return storeFailure(db, s.errorText());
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
                // An undrawn entry keeps an empty order, so a stored "0" is not carried into the
                // list.
                if (e.drawn)
                    e.order = *order;
                list.entries.push_back(std::move(e));
                continue;
            }
            case Statement::Step::Done:
                return list;
            case Statement::Step::Error:
                return storeFailure(db, s.errorText());
        }
    }
}

Result<std::vector<GroupList>> runningOrders(Database& db, const std::optional<QString>& group)
{
    QStringList names;
    // A given name is not looked up among the groups first: an unknown one yields one list without
    // entries, not an empty result.
    if (group) {
        names << *group;
    } else {
        Result<QStringList> all = groupNames(db);
        if (!all)
            return all.failure();
        names = *all;
    }
    std::vector<GroupList> lists;
    for (const QString& name : names) {
        // One group that fails drops the lists already read, so the caller gets all of them or the
        // failure.
        Result<GroupList> list = groupList(db, name);
        if (!list)
            return list.failure();
        lists.push_back(std::move(*list));
    }
    return lists;
}

} // namespace chouhao::sheet
