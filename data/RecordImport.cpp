#include "RecordImport.h"

#include "Fingerprint.h"
#include "RecordDetail.h"

#include <QSet>

#include <vector>

namespace chouhao::record {

using namespace detail;

bool detail::recordTakenOrders(RecordTransaction& tx, qint64 rowidBefore, const QString& how, QString* error)
{
    Statement st(tx.db(), tx.db().sql().rowsAfter);
    if (!st.isValid() || !st.bindText(0, QString::number(rowidBefore))) {
        *error = st.errorText();
        return false;
    }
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
    if (step != Statement::Step::Done) {
        *error = st.errorText();
        return false;
    }
    for (const Event& e : events)
        if (!tx.append(e)) {
            *error = tx.errorText();
            return false;
        }
    return true;
}

std::optional<qint64> lastUserRowid(Database& db, QString* error)
{
    Statement st(db, db.sql().lastRowPlace);
    if (!st.isValid() || st.step() != Statement::Step::Row) {
        *error = st.errorText();
        return std::nullopt;
    }
    return st.int64(0);
}

std::optional<QString> recordImport(RecordTransaction& tx, bool overwrite, qint64 rows, qint64 rowidBefore,
                                    QString* error, const std::optional<QString>& fingerprint, bool withOrders)
{
    std::optional<QString> print = fingerprint ? fingerprint : listFingerprint(tx.db(), error);
    if (!print)
        return std::nullopt;
    Event e;
    e.kind = kind::imported;
    e.set(Mode, overwrite ? QStringLiteral("overwrite") : QStringLiteral("append"))
        .set(Rows, QString::number(rows))
        .set(Fingerprint, *print);
    if (!tx.append(e)) {
        *error = tx.errorText();
        return std::nullopt;
    }
    if (withOrders && !recordTakenOrders(tx, overwrite ? 0 : rowidBefore, how::import, error))
        return std::nullopt;
    return print;
}

} // namespace chouhao::record
