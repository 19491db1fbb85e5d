#pragma once

// Batches handed from the one thread that fills them to the one that uses them: the rows a second
// connection reads for a check, the rows of a list read beside its import. At most about a given
// number of bytes wait between the two, and a batch the taker is done with goes back to be filled
// again, so memory stays bounded and is touched once. A batch has clear().

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace chouhao {

template <class Batch> class BatchQueue
{
public:
    // `waitingBytes`: the filler waits while batches of that many bytes wait; `spares`: the most
    // batches kept for filling again.
    BatchQueue(size_t waitingBytes, size_t spares)
        : m_waitingBytes(waitingBytes)
        , m_spares(spares)
    {
    }

    // The filling side. An emptied batch the taker gave back, or `make()`.
    template <class Make> Batch spare(Make make)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_spare.empty()) {
                Batch b = std::move(m_spare.back());
                m_spare.pop_back();
                return b;
            }
        }
        return make();
    }
    // Hands the batch (of `bytes` bytes) over, waiting while too many wait already; false once the
    // taker has stopped.
    bool hand(Batch&& batch, size_t bytes)
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopped || m_waiting < m_waitingBytes; });
            if (m_stopped)
                return false;
            m_waiting += bytes;
            m_full.push_back({ std::move(batch), bytes });
        }
        m_changed.notify_all();
        return true;
    }
    // No batch follows, however the filling ended.
    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }

    // The taking side. Gives the batch taken before back to be filled again, and puts the next one
    // into `batch`; false once the queue is closed and every batch taken.
    bool take(Batch& batch)
    {
        std::unique_lock lock(m_mutex);
        if (m_holding && m_spare.size() < m_spares) {
            batch.clear();
            m_spare.push_back(std::move(batch));
        }
        m_holding = false;
        m_changed.wait(lock, [&] { return !m_full.empty() || m_closed; });
        if (m_full.empty())
            return false;
        batch = std::move(m_full.front().batch);
        m_waiting -= m_full.front().bytes;
        m_full.pop_front();
        m_holding = true;
        lock.unlock();
        m_changed.notify_all();
        return true;
    }
    // No more batches are wanted: those waiting go, and hand() says false from now on.
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_full.clear();
        }
        m_changed.notify_all();
    }

private:
    struct Waiting
    {
        Batch batch;
        size_t bytes;
    };

    const size_t m_waitingBytes;
    const size_t m_spares;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Waiting> m_full;
    std::vector<Batch> m_spare;
    size_t m_waiting = 0;
    bool m_closed = false;
    bool m_stopped = false;
    bool m_holding = false; // the taker holds a batch it took
};

} // namespace chouhao
