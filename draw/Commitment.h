#pragma once

// A draw anyone can re-check. Before the draws of a contest (or a group) the operator commits: the
// program takes a 32-byte seed from the operating system, keeps it where no export, log or window
// shows it, and records SHA-256 of the seed as a `commit` event. While that commitment is open every
// pick is computed from the seed, the record's head before the draw, the contestant and the
// contestant's own input (see fairPick). The reveal records the seed and closes the commitment; from
// then on anyone holding the record can recompute every pick made under it.

#include "Database.h"
#include "FairPick.h"
#include "Result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace chouhao::fair {

// The open commitment, as the record leaves it (record::openCommitment): 64 lowercase hex digits of
// SHA-256 of the seed; nothing when none is open.
Result<std::optional<QString>> openCommitment(Database& db);

// Takes a new seed, keeps it and records the `commit` event, in one transaction. Refused (Fault::Refused)
// while a commitment is open. Hands back the commitment (64 hex digits).
Result<QString> commit(Database& db);

// Records the `reveal` event holding the open commitment's seed and closes the commitment, in one
// transaction. Refused (Fault::Refused) when none is open. Hands back the seed (64 hex digits).
Result<QString> reveal(Database& db);

// After a restore: a commitment the restored copy leaves open may have been revealed in the history the
// restore replaced, so its seed may be public. It is revealed now (and so closed), so that no draw is
// computed from a seed anyone may know; a new commit opens a new one. Hands back the seed so revealed,
// or nothing when no commitment was open.
Result<std::optional<QString>> revealAfterRestore(Database& db);
// What the window and the tool say of it: the seed revealed, or why it could not be.
inline QString revealedAfterRestoreText(const QString& seed)
{
    return QStringLiteral("恢复的数据文件中有一个尚未公开的抽签承诺，它的种子可能已在被替换的记录中公开，"
                          "现已公开并关闭（之后的抽签用系统随机数，需要时请重新生成承诺）。种子：%1")
        .arg(seed);
}
inline QString notRevealedAfterRestoreText(const QString& why)
{
    return QStringLiteral("恢复的数据文件中有一个尚未公开的抽签承诺，但无法公开它：%1。请在抽签前公开它。").arg(why);
}

// The short form shown beside the list's fingerprint: the first 16 hex digits in groups of four.
QString shortForm(const QString& commitment);

// Empty, or one to six ASCII digits: what a contestant may give as their own input.
bool validInput(const QString& input);

// Inside a draw's transaction, with the record held (Database::lockRecord): the open commitment's seed
// (32 bytes), or nothing when none is open. Refused when the record's open commitment and the kept seed
// disagree (record::keptSeed): the draw stops rather than pick from a seed the record does not know.
Result<std::optional<QByteArray>> openSeed(Database& db);

} // namespace chouhao::fair
