#include "RowPipe.h"

namespace chouhao::admin {

namespace {

// A batch is handed over at this many rows or bytes, whichever comes first; this many batches at
// most wait for the taker. About a megabyte in all: enough that the two threads rarely wait for each
// other on a hand-over.
constexpr size_t kBatchRows = 2048;
constexpr size_t kBatchBytes = size_t(128) << 10;
constexpr size_t kWaiting = 4;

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
    , m_values(width)
{
}

RowPipe::~RowPipe() = default;

std::unique_ptr<RowPipe::Batch> RowPipe::spare()
{
    std::unique_ptr<Batch> b;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            b = std::move(m_free.back());
            m_free.pop_back();
        }
    }
    if (!b) {
        b = std::make_unique<Batch>();
        b->bytes.reserve(kBatchBytes + 4096);
        b->ends.reserve(kBatchRows * m_width);
        b->lines.reserve(kBatchRows);
        b->positions.reserve(kBatchRows);
    }
    b->clear();
    return b;
}

bool RowPipe::send()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stopped || m_full.size() < kWaiting; });
    if (m_stopped)
        return false;
    m_full.push_back(std::move(m_filling));
    lock.unlock();
    m_changed.notify_all();
    return true;
}

bool RowPipe::put(std::span<const std::string_view> values, qint64 line, qint64 position)
{
    Q_ASSERT(values.size() == m_width);
    if (!m_filling)
        m_filling = spare();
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
    {
        const std::lock_guard lock(m_mutex);
        if (m_filling && m_filling->rows() > 0 && !m_stopped)
            m_full.push_back(std::move(m_filling));
        m_closed = true;
    }
    m_changed.notify_all();
}

bool RowPipe::take()
{
    while (!m_taking || m_next >= m_taking->rows()) {
        std::unique_lock lock(m_mutex);
        if (m_taking)
            m_free.push_back(std::move(m_taking));
        m_changed.wait(lock, [&] { return !m_full.empty() || m_closed; });
        if (m_full.empty())
            return false;
        m_taking = std::move(m_full.front());
        m_full.pop_front();
        lock.unlock();
        m_changed.notify_all();
        m_next = 0;
    }
    const Batch& b = *m_taking;
    const size_t first = m_next * m_width;
    size_t begin = first == 0 ? 0 : b.ends[first - 1];
    for (size_t c = 0; c < m_width; ++c) {
        const size_t end = b.ends[first + c];
        m_values[c] = std::string_view(b.bytes.data() + begin, end - begin);
        begin = end;
    }
    m_line = b.lines[m_next];
    m_position = b.positions[m_next];
    ++m_next;
    return true;
}

void RowPipe::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

} // namespace chouhao::admin
