#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string_view>
#include <vector>

namespace chouhao {

class BulkSink;
class Database;

// Many rows into the list, as fast as the store takes them: one prepared insert on the data file,
// COPY on a server. Runs inside the caller's transaction; nothing is kept unless it commits.
class BulkInsert
{
public:
    BulkInsert(Database& db, const QStringList& columns);
    ~BulkInsert();
    BulkInsert(const BulkInsert&) = delete;
    BulkInsert& operator=(const BulkInsert&) = delete;

    bool isValid() const { return m_sink != nullptr; }
    // Why the sink could not be made, or the last failure of add or finish.
    QString errorText() const { return m_error; }
    // One row: exactly as many texts as columns, UTF-8.
    [[nodiscard]] Result<void> add(const std::vector<std::string_view>& values);
    // Sends what is left; on a server the load's own failure shows here.
    [[nodiscard]] Result<void> finish();

private:
    Result<void> kept(Result<void> step);

    std::unique_ptr<BulkSink> m_sink;
    QString m_error;
};

} // namespace chouhao
