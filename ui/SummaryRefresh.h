#pragma once

#include "ContestSummary.h"

namespace chouhao {

class Query;

// Runs the contest summary on the caller's query over con1, shows the query-failure message when
// a statement fails (the panel keeps its text), and otherwise writes the summary panel.
ContestSummary RefreshContestSummary(Query& query);

} // namespace chouhao
