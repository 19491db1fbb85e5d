/*
 * Turns a seed and the details of a draw into one of the free numbers, with the same result for
 * the same input. fairPick() keys a PickHmac with the seed and uses index()'s result as a position
 * in the list. index() lays out the message, adds a counter and takes the HMAC's first bytes from
 * first8() until a value can be used without bias. pickMessage() builds the same bytes for one
 * counter through the same helpers.
 */
#include "FairPick.h"

#include "Sha256.h"

#include <QtEndian>

#include <openssl/evp.h>

#include <limits>
#include <new>
#include <stdexcept>

namespace chouhao::fair {

namespace {

// The version of the message layout, its first item.
constexpr std::string_view kTag = "chouhao-fair-pick-1";

void appendU32(std::string& out, quint32 value)
{
    std::array<uchar, 4> bytes {};
    qToBigEndian(value, bytes.data());
    out.append(reinterpret_cast<const char*>(bytes.data()), 4);
}

// An item of the message: its length in four bytes, big-endian, then its bytes.
void appendItem(std::string& out, std::string_view bytes)
{
    // The length keeps neighbouring items apart: "ab" and "c" would otherwise give the same bytes
    // as "a" and "bc". An empty item still adds four zero bytes.
    appendU32(out, quint32(bytes.size()));
    out.append(bytes);
}

void pickItems(std::string& out, std::string_view head, std::string_view uid, std::string_view group,
               std::string_view input)
{
    out.clear();
    appendItem(out, kTag);
    appendItem(out, head);
    appendItem(out, uid);
    appendItem(out, group);
    appendItem(out, input);
}

const EVP_MD* sha256()
{
    // Fetched on the first call and kept; a failed fetch stays null.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

// Feeds the key block, XORed with `pad`, into a new context that the caller must free. A key
// shorter than 64 bytes is filled up with zeros, so its tail becomes the bare pad byte.
EVP_MD_CTX* keyed(std::string_view key, unsigned char pad)
{
    // Keys longer than a block are hashed first; a seed is 32 bytes, but the form is HMAC's.
    std::array<unsigned char, 64> block {};
    if (key.size() > block.size()) {
        unsigned int size = 0;
        EVP_Digest(key.data(), key.size(), block.data(), &size, sha256(), nullptr);
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    for (unsigned char& b : block)
        b ^= pad;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || !sha256() || EVP_DigestInit_ex(ctx, sha256(), nullptr) != 1
        || EVP_DigestUpdate(ctx, block.data(), block.size()) != 1)
        throw std::bad_alloc();
    return ctx;
}

} // namespace

QString commitmentOf(const QByteArray& seed)
{
    return Sha256::of(seed);
}

QByteArray pickMessage(const QString& headBefore, const QString& uid, const QString& group, const QString& input,
                       quint32 counter)
{
    const QByteArray head = headBefore.toUtf8(), u = uid.toUtf8(), g = group.toUtf8(), in = input.toUtf8();
    std::string m;
    pickItems(m, head.toStdString(), u.toStdString(), g.toStdString(), in.toStdString());
    appendU32(m, counter);
    return QByteArray(m.data(), qsizetype(m.size()));
}

PickHmac::PickHmac(std::string_view seed)
    : m_inner(keyed(seed, 0x36))
    , m_outer(keyed(seed, 0x5c))
    , m_work(EVP_MD_CTX_new())
{
    if (!m_work)
        throw std::bad_alloc();
}

PickHmac::~PickHmac()
{
    EVP_MD_CTX_free(m_inner);
    EVP_MD_CTX_free(m_outer);
    EVP_MD_CTX_free(m_work);
}

// Overwrites m_work, so one object must not serve two threads at once. The keyed contexts are only
// copied from and stay ready for the next message.
std::uint64_t PickHmac::first8(std::string_view message)
{
    unsigned char inner[EVP_MAX_MD_SIZE], mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX_copy_ex(m_work, m_inner);
    EVP_DigestUpdate(m_work, message.data(), message.size());
    EVP_DigestFinal_ex(m_work, inner, &size);
    EVP_MD_CTX_copy_ex(m_work, m_outer);
    EVP_DigestUpdate(m_work, inner, size);
    EVP_DigestFinal_ex(m_work, mac, &size);
    return qFromBigEndian<quint64>(mac);
}

std::uint64_t PickHmac::index(std::string_view headBefore, std::string_view uid, std::string_view group,
                              std::string_view input, std::uint64_t n)
{
    if (n == 0)
        throw std::invalid_argument("fair pick: no free number");
    // For n = 10, max ends in 5, so r is 6 and values up to max - 6 are kept, a multiple of 10 of
    // them. For n = 8 the second % turns 8 into 0 and nothing is rejected.
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    // 2^64 mod n: the values from 2^64 - r on would favour the first r numbers, so they are rejected
    // and the counter moves on.
    const quint64 r = (max % n + 1) % n;
    pickItems(m_message, headBefore, uid, group, input);
    const size_t items = m_message.size();
    for (quint32 counter = 0;; ++counter) {
        m_message.resize(items);
        appendU32(m_message, counter);
        const quint64 x = first8(m_message);
        if (r == 0 || x <= max - r)
            return x % n;
    }
}

int fairPick(const QByteArray& seed, const QString& headBefore, const QString& uid, const QString& group,
             const QString& input, const std::vector<int>& free)
{
    if (free.empty())
        throw std::invalid_argument("fairPick: no free number");
    PickHmac mac(std::string_view(seed.constData(), size_t(seed.size())));
    const QByteArray head = headBefore.toUtf8(), u = uid.toUtf8(), g = group.toUtf8(), in = input.toUtf8();
    // The index is a position, so a recomputation needs the same list in the same order: with {2,
    // 5, 9}, index 1 gives 5.
    return free[size_t(mac.index(head.toStdString(), u.toStdString(), g.toStdString(), in.toStdString(), free.size()))];
}

} // namespace chouhao::fair
