#include "Commitment.h"

#include "RecordChain.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace chouhao::fair {

namespace {

// The version of the message layout, its first item (see the README).
constexpr char kTag[] = "chouhao-fair-pick-1";

Failure engine(const QString& text)
{
    return fail(Fault::Engine, text);
}

// Four bytes, big-endian.
void appendU32(QByteArray& out, quint32 value)
{
    std::array<uchar, 4> bytes {};
    qToBigEndian(value, bytes.data());
    out.append(reinterpret_cast<const char*>(bytes.data()), 4);
}

// An item of the message: its length in four bytes, big-endian, then its bytes.
void appendItem(QByteArray& out, const QByteArray& bytes)
{
    appendU32(out, quint32(bytes.size()));
    out += bytes;
}

// The open commitment and its seed (hex), read inside the caller's transaction.
Result<std::optional<std::pair<QString, QString>>> readOpen(Database& db)
{
    Statement st(db, db.sql().seedOpen);
    if (!st.isValid())
        return engine(st.errorText());
    switch (st.step()) {
        case Statement::Step::Row:
            return std::optional(std::pair(st.value(0).value_or(QString()), st.value(1).value_or(QString())));
        case Statement::Step::Done:
            return std::optional<std::pair<QString, QString>>();
        case Statement::Step::Error:
            break;
    }
    return engine(st.errorText());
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

QString commitmentOf(const QByteArray& seed)
{
    return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex());
}

Result<std::optional<QString>> openCommitment(Database& db)
{
    const auto open = readOpen(db);
    if (!open)
        return open.failure();
    if (!*open)
        return std::optional<QString>();
    return std::optional((*open)->first);
}

Result<std::optional<QByteArray>> openSeed(Database& db)
{
    const auto open = readOpen(db);
    if (!open)
        return open.failure();
    if (!*open)
        return std::optional<QByteArray>();
    const QByteArray seed = QByteArray::fromHex((*open)->second.toLatin1());
    if (seed.size() != 32 || commitmentOf(seed) != (*open)->first)
        return fail(Fault::Refused, QStringLiteral("保存的种子与承诺 %1 不符，不能按承诺抽签").arg((*open)->first));
    return std::optional(seed);
}

Result<QString> commit(Database& db)
{
    record::RecordTransaction tx(db);
    if (const auto held = holdRecord(db, tx); !held)
        return held.failure();
    const auto open = readOpen(db);
    if (!open)
        return open.failure();
    if (*open)
        return fail(Fault::Refused,
                    QStringLiteral("已有承诺 %1 尚未公开，请先公开它的种子").arg(shortForm((*open)->first)));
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
    const auto open = readOpen(db);
    if (!open)
        return open.failure();
    if (!*open)
        return fail(Fault::Refused, QStringLiteral("没有尚未公开的承诺，没有种子可公开"));
    const auto& [commitment, seed] = **open;
    Statement close(db, db.sql().seedClose);
    if (!close.isValid() || !close.bindText(0, commitment) || !close.run())
        return engine(close.errorText());
    if (!tx.append(record::Event::reveal(commitment, seed)) || !tx.commit())
        return engine(tx.errorText());
    return seed;
}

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

QString shortForm(const QString& commitment)
{
    QStringList groups;
    for (int i = 0; i < 16; i += 4)
        groups << commitment.mid(i, 4);
    return groups.join(QLatin1Char(' '));
}

bool validInput(const QString& input)
{
    return input.size() <= 6 && std::all_of(input.begin(), input.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QByteArray pickMessage(const QString& headBefore, const QString& uid, const QString& group, const QString& input,
                       quint32 counter)
{
    QByteArray m;
    appendItem(m, QByteArray(kTag));
    appendItem(m, headBefore.toUtf8());
    appendItem(m, uid.toUtf8());
    appendItem(m, group.toUtf8());
    appendItem(m, input.toUtf8());
    appendU32(m, counter);
    return m;
}

int fairPick(const QByteArray& seed, const QString& headBefore, const QString& uid, const QString& group,
             const QString& input, const std::vector<int>& free)
{
    if (free.empty())
        throw std::invalid_argument("fairPick: no free number");
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    const quint64 n = free.size();
    // 2^64 mod n: the values from 2^64 - r on would favour the first r numbers, so they are rejected
    // and the counter moves on.
    const quint64 r = (max % n + 1) % n;
    for (quint32 counter = 0;; ++counter) {
        const QByteArray mac = QMessageAuthenticationCode::hash(pickMessage(headBefore, uid, group, input, counter),
                                                                seed, QCryptographicHash::Sha256);
        const quint64 x = qFromBigEndian<quint64>(mac.constData());
        if (r == 0 || x <= max - r)
            return free[std::size_t(x % n)];
    }
}

} // namespace chouhao::fair
