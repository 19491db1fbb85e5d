#pragma once

// The export of table `user` to an Excel workbook (.xlsx), without any window.

#include "ContestantExport.h"

namespace chouhao::admin {

// Writes the header row and every row of table `user` to the first worksheet of a new workbook, in
// one read transaction, with columns wide enough for their values. `id`, `sunxu` and `biaoshi` are
// written as numbers where they are whole numbers without a sign or a leading zero (so a spreadsheet
// sorts them as numbers); every other value as text (so "007" stays "007" and "=1+1" is no formula),
// characters that XML cannot hold in Excel's _xHHHH_ form. Rows and progress as exportContestants;
// the file is replaced only when the whole workbook is written, otherwise chouhao::Error is thrown
// (for a value that is not UTF-8 or longer than a cell holds, naming its row and column) and an
// existing file keeps its old contents. No temporary file has a name the system could show.
ExportResult exportContestantsXlsx(Database& db, const QString& fileName,
                                   const std::function<void(qint64 current, qint64 total)>& progress = {});

} // namespace chouhao::admin
