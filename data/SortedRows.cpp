#include "SortedRows.h"

#include <QTemporaryFile>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>

namespace chouhao {

namespace {

// Rows are sealed in messages of about this many bytes.
constexpr size_t kMessage = size_t(64) << 10;
// What a held row costs beyond its bytes: the string object and the allocator's share.
constexpr qint64 kRowOverhead = qint64(sizeof(std::string)) + 16;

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

    bool write(const std::vector<std::string>& rows, QString* error)
    {
        if (!m_file.open()) {
            *error = m_file.errorString();
            return false;
        }
        std::array<unsigned char, crypto_secretstream_xchacha20poly1305_HEADERBYTES> header {};
        crypto_secretstream_xchacha20poly1305_init_push(&m_state, header.data(), m_key.data());
        if (m_file.write(reinterpret_cast<const char*>(header.data()), qint64(header.size()))
            != qint64(header.size())) {
            *error = m_file.errorString();
            return false;
        }
        std::string plain;
        for (const std::string& row : rows) {
            putLength(plain, row.size());
            plain += row;
            if (plain.size() >= kMessage && !seal(plain, 0, error))
                return false;
        }
        return seal(plain, crypto_secretstream_xchacha20poly1305_TAG_FINAL, error) && m_file.flush();
    }

    bool rewind(QString* error)
    {
        std::array<unsigned char, crypto_secretstream_xchacha20poly1305_HEADERBYTES> header {};
        if (!m_file.seek(0)
            || m_file.read(reinterpret_cast<char*>(header.data()), qint64(header.size())) != qint64(header.size())
            || crypto_secretstream_xchacha20poly1305_init_pull(&m_state, header.data(), m_key.data()) != 0) {
            *error = damaged();
            return false;
        }
        m_plain.clear();
        m_at = 0;
        m_final = false;
        m_end = false;
        return next(error);
    }

    // The current row, valid until next().
    std::string_view row() const { return m_row; }
    bool atEnd() const { return m_end; }

    bool next(QString* error)
    {
        while (m_at == m_plain.size()) {
            if (m_final) {
                m_end = true;
                return true;
            }
            if (!open(error))
                return false;
        }
        if (m_plain.size() - m_at < 4) {
            *error = damaged();
            return false;
        }
        const quint32 n = getLength(m_plain.data() + m_at);
        if (m_plain.size() - m_at - 4 < n) {
            *error = damaged();
            return false;
        }
        m_row = std::string_view(reinterpret_cast<const char*>(m_plain.data() + m_at + 4), n);
        m_at += 4 + n;
        return true;
    }

private:
    bool seal(std::string& plain, unsigned char tag, QString* error)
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
            *error = m_file.errorString();
            return false;
        }
        plain.clear();
        return true;
    }

    bool open(QString* error)
    {
        unsigned char prefix[4];
        if (m_file.read(reinterpret_cast<char*>(prefix), 4) != 4) {
            *error = damaged();
            return false;
        }
        const quint32 length = getLength(prefix);
        if (length < crypto_secretstream_xchacha20poly1305_ABYTES) {
            *error = damaged();
            return false;
        }
        m_sealed.resize(length);
        m_plain.resize(length - crypto_secretstream_xchacha20poly1305_ABYTES);
        unsigned long long plainLength = 0;
        unsigned char tag = 0;
        if (m_file.read(reinterpret_cast<char*>(m_sealed.data()), qint64(length)) != qint64(length)
            || crypto_secretstream_xchacha20poly1305_pull(&m_state, m_plain.data(), &plainLength, &tag, m_sealed.data(),
                                                          length, nullptr, 0)
                != 0) {
            *error = damaged();
            return false;
        }
        m_plain.resize(size_t(plainLength));
        m_at = 0;
        m_final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        return true;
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

SortedRows::~SortedRows() = default;

bool SortedRows::add(std::string row)
{
    m_held += qint64(row.size()) + kRowOverhead;
    m_rows.push_back(std::move(row));
    return m_held < m_budget || spill();
}

bool SortedRows::spill()
{
    if (sodium_init() < 0) {
        m_error = QStringLiteral("加密库无法初始化。");
        return false;
    }
    std::sort(m_rows.begin(), m_rows.end());
    auto run = std::make_unique<Run>();
    if (!run->write(m_rows, &m_error))
        return false;
    m_runs.push_back(std::move(run));
    m_rows = {};
    m_held = 0;
    return true;
}

bool SortedRows::finish(const std::function<void(std::string_view)>& each)
{
    if (m_runs.empty()) {
        std::sort(m_rows.begin(), m_rows.end());
        for (const std::string& row : m_rows)
            each(row);
        m_rows = {};
        return true;
    }
    if (!m_rows.empty() && !spill())
        return false;
    const auto later = [](const Run* a, const Run* b) { return a->row() > b->row(); };
    std::priority_queue<Run*, std::vector<Run*>, decltype(later)> heads(later);
    for (const auto& run : m_runs) {
        if (!run->rewind(&m_error))
            return false;
        if (!run->atEnd())
            heads.push(run.get());
    }
    while (!heads.empty()) {
        Run* run = heads.top();
        heads.pop();
        each(run->row());
        if (!run->next(&m_error))
            return false;
        if (!run->atEnd())
            heads.push(run);
    }
    m_runs.clear();
    return true;
}

} // namespace chouhao
