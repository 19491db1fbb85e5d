#include "BulkInsert.h"

#include "Database.h"
#include "ServerBackend.h"

namespace chouhao {

namespace {

// Rows travel to the server in pieces of about this size.
constexpr qsizetype kCopyChunk = 1 << 20;

// COPY's text format: a backslash, tab, line feed or carriage return inside a value is escaped.
void appendCopyValue(QByteArray& out, std::string_view value)
{
    size_t from = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char* escaped = nullptr;
        switch (value[i]) {
            case '\\':
                escaped = "\\\\";
                break;
            case '\t':
                escaped = "\\t";
                break;
            case '\n':
                escaped = "\\n";
                break;
            case '\r':
                escaped = "\\r";
                break;
            default:
                continue;
        }
        out.append(value.data() + from, qsizetype(i - from));
        out += escaped;
        from = i + 1;
    }
    out.append(value.data() + from, qsizetype(value.size() - from));
}

} // namespace

BulkInsert::BulkInsert(Database& db, const QString& table, const QString& columns, int columnCount)
    : m_db(db)
{
    if (db.isServer()) {
        m_valid = server::beginCopy(db.serverHandle(), QStringLiteral("copy %1 (%2) from stdin").arg(table, columns),
                                    &m_error);
        m_copying = m_valid;
        m_buffer.reserve(kCopyChunk + 4096);
        return;
    }
    QStringList marks;
    for (int i = 0; i < columnCount; ++i)
        marks << QStringLiteral("?");
    m_insert = std::make_unique<Statement>();
    m_valid = m_insert->prepare(
        db, QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns, marks.join(QLatin1Char(','))));
    if (!m_valid)
        m_error = m_insert->errorText();
}

BulkInsert::~BulkInsert()
{
    // A copy left unfinished is abandoned, so the connection can roll back.
    if (m_copying) {
        QString ignored;
        server::endCopy(m_db.serverHandle(), "import stopped", &ignored);
    }
}

bool BulkInsert::add(const std::vector<std::string_view>& values)
{
    if (m_copying) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                m_buffer += '\t';
            appendCopyValue(m_buffer, values[i]);
        }
        m_buffer += '\n';
        return m_buffer.size() < kCopyChunk || flush();
    }
    if (!m_insert)
        return false;
    bool ok = true;
    for (size_t i = 0; ok && i < values.size(); ++i)
        ok = m_insert->bindUtf8(int(i), values[i].data(), int(values[i].size()));
    ok = ok && m_insert->run();
    if (!ok)
        m_error = m_insert->errorText();
    m_insert->reset();
    return ok;
}

bool BulkInsert::flush()
{
    if (m_buffer.isEmpty())
        return true;
    const bool ok = server::putCopyData(m_db.serverHandle(), m_buffer, &m_error);
    m_buffer.clear();
    return ok;
}

bool BulkInsert::finish()
{
    if (!m_copying)
        return m_insert != nullptr;
    const bool sent = flush();
    m_copying = false;
    QString endError;
    const bool ended = server::endCopy(m_db.serverHandle(), sent ? nullptr : "import stopped", &endError);
    if (sent && !ended)
        m_error = endError;
    return sent && ended;
}

} // namespace chouhao
