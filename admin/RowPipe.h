#pragma once

// Rows of text values handed from the thread that reads them to the thread that uses them, in
// batches, so that reading a list (its bytes, its character set, its pieces) runs beside storing it.
// One thread puts, one takes; a few batches may wait between them, so memory stays bounded.

#include "BatchQueue.h"

#include <QtGlobal>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chouhao::admin {

class RowPipe
{
public:
    // Every row holds `width` values.
    explicit RowPipe(size_t width);

    // The putting side. Copies a row; false once the taker has stopped.
    bool put(std::span<const std::string_view> values, qint64 line, qint64 position);
    // No rows follow: what was put reaches the taker, then take() says false.
    void close();

    // The taking side. The next row, or false once the pipe is closed and every row taken.
    bool take();
    // The row taken: valid until the next take().
    const std::vector<std::string_view>& values() const { return m_values; }
    qint64 line() const { return m_line; }
    qint64 position() const { return m_position; }
    // No more rows are wanted: put() says false from now on, and waits no longer.
    void stop() { m_queue.stop(); }

private:
    struct Batch
    {
        std::string bytes;
        std::vector<quint32> ends; // of each value in `bytes`, row after row
        std::vector<qint64> lines;
        std::vector<qint64> positions;
        void clear();
        size_t rows() const { return lines.size(); }
    };
    Batch freshBatch() const;
    // Hands the batch being filled over to the taker; false once stopped.
    bool send();

    const size_t m_width;
    BatchQueue<Batch> m_queue;
    std::optional<Batch> m_filling; // the putter's own
    Batch m_taking; // the taker's own
    size_t m_next = 0; // the taker's next row in m_taking
    std::vector<std::string_view> m_values;
    qint64 m_line = 0;
    qint64 m_position = 0;
};

} // namespace chouhao::admin
