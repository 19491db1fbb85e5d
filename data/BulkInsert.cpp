/*
 * Passes rows to the sink the connection makes for the list's table; without one, add and finish
 * fail with the stored reason.
 */
#include "BulkInsert.h"

#include "Database.h"

namespace chouhao {

BulkInsert::BulkInsert(Database& db, const QStringList& columns)
{
    if (!db.connection()) {
        m_error = notOpenText();
        return;
    }
    Result<std::unique_ptr<BulkSink>> sink = db.connection()->bulkInsert(db.sql().userTable, columns);
    if (sink)
        m_sink = std::move(*sink);
    else
        m_error = sink.errorText();
}

// Defined here because BulkSink is incomplete in the header, where unique_ptr could not delete it.
BulkInsert::~BulkInsert() = default;

Result<void> BulkInsert::kept(Result<void> step)
{
    // A later success leaves an earlier failure's text in place.
    if (!step)
        m_error = step.errorText();
    return step;
}

Result<void> BulkInsert::add(const std::vector<std::string_view>& values)
{
    if (!m_sink)
        return fail(Fault::Engine, m_error);
    return kept(m_sink->add(values));
}

Result<void> BulkInsert::finish()
{
    if (!m_sink)
        return fail(Fault::Engine, m_error);
    return kept(m_sink->finish());
}

} // namespace chouhao
