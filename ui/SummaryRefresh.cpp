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

} // namespace chouhao
