#pragma once

#include <QDateTime>
#include <QString>

namespace chouhao {

class Database;
class Query;

// The contest summary line: how many contestants and groups, how many still without an order,
// and when the figures were taken.
struct ContestSummary
{
    enum class Outcome { Failed, NoContestants, Done };
    Outcome outcome = Outcome::Failed;
    QString contestants; // decimal digits, empty when the count returned no row
    QString groups;
    QString undrawn;
    QString error; // the engine's text when Failed
    QString text; // what the summary panel shows (NoContestants and Done)
};

inline const QString kNoContestantsNotice = QStringLiteral("注意：数据库无记录，请导入后再进行...");

// "yyyy年MM月dd日 hh时mm分ss秒", the clock and summary format.
QString formatTimeText(const QDateTime& time);
QString summaryText(const QString& contestants, const QString& groups, const QString& undrawn, const QString& timeText);

// Runs the probe and the three counts on `query`, one after another.
ContestSummary computeContestSummary(Database& db, Query& query, const QDateTime& now);

} // namespace chouhao
