#pragma once

// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA instructions where it has them:
// the record's hashes and the list's fingerprint hash every record and every row, and Qt's own
// SHA-256 took most of a check's hashing time (about five times slower on a processor with them).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string_view>

struct evp_md_ctx_st;

namespace chouhao {

class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(std::string_view bytes);
    void add(const QByteArray& bytes) { add(std::string_view(bytes.constData(), size_t(bytes.size()))); }
    // The digest of everything added since the last call (or since made) as 64 lowercase hex digits,
    // valid until the next call; the hash starts afresh.
    std::string_view hex();
    QString hexText() { return QString::fromLatin1(hex().data(), 64); }

    // The digest of `bytes` as 64 lowercase hex digits.
    static QString of(QByteArrayView bytes);

private:
    evp_md_ctx_st* m_ctx;
    char m_hex[64] = {};
};

} // namespace chouhao
