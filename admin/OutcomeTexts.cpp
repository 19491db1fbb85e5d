#include "OutcomeTexts.h"

#include "AdminTexts.h"

namespace chouhao::admin {

OutcomeText outcomeText(const ImportResult& r)
{
    using Kind = OutcomeText::Kind;
    using Outcome = ImportResult::Outcome;
    switch (r.outcome) {
        case Outcome::QueryFailed:
            return { Kind::Warning, text::queryFailed(r.error), text::hint };
        case Outcome::ColumnMismatch:
            return { Kind::Error, text::columnCount, text::abort };
        case Outcome::UpdateFailed:
            return { Kind::Warning, text::updateFailed(r.error, r.line), text::hint };
        case Outcome::Done:
            break;
    }
    return { Kind::Information, text::importDone, text::hint };
}

OutcomeText outcomeText(const ExportResult& r)
{
    using Kind = OutcomeText::Kind;
    using Outcome = ExportResult::Outcome;
    switch (r.outcome) {
        case Outcome::QueryFailed:
            return { Kind::Warning, text::queryFailed(r.error), text::hint };
        case Outcome::OpenFailed:
            return { Kind::Information, text::saveFailed, text::hint };
        case Outcome::Done:
            break;
    }
    return { Kind::Information, text::exportDone, text::hint };
}

} // namespace chouhao::admin
