#include "RecordImport.h"

#include "Fingerprint.h"
#include "RecordDetail.h"

#include <QSet>

#include <vector>

namespace chouhao::record {

using namespace detail;

bool detail::recordTakenOrders(RecordTransaction& tx, qint64 rowidBefore, const QString& how, QString* error)
{
    // A server's rows have no lasting number; the rows this transaction added are the ones it wrote.
    const bool onServer = tx.db().isServer();
    const QString rows = !onServer ? QStringLiteral("rowid > ?")
        : rowidBefore > 0          ? QStringLiteral("xmin = xid(pg_current_xact_id())")
                                   : QStringLiteral("true");
    Statement st(tx.db(),
                 QStringLiteral("SELECT `uid`, `group`, `sunxu`, `biaoshi` FROM `user` WHERE %1 AND "
                                "(`sunxu` IS NULL OR `sunxu` <> '0' OR `biaoshi` IS NULL OR `biaoshi` <> '0') "
                                "ORDER BY rowid")
                     .arg(rows));
    if (!st.isValid() || (!onServer && !st.bindText(0, QString::number(rowidBefore)))) {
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
    // On a server: 0 for an empty table, else the number of rows (only "none or some" counts there).
    Statement st(db,
                 db.isServer() ? QStringLiteral("SELECT count(*) FROM `user`")
                               : QStringLiteral("SELECT coalesce(max(rowid), 0) FROM `user`"));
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
