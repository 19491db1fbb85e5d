#include "ContestantImport.h"

#include "AdminTexts.h"
#include "CsvReader.h"
#include "RecordSource.h"
#include "RowPipe.h"

#include "Backup.h"
#include "BulkInsert.h"
#include "Commitment.h"
#include "Database.h"
#include "Draw.h"
#include "Error.h"
#include "Fingerprint.h"
#include "RecordChain.h"
#include "RecordImport.h"
#include "Sha256.h"
#include "SortedRows.h"
#include "Statements.h"

#include <bit>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace chouhao::admin {

namespace {

using Outcome = ImportResult::Outcome;

// Memory for each of the two sorts that check the orders; more goes to encrypted runs on disk. A
// million rows of a list take about 55 MB in the first (group, number, line, order and their places),
// so that they are sorted in memory: with 32 MB, writing and merging a run made the import 8-12 %
// slower. Both full, the check stays under 200 MB.
constexpr qint64 kCheckMemory = qint64(64) << 20;

// Values the list does not give: `id` numbered in file order, an order or flag "0".
constexpr int kNumbered = -1;
constexpr int kZero = -2;

ImportResult failed(Outcome outcome, const QString& error, qint64 line = 0)
{
    ImportResult r;
    r.outcome = outcome;
    r.error = error;
    r.line = line;
    return r;
}

// What stops the reading of the list: a fault of the list found by its checks, or one of the source
// (`source`: a fault of one record, or a source that cannot be read at all).
struct ListFault
{
    Outcome outcome;
    QString text;
    qint64 line = 0;
    bool source = false;
};

// A value, or the fault that stops the import.
template <typename T> using Checked = std::variant<T, ListFault>;

ListFault refusal(const QString& text, qint64 line)
{
    return { Outcome::Refused, text, line };
}

// A source's failure: one record's fault names its line; a source that cannot be read ends the import
// as a whole.
ListFault sourceFault(const Failure& failure, const RecordSource& source)
{
    if (failure.kind == Fault::Refused)
        return { Outcome::UpdateFailed, failure.text, source.line(), true };
    return { Outcome::ReadFailed, failure.text, 0, true };
}

ImportResult failed(const ListFault& f)
{
    return failed(f.outcome, f.text, f.line);
}

// --- Under an open commitment ----------------------------------------------------------------------

// The draws from a commit to its reveal are decided by the commitment's seed and checked against it:
// a list that replaced the orders, or brought some, would redo them without a trace of why.
const QString kRevealFirst = QStringLiteral("请先在抽签窗口的管理菜单中“公开抽签种子”（或运行 chouhao-db reveal）");

QString overwriteUnderCommitment(const QString& commitment)
{
    return QStringLiteral("抽签承诺 %1 尚未公开，不能覆盖导入：覆盖导入会换掉名单和已抽的顺序，"
                          "等于重新抽签，而这个承诺之下的抽签都要按它复核。\r\n%2，再覆盖导入。\r\n"
                          "没有导入名单，没有更改任何数据。")
        .arg(fair::shortForm(commitment), kRevealFirst);
}

QString drawnRowUnderCommitment(qint64 line, const QString& order, const QString& flag, const QString& commitment)
{
    return QStringLiteral("第%1行的顺序是 %2、标识是 %3：抽签承诺 %4 尚未公开，追加导入只能添加尚未抽签的选手"
                          "（顺序和标识都是 0），不能带来已抽的顺序。\r\n请改正这一行，或%5。\r\n"
                          "没有导入任何数据。")
        .arg(line)
        .arg(order, flag, fair::shortForm(commitment), kRevealFirst);
}

ImportResult refusedUnderCommitment(const QString& text, qint64 line = 0)
{
    ImportResult r = failed(Outcome::Refused, text, line);
    r.commitmentOpen = true;
    return r;
}

// What the commitment open now refuses of a checked list: an overwrite, or an append that brings an
// order or a drawn flag; nothing when none is open.
std::optional<ImportResult> commitmentRefusal(Database& db, const ImportPlan& plan)
{
    const Result<std::optional<QString>> open = fair::openCommitment(db);
    if (!open)
        return failed(Outcome::UpdateFailed, open.errorText());
    if (!*open)
        return std::nullopt;
    if (plan.overwrite)
        return refusedUnderCommitment(overwriteUnderCommitment(**open));
    if (plan.firstDrawnLine > 0)
        return refusedUnderCommitment(
            drawnRowUnderCommitment(plan.firstDrawnLine, plan.firstDrawnOrder, plan.firstDrawnFlag, **open),
            plan.firstDrawnLine);
    return std::nullopt;
}

inline bool isBlankByte(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// The one rule for blanks: both imports drop the bytes 0x00..0x20 at both ends of every value.
std::string_view trimValue(std::string_view v)
{
    size_t b = 0, e = v.size();
    while (b < e && isBlankByte(v[b]))
        ++b;
    while (e > b && isBlankByte(v[e - 1]))
        --e;
    return v.substr(b, e - b);
}

// The first character of UTF-8 text that a stored value must not hold: a control character (C0, DEL,
// C1), a line or paragraph separator, or U+FFFE/U+FFFF, which are no characters; 0 when there is none.
char32_t forbiddenCharacter(std::string_view v)
{
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == 0x7F)
            return c;
        if (c == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F)
            return char32_t(p[i + 1]);
        if (c == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9))
            return char32_t(0x2000 | (p[i + 2] - 0x80));
        if (c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF))
            return char32_t(0xFFC0 | (p[i + 2] & 0x3F));
    }
    return 0;
}

