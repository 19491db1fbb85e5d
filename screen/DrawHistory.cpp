#include "DrawHistory.h"

#include "RecordChain.h"
#include "Statements.h"

#include <QSet>

namespace chouhao::screen {

Result<std::vector<Drawn>> drawnNewestFirst(Database& db, const QString& group)
{
    const Result<bool> has = record::hasTable(db);
    if (!has)
        return has.failure();
    std::vector<Drawn> out;
    if (!*has)
        return out;
    Statement s(db, db.sql().screenGroupEvents);
    if (!s.bindText(0, group) || !s.bindText(1, record::kind::drawn) || !s.bindText(2, record::kind::voided)
        || !s.bindText(3, record::kind::order))
        return storeFailure(db, s.errorText());
    // Only a contestant's newest event counts: the draw that stands, or a void that took it back.
    QSet<QString> seen;
    for (;;) {
        switch (s.step()) {
            case Statement::Step::Row: {
                const QString uid = s.value(0).value_or(QString());
                if (seen.contains(uid))
                    continue;
                seen.insert(uid);
                // A list may bring a drawn flag without an order: its record holds order "0".
                if (s.value(2).value_or(QString()) != record::kind::voided && s.value(1) != QStringLiteral("0"))
                    out.push_back({ uid, s.value(1).value_or(QString()) });
                continue;
            }
            case Statement::Step::Done:
                return out;
            case Statement::Step::Error:
                return storeFailure(db, s.errorText());
        }
    }
}

} // namespace chouhao::screen
