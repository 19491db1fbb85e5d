#include "RecordImport.h"

#include "Fingerprint.h"
#include "RecordDetail.h"

#include "KeyTable.h"

#include <string>

#include <vector>

namespace chouhao::record {

using namespace detail;

Result<void> detail::recordTakenOrders(RecordTransaction& tx, qint64 rowidBefore, const QString& how)
{
    // A contestant's first row only, for one listed twice; the rows are read a batch at a time and the
    // batch recorded before the next is read: the events of a long list with its draws held all at
    // once took over a gigabyte, and a server connection cannot take the records while it still sends
    // rows.
    constexpr int kBatch = 20000;
    KeyTable<char> seen;
    std::string key;
    std::vector<Event> events;
    qint64 after = rowidBefore;
    for (;;) {
        Statement st(tx.db(), tx.db().sql().rowsAfter);
        if (!st.isValid() || !st.bindText(0, QString::number(after)) || !st.bindText(1, QString::number(kBatch)))
            return storeFailure(tx.db(), st.errorText());
        events.clear();
        int rows = 0;
        Statement::Step step;
        while ((step = st.step()) == Statement::Step::Row) {
            ++rows;
            after = st.int64(4);
            contestantKey(key, st.bytes(0).value_or(std::string_view()), st.bytes(1).value_or(std::string_view()));
            if (!seen.insert(key, 0))
                continue;
            Event e;
            e.kind = kind::order;
            e.fields[Uid] = st.value(0);
            e.fields[Group] = st.value(1);
            e.fields[Order] = st.value(2);
            e.fields[How] = how;
            e.fields[Flag] = st.value(3);
            events.push_back(std::move(e));
        }
        if (step != Statement::Step::Done)
            return storeFailure(tx.db(), st.errorText());
        st.reset();
        for (const Event& e : events)
            if (!tx.append(e))
                return storeFailure(tx.db(), tx.errorText());
        if (rows < kBatch)
            return {};
    }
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
