#pragma once

// The export of table `user` to an Excel workbook (.xlsx), without any window.

#include "ContestantExport.h"

namespace chouhao::admin {

// Writes the header row and every row of table `user` to the first worksheet of a new workbook, in
// one read transaction, each value as text (so "007" stays "007" and "=1+1" is no formula), with
// columns wide enough for their values. Rows and progress as exportContestants; the file is replaced
// only when the whole workbook is written, otherwise chouhao::Error is thrown and an existing file
// keeps its old contents.
ExportResult exportContestantsXlsx(Database& db, const QString& fileName,
                                   const std::function<void(qint64 current, qint64 total)>& progress = {});

} // namespace chouhao::admin
