#pragma once

// The import template: a file whose first line is the Chinese header the import reads and whose
// second line is one example contestant, as an Excel workbook or a comma-separated GBK file.

#include "Result.h"

#include <QString>

namespace chouhao::admin {

// Writes the template to fileName: an Excel workbook for a name ending in .xlsx, otherwise
// comma-separated GBK text. A failure with a message for the user when it cannot.
Result<void> writeImportTemplate(const QString& fileName);

} // namespace chouhao::admin
