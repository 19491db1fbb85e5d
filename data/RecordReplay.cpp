/*
 * Recomputes draws from a seed that is revealed later and compares them with the stored orders.
 * The commit and reveal records are read first. The walk then feeds each record to CommittedDraws,
 * where commit() looks ahead for the seed, draw() picks a free number with it, hold() keeps the
 * groups' taken numbers current, and reveal() gives out a disagreement found on the way. draw()
 * must come before the hold() of the same record, since it needs the numbers as they stood before
 * the draw. Two functions at the end compare the commitment the record leaves open with the stored
 * seed.
 */
#include "RecordReplay.h"

#include "OrderNumber.h"
#include "Sha256.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace chouhao::record::detail {

namespace {

// A group larger than this is no contest's: a record claiming one fails the check rather than taking
// the memory its numbers would.
constexpr qint64 kLargestGroup = qint64(1) << 24;

QString textOf(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A null is shown as "<null>", so a message tells it apart from an empty text.
QString textOf(const std::optional<std::string_view>& v)
{
    return v ? textOf(*v) : QStringLiteral("<null>");
}

// An order as it takes a number: nothing (null, "0", a number no draw can offer), a number, or
// std::nullopt in `numberless` for a text that is no number.
std::optional<qint64> takenNumber(const std::optional<std::string_view>& order, bool& numberless)
{
    numberless = false;
    if (!order || *order == "0")
        return std::nullopt;
    // This path sets no upper limit: a huge number is still counted, and GroupNumbers keeps it in
    // its map without growing the tree.
    if (const std::optional<int> digits = plainDigits(*order))
        return *digits >= 1 ? std::optional<qint64>(*digits) : std::nullopt;
    const Result<std::optional<double>> number = orderNumber(textOf(*order));
    if (!number) {
        numberless = true;
        return std::nullopt;
    }
    const std::optional<double>& v = *number;
    // Only a whole number from 1 to the largest group can take a place; a 2.5 blocks no number and
    // is not numberless either.
    if (v && *v >= 1 && *v <= double(kLargestGroup) && std::floor(*v) == *v)
        return qint64(*v);
    return std::nullopt;
}

std::optional<qint64> wholeNumber(const std::optional<std::string_view>& text)
{
    // Eighteen digits fit a qint64, so the length check rules out overflow. A minus sign still
    // parses, so callers check the range themselves.
    if (!text || text->empty() || text->size() > 18)
        return std::nullopt;
    qint64 v = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), v);
    // The whole text must be used up: "12a" stops at the "a" and gives nothing.
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return v;
}

} // namespace

// Upper case is refused, so a value has a single spelling and commitments can be compared as text.
bool isLowerHex64(std::string_view s)
{
    return s.size() == 64
        && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// Whether `seedHex` is 64 hex digits whose bytes SHA-256 makes `commitment`.
bool seedGives(std::string_view seedHex, std::string_view commitment)
{
    if (!isLowerHex64(seedHex))
        return false;
    // The hash is taken over the 32 decoded bytes, not over the 64 characters.
    const QByteArray seed = QByteArray::fromHex(QByteArray(seedHex.data(), qsizetype(seedHex.size())));
    Sha256 sha;
    sha.add(seed);
    return sha.hex() == commitment;
}

// Copies the bytes, so that the result does not depend on the statement's current row.
std::optional<std::string> owned(const std::optional<std::string_view>& v)
{
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

} // namespace

Result<std::vector<FairRecord>> readFairRecords(Database& db)
{
    Statement st(db, db.sql().recordFairAll);
    if (!st.isValid())
        return st.failure();
    std::vector<FairRecord> out;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row)
        out.push_back({ st.int64(0), std::string(st.bytes(1).value_or(std::string_view())), owned(st.bytes(2)),
                        owned(st.bytes(3)) });
    // The loop also ends on an error; a list cut short must not pass for the whole one.
    if (step != Statement::Step::Done)
        return st.failure();
    return out;
}

// --- GroupNumbers ------------------------------------------------------------------------------

