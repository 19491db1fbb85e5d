#include "SortedRows.h"

#include <QtEndian>

#include <QTemporaryFile>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <iterator>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>

namespace chouhao {

namespace {

// Rows are sealed in messages of about this many bytes.
constexpr size_t kMessage = size_t(64) << 10;
// Held rows' bytes are addressed by 32-bit offsets.
constexpr qint64 kMostBytes = qint64(1) << 31;

void putLength(std::string& out, size_t n)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((n >> (8 * i)) & 0xFF));
}

quint32 getLength(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

} // namespace

// One sorted run in its own encrypted temporary file: a stream header, then messages, each a 4-byte
// length and the sealed rows (each a 4-byte length and its bytes); the last message is marked final.
class SortedRows::Run
{
public:
    Run() { crypto_secretstream_xchacha20poly1305_keygen(m_key.data()); }
    ~Run() { sodium_memzero(m_key.data(), m_key.size()); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Writes the held rows of `sorted`, in their order.
    Result<void> write(const SortedRows& sorted)
    {
        if (!m_file.open()) {
            return fail(Fault::Engine, m_file.errorString());
        }
        std::array<unsigned char, crypto_secretstream_xchacha20poly1305_HEADERBYTES> header {};
        crypto_secretstream_xchacha20poly1305_init_push(&m_state, header.data(), m_key.data());
        if (m_file.write(reinterpret_cast<const char*>(header.data()), qint64(header.size()))
            != qint64(header.size())) {
            return fail(Fault::Engine, m_file.errorString());
        }
        std::string plain;
        for (const Held& h : sorted.m_rows) {
            const std::string_view row = sorted.bytesOf(h);
            putLength(plain, row.size());
            plain += row;
            if (plain.size() >= kMessage) {
                if (Result<void> sealed = seal(plain, 0); !sealed)
                    return sealed;
            }
        }
        if (Result<void> sealed = seal(plain, crypto_secretstream_xchacha20poly1305_TAG_FINAL); !sealed)
            return sealed;
        if (!m_file.flush())
            return fail(Fault::Engine, m_file.errorString());
        return {};
    }

    Result<void> rewind()
    {
        std::array<unsigned char, crypto_secretstream_xchacha20poly1305_HEADERBYTES> header {};
        if (!m_file.seek(0)
            || m_file.read(reinterpret_cast<char*>(header.data()), qint64(header.size())) != qint64(header.size())
            || crypto_secretstream_xchacha20poly1305_init_pull(&m_state, header.data(), m_key.data()) != 0) {
            return fail(Fault::Engine, damaged());
        }
        m_plain.clear();
        m_at = 0;
        m_final = false;
        m_end = false;
        return next();
    }

    // The current row, valid until next().
    std::string_view row() const { return m_row; }
    bool atEnd() const { return m_end; }

    Result<void> next()
    {
        while (m_at == m_plain.size()) {
            if (m_final) {
                m_end = true;
                return {};
            }
            if (Result<void> opened = open(); !opened)
                return opened;
        }
        if (m_plain.size() - m_at < 4) {
            return fail(Fault::Engine, damaged());
        }
        const quint32 n = getLength(m_plain.data() + m_at);
        if (m_plain.size() - m_at - 4 < n) {
            return fail(Fault::Engine, damaged());
        }
        m_row = std::string_view(reinterpret_cast<const char*>(m_plain.data() + m_at + 4), n);
        m_at += 4 + n;
        return {};
    }

private:
    Result<void> seal(std::string& plain, unsigned char tag)
    {
        std::vector<unsigned char> sealed(plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
        unsigned long long length = 0;
        crypto_secretstream_xchacha20poly1305_push(&m_state, sealed.data(), &length,
                                                   reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                                   nullptr, 0, tag);
        std::string prefix;
        putLength(prefix, size_t(length));
        if (m_file.write(prefix.data(), 4) != 4
            || m_file.write(reinterpret_cast<const char*>(sealed.data()), qint64(length)) != qint64(length)) {
            return fail(Fault::Engine, m_file.errorString());
        }
        plain.clear();
        return {};
    }

    Result<void> open()
    {
        unsigned char prefix[4];
        if (m_file.read(reinterpret_cast<char*>(prefix), 4) != 4) {
            return fail(Fault::Engine, damaged());
        }
        const quint32 length = getLength(prefix);
        if (length < crypto_secretstream_xchacha20poly1305_ABYTES) {
            return fail(Fault::Engine, damaged());
        }
        m_sealed.resize(length);
        m_plain.resize(length - crypto_secretstream_xchacha20poly1305_ABYTES);
        unsigned long long plainLength = 0;
        unsigned char tag = 0;
        if (m_file.read(reinterpret_cast<char*>(m_sealed.data()), qint64(length)) != qint64(length)
            || crypto_secretstream_xchacha20poly1305_pull(&m_state, m_plain.data(), &plainLength, &tag, m_sealed.data(),
                                                          length, nullptr, 0)
                != 0) {
            return fail(Fault::Engine, damaged());
        }
        m_plain.resize(size_t(plainLength));
        m_at = 0;
        m_final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        return {};
    }

    QString damaged() const { return QStringLiteral("临时排序文件读取失败或已被改动。%1").arg(m_file.errorString()); }

    // Never asked for its name: where the system allows, the file has none and vanishes with the process.
    QTemporaryFile m_file;
    std::array<unsigned char, crypto_secretstream_xchacha20poly1305_KEYBYTES> m_key {};
    crypto_secretstream_xchacha20poly1305_state m_state {};
    std::vector<unsigned char> m_sealed, m_plain;
    size_t m_at = 0;
    bool m_final = false;
    bool m_end = false;
    std::string_view m_row;
};

SortedRows::SortedRows(qint64 memoryBytes)
    : m_budget(std::max<qint64>(memoryBytes, 1))
{
}

SortedRows::~SortedRows()
{
    freeScratch();
}

SortedRows::Scratch& SortedRows::scratchFor(size_t rows)
{
    if (m_scratch.size < rows) {
        freeScratch();
        m_scratch.counts = LargeAllocator<quint32>().allocate(2 * kCounts); // filled by sortRange()
        m_scratch.rows = LargeAllocator<Held>().allocate(rows);
        m_scratch.size = rows;
    }
    return m_scratch;
}

void SortedRows::freeScratch()
{
    m_spare = {};
    if (m_scratch.counts)
        LargeAllocator<quint32>().deallocate(m_scratch.counts, 2 * kCounts);
    if (m_scratch.rows)
        LargeAllocator<Held>().deallocate(m_scratch.rows, m_scratch.size);
    m_scratch = {};
}

void SortedRows::reserve()
{
    // Room for the whole budget at once: growing would copy what is held, again and again. Memory
    // the rows never reach is never touched.
    m_bytes.reserve(size_t(std::min(m_budget, kMostBytes)));
    // As many places as rows of a few bytes would fill the budget with.
    m_rows.reserve(size_t(m_budget / qint64(sizeof(Held) + 16)));
}

Result<void> SortedRows::add(std::string_view row)
{
    if (qint64(m_bytes.size()) + qint64(row.size()) >= kMostBytes) {
        if (Result<void> spilled = spill(); !spilled)
            return spilled;
    }
    if (m_bytes.capacity() == 0)
        reserve();
    m_rows.push_back({ prefixOf(row), quint32(m_bytes.size()), quint32(row.size()) });
    m_bytes.append(row);
    if (qint64(m_bytes.size()) + qint64(m_rows.size()) * qint64(sizeof(Held)) < m_budget)
        return {};
    return spill();
}

namespace {

// Many rows are sorted as two halves on two threads.
constexpr size_t kHalvedFrom = 65536;

} // namespace

void SortedRows::sortRange(Held* first, Held* last, Held* scratch, quint32* counts) const
{
    // By the prefixes, sixteen bits at a time from the lowest (a digit every row shares is skipped),
    // then each run of rows that share their prefix by their bytes. Allocates nothing, so that it
    // cannot fail on a thread of its own.
    const auto n = size_t(last - first);
    if (n < 256) {
        std::sort(first, last, [this](const Held& a, const Held& b) { return before(a, b); });
        return;
    }
    constexpr size_t kDigits = 4, kValues = size_t(1) << 16;
    static_assert(kDigits * kValues == kCounts);
    std::fill(counts, counts + kCounts, 0);
    for (const Held* h = first; h != last; ++h)
        for (size_t d = 0; d < kDigits; ++d)
            ++counts[d * kValues + size_t((h->prefix >> (16 * d)) & 0xFFFF)];
    Held* from = first;
    Held* to = scratch;
    for (size_t d = 0; d < kDigits; ++d) {
        quint32* const count = counts + d * kValues;
        if (count[size_t((first->prefix >> (16 * d)) & 0xFFFF)] == n)
            continue; // every row has this digit
        quint32 at = 0;
        for (size_t v = 0; v < kValues; ++v)
            at += std::exchange(count[v], at);
        for (const Held* h = from; h != from + n; ++h)
            to[count[size_t((h->prefix >> (16 * d)) & 0xFFFF)]++] = *h;
        std::swap(from, to);
    }
    if (from != first)
        std::copy(from, from + n, first);
    for (Held* run = first; run != last;) {
        Held* end = run + 1;
        while (end != last && end->prefix == run->prefix)
            ++end;
        if (end - run > 1)
            std::sort(run, end, [this](const Held& a, const Held& b) { return bytesOf(a) < bytesOf(b); });
        run = end;
    }
}

quint64 SortedRows::prefixOf(std::string_view row)
{
    unsigned char first[8] = {};
    if (!row.empty())
        std::memcpy(first, row.data(), std::min<size_t>(row.size(), 8));
    return qFromBigEndian<quint64>(first);
}

void SortedRows::skipCommonStart()
{
    if (m_rows.size() < 2)
        return;
    const std::string_view one = bytesOf(m_rows.front());
    size_t common = one.size();
    for (const Held& h : m_rows) {
        const std::string_view row = bytesOf(h);
        const size_t most = std::min(common, row.size());
        common
            = size_t(std::mismatch(one.begin(), one.begin() + std::ptrdiff_t(most), row.begin()).first - one.begin());
        if (common == 0)
            return;
    }
    for (Held& h : m_rows)
        h.prefix = prefixOf(bytesOf(h).substr(common));
}

size_t SortedRows::sortHalves()
{
    skipCommonStart();
    const Scratch& room = scratchFor(m_rows.size());
    Held* const scratch = room.rows;
    quint32* const counts = room.counts;
    if (m_rows.size() < kHalvedFrom) {
        sortRange(m_rows.data(), m_rows.data() + m_rows.size(), scratch, counts);
        return 0;
    }
    const size_t half = m_rows.size() / 2;
    Held* const rows = m_rows.data();
    std::thread first;
    try {
        first = std::thread([&] { sortRange(rows, rows + half, scratch, counts + kCounts); });
    } catch (const std::system_error&) {
        // no thread to be had
        sortRange(rows, rows + m_rows.size(), scratch, counts);
        return 0;
    }
    sortRange(rows + half, rows + m_rows.size(), scratch + half, counts);
    first.join();
    return half;
}

void SortedRows::sortHeld()
{
    const size_t half = sortHalves();
    freeScratch(); // before the merge takes its room
    if (half == 0)
        return;
    // Merged into memory of the same kind rather than in place: the in-place merge's buffer would be
    // fresh ordinary memory, faulted in a page at a time.
    const auto middle = m_rows.begin() + std::ptrdiff_t(half);
    HeldRows merged;
    merged.reserve(m_rows.capacity());
    std::merge(m_rows.begin(), middle, middle, m_rows.end(), std::back_inserter(merged),
               [this](const Held& a, const Held& b) { return before(a, b); });
    m_rows.swap(merged);
}

Result<void> SortedRows::spill()
{
    if (m_rows.empty())
        return {};
    if (sodium_init() < 0)
        return fail(Fault::Engine, QStringLiteral("加密库无法初始化。"));
    sortHeld();
    auto run = std::make_unique<Run>();
    if (Result<void> written = run->write(*this); !written)
        return written;
    m_runs.push_back(std::move(run));
    m_rows.clear();
    m_bytes.clear();
    return {};
}

Result<void> SortedRows::finish(const std::function<void(std::string_view)>& each)
{
    if (m_runs.empty()) {
        sortHeld();
        for (const Held& h : m_rows)
            each(bytesOf(h));
        m_rows = {};
        m_bytes = {};
        return {};
    }
    if (Result<void> spilled = spill(); !spilled)
        return spilled;
    const auto later = [](const Run* a, const Run* b) { return a->row() > b->row(); };
    std::priority_queue<Run*, std::vector<Run*>, decltype(later)> heads(later);
    for (const auto& run : m_runs) {
        if (Result<void> rewound = run->rewind(); !rewound)
            return rewound;
        if (!run->atEnd())
            heads.push(run.get());
    }
    while (!heads.empty()) {
        Run* run = heads.top();
        heads.pop();
        each(run->row());
        if (Result<void> moved = run->next(); !moved)
            return moved;
        if (!run->atEnd())
            heads.push(run);
    }
    m_runs.clear();
    m_rows = {};
    m_bytes = {};
    return {};
}

Result<void> SortedRows::finish(const std::function<void(std::string_view)>& first,
                                const std::function<void(std::string_view)>& second)
{
    if (!m_runs.empty() || m_rows.size() < kHalvedFrom)
        return finish(first);
    const size_t half = sortHalves();
    if (half == 0) { // sorted as one, with no thread to be had
        for (const Held& h : m_rows)
            first(bytesOf(h));
        m_rows = {};
        m_bytes = {};
        return {};
    }
    const Held* const a = m_rows.data();
    const Held* const b = a + half;
    const size_t na = half, nb = m_rows.size() - half;
    // The two sorted halves merged without a merged copy: the first half of the merge's output takes
    // a[0, i) and b[0, k - i), found by a binary search on i; equal rows are equal bytes, so where a
    // tie falls does not change what is given.
    const size_t k = m_rows.size() / 2;
    size_t i = k > nb ? k - nb : 0;
    for (size_t hi = std::min(k, na); i < hi;) {
        const size_t mid = i + (hi - i) / 2;
        if (!before(b[k - mid - 1], a[mid]))
            i = mid + 1;
        else
            hi = mid;
    }
    const auto merge = [this](const Held* x, const Held* xEnd, const Held* y, const Held* yEnd,
                              const std::function<void(std::string_view)>& each) {
        while (x != xEnd && y != yEnd)
            each(bytesOf(before(*y, *x) ? *y++ : *x++));
        for (; x != xEnd; ++x)
            each(bytesOf(*x));
        for (; y != yEnd; ++y)
            each(bytesOf(*y));
    };
    const size_t j = k - i;
    // The sort's room, sorted rows no longer passing through it, is `second`'s to write into.
    m_spare = std::span<char>(reinterpret_cast<char*>(m_scratch.rows), m_scratch.size * sizeof(Held));
    // What `second` throws (it may run out of memory) is thrown here, once both parts are done.
    std::exception_ptr secondFailed;
    std::thread rest;
    try {
        rest = std::thread([&] {
            try {
                merge(a + i, a + na, b + j, b + nb, second);
            } catch (...) {
                secondFailed = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // no thread to be had: below, the whole merge goes to `first`
    }
    if (rest.joinable()) {
        struct Joined
        {
            std::thread& thread;
            ~Joined() { thread.join(); }
        } joined { rest };
        merge(a, a + i, b, b + j, first);
    } else {
        merge(a, a + na, b, b + nb, first);
    }
    if (secondFailed)
        std::rethrow_exception(secondFailed);
    m_rows = {};
    m_bytes = {};
    return {};
}

} // namespace chouhao
