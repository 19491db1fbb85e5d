#pragma once

// The record's part in an import: what was imported, and each order the list came with, taken over.

#include "RecordChain.h"

#include <QString>

#include <optional>

namespace chouhao::record {

// Records an import inside its transaction: the mode, the rows loaded, the list's fingerprint after the
// import, and one `order` record per contestant and group whose rows came with an order already
// (rows with a rowid above `rowidBefore`). Returns the fingerprint, or the engine's failure.
// `fingerprint`, when given, is the list's fingerprint as the import computed it from what it stored;
// `withOrders` false says that no row it stored came with an order, so none is looked for.
Result<QString> recordImport(RecordTransaction& tx, bool overwrite, qint64 rows, qint64 rowidBefore,
                             const std::optional<QString>& fingerprint = std::nullopt, bool withOrders = true);
// The highest rowid of `user` (0 for an empty table), read before an import.
Result<qint64> lastUserRowid(Database& db);

} // namespace chouhao::record
