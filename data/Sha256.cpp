/*
 * Feeds bytes through one OpenSSL digest context and gives the result as lowercase hex. The
 * constructor starts a hash, add() extends it, and hex() finishes it and starts the next, so one
 * object can hash many records in turn.
 */
#include "Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace chouhao {

namespace {

const EVP_MD* sha256()
{
    // Fetched once: a fetch per hash would cost more than hashing a record.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

void start(EVP_MD_CTX* ctx)
{
    if (!sha256() || EVP_DigestInit_ex(ctx, sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

} // namespace

Sha256::Sha256()
    : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx)
        throw std::bad_alloc();
    start(m_ctx);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_ctx);
}

void Sha256::add(std::string_view bytes)
{
    EVP_DigestUpdate(m_ctx, bytes.data(), bytes.size());
}

std::string_view Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &size);
    static const char kDigits[] = "0123456789abcdef";
    // Two digits a byte, high half first: 0xA7 gives 'a', then '7'. The 32 bytes fill m_hex
    // exactly, leaving no terminator.
    for (size_t i = 0; i < 32; ++i) {
        m_hex[2 * i] = kDigits[digest[i] >> 4];
        m_hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    // A finished context must be initialised again before the next add().
    start(m_ctx);
    return { m_hex, 64 };
}

QString Sha256::of(QByteArrayView bytes)
{
    Sha256 sha;
    sha.add(std::string_view(bytes.data(), size_t(bytes.size())));
    return sha.hexText();
}

} // namespace chouhao