QString fromUtf8(std::string_view v)
{
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// An order compared as the draw compares orders: as a number; -0 and 0 are one.
std::optional<double> orderValue(std::string_view order)
{
    const Result<std::optional<double>> v = draw::orderNumber(fromUtf8(order));
    if (!v)
        return std::nullopt;
    if (*v && **v == 0)
        return 0.0;
    return *v;
}

// A number's bytes in an order that sorts as the numbers do.
quint64 sortableBits(double d)
{
    const auto bits = std::bit_cast<quint64>(d);
    return (bits >> 63) ? ~bits : bits | (quint64(1) << 63);
}

// --- The column layout -------------------------------------------------------------------------

QString lower(std::string_view piece)
{
    return fromUtf8(piece).toLower();
}

// The table column a header piece names, or an empty text.
QString namedColumn(std::string_view piece, const QStringList& tableColumns)
{
    const QString p = lower(trimValue(piece));
    if (p.isEmpty())
        return {};
    for (const QString& c : tableColumns)
        if (c.toLower() == p)
            return c;
    for (const ColumnNames& c : columnNames())
        for (const char* name : c.names)
            if (QString::fromUtf8(name).toLower() == p) {
                for (const QString& t : tableColumns)
                    if (t.compare(QLatin1String(c.column), Qt::CaseInsensitive) == 0)
                        return t;
            }
    return {};
}

struct Layout
{
    bool header = false;
    int width = 0; // pieces of the header, or the table's columns
    QStringList columns; // filled by the insert
    std::vector<int> from;
    QStringList pieceTitles; // for each piece: how messages name its column
    std::vector<bool> unnamed; // header pieces that name no column (empty)
    int orderColumn = -1; // index into columns of `sunxu`
    int flagColumn = -1;
    int groupColumn = -1;
    int uidColumn = -1;
};

// The layout a first record gives: a header when at least two of its pieces name columns, else the
// table's columns in their order.
Layout layoutFor(const std::vector<std::string_view>* first, const QStringList& tableColumns, Outcome* outcome,
                 QString* problem)
{
    Layout l;
    int named = 0;
    if (first)
        for (const std::string_view p : *first)
            named += !namedColumn(p, tableColumns).isEmpty();
    if (named >= 2) {
        l.header = true;
        l.width = int(first->size());
        std::vector<int> pieceOf(size_t(tableColumns.size()), -1);
        for (int i = 0; i < l.width; ++i) {
            const std::string_view p = trimValue((*first)[size_t(i)]);
            const QString column = namedColumn(p, tableColumns);
            l.pieceTitles << fromUtf8(p);
            l.unnamed.push_back(p.empty());
            if (p.empty())
                continue;
            if (column.isEmpty()) {
                *outcome = Outcome::Refused;
                *problem = text::headerUnknown(i + 1, fromUtf8(p));
                return l;
            }
            int& at = pieceOf[size_t(tableColumns.indexOf(column))];
            if (at >= 0) {
                *outcome = Outcome::Refused;
                *problem = text::headerTwice(at + 1, l.pieceTitles.at(at), i + 1, fromUtf8(p));
                return l;
            }
            at = i;
        }
        QStringList missing;
        for (const char* required : { "uid", "username", "group" }) {
            const qsizetype c = tableColumns.indexOf(QLatin1String(required), 0);
            if (c < 0 || pieceOf[size_t(c)] < 0)
                missing << columnTitle(QLatin1String(required));
        }
        if (!missing.isEmpty()) {
            *outcome = Outcome::Refused;
            *problem = text::headerMissing(missing);
            return l;
        }
        for (qsizetype c = 0; c < tableColumns.size(); ++c) {
            const QString& column = tableColumns.at(c);
            int source = pieceOf[size_t(c)];
            if (source < 0) {
                if (column == QLatin1String("id"))
                    source = kNumbered;
                else if (column == QLatin1String("sunxu") || column == QLatin1String("biaoshi"))
                    source = kZero;
                else
                    continue; // a column of another program's table: left to its default
            }
            l.columns << column;
            l.from.push_back(source);
        }
    } else {
        l.width = int(tableColumns.size());
        l.columns = tableColumns;
        for (int c = 0; c < l.width; ++c) {
            l.from.push_back(c);
            l.pieceTitles << columnTitle(tableColumns.at(c));
        }
        if (!first || int(first->size()) != l.width) {
            *outcome = Outcome::ColumnMismatch;
            QStringList titles;
            for (const QString& c : tableColumns)
                titles << columnTitle(c);
            *problem = titles.join(QStringLiteral("、"));
            return l;
        }
    }
    for (qsizetype c = 0; c < l.columns.size(); ++c) {
        if (l.columns.at(c) == QLatin1String("sunxu"))
            l.orderColumn = int(c);
        else if (l.columns.at(c) == QLatin1String("biaoshi"))
            l.flagColumn = int(c);
        else if (l.columns.at(c) == QLatin1String("group"))
            l.groupColumn = int(c);
        else if (l.columns.at(c) == QLatin1String("uid"))
            l.uidColumn = int(c);
    }
    *outcome = Outcome::Done;
    return l;
}

// --- Reading the rows ----------------------------------------------------------------------------

// The rows of a source as the table will hold them, each checked by the text rules.
class SourceRows
{
public:
    SourceRows(RecordSource& source, const Layout& layout, qint64 firstId)
        : m_source(source)
        , m_layout(layout)
        , m_nextId(firstId)
        , m_values(size_t(layout.columns.size()))
    {
        // A worksheet refuses a date, a time or a fraction where an order stands, naming the cell.
        std::vector<size_t> orders;
        for (size_t c = 0; c < layout.from.size(); ++c)
            if (layout.from[c] >= 0
                && (layout.columns.at(qsizetype(c)) == QLatin1String("sunxu")
                    || layout.columns.at(qsizetype(c)) == QLatin1String("biaoshi")))
                orders.push_back(size_t(layout.from[c]));
        m_source.setWholeNumberPieces(orders);
    }

    // The next row, or false at the end, read from the source's start.
    Checked<bool> next()
    {
        if (m_first)
            if (const Result<void> rewound = m_source.rewind(); !rewound)
                return sourceFault(rewound.failure(), m_source);
        for (;;) {
            const Result<bool> read = m_source.next();
            if (!read)
                return sourceFault(read.failure(), m_source);
            if (!*read)
                return false;
            const bool first = m_first;
            m_first = false;
            if (first ? m_layout.header : m_source.blank())
                continue;
            if (std::optional<ListFault> fault = take())
                return std::move(*fault);
            return true;
        }
    }
    const std::vector<std::string_view>& values() const { return m_values; }
    qint64 line() const { return m_source.line(); }
    qint64 position() const { return m_source.position(); }
    QByteArray digest()
    {
        m_digest.add(m_pending);
        m_pending.clear();
        return QByteArray(m_digest.hex().data(), 64);
    }

private:
    std::optional<ListFault> take()
    {
        const auto& pieces = m_source.pieces();
        const qint64 line = m_source.line();
        const size_t width = size_t(m_layout.width);
        if (!m_layout.header && pieces.size() != width)
            return ListFault { Outcome::UpdateFailed, text::pieceCount(qint64(pieces.size()), qint64(width)), line };
        if (m_layout.header) {
            if (pieces.size() < width)
                return ListFault { Outcome::UpdateFailed, text::headerPieceCount(qint64(pieces.size()), qint64(width)),
                                   line };
            // Nothing may stand where the header names no column: it would be lost.
            for (size_t i = 0; i < pieces.size(); ++i)
                if ((i >= width || m_layout.unnamed[i]) && !trimValue(pieces[i]).empty())
                    return refusal(text::unnamedColumn(line, qint64(i) + 1), line);
        }
        for (size_t c = 0; c < m_values.size(); ++c) {
            const int from = m_layout.from[c];
            std::string_view v;
            if (from == kNumbered) {
                m_id = std::to_string(m_nextId++);
                v = m_id;
            } else if (from == kZero) {
                v = "0";
            } else {
                v = trimValue(pieces[size_t(from)]);
                if (const char32_t bad = forbiddenCharacter(v))
                    return refusal(text::controlCharacter(line, from + 1, m_layout.pieceTitles.at(from), bad), line);
                // An empty order or flag is "0": the contestant has not drawn.
                if (v.empty()
                    && (m_layout.columns.at(qsizetype(c)) == QLatin1String("sunxu")
                        || m_layout.columns.at(qsizetype(c)) == QLatin1String("biaoshi")))
                    v = "0";
                if (int(c) == m_layout.orderColumn && v != "0" && !orderValue(v))
                    return refusal(text::orderNotANumber(line, from + 1, m_layout.pieceTitles.at(from), fromUtf8(v)),
                                   line);
            }
            m_values[c] = v;
            const quint32 size = quint32(v.size());
            m_pending.append(reinterpret_cast<const char*>(&size), sizeof size);
            m_pending.append(v);
        }
        if (m_pending.size() >= kDigestBlock) {
            m_digest.add(m_pending);
            m_pending.clear();
        }
        return std::nullopt;
    }

    RecordSource& m_source;
    const Layout& m_layout;
    qint64 m_nextId;
    std::string m_id;
    std::vector<std::string_view> m_values;
    // The values read, hashed a block at a time.
    static constexpr size_t kDigestBlock = size_t(64) << 10;
    Sha256 m_digest;
    std::string m_pending;
    bool m_first = true;
};

// The same rows, read on the caller's thread, or (Beside) read and checked on a thread of their own a
// few batches ahead of a caller who stores them meanwhile. The source is then the thread's from the
// first next() until the last one (false, or a fault) or the reader's end.
class ListReader
{
public:
    enum class Reading { Here, Beside };
    ListReader(RecordSource& source, const Layout& layout, qint64 firstId, Reading reading)
        : m_rows(source, layout, firstId)
        , m_pipe(size_t(layout.columns.size()))
        , m_size(source.size())
        , m_beside(reading == Reading::Beside)
    {
    }
    ~ListReader()
    {
        m_pipe.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    Checked<bool> next()
    {
        if (!m_beside)
            return m_rows.next();
        if (!m_started) {
            m_started = true;
            m_thread = std::thread([this] { read(); });
        }
        if (m_pipe.take())
            return true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
        if (m_fault)
            return *m_fault;
        return false;
    }
    const std::vector<std::string_view>& values() const { return m_beside ? m_pipe.values() : m_rows.values(); }
    qint64 line() const { return m_beside ? m_pipe.line() : m_rows.line(); }
    // How far the source is read at the row taken, and its size, in bytes.
    qint64 position() const { return m_beside ? m_pipe.position() : m_rows.position(); }
    qint64 size() const { return m_size; }
    // After the last row.
    QByteArray digest() { return m_beside ? m_digest : m_rows.digest(); }

private:
    void read()
    {
        try {
            for (;;) {
                const Checked<bool> row = m_rows.next();
                if (const ListFault* f = std::get_if<ListFault>(&row)) {
                    m_fault = *f;
                    break;
                }
                if (!std::get<bool>(row)) {
                    m_digest = m_rows.digest();
                    break;
                }
                if (!m_pipe.put(m_rows.values(), m_rows.line(), m_rows.position()))
                    break;
            }
        } catch (...) {
            m_error = std::current_exception();
        }
        m_pipe.close();
    }

    SourceRows m_rows;
    RowPipe m_pipe;
    const qint64 m_size;
    const bool m_beside;
    bool m_started = false;
    std::thread m_thread;
    // Set by the thread before it closes the pipe.
    std::optional<ListFault> m_fault;
    std::exception_ptr m_error;
    QByteArray m_digest;
};

// --- The orders' checks ---------------------------------------------------------------------------

// Sort forms: a value as 0x00 (null) or 0x01, four bytes of length and the bytes; a number as eight
// bytes, most significant first. Equal prefixes sort together, so one group's rows follow each other.
void putValue(std::string& out, std::optional<std::string_view> v)
{
    out.push_back(v ? '\1' : '\0');
    const quint32 n = v ? quint32(v->size()) : 0;
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(char((n >> s) & 0xFF));
    if (v)
        out.append(*v);
}
void putNumber(std::string& out, quint64 n)
{
    for (int s = 56; s >= 0; s -= 8)
        out.push_back(char((n >> s) & 0xFF));
}
std::optional<std::string_view> takeValue(std::string_view& in)
{
    const bool present = in[0] != '\0';
    quint32 n = 0;
    for (int i = 1; i <= 4; ++i)
        n = n << 8 | static_cast<unsigned char>(in[size_t(i)]);
    const std::string_view v = in.substr(5, n);
    in.remove_prefix(5 + n);
    return present ? std::optional<std::string_view>(v) : std::nullopt;
}
quint64 takeNumber(std::string_view& in)
{
    quint64 n = 0;
    for (int i = 0; i < 8; ++i)
        n = n << 8 | static_cast<unsigned char>(in[size_t(i)]);
    in.remove_prefix(8);
    return n;
}

// One row as the checks see it: line 0 is a row already stored.
struct Seen
{
    std::string uid;
    std::string order;
    qint64 line = 0;
    bool stored() const { return line == 0; }
};

class OrderChecks
{
public:
    OrderChecks()
        : m_contestants(kCheckMemory)
        , m_orders(kCheckMemory)
    {
    }

    // A row of the list (line > 0) or one already stored (line 0).
    std::optional<ListFault> add(std::optional<std::string_view> group, std::optional<std::string_view> uid,
                                 std::optional<std::string_view> order, qint64 line)
    {
        std::string& a = m_row;
        a.clear();
        putValue(a, group);
        putValue(a, uid);
        putNumber(a, quint64(line));
        putValue(a, order);
        if (const Result<void> added = m_contestants.add(a); !added)
            return sortFault(added);
        if (!order || *order == "0")
            return std::nullopt;
        const std::optional<double> v = orderValue(*order);
        if (!v)
            return std::nullopt; // a stored order that is no number: the draw's own concern
        std::string& b = m_row;
        b.clear();
        putValue(b, group);
        putNumber(b, sortableBits(*v));
        putValue(b, uid);
        putNumber(b, quint64(line));
        putValue(b, order);
        if (const Result<void> added = m_orders.add(b); !added)
            return sortFault(added);
        return std::nullopt;
    }

    // Counts the list's rows per group and checks that each contestant's rows agree on the order
    // and that no order stands twice in a group. The first fault met, if any.
    std::optional<ListFault> finish(ImportPlan& plan)
    {
        std::optional<ListFault> fault;
        std::string group;
        bool groupNull = false, inGroup = false;
        GroupCount count;
        const auto closeGroup = [&] {
            if (!inGroup || count.rows == 0)
                return;
            ++plan.groupCount;
            if (plan.groups.size() < size_t(kPlanGroups))
                plan.groups.push_back(count);
        };
        std::optional<Seen> first; // of the current contestant
        std::string storedOrder; // an order a stored row of the contestant holds
        if (const Result<void> sorted = m_contestants.finish([&](std::string_view row) {
                const std::optional<std::string_view> g = takeValue(row);
                const std::optional<std::string_view> uid = takeValue(row);
                const auto line = qint64(takeNumber(row));
                const std::optional<std::string_view> order = takeValue(row);
                const std::string gText(g.value_or(std::string_view()));
                if (!inGroup || gText != group || groupNull != !g) {
                    closeGroup();
                    group = gText;
                    groupNull = !g;
                    inGroup = true;
                    count = GroupCount { fromUtf8(gText), 0, 0 };
                    first.reset();
                }
                const std::string orderText(order.value_or("<null>"));
                if (line > 0) {
                    ++count.rows;
                    count.withOrders += orderText != "0";
                    plan.withOrders += orderText != "0";
                }
                if (!first || first->uid != uid.value_or(std::string_view())) {
                    first = Seen { std::string(uid.value_or(std::string_view())), orderText, line };
                    storedOrder.clear();
                    if (line == 0 && orderText != "0")
                        storedOrder = orderText;
                    return;
                }
                if (line == 0) {
                    if (orderText != "0" && storedOrder.empty())
                        storedOrder = orderText;
                    return;
                }
                if (fault)
                    return;
                const QString u = fromUtf8(first->uid), gName = fromUtf8(gText);
                if (!storedOrder.empty())
                    fault = ListFault { Outcome::Refused, text::appendToDrawn(line, u, gName, fromUtf8(storedOrder)),
                                        line };
                else if (orderText != first->order)
                    fault = first->stored()
                        ? ListFault { Outcome::Refused,
                                      text::orderDiffersFromStored(line, u, gName, fromUtf8(orderText),
                                                                   fromUtf8(first->order)),
                                      line }
                        : ListFault { Outcome::Refused,
                                      text::contestantOrdersDiffer(u, gName, first->line, fromUtf8(first->order), line,
                                                                   fromUtf8(orderText)),
                                      line };
            });
            !sorted)
            return sortFault(sorted);
        closeGroup();
        if (fault)
            return fault;

        // The same order for two contestants of a group: rows of one number follow each other.
        std::string runKey;
        std::optional<Seen> firstNew, firstStored, otherStored;
        if (const Result<void> sorted = m_orders.finish([&](std::string_view row) {
                const std::string_view all = row;
                const std::optional<std::string_view> g = takeValue(row);
                takeNumber(row);
                const std::string_view key = all.substr(0, all.size() - row.size());
                const std::optional<std::string_view> uid = takeValue(row);
                const auto line = qint64(takeNumber(row));
                const std::optional<std::string_view> order = takeValue(row);
                if (key != runKey) {
                    runKey = key;
                    firstNew.reset();
                    firstStored.reset();
                    otherStored.reset();
                }
                if (fault)
                    return;
                const Seen r { std::string(uid.value_or(std::string_view())), std::string(order.value_or("")), line };
                const QString gName = fromUtf8(g.value_or(std::string_view()));
                if (r.stored()) {
                    if (firstNew && firstNew->uid != r.uid) {
                        fault = ListFault { Outcome::Refused,
                                            text::orderTakenInStore(firstNew->line, fromUtf8(firstNew->order), gName,
                                                                    fromUtf8(r.uid)),
                                            firstNew->line };
                        return;
                    }
                    if (!firstStored)
                        firstStored = r;
                    else if (!otherStored && firstStored->uid != r.uid)
                        otherStored = r;
                    return;
                }
                if (firstNew && firstNew->uid != r.uid) {
                    fault = ListFault { Outcome::Refused,
                                        text::orderTwice(gName, fromUtf8(r.order), std::min(firstNew->line, r.line),
                                                         std::max(firstNew->line, r.line)),
                                        std::min(firstNew->line, r.line) };
                    return;
                }
                const std::optional<Seen>& stored
                    = firstStored && firstStored->uid != r.uid ? firstStored : otherStored;
                if (stored && stored->uid != r.uid) {
                    fault
                        = ListFault { Outcome::Refused,
                                      text::orderTakenInStore(r.line, fromUtf8(r.order), gName, fromUtf8(stored->uid)),
                                      r.line };
                    return;
                }
                if (!firstNew)
                    firstNew = r;
            });
            !sorted)
            return sortFault(sorted);
        return fault;
    }

private:
    // The sort's runs could not be written or read back (a full disk): the list cannot be checked.
    static ListFault sortFault(const Result<void>& sorted) { return { Outcome::ReadFailed, sorted.errorText() }; }

    SortedRows m_contestants;
    SortedRows m_orders;
    std::string m_row; // a row's sort form, its memory kept from row to row
};

struct Index
{
    QString name;
    QString sql;
};

Result<QStringList> tableColumns(Database& db)
{
    Statement st;
    if (Result<void> prepared = st.prepare(db, db.sql().columnList); !prepared)
        return prepared.failure();
    QStringList columns;
    for (int c = 0; c < st.columnCount(); ++c)
        columns << st.columnName(c);
    // A server checks the statement only when asked for its columns.
    if (columns.isEmpty())
        return st.failure();
    return columns;
}

// Whether the source has a first record, read from its start.
Checked<bool> firstRecord(RecordSource& source)
{
    if (const Result<void> rewound = source.rewind(); !rewound)
        return sourceFault(rewound.failure(), source);
    const Result<bool> read = source.next();
    if (!read)
        return sourceFault(read.failure(), source);
    return *read;
}

ImportPlan planReading(Database& db, RecordSource& source, bool overwrite, const std::optional<QString>& commitment,
                       const ImportProgress& progress)
{
    // A source's fault leaves nothing of the plan but the fault itself.
    const auto sourceFailed = [overwrite](const ListFault& f) {
        ImportPlan failedPlan;
        failedPlan.overwrite = overwrite;
        failedPlan.check = failed(f);
        return failedPlan;
    };
    ImportPlan plan;
    plan.overwrite = overwrite;
    const Result<QStringList> columns = tableColumns(db);
    if (!columns) {
        plan.check = failed(Outcome::QueryFailed, columns.errorText());
        return plan;
    }
    QString error;

    // The header, or the column check on the first line; a source without any line counts as one
    // empty line.
    const Checked<bool> first = firstRecord(source);
    if (const ListFault* f = std::get_if<ListFault>(&first))
        return sourceFailed(*f);
    const bool any = std::get<bool>(first);
    Outcome outcome = Outcome::Done;
    const Layout layout = layoutFor(any ? &source.pieces() : nullptr, *columns, &outcome, &error);
    if (outcome != Outcome::Done) {
        plan.check = failed(outcome, error);
        return plan;
    }
    plan.header = layout.header;
    plan.sheet = source.sheetName();
    plan.columns = layout.columns;
    plan.from = layout.from;
    if (layout.orderColumn >= 0 && layout.from[size_t(layout.orderColumn)] >= 0)
        source.setWholeNumberPieces({ size_t(layout.from[size_t(layout.orderColumn)]) });
    for (size_t c = 0; c < layout.from.size(); ++c)
        if (layout.from[c] < 0)
            plan.generated << columnTitle(layout.columns.at(qsizetype(c)));

    // What the table holds now: the records (a change before the load refuses it), and for an
    // append the numbers already given and the rows the list is checked against.
    const Result<qint64> records = record::count(db);
    if (!records) {
        plan.check = failed(Outcome::QueryFailed, records.errorText());
        return plan;
    }
    plan.records = *records;
    OrderChecks checks;
    if (overwrite) {
        Query q;
        if (!q.open(db, db.sql().drawnOrders)) {
            plan.check = failed(Outcome::QueryFailed, q.errorText());
            return plan;
        }
        plan.storedDrawn = q.intValue();
    } else {
        Statement top(db, db.sql().highestId);
        if (!top.isValid() || top.step() != Statement::Step::Row) {
            plan.check = failed(Outcome::QueryFailed, top.errorText());
            return plan;
        }
        bool ok = false;
        const double highest = top.value(0).value_or(QString()).toDouble(&ok);
        plan.firstId = ok && highest >= 0 && highest < 9e15 ? qint64(highest) + 1 : 1;
        Statement stored(db, db.sql().storedOrders);
        if (!stored.isValid()) {
            plan.check = failed(Outcome::QueryFailed, stored.errorText());
            return plan;
        }
        Statement::Step step;
        while ((step = stored.step()) == Statement::Step::Row)
            if (const std::optional<ListFault> fault
                = checks.add(stored.bytes(0), stored.bytes(1), stored.bytes(2), 0)) {
                plan.check = failed(*fault);
                return plan;
            }
        if (step != Statement::Step::Done) {
            plan.check = failed(Outcome::QueryFailed, stored.errorText());
            return plan;
        }
    }

    // Read here: beside the checks, which take both processors when they sort, a thread of its own
    // made the check slower.
    ListReader reader(source, layout, plan.firstId, ListReader::Reading::Here);
    for (;;) {
        const Checked<bool> row = reader.next();
        if (const ListFault* f = std::get_if<ListFault>(&row)) {
            if (f->source)
                return sourceFailed(*f);
            plan.check = failed(*f);
            return plan;
        }
        if (!std::get<bool>(row))
            break;
        const auto& v = reader.values();
        const auto pick = [&](int c) { return c < 0 ? std::optional<std::string_view>() : v[size_t(c)]; };
        if (plan.firstDrawnLine == 0) {
            const std::string_view order = pick(layout.orderColumn).value_or("0");
            const std::string_view flag = pick(layout.flagColumn).value_or("0");
            if (order != "0" || flag != "0") {
                plan.firstDrawnLine = reader.line();
                plan.firstDrawnOrder = fromUtf8(order);
                plan.firstDrawnFlag = fromUtf8(flag);
                if (commitment) {
                    plan.check = refusedUnderCommitment(
                        drawnRowUnderCommitment(reader.line(), plan.firstDrawnOrder, plan.firstDrawnFlag, *commitment),
                        reader.line());
                    return plan;
                }
            }
        }
        if (const std::optional<ListFault> fault
            = checks.add(pick(layout.groupColumn), pick(layout.uidColumn), pick(layout.orderColumn), reader.line())) {
            plan.check = failed(*fault);
            return plan;
        }
        ++plan.rows;
        if (progress.reading)
            progress.reading(reader.position(), reader.size());
    }
    plan.digest = reader.digest();
    if (plan.rows == 0) {
        plan.check = failed(refusal(text::emptyList, 0));
        return plan;
    }
    if (const std::optional<ListFault> fault = checks.finish(plan))
        plan.check = failed(*fault);
    return plan;
}

// The plan, from one reading of the whole list. A source that reads ahead hands its records out while
// it still reads (a worksheet, on a thread of its own); when what followed changed what it handed out
// (the sheet's merged areas), the list is read and checked again from its start.
ImportPlan planRecords(Database& db, RecordSource& source, bool overwrite, const ImportProgress& progress)
{
    // Before anything is read: an overwrite under an open commitment is refused as a whole.
    ImportPlan refused;
    refused.overwrite = overwrite;
    const Result<std::optional<QString>> commitment = fair::openCommitment(db);
    if (!commitment) {
        refused.check = failed(Outcome::QueryFailed, commitment.errorText());
        return refused;
    }
    if (*commitment && overwrite) {
        refused.check = refusedUnderCommitment(overwriteUnderCommitment(**commitment));
        return refused;
    }
    source.readAhead();
    for (;;) {
        ImportPlan plan = planReading(db, source, overwrite, *commitment, progress);
        const Result<bool> settled = source.settled();
        if (!settled) {
            ImportPlan failedPlan;
            failedPlan.overwrite = overwrite;
            failedPlan.check = failed(sourceFault(settled.failure(), source));
            return failedPlan;
        }
        if (*settled)
            return plan;
    }
}

ImportResult loadRecords(Database& db, RecordSource& source, const ImportPlan& plan, const ImportProgress& progress)
{
    if (!plan.ok())
        return plan.check;
    const bool overwrite = plan.overwrite;
    const qint64 total = plan.rows;
    const QStringList& columns = plan.columns;

    // The layout again from the first record: it must be the one checked.
    const Checked<bool> first = firstRecord(source);
    if (const ListFault* f = std::get_if<ListFault>(&first))
        return failed(*f);
    const bool any = std::get<bool>(first);
    Outcome outcome = Outcome::Done;
    QString problem;
    const Result<QStringList> tableNow = tableColumns(db);
    if (!tableNow)
        return failed(Outcome::QueryFailed, tableNow.errorText());
    const QStringList& all = *tableNow;
    const Layout layout = layoutFor(any ? &source.pieces() : nullptr, all, &outcome, &problem);
    if (outcome != Outcome::Done || layout.columns != columns || layout.from != plan.from)
        return failed(Outcome::Refused, text::sourceChangedSinceCheck);
    if (layout.orderColumn >= 0 && layout.from[size_t(layout.orderColumn)] >= 0)
        source.setWholeNumberPieces({ size_t(layout.from[size_t(layout.orderColumn)]) });

    // Building the indexes sorts through the page cache: give it room while the rows go in.
    const PageCache cache(db, 65536);
    const qint64 recordsBefore = plan.records;
    // A commitment opened since the check refuses the load before the copy is made (and again below,
    // should one be opened meanwhile).
    if (std::optional<ImportResult> refused = commitmentRefusal(db, plan))
        return *refused;
    // Every check has passed: an overwrite backs the file up before anything is begun (a file that
    // cannot be copied, a read-only one among them, is refused for that), and a change made since the
    // check refuses the load below, so the copy holds what the load replaces.
    QString copy;
    if (overwrite) {
        const Result<QString> made = backup::make(db);
        if (!made)
            return failed(Outcome::NotBackedUp, made.errorText());
        copy = *made;
    }
    record::RecordTransaction tx(db);
    if (!tx.isActive())
        return failed(Outcome::UpdateFailed, tx.errorText());
    QString error;
    // The table was checked as it stood then: a change since (a draw at another desk) refuses the load.
    if (recordsBefore > 0) {
        const Result<qint64> now = record::count(db);
        if (!now)
            return failed(Outcome::UpdateFailed, now.errorText());
        if (*now != recordsBefore)
            return failed(Outcome::Refused, text::tableChangedSinceCheck);
    }
    const Result<qint64> rowidBefore = record::lastUserRowid(db);
    if (!rowidBefore)
        return failed(Outcome::UpdateFailed, rowidBefore.errorText());

    // Overwrite mode: the old rows go, and so do the indexes, to be built again in one sort each
    // after loading instead of growing with every insert. The data file sorts in memory (temporary
    // files would not be encrypted), so a very large load keeps its indexes and memory stays bounded.
    Connection& store = *db.connection();
    std::vector<Index> indexes;
    if (overwrite && progress.deleting)
        progress.deleting();
    if (overwrite && store.rebuildsIndexes(total)) {
        Query q;
        if (!q.open(db, db.sql().userIndexes))
            return failed(Outcome::UpdateFailed, q.errorText());
        for (int r = 0; r < q.recordCount(); ++r)
            indexes.push_back({ q.value(r, 0).value_or(QString()), q.value(r, 1).value_or(QString()) });
        for (const Index& index : indexes) {
            QString name = index.name;
            name = QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
            if (const Result<void> dropped = db.exec(db.sql().dropIndex.arg(name)); !dropped)
                return failed(Outcome::UpdateFailed, dropped.errorText());
        }
    }
    if (overwrite)
        if (const Result<void> emptied = store.emptyList(); !emptied)
            return failed(Outcome::UpdateFailed, emptied.errorText());

    // Whether every column stores text as sent (asked before the rows go in).
    bool storedAsSent = false;
    if (overwrite) {
        const Result<bool> asSent = store.storesTextAsSent();
        if (!asSent)
            return failed(Outcome::UpdateFailed, asSent.errorText());
        storedAsSent = *asSent;
    }

    // The rows, through the store's fastest way in (a prepared insert, or COPY on a server).
    BulkInsert insert(db, columns);
    if (!insert.isValid())
        return failed(Outcome::UpdateFailed, insert.errorText());

    // An overwrite's fingerprint is taken from the rows as they are sent and sorted beside while the
    // store builds its indexes, instead of reading the whole list back afterwards (over the network,
    // from a server). The list is then exactly those rows, as long as every column stores text as
    // sent (a number column would store "007" as 7) and the list fills every column.
    std::optional<record::FingerprintBuilder> print;
    std::vector<size_t> printed;
    std::vector<std::optional<std::string_view>> printValues;
    if (storedAsSent) {
        QStringList names;
        for (const QString& c : all)
            if (record::isFingerprinted(c)) {
                const qsizetype at = columns.indexOf(c);
                if (at < 0) {
                    printed.clear();
                    names.clear();
                    break;
                }
                printed.push_back(size_t(at));
                names << c;
            }
        if (!names.isEmpty()) {
            // A data file's engine loads on this thread, leaving the other processor to hold the
            // rows; a server's takes that processor for the load itself.
            using Holding = record::FingerprintBuilder::Holding;
            print.emplace(names, 0, db.filePath().isEmpty() ? Holding::Here : Holding::Beside);
            printValues.resize(printed.size());
        }
    }

    // A drawn flag without an order is recorded as it came too, so that the check can hold the row to it.
    const qsizetype flagColumn = columns.indexOf(QLatin1String("biaoshi"));
    bool withFlags = false;
    // The list is read on a thread of its own while this one stores it.
    ListReader reader(source, layout, plan.firstId, ListReader::Reading::Beside);
    qint64 done = 0;
    for (;;) {
        const Checked<bool> row = reader.next();
        if (const ListFault* f = std::get_if<ListFault>(&row))
            // The transaction is rolled back. A row the check let pass and that now fails came changed.
            return f->source ? failed(*f) : failed(Outcome::Refused, text::sourceChangedSinceCheck, f->line);
        if (!std::get<bool>(row))
            break;
        if (progress.row)
            progress.row(done + 1, total);
        const auto& values = reader.values();
        if (!insert.add(values))
            return failed(Outcome::UpdateFailed, insert.errorText(), reader.line());
        withFlags = withFlags || (flagColumn >= 0 && values[size_t(flagColumn)] != "0");
        if (print) {
            for (size_t i = 0; i < printed.size(); ++i)
                printValues[i] = values[printed[i]];
            if (const Result<void> added = print->add(printValues); !added)
                return failed(Outcome::UpdateFailed, added.errorText());
        }
        ++done;
    }
    if (done != plan.rows || reader.digest() != plan.digest)
        return failed(Outcome::Refused, text::sourceChangedSinceCheck);
    if (!insert.finish())
        return failed(Outcome::UpdateFailed, insert.errorText());

    if (progress.finishing)
        progress.finishing();
    std::future<Result<QString>> sortedPrint; // joined before any return below
    if (print)
        sortedPrint = std::async(std::launch::async, [&] { return print->finish(); });
    // A server sorts for an index in its maintenance memory: more of it, fewer passes over its disk.
    if (!indexes.empty())
        if (const Result<void> prepared = store.prepareIndexBuild(); !prepared)
            return failed(Outcome::UpdateFailed, prepared.errorText());
    for (const Index& index : indexes)
        if (const Result<void> built = db.exec(index.sql); !built)
            return failed(Outcome::UpdateFailed, built.errorText());
    std::optional<QString> known;
    if (print) {
        const Result<QString> sorted = sortedPrint.get();
        if (!sorted)
            return failed(Outcome::UpdateFailed, sorted.errorText());
        known = *sorted;
    }
    // The commitment read once more with the record held, as its append below holds it, so that no
    // commit can come in between (a desk of a server may have committed while the rows went in; the
    // data file's transaction has kept every other writer out since it began).
    if (const Result<void> held = db.lockRecord(); !held)
        return failed(Outcome::UpdateFailed, held.errorText());
    if (std::optional<ImportResult> refused = commitmentRefusal(db, plan))
        return *refused;
    const Result<QString> fingerprint
        = record::recordImport(tx, overwrite, done, *rowidBefore, known, plan.withOrders > 0 || withFlags);
    if (!fingerprint)
        return failed(Outcome::UpdateFailed, fingerprint.errorText());
    if (!tx.commit())
        return failed(Outcome::UpdateFailed, tx.errorText());
    ImportResult r;
    r.rows = done;
    r.fingerprint = *fingerprint;
    r.backup = copy;
    return r;
}

} // namespace

const std::vector<ColumnNames>& columnNames()
{
    static const std::vector<ColumnNames> names {
        { "id", { "序号" } },
        { "uid", { "选手编号", "编号", "考号" } },
        { "username", { "选手姓名", "姓名" } },
        { "group", { "组别", "分组", "组" } },
        { "sunxu", { "次序", "顺序", "出场顺序" } },
        { "biaoshi", { "标识" } },
    };
    return names;
}

QString columnTitle(const QString& column)
{
    for (const ColumnNames& c : columnNames())
        if (column.compare(QLatin1String(c.column), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(c.names.front());
    return column;
}

ImportPlan planImport(Database& db, RecordSource& source, bool overwrite, const ImportProgress& progress)
{
    return planRecords(db, source, overwrite, progress);
}

ImportResult importRows(Database& db, RecordSource& source, const ImportPlan& plan, const ImportProgress& progress)
{
    return loadRecords(db, source, plan, progress);
}

ImportResult importRows(Database& db, RecordSource& source, bool overwrite, const ImportProgress& progress)
{
    const ImportPlan plan = planImport(db, source, overwrite, progress);
    return importRows(db, source, plan, progress);
}

ImportResult importRows(Database& db, std::string_view text, bool overwrite, const ImportProgress& progress)
{
    CsvRecords source(text);
    return importRows(db, source, overwrite, progress);
}

} // namespace chouhao::admin
