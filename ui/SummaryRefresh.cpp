/*
 * Recomputes the contest summary and passes its text to the panel, either on the caller's query
 * with failures reported, or quietly on a query of its own.
 */
#include "SummaryRefresh.h"

#include "MessageService.h"
#include "ProgramRefs.h"

#include "Clock.h"
#include "Database.h"

namespace chouhao {

ContestSummary RefreshContestSummary(Query& query)
{
    ContestSummary s = computeContestSummary(con1(), query, now());
    if (s.outcome == ContestSummary::Outcome::Failed)
        MessageService::queryFailure(s.error);
    else
        setSummaryPanel(s.text);
    return s;
}

void refreshSummaryAfterChange()
{
    // Tested directly because con1() would throw without a connection.
    if (!refs().con1 || !refs().summaryPanel)
        return;
    Query query;
    const ContestSummary s = computeContestSummary(*refs().con1, query, now());
    if (s.outcome != ContestSummary::Outcome::Failed)
        setSummaryPanel(s.text);
}

} // namespace chouhao
