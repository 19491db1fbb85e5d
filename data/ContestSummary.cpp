/*
 * Builds the one-line contest summary by running a probe and then three counts through the same
 * Query. Each open() replaces the previous result, so a figure is copied out as text before the
 * next statement runs.
 */
#include "ContestSummary.h"

#include "Database.h"
#include "Statements.h"

namespace chouhao {

QString formatTimeText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy年MM月dd日 hh时mm分ss秒"));
}

QString summaryText(const QString& contestants, const QString& groups, const QString& undrawn, const QString& timeText)
{
    return QStringLiteral("概况：总人数 ") + contestants + QStringLiteral(" 人，总组数 ") + groups
        + QStringLiteral(" 组。,未排序 ") + undrawn + QStringLiteral(" 人次。(刷新：") + timeText + QStringLiteral(")");
}

ContestSummary computeContestSummary(Database& db, Query& query, const QDateTime& now)
{
    ContestSummary s;
    // Wipes figures already filled in, so a failure at the second or third count returns no
    // half-complete summary; the outcome falls back to its default, Failed.
    auto failed = [&] {
        s = ContestSummary {};
        s.error = query.errorText();
        return s;
    };
    if (!query.open(db, db.sql().summaryProbe))
        return failed();
    if (query.isEmpty()) {
        query.close();
        s.outcome = ContestSummary::Outcome::NoContestants;
        s.text = kNoContestantsNotice;
        return s;
    }
    for (auto [statement, figure] :
         { std::pair { &db.sql().summaryContestants, &s.contestants }, std::pair { &db.sql().summaryGroups, &s.groups },
           std::pair { &db.sql().summaryUndrawn, &s.undrawn } }) {
        if (!query.open(db, *statement))
            return failed();
        // A count that gives no row, or a null, leaves its figure empty rather than failing.
        if (!query.isEmpty())
            *figure = query.value(0, 0).value_or(QString());
    }
    s.outcome = ContestSummary::Outcome::Done;
    s.text = summaryText(s.contestants, s.groups, s.undrawn, formatTimeText(now));
    return s;
}

} // namespace chouhao