void GroupNumbers::reach(qint64 n)
{
    if (n <= m_cap)
        return;
    // Doubling keeps the capacity a power of two, which kthFree's descent relies on: a first call
    // with n = 100 goes from 64 to 128.
    qint64 cap = std::max<qint64>(m_cap, 64);
    while (cap < n)
        cap *= 2;
    m_count.resize(size_t(cap) + 1, 0);
    // Numbers that now fit move from the map into the counts, so each number is counted in one
    // place only.
    for (auto it = m_above.begin(); it != m_above.end();) {
        if (it->first <= cap) {
            m_count[size_t(it->first)] += it->second;
            it = m_above.erase(it);
        } else {
            ++it;
        }
    }
    // Built afresh in one pass over the counts.
    m_tree.assign(size_t(cap) + 1, 0);
    // Each node passes its finished sum to the next node that covers it, such as 6 to 8, so the
    // build takes linear time.
    for (qint64 i = 1; i <= cap; ++i) {
        m_tree[size_t(i)] += m_count[size_t(i)] > 0 ? 1 : 0;
        if (const qint64 up = i + (i & -i); up <= cap)
            m_tree[size_t(up)] += m_tree[size_t(i)];
    }
    m_cap = cap;
}

// `number` must be at least 1: the tree loop steps by the lowest set bit and would not move on
// from 0.
void GroupNumbers::add(qint64 number, int delta)
{
    if (number > m_cap) {
        if ((m_above[number] += delta) == 0)
            m_above.erase(number);
        return;
    }
    int& count = m_count[size_t(number)];
    const bool wasTaken = count > 0;
    count += delta;
    const bool taken = count > 0;
    // The tree counts distinct numbers, so it changes only when a count crosses zero. Two
    // contestants holding 5 count as one taken number, and it becomes free when both have let it
    // go.
    if (wasTaken == taken)
        return;
    for (qint64 i = number; i <= m_cap; i += i & -i)
        m_tree[size_t(i)] += taken ? 1 : -1;
}

qint64 GroupNumbers::takenUpTo(qint64 n)
{
    reach(n);
    qint64 sum = 0;
    // Clearing the lowest set bit walks disjoint ranges: for n = 6, node 6 covers 5 to 6 and node
    // 4 covers 1 to 4.
    for (qint64 i = n; i > 0; i -= i & -i)
        sum += m_tree[size_t(i)];
    return sum;
}

qint64 GroupNumbers::kthFree(qint64 k, qint64 n)
{
    reach(n);
    qint64 at = 0;
    // Goes down the tree by halving steps, skipping a range while it holds fewer than k free
    // numbers. With 1 and 3 taken, n = 5 and k = 2: 4 is not passed (two free), 2 is passed (one
    // free, k becomes 1), 3 is passed (none free), and the answer is 4.
    for (qint64 step = m_cap; step > 0; step /= 2) {
        const qint64 next = at + step;
        if (next > n)
            continue;
        // `at` is a multiple of twice the step, so node `next` covers exactly the `step` numbers
        // after `at`.
        const qint64 free = step - m_tree[size_t(next)];
        if (free < k) {
            at = next;
            k -= free;
        }
    }
    return at + 1;
}

// --- CommittedDraws ----------------------------------------------------------------------------

CommittedDraws::CommittedDraws(std::vector<FairRecord> ahead)
    : m_ahead(std::move(ahead))
{
}

CommittedDraws::~CommittedDraws() = default;

// Drops the groups alone: an open commitment, its seed and the totals carry on across a new list.
void CommittedDraws::clear()
{
    m_groupIndex.clear();
    m_groups.clear();
}

// The reference holds until a further group is added, since the vector may then move its elements.
GroupNumbers& CommittedDraws::numbers(std::string_view group)
{
    if (const quint32* at = m_groupIndex.find(group))
        return m_groups[*at];
    m_groupIndex.put(group, quint32(m_groups.size()));
    return m_groups.emplace_back();
}

void CommittedDraws::hold(std::string_view group, const std::optional<std::string_view>& before,
                          const std::optional<std::string_view>& after)
{
    bool beforeNumberless = false, afterNumberless = false;
    const std::optional<qint64> was = takenNumber(before, beforeNumberless);
    const std::optional<qint64> now = takenNumber(after, afterNumberless);
    // Returns before numbers() is called, so a contestant without an order creates no group.
    if (!was && !now && !beforeNumberless && !afterNumberless)
        return;
    if (was && now && *was == *now)
        return;
    GroupNumbers& g = numbers(group);
    if (was)
        g.add(*was, -1);
    if (now)
        g.add(*now, 1);
    // Goes up, down or stays as the contestant gains, loses or keeps an order that is no number.
    g.numberless += int(afterNumberless) - int(beforeNumberless);
    if (afterNumberless)
        g.numberlessText.assign(*after);
}

