#include "RecordImport.h"

#include "Fingerprint.h"
#include "RecordDetail.h"

#include <QSet>

#include <vector>

namespace chouhao::record {

using namespace detail;

Result<void> detail::recordTakenOrders(RecordTransaction& tx, qint64 rowidBefore, const QString& how)
{
    Statement st(tx.db(), tx.db().sql().rowsAfter);
    if (!st.isValid() || !st.bindText(0, QString::number(rowidBefore)))
        return storeFailure(tx.db(), st.errorText());
    std::vector<Event> events;
    QSet<Key> seen;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        const Value uid = st.value(0), group = st.value(1);
        const Key key { uid.value_or(QString()), group.value_or(QString()) };
        if (seen.contains(key))
            continue;
        seen.insert(key);
        Event e;
        e.kind = kind::order;
        e.fields[Uid] = uid;
        e.fields[Group] = group;
        e.fields[Order] = st.value(2);
        e.fields[How] = how;
        e.fields[Flag] = st.value(3);
        events.push_back(std::move(e));
    }
    if (step != Statement::Step::Done)
        return storeFailure(tx.db(), st.errorText());
    for (const Event& e : events)
        if (!tx.append(e))
            return storeFailure(tx.db(), tx.errorText());
    return {};
}

Result<qint64> lastUserRowid(Database& db)
{
    Statement st(db, db.sql().lastRowPlace);
    if (!st.isValid() || st.step() != Statement::Step::Row)
        return storeFailure(db, st.errorText());
    return st.int64(0);
}

Result<QString> recordImport(RecordTransaction& tx, bool overwrite, qint64 rows, qint64 rowidBefore,
                             const std::optional<QString>& fingerprint, bool withOrders)
{
    const Result<QString> print = fingerprint ? Result<QString>(*fingerprint) : listFingerprint(tx.db());
    if (!print)
        return print.failure();
    Event e;
    e.kind = kind::imported;
    e.set(Mode, overwrite ? QStringLiteral("overwrite") : QStringLiteral("append"))
        .set(Rows, QString::number(rows))
        .set(Fingerprint, *print);
    if (!tx.append(e))
        return storeFailure(tx.db(), tx.errorText());
    if (withOrders) {
        if (const Result<void> taken = recordTakenOrders(tx, overwrite ? 0 : rowidBefore, how::import); !taken)
            return taken.failure();
    }
    return *print;
}

} // namespace chouhao::record
