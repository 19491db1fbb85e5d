#pragma once

// The list's fingerprint: what stands for the contestant list beside the record's head
// (RecordChain.h). Drawing and voiding leave it alone; any other change of the list changes it.
//
// Canonical form (so anyone can recompute it from an export or the table): SHA-256 over the table's
// column names other than `sunxu` and `biaoshi`, then every row's values of those columns; every item
// written as "-" for a null or as its UTF-8 byte length in decimal, ":" and the UTF-8 bytes, and each
// row (the names first) ended by a line feed; the rows sorted column by column, values compared as
// UTF-8 bytes, a null first.

#include "Database.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace chouhao::record {

// The fingerprint of a list given row by row, in any order: each row's values of the fingerprinted
// columns (the table's columns other than `sunxu` and `biaoshi`, in the table's order). Rows are sorted
// within about `memoryBytes` of memory (0: the default), the rest in encrypted temporary runs.
class FingerprintBuilder
{
public:
    // Where the rows are held: here, or on a thread of their own beside a caller that only reads (the
    // record's check). Beside work that keeps the processors busy itself (a load, with the server's
    // own process on the same machine) a second thread only takes their time.
    enum class Holding { Here, Beside };
    explicit FingerprintBuilder(const QStringList& columns, qint64 memoryBytes = 0, Holding holding = Holding::Here);
    ~FingerprintBuilder();
    FingerprintBuilder(const FingerprintBuilder&) = delete;
    FingerprintBuilder& operator=(const FingerprintBuilder&) = delete;

    // A null value is std::nullopt. Fails when a run could not be written.
    [[nodiscard]] Result<void> add(std::span<const std::optional<std::string_view>> values);
    // Call once, after the last row.
    Result<QString> finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
// Which of the table's columns the fingerprint covers: all but `sunxu` and `biaoshi`.
bool isFingerprinted(const QString& column);

// The table's columns the fingerprint covers, in the table's order.
Result<QStringList> fingerprintColumns(Database& db);

// The fingerprint of the list as it stands.
// The rows (of either store) are sorted here within about `memoryBytes` of memory (0: the default), the rest in
// encrypted temporary runs; the result is the same whatever the amount. `holding` as for the builder.
Result<QString> listFingerprint(Database& db, qint64 memoryBytes = 0,
                                FingerprintBuilder::Holding holding = FingerprintBuilder::Holding::Here);
// The fingerprint in the last record that holds one (import, found, restore); empty when none.
Result<QString> lastFingerprint(Database& db);

} // namespace chouhao::record
