#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <string_view>
#include <vector>

namespace chouhao {

class Database;
class Statement;

// Many rows into one table, as fast as the store takes them: one prepared insert on the data file,
// COPY on a server. Runs inside the caller's transaction; nothing is kept unless it commits.
class BulkInsert
{
public:
    // `columns` is the column list as the statement writes it (back-quoted names).
    BulkInsert(Database& db, const QString& table, const QString& columns, int columnCount);
    ~BulkInsert();
    BulkInsert(const BulkInsert&) = delete;
    BulkInsert& operator=(const BulkInsert&) = delete;

    bool isValid() const { return m_valid; }
    QString errorText() const { return m_error; }
    // One row: exactly as many texts as columns, UTF-8.
    bool add(const std::vector<std::string_view>& values);
    // Sends what is left; on a server the copy's own failure shows here.
    bool finish();

private:
    bool flush();

    Database& m_db;
    std::unique_ptr<Statement> m_insert;
    QByteArray m_buffer;
    QString m_error;
    bool m_valid = false;
    bool m_copying = false;
};

} // namespace chouhao