QString CommittedDraws::aheadProblem(const EntryBytes& e)
{
    // The walk meets the commits and reveals read before it, one by one, as they were read: they and
    // the walk see one snapshot, so anything else means the record changed under the check.
    const bool same = m_next < m_ahead.size() && m_ahead[m_next].seq == e.seq && m_ahead[m_next].kind == e.kind
        && m_ahead[m_next].commitment == e.fields[Commitment] && m_ahead[m_next].seed == e.fields[Seed];
    if (!same)
        return QStringLiteral("第 %1 条记录：记录在核对期间被改写").arg(e.seq);
    ++m_next;
    return {};
}

QString CommittedDraws::commit(const EntryBytes& e)
{
    // This also moves m_next past the commit, so that the lookahead below sees the record that
    // follows it.
    if (QString problem = aheadProblem(e); !problem.isEmpty())
        return problem;
    if (m_open)
        return QStringLiteral("第 %1 条记录：第 %2 条记录的承诺尚未公开，却又记录了新的承诺").arg(e.seq).arg(m_openSeq);
    const std::string_view commitment = *e.fields[Commitment];
    if (!isLowerHex64(commitment))
        return QStringLiteral("第 %1 条记录：承诺 %2 不是 64 位十六进制数")
            .arg(e.seq)
            .arg(textOf(std::string_view(commitment)));
    ++m_commitments;
    m_open = std::string(commitment);
    m_openSeq = e.seq;
    m_pick.reset();
    m_revealSeq = 0;
    // The seed the next reveal shows, when it is the seed of this commitment: the draws in between are
    // recomputed as they come. Else they wait, and the reveal says what is wrong with it.
    if (m_next < m_ahead.size() && m_ahead[m_next].kind == "reveal") {
        const FairRecord& r = m_ahead[m_next];
        // The seed is used early only if it hashes to this commitment; otherwise m_pick stays
        // empty and the draws count as pending.
        if (r.commitment == m_open && r.seed && seedGives(*r.seed, commitment)) {
            const QByteArray seed = QByteArray::fromHex(QByteArray(r.seed->data(), qsizetype(r.seed->size())));
            m_pick = std::make_unique<fair::PickHmac>(std::string_view(seed.constData(), size_t(seed.size())));
            m_revealSeq = r.seq;
        }
    }
    return {};
}

QString CommittedDraws::reveal(const EntryBytes& e)
{
    if (QString problem = aheadProblem(e); !problem.isEmpty())
        return problem;
    if (!m_open)
        return QStringLiteral("第 %1 条记录公开了种子，但此前没有尚未公开的承诺").arg(e.seq);
    if (*e.fields[Commitment] != *m_open || !seedGives(*e.fields[Seed], *m_open))
        return QStringLiteral("第 %1 条记录公开的种子与第 %2 条记录的承诺 %3 不符")
            .arg(e.seq)
            .arg(m_openSeq)
            .arg(textOf(std::string_view(*m_open)));
    // With the commitment closed, draws that follow are not replayed until the next commit.
    m_open.reset();
    m_pick.reset();
    // The seed is the one the commitment stands for, and its record is sound: a draw found to disagree
    // with it is now proven to.
    return std::exchange(m_problem, QString());
}

QString CommittedDraws::draw(const EntryBytes& e, const std::optional<std::string_view>& own)
{
    // A draw made under no commitment has no seed to be recomputed from, so it is passed over and
    // not counted.
    if (!m_open)
        return {};
    if (!m_pick) {
        ++m_pending;
        return {};
    }
    const QString uid = textOf(e.fields[Uid]), group = textOf(e.fields[Group]);
    // Keeps the first disagreement and returns empty, so the walk goes on and reveal() reports it
    // once the seed is confirmed.
    const auto disagree = [&](const QString& what) {
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("第 %1 条记录（编号 %2，组别 %3）：").arg(e.seq).arg(uid, group) + what;
        return QString();
    };
    const std::optional<qint64> size = wholeNumber(e.fields[Size]);
    // The upper limit also bounds the memory, as the tree grows to the size given here.
    if (!size || *size < 1 || *size > kLargestGroup)
        return disagree(QStringLiteral("组的人数 %1 不是可核对的数").arg(textOf(e.fields[Size])));
    GroupNumbers& g = numbers(e.fields[Group].value_or(std::string_view()));
    // The numbers the group's others held: the contestant's own order (none before a draw) is not theirs.
    bool ownNumberless = false;
    const std::optional<qint64> ownNumber = takenNumber(own, ownNumberless);
    if (g.numberless - int(ownNumberless) > 0)
        return disagree(
            QStringLiteral("组中有顺序 %1 不是数字，算不出空号").arg(textOf(std::string_view(g.numberlessText))));
    // The contestant's own number is taken out for the computation and put back below, so that the
    // following hold() can remove it as `before`. No return may come between the two.
    if (ownNumber)
        g.add(*ownNumber, -1);
    // Taken numbers above the size do not count: with size 5 and 1, 3 and 9 taken, three are free.
    const qint64 free = *size - g.takenUpTo(*size);
    std::optional<qint64> pick;
    // The index depends on the number of free places, so a recorded count that differs, or none
    // free, leaves `pick` empty.
    if (free > 0 && wholeNumber(e.fields[Free]) == free) {
        const std::string_view noInput;
        const quint64 index = m_pick->index(e.prev, e.fields[Uid].value_or(noInput), e.fields[Group].value_or(noInput),
                                            e.fields[Input].value_or(noInput), quint64(free));
        // The index counts from 0 and kthFree from 1: index 1 among the free 2, 4 and 5 gives 4.
        pick = g.kthFree(qint64(index) + 1, *size);
    }
    if (ownNumber)
        g.add(*ownNumber, 1);
    if (!pick)
        return disagree(
            QStringLiteral("按记录推得 %1 个空号，抽签时记下的是 %2 个").arg(free).arg(textOf(e.fields[Free])));
    ++m_replayed;
    char digits[24];
    const std::string_view computed(digits, size_t(std::to_chars(digits, digits + sizeof digits, *pick).ptr - digits));
    // Compared as text, so a stored "04" or a null disagrees with a computed 4.
    if (e.fields[Order] != computed)
        return disagree(QStringLiteral("记录的顺序是 %1，按公开的种子应为 %2").arg(textOf(e.fields[Order])).arg(*pick));
    return {};
}

