/*
 * Keeps a draw's commitment and its secret seed in the store. commit() makes a random seed, stores
 * it and puts only the commitment on the record; reveal() closes that seed and puts it on the
 * record too. Each does its reading and writing in one transaction under the record's lock, so the
 * seed table and the record change together. Nothing is kept in memory between calls.
 */
#include "Commitment.h"

#include "RecordChain.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace chouhao::fair {

namespace {

Failure engine(const QString& text)
{
    return fail(Fault::Engine, text);
}

// A write transaction holding the record against every other appender (desks on a server), so that the
// open commitment read in it stays the open one until it ends.
Result<void> holdRecord(Database& db, const record::RecordTransaction& tx)
{
    if (!tx.isActive())
        return engine(tx.errorText());
    if (const Result<void> locked = db.lockRecord(); !locked)
        return engine(locked.errorText());
    return {};
}

} // namespace

Result<std::optional<QString>> openCommitment(Database& db)
{
    return record::openCommitment(db);
}

Result<std::optional<QByteArray>> openSeed(Database& db)
{
    const Result<std::optional<QString>> open = record::openCommitment(db);
    if (!open)
        return open.failure();
    return record::keptSeed(db, *open);
}

Result<QString> commit(Database& db)
{
    record::RecordTransaction tx(db);
    if (const auto held = holdRecord(db, tx); !held)
        return held.failure();
    // Read only once the lock is held: otherwise another desk could commit between this look and
    // the append, leaving two commitments open.
    const Result<std::optional<QString>> open = record::openCommitment(db);
    if (!open)
        return open.failure();
    if (*open)
        return fail(Fault::Refused, QStringLiteral("已有承诺 %1 尚未公开，请先公开它的种子").arg(shortForm(**open)));
    // A seed kept without its commit record would be a second one: the two must agree first.
    if (const Result<std::optional<QByteArray>> kept = record::keptSeed(db, std::nullopt); !kept)
        return kept.failure();
    // Eight 32-bit words make the 32-byte seed. They come from the system's generator because a
    // predictable seed could be worked out before its reveal.
    std::array<quint32, 8> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray seed(reinterpret_cast<const char*>(words.data()), 32);
    const QString commitment = commitmentOf(seed);
    Statement put(db, db.sql().seedPut);
    if (!put.isValid() || !put.bindText(0, commitment) || !put.bindText(1, QString::fromLatin1(seed.toHex()))
        || !put.run())
        return engine(put.errorText());
    if (!tx.append(record::Event::commit(commitment)) || !tx.commit())
        return engine(tx.errorText());
    return commitment;
}

Result<QString> reveal(Database& db)
{
    record::RecordTransaction tx(db);
    if (const auto held = holdRecord(db, tx); !held)
        return held.failure();
    const Result<std::optional<QString>> open = record::openCommitment(db);
    if (!open)
        return open.failure();
    if (!*open)
        return fail(Fault::Refused, QStringLiteral("没有尚未公开的承诺，没有种子可公开"));
    // Only the seed the commitment stands for is recorded: any other would fail every later check.
    const Result<std::optional<QByteArray>> seed = record::keptSeed(db, *open);
    if (!seed)
        return seed.failure();
    const QString& commitment = **open;
    const QString seedHex = QString::fromLatin1((*seed)->toHex());
    Statement close(db, db.sql().seedClose);
    if (!close.isValid() || !close.bindText(0, commitment) || !close.run())
        return engine(close.errorText());
    if (!tx.append(record::Event::reveal(commitment, seedHex)) || !tx.commit())
        return engine(tx.errorText());
    return seedHex;
}

// Having nothing open is a success here, with an empty value, where reveal() refuses. reveal()
// looks again under the lock, so a commitment closed between the two looks ends in that refusal.
Result<std::optional<QString>> revealAfterRestore(Database& db)
{
    const Result<std::optional<QString>> open = openCommitment(db);
    if (!open)
        return open.failure();
    if (!*open)
        return std::optional<QString>();
    const Result<QString> seed = reveal(db);
    if (!seed)
        return seed.failure();
    return std::optional<QString>(*seed);
}

// The first sixteen characters in fours, for messages: "0123456789abcdef…" gives "0123 4567 89ab
// cdef".
QString shortForm(const QString& commitment)
{
    QStringList groups;
    for (int i = 0; i < 16; i += 4)
        groups << commitment.mid(i, 4);
    return groups.join(QLatin1Char(' '));
}

// Up to six ASCII digits, so "004217" passes and "1234567" does not. Empty input passes, and
// digits of other scripts, such as full-width ones, are refused.
bool validInput(const QString& input)
{
    return input.size() <= 6 && std::all_of(input.begin(), input.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace chouhao::fair
