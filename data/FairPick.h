#pragma once

// The pick of a draw under a commitment, which anyone can recompute once the seed is revealed: the
// draw (at the desk, on behalf, by the tool) and the record's check use this one computation. The
// message is laid out byte by byte in the README ("The pick, byte by byte").

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace chouhao::fair {

// SHA-256 of `seed`, as 64 lowercase hex digits: the commitment to it.
QString commitmentOf(const QByteArray& seed);

// The message the pick authenticates for one `counter`.
QByteArray pickMessage(const QString& headBefore, const QString& uid, const QString& group, const QString& input,
                       quint32 counter);

// HMAC-SHA256 keyed with one seed, its keyed states computed once: the check recomputes a pick for every
// draw of a long committed contest.
class PickHmac
{
public:
    explicit PickHmac(std::string_view seed);
    ~PickHmac();
    PickHmac(const PickHmac&) = delete;
    PickHmac& operator=(const PickHmac&) = delete;

    // The index among `n` free numbers (from 0) that the draw's message picks, by rejection sampling
    // over the counter, so every index is exactly equally likely. `n` must not be 0.
    std::uint64_t index(std::string_view headBefore, std::string_view uid, std::string_view group,
                        std::string_view input, std::uint64_t n);

private:
    std::uint64_t first8(std::string_view message);

    evp_md_ctx_st* m_inner;
    evp_md_ctx_st* m_outer;
    evp_md_ctx_st* m_work;
    std::string m_message;
};

// The chosen number: the pick over `free` (ascending). `free` must not be empty.
int fairPick(const QByteArray& seed, const QString& headBefore, const QString& uid, const QString& group,
             const QString& input, const std::vector<int>& free);

} // namespace chouhao::fair
