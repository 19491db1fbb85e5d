#pragma once

#include "ContestSummary.h"

namespace chouhao {

class Query;

// Runs the contest summary on the caller's query over con1, shows the query-failure message when
// a statement fails (the panel keeps its text), and otherwise writes the summary panel.
ContestSummary RefreshContestSummary(Query& query);

// After a change the program made (an import, a draw, a void, draws on behalf, a restore) or when a
// draw window closes: the summary panel is brought up to date at once. Nobody asked for it, so a
// failing statement shows no box; the panel then keeps its text until the next refresh.
void refreshSummaryAfterChange();

} // namespace chouhao
