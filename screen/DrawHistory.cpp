#include "DrawHistory.h"

#include "Statements.h"

namespace chouhao::screen {

std::optional<std::vector<Drawn>> drawnNewestFirst(Database& db, const QString& group, QString* error)
{
    Statement s(db, sql::screenGroupOrders);
    if (!s.bindText(0, group)) {
        *error = s.errorText();
        return std::nullopt;
    }
    std::vector<Drawn> out;
    for (;;) {
        switch (s.step()) {
            case Statement::Step::Row:
                out.push_back({ s.value(0).value_or(QString()), s.value(1).value_or(QString()) });
                continue;
            case Statement::Step::Done:
                return out;
            case Statement::Step::Error:
                *error = s.errorText();
                return std::nullopt;
        }
    }
}

} // namespace chouhao::screen
