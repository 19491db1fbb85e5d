/*
 * Hashes operator passwords with libsodium and tests typed text against the stored rows.
 * anyRowAccepts() and check() share findMatch(), and check() alone goes on to replace a matching
 * plain row by its hash. setRow1() changes the row and appends the event to the record in one
 * transaction. Engine failures come back in the Result, while a libsodium failure is thrown as
 * Error.
 */
#include "Passwords.h"

#include "Database.h"
#include "Error.h"
#include "RecordChain.h"
#include "Statements.h"

#include <sodium.h>

namespace chouhao::passwords {

namespace {

void initSodium()
{
    // sodium_init() gives 0 the first time, 1 when already done and -1 on failure, so both 0 and 1
    // pass. The static keeps the outcome: after a failure each later call throws too.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw Error(QStringLiteral("无法初始化密码库 libsodium"));
}

} // namespace

QString hash(const QString& plain)
{
    initSodium();
    const QByteArray utf8 = plain.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The salt is random and stored in the output with the cost settings, so hashing one password
    // twice gives two different texts. Hashes must be verified, not compared.
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw Error(QStringLiteral("计算密码散列时内存不足"));
    return QString::fromLatin1(out);
}

bool isHash(const QString& stored)
{
    return stored.startsWith(QLatin1String("$argon2id$")) || stored.startsWith(QLatin1String("$argon2i$"));
}

bool matches(const QString& stored, const QString& typed)
{
    if (!isHash(stored))
        return stored == typed;
    initSodium();
    const QByteArray h = stored.toLatin1();
    const QByteArray utf8 = typed.toUtf8();
    return crypto_pwhash_str_verify(h.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

namespace {

enum class Match { None, Hashed, Plain };

// Rows are collected before any comparison, so no slow verification runs between two steps of the
// query. A null password is skipped and matches nothing.
Result<Match> findMatch(Database& db, const QString& typed)
{
    Statement st;
    if (!st.prepare(db, db.sql().selectPasswords))
        return storeFailure(db, st.errorText());
    std::vector<QString> stored;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row)
        if (const Value v = st.value(1))
            stored.push_back(*v);
    if (step == Statement::Step::Error)
        return storeFailure(db, st.errorText());
    // A plain row must be seen even after a hash matched; a hash is verified only while needed,
    // since each verification is slow on purpose.
    Match found = Match::None;
    for (const QString& s : stored) {
        if (!isHash(s)) {
            // Plain overrides Hashed because check() must know of a row to rewrite: with a hash of
            // "abc" followed by a plain "abc", the result goes from Hashed to Plain.
            if (s == typed)
                found = Match::Plain;
        } else if (found == Match::None && matches(s, typed)) {
            found = Match::Hashed;
        }
    }
    return found;
}

} // namespace

Result<bool> anyRowAccepts(Database& db, const QString& typed)
{
    const Result<Match> m = findMatch(db, typed);
    if (!m)
        return m.failure();
    return *m != Match::None;
}

Result<bool> check(Database& db, const QString& typed)
{
    const Result<Match> m = findMatch(db, typed);
    if (!m)
        return m.failure();
    if (*m == Match::Plain) {
        Query q;
        if (!q.exec(db, db.sql().hashPlainPassword, { hash(typed), typed }))
            qWarning("A password kept as plain text could not be replaced by its hash: %s",
                     qUtf8Printable(q.errorText()));
    }
    return *m != Match::None;
}

Result<int> setRow1(Database& db, const QString& typed)
{
    const QString hashed = hash(typed); // slow on purpose: before the write lock is taken
    record::RecordTransaction tx(db);
    Query q;
    // When the transaction is inactive the query is not run, so the error text must come from the
    // transaction.
    if (!tx.isActive() || !q.exec(db, db.sql().updatePasswordRow1, { hashed }))
        return storeFailure(db, tx.isActive() ? q.errorText() : tx.errorText());
    if (q.rowsChanged() == 0)
        return 0; // nothing changed, nothing to record
    if (!tx.append(record::Event::passwordChanged()) || !tx.commit())
        return storeFailure(db, tx.errorText());
    return q.rowsChanged();
}

} // namespace chouhao::passwords
