#include "SummaryRefresh.h"

#include "MessageService.h"
#include "ProgramRefs.h"

#include "data/Database.h"

namespace chouhao {

namespace {
Clock& clock()
{
    static Clock c;
    return c;
}
} // namespace

void setClock(Clock c)
{
    clock() = std::move(c);
}

QDateTime now()
{
    return clock() ? clock()() : QDateTime::currentDateTime();
}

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
