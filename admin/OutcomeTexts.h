#pragma once

// What an import or an export ended with, in the words the window shows in its box and chouhao-db
// prints: one mapping, so that both say the same.

#include "ContestantExport.h"
#include "ContestantImport.h"

#include <QString>

namespace chouhao::admin {

struct OutcomeText
{
    enum class Kind { Information, Warning, Error };
    Kind kind = Kind::Information;
    QString text;
    QString title;
};

OutcomeText outcomeText(const ImportResult& r);
// What a checked import will do: the mode, the rows, the columns read, and rows per group (the first
// `shownGroups` groups by name, then the rest together).
QString planText(const ImportPlan& plan, int shownGroups);
OutcomeText outcomeText(const ExportResult& r);

} // namespace chouhao::admin
