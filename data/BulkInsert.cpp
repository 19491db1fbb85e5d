#include "BulkInsert.h"

#include "Database.h"

namespace chouhao {

BulkInsert::BulkInsert(Database& db, const QStringList& columns)
{
    if (!db.connection()) {
        m_error = QStringLiteral("数据库未打开");
        return;
    }
    m_sink = db.connection()->bulkInsert(db.sql().userTable, columns, &m_error);
}

BulkInsert::~BulkInsert() = default;

QString BulkInsert::errorText() const
{
    return m_sink ? m_sink->errorText() : m_error;
}

bool BulkInsert::add(const std::vector<std::string_view>& values)
{
    return m_sink && m_sink->add(values);
}

bool BulkInsert::finish()
{
    return m_sink && m_sink->finish();
}

} // namespace chouhao
