#pragma once

#include "data/ContestSummary.h"

#include <QDateTime>
#include <functional>

namespace chouhao {

class Query;

// The clock the summary and the main window's clock read; tests fix it.
using Clock = std::function<QDateTime()>;
void setClock(Clock clock); // empty: the system clock
QDateTime now();

// Runs the contest summary on the caller's query over con1, shows the query-failure message when
// a statement fails (the panel keeps its text), and otherwise writes the summary panel.
ContestSummary RefreshContestSummary(Query& query);

} // namespace chouhao
