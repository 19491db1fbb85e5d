#include "RowPipe.h"

namespace chouhao::admin {

namespace {

// A batch is handed over at this many rows or bytes, whichever comes first; batches of about half a
// megabyte at most wait for the taker: enough that the two threads rarely wait for each other.
constexpr size_t kBatchRows = 2048;
constexpr size_t kBatchBytes = size_t(128) << 10;
constexpr size_t kWaitingBytes = 4 * kBatchBytes;
constexpr size_t kSpares = 4;

} // namespace

void RowPipe::Batch::clear()
{
    bytes.clear();
    ends.clear();
    lines.clear();
    positions.clear();
}

RowPipe::RowPipe(size_t width)
    : m_width(width)
    , m_queue(kWaitingBytes, kSpares)
    , m_values(width)
{
}

RowPipe::Batch RowPipe::freshBatch() const
{
    Batch b;
    b.bytes.reserve(kBatchBytes + 4096);
    b.ends.reserve(kBatchRows * m_width);
    b.lines.reserve(kBatchRows);
    b.positions.reserve(kBatchRows);
    return b;
}

bool RowPipe::send()
{
    const size_t bytes = m_filling->bytes.size();
    const bool handed = m_queue.hand(std::move(*m_filling), bytes);
    m_filling.reset();
    return handed;
}

bool RowPipe::put(std::span<const std::string_view> values, qint64 line, qint64 position)
{
    Q_ASSERT(values.size() == m_width);
    if (!m_filling)
        m_filling = m_queue.spare([this] { return freshBatch(); });
    Batch& b = *m_filling;
    for (const std::string_view v : values) {
        b.bytes.append(v);
        b.ends.push_back(quint32(b.bytes.size()));
    }
    b.lines.push_back(line);
    b.positions.push_back(position);
    // A batch holds less than 4 GB: a row is at most a line of the source, itself bounded.
    if (b.rows() >= kBatchRows || b.bytes.size() >= kBatchBytes)
        return send();
    return true;
}

void RowPipe::close()
{
    if (m_filling && m_filling->rows() > 0)
        (void)send(); // false only when the taker has stopped: then nothing is wanted
    m_queue.close();
}

bool RowPipe::take()
{
    while (m_next >= m_taking.rows()) {
        if (!m_queue.take(m_taking))
            return false;
        m_next = 0;
    }
    const size_t first = m_next * m_width;
    size_t begin = first == 0 ? 0 : m_taking.ends[first - 1];
    for (size_t c = 0; c < m_width; ++c) {
        const size_t end = m_taking.ends[first + c];
        m_values[c] = std::string_view(m_taking.bytes.data() + begin, end - begin);
        begin = end;
    }
    m_line = m_taking.lines[m_next];
    m_position = m_taking.positions[m_next];
    ++m_next;
    return true;
}

} // namespace chouhao::admin