// Commits or reveals left over were read beforehand but not met by the walk. A commitment still
// open is no problem here.
QString CommittedDraws::finish()
{
    if (m_next != m_ahead.size())
        return QStringLiteral("第 %1 条记录：记录在核对期间被改写").arg(m_ahead[m_next].seq);
    return {};
}

} // namespace chouhao::record::detail

namespace chouhao::record {

Result<std::optional<QString>> openCommitment(Database& db)
{
    Statement st(db, db.sql().recordFairLast);
    if (!st.isValid()) {
        // A record taken away holds no commitment; the change that would write after it says the rest.
        if (const Result<bool> has = hasTable(db); has && !*has)
            return std::optional<QString>();
        return st.failure();
    }
    switch (st.step()) {
        case Statement::Step::Row:
            // If the last such record is a commit, nothing has closed it yet; if it is a reveal,
            // no commitment is open.
            if (st.value(0) == kind::committed)
                return std::optional<QString>(st.value(1).value_or(QString()));
            return std::optional<QString>();
        case Statement::Step::Done:
            return std::optional<QString>();
        case Statement::Step::Error:
            break;
    }
    return st.failure();
}

Result<std::optional<QByteArray>> keptSeed(Database& db, const std::optional<QString>& recordOpen)
{
    Statement st(db, db.sql().seedOpen);
    if (!st.isValid())
        return st.failure();
    // All rows are collected, so that more than one open seed is noticed instead of the first
    // being taken.
    std::vector<std::pair<QString, QString>> rows;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row)
        rows.emplace_back(st.value(0).value_or(QString()), st.value(1).value_or(QString()));
    if (step != Statement::Step::Done)
        return st.failure();
    const auto refuse
        = [](const QString& why) { return fail(Fault::Refused, QStringLiteral("抽签承诺与保存的种子不一致：") + why); };
    if (rows.size() > 1)
        return refuse(QStringLiteral("保存的种子中有 %1 个尚未公开的承诺").arg(rows.size()));
    if (!recordOpen) {
        // Neither side has an open commitment: they agree, and the result is a success without a
        // seed.
        if (rows.empty())
            return std::optional<QByteArray>();
        return refuse(QStringLiteral("保存的种子中有尚未公开的承诺 %1，记录中却没有它").arg(rows.front().first));
    }
    if (rows.empty())
        return refuse(QStringLiteral("记录中的承诺 %1 尚未公开，保存的种子中却没有它").arg(*recordOpen));
    const auto& [commitment, seedHex] = rows.front();
    const QByteArray seed = QByteArray::fromHex(seedHex.toLatin1());
    // fromHex skips characters that are not hex digits, so the text's form is checked as well as
    // the hash of the decoded bytes.
    if (commitment != *recordOpen || !detail::isLowerHex64(seedHex.toStdString())
        || fair::commitmentOf(seed) != *recordOpen)
        return refuse(QStringLiteral("保存的种子不是记录中尚未公开的承诺 %1 的种子").arg(*recordOpen));
    return std::optional<QByteArray>(seed);
}

} // namespace chouhao::record
