#include "Record.h"

#include "Clock.h"
#include "Error.h"
#include "OrderNumber.h"
#include "SortedRows.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace chouhao::record {

namespace {

const char* const kFieldNames[FieldCount] = { "uid",  "group", "sunxu",       "size", "free",     "how",    "reason",
                                              "mode", "rows",  "fingerprint", "file", "replaced", "biaoshi" };

// `biaoshi` came last, after `hash`: a table made before it gets the column at its first `order`
// record since, and is read without it until then.
const QString kCreate = QStringLiteral(
    "CREATE TABLE `record` (`seq` INTEGER PRIMARY KEY, `time` TEXT NOT NULL, `event` TEXT NOT NULL, `uid` TEXT, "
    "`group` TEXT, `sunxu` TEXT, `size` TEXT, `free` TEXT, `how` TEXT, `reason` TEXT, `mode` TEXT, `rows` TEXT, "
    "`fingerprint` TEXT, `file` TEXT, `replaced` TEXT, `prev` TEXT NOT NULL, `hash` TEXT NOT NULL, `biaoshi` TEXT)");
const QString kAddFlag = QStringLiteral("ALTER TABLE `record` ADD COLUMN `biaoshi` TEXT");
const QString kLast = QStringLiteral("SELECT `seq`, `hash` FROM `record` ORDER BY `seq` DESC LIMIT 1");

// The mark: the number of records and the head, written with every change in its transaction, so that
// a record table dropped or cut short is found even though what is left of it is a sound chain.
const QString kMark = QStringLiteral("record_mark");
const QString kCreateMark
    = QStringLiteral("CREATE TABLE `record_mark` (`records` INTEGER NOT NULL, `head` TEXT NOT NULL)");

// The columns seq … replaced, prev and hash, and `biaoshi` where the table has it.
QString recordColumns(bool withFlag, bool flagOrNull = false)
{
    QString columns = QStringLiteral("`seq`, `time`, `event`");
    for (int f = 0; f < Flag; ++f)
        columns += QStringLiteral(", `%1`").arg(QLatin1String(kFieldNames[f]));
    columns += QStringLiteral(", `prev`, `hash`");
    if (withFlag)
        columns += QStringLiteral(", `biaoshi`");
    else if (flagOrNull)
        columns += QStringLiteral(", NULL");
    return columns;
}

QString insertSql(bool withFlag)
{
    const int n = 5 + Flag + (withFlag ? 1 : 0);
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO `record` (%1) VALUES (%2)").arg(recordColumns(withFlag), marks.join(u", "));
}

QString selectAllSql(bool withFlag)
{
    return QStringLiteral("SELECT %1 FROM `record` ORDER BY `seq`").arg(recordColumns(withFlag, true));
}

// One item of a canonical form: "-" for a null, else byte length, ":" and the UTF-8 bytes.
void encode(QByteArray& out, const char* data, qsizetype size)
{
    out += QByteArray::number(size);
    out += ':';
    out.append(data, size);
}

void encode(QByteArray& out, const Value& v)
{
    if (!v) {
        out += '-';
        return;
    }
    const QByteArray utf8 = v->toUtf8();
    encode(out, utf8.constData(), utf8.size());
}

bool tableExists(Database& db, const QString& name, QString* error, bool* exists)
{
    Statement st(db,
                 db.isServer()
                     ? QStringLiteral("SELECT count(*) FROM information_schema.tables "
                                      "WHERE table_schema = current_schema() AND table_name = ?")
                     : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"));
    if (!st.isValid() || !st.bindText(0, name) || st.step() != Statement::Step::Row) {
        *error = st.errorText();
        return false;
    }
    *exists = st.int64(0) > 0;
    return true;
}

// Whether the record table has column `biaoshi`.
bool hasFlagColumn(Database& db, bool* has, QString* error)
{
    Statement st(db, QStringLiteral("SELECT * FROM `record` LIMIT 0"));
    if (!st.isValid()) {
        *error = st.errorText();
        return false;
    }
    *has = false;
    for (int c = 0; c < st.columnCount(); ++c)
        *has = *has || st.columnName(c).compare(QLatin1String("biaoshi"), Qt::CaseInsensitive) == 0;
    if (!st.errorText().isEmpty()) {
        *error = st.errorText();
        return false;
    }
    return true;
}

struct Mark
{
    bool table = false; // the file holds the mark
    bool set = false; // and the mark holds its row
    qint64 records = 0;
    QString head;
};

std::optional<Mark> readMark(Database& db, QString* error)
{
    Mark m;
    if (!tableExists(db, kMark, error, &m.table))
        return std::nullopt;
    if (!m.table)
        return m;
    Statement st(db, QStringLiteral("SELECT `records`, `head` FROM `record_mark`"));
    if (!st.isValid()) {
        *error = st.errorText();
        return std::nullopt;
    }
    switch (st.step()) {
        case Statement::Step::Row:
            m.set = true;
            m.records = st.int64(0);
            m.head = st.value(1).value_or(QString());
            return m;
        case Statement::Step::Done:
            return m;
        case Statement::Step::Error:
            break;
    }
    *error = st.errorText();
    return std::nullopt;
}

// What the record as it stands disagrees with in the mark: `records` records in an unbroken chain
// ending in `head`, or no record table at all. Empty when nothing does, or when the file was made
// before the mark.
QString markProblem(const Mark& m, bool recordTable, qint64 records, const QString& head)
{
    if (!m.table)
        return {};
    if (!m.set)
        return QStringLiteral("记录的标记被清空了");
    const QString held = QStringLiteral("此数据文件曾有 %1 条记录（记录头 %2）").arg(m.records).arg(m.head);
    if (!recordTable)
        return QStringLiteral("记录表不见了：") + held;
    if (records < m.records) {
        const QString missing = records + 1 == m.records
            ? QStringLiteral("第 %1 条记录").arg(m.records)
            : QStringLiteral("第 %1 至第 %2 条记录").arg(records + 1).arg(m.records);
        return missing + QStringLiteral("不见了：") + held + QStringLiteral("，现在只有 %1 条").arg(records);
    }
    if (records != m.records || head != m.head)
        return QStringLiteral("记录与数据文件的标记不符：现有 %1 条记录（记录头 %2），标记的是 %3 条（记录头 %4）")
            .arg(records)
            .arg(head)
            .arg(m.records)
            .arg(m.head);
    return {};
}

// A change refused because the record is not what the mark says: a new history is never begun on
// top of a damaged one.
QString refusal(const QString& problem)
{
    return QStringLiteral("记录有误（%1），未做任何更改；请从备份恢复数据文件。").arg(problem);
}

QString nowText()
{
    return now().toUTC().toString(Qt::ISODateWithMs);
}

using Key = QPair<QString, QString>; // uid, group

// Appends an `order` record for each contestant and group whose rows above `rowidBefore` hold an
// order or a drawn flag other than "0", with both; the first such row of a pair speaks for it.
bool recordTakenOrders(RecordTransaction& tx, qint64 rowidBefore, const QString& how, QString* error)
{
    // A server's rows have no lasting number; the rows this transaction added are the ones it wrote.
    const bool onServer = tx.db().isServer();
    const QString rows = !onServer ? QStringLiteral("rowid > ?")
        : rowidBefore > 0          ? QStringLiteral("xmin = xid(pg_current_xact_id())")
                                   : QStringLiteral("true");
    Statement st(tx.db(),
                 QStringLiteral("SELECT `uid`, `group`, `sunxu`, `biaoshi` FROM `user` WHERE %1 AND "
                                "(`sunxu` IS NULL OR `sunxu` <> '0' OR `biaoshi` IS NULL OR `biaoshi` <> '0') "
                                "ORDER BY rowid")
                     .arg(rows));
    if (!st.isValid() || (!onServer && !st.bindText(0, QString::number(rowidBefore)))) {
        *error = st.errorText();
        return false;
    }
    std::vector<Event> events;
    QSet<Key> seen;
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        const Value uid = st.value(0), group = st.value(1);
        const Key key { uid.value_or(QString()), group.value_or(QString()) };
        if (seen.contains(key))
            continue;
        seen.insert(key);
        Event e;
        e.kind = kind::order;
        e.fields[Uid] = uid;
        e.fields[Group] = group;
        e.fields[Order] = st.value(2);
        e.fields[How] = how;
        e.fields[Flag] = st.value(3);
        events.push_back(std::move(e));
    }
    if (step != Statement::Step::Done) {
        *error = st.errorText();
        return false;
    }
    for (const Event& e : events)
        if (!tx.append(e)) {
            *error = tx.errorText();
            return false;
        }
    return true;
}

std::optional<qint64> userRowCount(Database& db, QString* error)
{
    Statement st(db, QStringLiteral("SELECT count(*) FROM `user`"));
    if (!st.isValid() || st.step() != Statement::Step::Row) {
        *error = st.errorText();
        return std::nullopt;
    }
    return st.int64(0);
}

// Creates the table inside the caller's transaction; a file that already has contestants gets the
// record of the list as found, and of each order it holds.
bool createTable(RecordTransaction& tx, QString* error)
{
    Database& db = tx.db();
    const std::optional<Mark> mark = readMark(db, error);
    if (!mark)
        return false;
    if (const QString problem = markProblem(*mark, false, 0, {}); !problem.isEmpty()) {
        *error = refusal(problem);
        return false;
    }
    if (!db.exec(kCreate)) {
        *error = db.lastError();
        return false;
    }
    bool hasUser = false;
    if (!tableExists(db, QStringLiteral("user"), error, &hasUser))
        return false;
    Event found;
    found.kind = kind::found;
    if (hasUser) {
        const std::optional<qint64> rows = userRowCount(db, error);
        if (!rows)
            return false;
        if (*rows == 0)
            return true; // a new, empty file: nothing to speak for
        const std::optional<QString> print = listFingerprint(db, error);
        if (!print)
            return false;
        found.set(Rows, QString::number(*rows)).set(Fingerprint, *print);
    }
    if (!tx.append(found)) {
        *error = tx.errorText();
        return false;
    }
    return !hasUser || recordTakenOrders(tx, 0, how::found, error);
}

Value text(const QString& s)
{
    return s;
}

QString describeRow(const Value& id, const QString& uid, const QString& group)
{
    return QStringLiteral("id 为 %1 的行（编号 %2，组别 %3）").arg(id.value_or(QStringLiteral("<null>")), uid, group);
}

} // namespace

const char* fieldName(Field f)
{
    return kFieldNames[f];
}

Event Event::draw(const QString& uid, const QString& group, int order, int size, int free, const QString& how)
{
    Event e;
    e.kind = kind::drawn;
    e.set(Uid, uid)
        .set(Group, group)
        .set(Order, QString::number(order))
        .set(Size, QString::number(size))
        .set(Free, QString::number(free))
        .set(How, how);
    return e;
}

Event Event::voidDraw(const QString& uid, const QString& group, const QString& order, const QString& reason)
{
    Event e;
    e.kind = kind::voided;
    e.set(Uid, uid).set(Group, group).set(Order, order).set(Reason, reason);
    return e;
}

Event Event::passwordChanged()
{
    Event e;
    e.kind = kind::password;
    return e;
}

Event Event::restore(const QString& file, const QString& replacedHead, const QString& fingerprint)
{
    Event e;
    e.kind = kind::restored;
    e.set(File, file).set(Replaced, replacedHead).set(Fingerprint, fingerprint);
    return e;
}

QString entryHash(const Entry& e)
{
    QByteArray data = e.prev.toLatin1();
    encode(data, text(QString::number(e.seq)));
    encode(data, text(e.time));
    encode(data, text(e.event.kind));
    for (int f = 0; f < FieldCount; ++f)
        if (f != Flag || e.event.fields[f])
            encode(data, e.event.fields[f]);
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

std::optional<bool> hasTable(Database& db, QString* error)
{
    bool exists = false;
    if (!tableExists(db, QStringLiteral("record"), error, &exists))
        return std::nullopt;
    return exists;
}

namespace {

// A character that breaks a line or does something other than stand for itself.
bool isControl(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

} // namespace

bool isOneLine(const QString& text)
{
    return std::none_of(text.begin(), text.end(), isControl);
}

QString oneLine(const QString& text)
{
    if (isOneLine(text) && !text.contains(QLatin1Char('\\')))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (isControl(c))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

bool ensure(Database& db, QString* error)
{
    const std::optional<bool> has = hasTable(db, error);
    if (!has)
        return false;
    if (*has)
        return true;
    RecordTransaction tx(db);
    if (!tx.isActive()) {
        *error = tx.errorText();
        return false;
    }
    if (!tx.commit()) {
        *error = tx.errorText();
        return false;
    }
    return true;
}

// --- RecordTransaction -------------------------------------------------------------------------

RecordTransaction::RecordTransaction(Database& db)
    : m_db(db)
    , m_tx(db)
{
    if (!m_tx.isActive())
        return;
    // Read under the write lock: another writer may have made the table meanwhile.
    const std::optional<bool> has = hasTable(db, &m_error);
    if (!has)
        return;
    m_ready = true;
    if (!*has && !createTable(*this, &m_error)) {
        m_ready = false;
        m_tx.rollback();
    }
}

RecordTransaction::~RecordTransaction() = default;

bool RecordTransaction::append(const Event& event)
{
    if (!m_tx.isActive()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("没有事务");
        return false;
    }
    if (!m_headKnown) {
        // Desks on a server append one at a time, from reading the head to the commit, so that the
        // record stays one chain; the data file's write transaction already holds the whole file.
        if (m_db.isServer()) {
            Statement lock(m_db, QStringLiteral("SELECT pg_advisory_xact_lock(1751672425, 0)"));
            if (!lock.run()) {
                m_error = lock.errorText();
                return false;
            }
        }
        Statement last(m_db, kLast);
        if (!last.isValid()) {
            m_error = last.errorText();
            return false;
        }
        switch (last.step()) {
            case Statement::Step::Row:
                m_seq = last.int64(0);
                m_head = last.value(1).value_or(QString());
                break;
            case Statement::Step::Done:
                m_head = kZeroHash;
                break;
            case Statement::Step::Error:
                m_error = last.errorText();
                return false;
        }
        // Never a record on top of a history cut short: the mark holds what the record held.
        const std::optional<Mark> mark = readMark(m_db, &m_error);
        if (!mark)
            return false;
        if (const QString problem = markProblem(*mark, true, m_seq, m_head); !problem.isEmpty()) {
            m_error = refusal(problem);
            return false;
        }
        m_markTable = mark->table;
        m_headKnown = true;
    }
    // Only `order` records carry a flag; a table made before flags were recorded gets the column then.
    const bool withFlag = event.fields[Flag].has_value();
    if (withFlag && !m_flagColumn) {
        if (!hasFlagColumn(m_db, &m_flagColumn, &m_error))
            return false;
        if (!m_flagColumn && !m_db.exec(kAddFlag)) {
            m_error = m_db.lastError();
            return false;
        }
        m_flagColumn = true;
    }
    Entry e;
    e.seq = m_seq + 1;
    e.time = nowText();
    e.event = event;
    e.prev = m_head;
    e.hash = entryHash(e);

    if (!prepareInsert(withFlag))
        return false;
    m_insert.reset();
    const auto bind
        = [&](int index, const Value& v) { return v ? m_insert.bindText(index, *v) : m_insert.bindNull(index); };
    bool ok = m_insert.bindText(0, QString::number(e.seq)) && m_insert.bindText(1, e.time)
        && m_insert.bindText(2, e.event.kind);
    for (int f = 0; ok && f < Flag; ++f)
        ok = bind(3 + f, e.event.fields[f]);
    ok = ok && m_insert.bindText(3 + Flag, e.prev) && m_insert.bindText(4 + Flag, e.hash)
        && (!m_insertWithFlag || bind(5 + Flag, e.event.fields[Flag])) && m_insert.run();
    if (!ok) {
        m_error = m_insert.errorText();
        return false;
    }
    m_seq = e.seq;
    m_head = e.hash;
    m_appended = true;
    return true;
}

bool RecordTransaction::prepareInsert(bool withFlag)
{
    if (m_insert.isValid() && m_insertWithFlag == withFlag)
        return true;
    if (!m_insert.prepare(m_db, insertSql(withFlag))) {
        m_error = m_insert.errorText();
        return false;
    }
    m_insertWithFlag = withFlag;
    return true;
}

bool RecordTransaction::writeMark()
{
    if (!m_markTable && !m_db.exec(kCreateMark)) {
        m_error = m_db.lastError();
        return false;
    }
    m_markTable = true;
    Statement clear(m_db, QStringLiteral("DELETE FROM `record_mark`"));
    Statement put(m_db, QStringLiteral("INSERT INTO `record_mark` (`records`, `head`) VALUES (?, ?)"));
    if (!clear.run()) {
        m_error = clear.errorText();
        return false;
    }
    if (!put.isValid() || !put.bindText(0, QString::number(m_seq)) || !put.bindText(1, m_head) || !put.run()) {
        m_error = put.errorText();
        return false;
    }
    return true;
}

bool RecordTransaction::commit()
{
    if (!isActive()) {
        if (m_error.isEmpty())
            m_error = m_tx.errorText();
        return false;
    }
    m_insert = Statement(); // a pending statement would keep the commit from finishing its read
    if (m_appended && !writeMark())
        return false;
    return m_tx.commit();
}

// --- Reading -----------------------------------------------------------------------------------

std::optional<QString> head(Database& db, QString* error)
{
    const std::optional<bool> has = hasTable(db, error);
    if (!has)
        return std::nullopt;
    if (!*has)
        return kZeroHash;
    Statement st(db, kLast);
    if (!st.isValid()) {
        *error = st.errorText();
        return std::nullopt;
    }
    switch (st.step()) {
        case Statement::Step::Row:
            return st.value(1).value_or(QString());
        case Statement::Step::Done:
            return kZeroHash;
        case Statement::Step::Error:
            break;
    }
    *error = st.errorText();
    return std::nullopt;
}

std::optional<qint64> count(Database& db, QString* error)
{
    const std::optional<bool> has = hasTable(db, error);
    if (!has)
        return std::nullopt;
    if (!*has)
        return 0;
    Statement st(db, QStringLiteral("SELECT count(*) FROM `record`"));
    if (!st.isValid() || st.step() != Statement::Step::Row) {
        *error = st.errorText();
        return std::nullopt;
    }
    return st.int64(0);
}

namespace {

// Rows of the list held in memory at once while the fingerprint sorts them; more go to encrypted runs.
constexpr qint64 kFingerprintMemory = 64LL << 20;

// A row's sort form: each column as 0x01 for a null, or 0x02, its bytes (0x00 as 0x00 0xFF) and 0x00 0x00.
// Comparing sort forms as bytes compares the rows column by column, values as bytes, a null first.
void appendSortForm(std::string& out, const char* data, int size, bool null)
{
    if (null) {
        out += '\x01';
        return;
    }
    out += '\x02';
    std::string_view rest(data, size_t(size));
    for (size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1)) {
        out.append(rest.data(), nul + 1);
        out += '\xFF';
    }
    out.append(rest);
    out.append(2, '\0');
}

// The canonical line of a row from its sort form.
void appendCanonical(QByteArray& line, std::string_view form)
{
    std::string value;
    for (size_t i = 0; i < form.size();) {
        if (form[i++] == '\x01') {
            line += '-';
            continue;
        }
        value.clear();
        for (; i + 1 < form.size() && !(form[i] == '\0' && form[i + 1] == '\0'); ++i) {
            value += form[i];
            if (form[i] == '\0')
                ++i; // the 0xFF after an escaped 0x00
        }
        i += 2;
        encode(line, value.data(), qsizetype(value.size()));
    }
    line += '\n';
}

} // namespace

struct FingerprintBuilder::Private
{
    explicit Private(qint64 memoryBytes)
        : sorted(memoryBytes > 0 ? memoryBytes : kFingerprintMemory)
    {
    }
    QByteArray header;
    SortedRows sorted;
};

FingerprintBuilder::FingerprintBuilder(const QStringList& columns, qint64 memoryBytes)
    : d(std::make_unique<Private>(memoryBytes))
{
    for (const QString& name : columns)
        encode(d->header, text(name));
    d->header += '\n';
}

FingerprintBuilder::~FingerprintBuilder() = default;

bool FingerprintBuilder::add(const std::vector<std::optional<std::string_view>>& values, QString* error)
{
    std::string form;
    for (const std::optional<std::string_view>& v : values)
        appendSortForm(form, v ? v->data() : nullptr, v ? int(v->size()) : 0, !v);
    if (d->sorted.add(std::move(form)))
        return true;
    *error = d->sorted.error();
    return false;
}

std::optional<QString> FingerprintBuilder::finish(QString* error)
{
    QCryptographicHash sha(QCryptographicHash::Sha256);
    sha.addData(d->header);
    QByteArray line;
    const bool done = d->sorted.finish([&](std::string_view form) {
        line.clear();
        appendCanonical(line, form);
        sha.addData(line);
    });
    if (!done) {
        *error = d->sorted.error();
        return std::nullopt;
    }
    return QString::fromLatin1(sha.result().toHex());
}

bool isFingerprinted(const QString& column)
{
    return column.compare(QLatin1String("sunxu"), Qt::CaseInsensitive) != 0
        && column.compare(QLatin1String("biaoshi"), Qt::CaseInsensitive) != 0;
}

std::optional<QString> listFingerprint(Database& db, QString* error, qint64 memoryBytes)
{
    QStringList columns, casts;
    {
        Statement st(db, QStringLiteral("SELECT * FROM `user` LIMIT 0"));
        if (!st.isValid()) {
            *error = st.errorText();
            return std::nullopt;
        }
        for (int c = 0; c < st.columnCount(); ++c)
            if (isFingerprinted(st.columnName(c)))
                columns << st.columnName(c);
    }
    FingerprintBuilder builder(columns, memoryBytes);
    if (columns.isEmpty())
        return builder.finish(error);
    for (QString name : columns)
        casts << QStringLiteral("CAST(`%1` AS TEXT)").arg(name.replace(QLatin1Char('`'), QLatin1String("``")));

    // The rows in stored order, sorted here by bytes within a bounded amount of memory: the data
    // file's engine sorts in memory only (its temporary files would not be encrypted), and a server
    // would sort by its locale.
    Statement st(db, QStringLiteral("SELECT %1 FROM `user`").arg(casts.join(QStringLiteral(", "))));
    if (!st.isValid()) {
        *error = st.errorText();
        return std::nullopt;
    }
    const int n = int(columns.size());
    std::vector<std::optional<std::string_view>> values(static_cast<size_t>(n));
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        for (int c = 0; c < n; ++c) {
            int size = 0;
            const bool null = st.isNull(c);
            const char* data = null ? nullptr : st.utf8(c, &size);
            values[size_t(c)]
                = null ? std::nullopt : std::optional<std::string_view>(std::string_view(data, size_t(size)));
        }
        if (!builder.add(values, error))
            return std::nullopt;
    }
    if (step != Statement::Step::Done) {
        *error = st.errorText();
        return std::nullopt;
    }
    return builder.finish(error);
}

std::optional<std::vector<Entry>> entries(Database& db, QString* error)
{
    std::vector<Entry> out;
    const std::optional<bool> has = hasTable(db, error);
    if (!has)
        return std::nullopt;
    if (!*has)
        return out;
    bool withFlag = false;
    if (!hasFlagColumn(db, &withFlag, error))
        return std::nullopt;
    Statement st(db, selectAllSql(withFlag));
    if (!st.isValid()) {
        *error = st.errorText();
        return std::nullopt;
    }
    Statement::Step step;
    while ((step = st.step()) == Statement::Step::Row) {
        Entry e;
        e.seq = st.int64(0);
        e.time = st.value(1).value_or(QString());
        e.event.kind = st.value(2).value_or(QString());
        for (int f = 0; f < Flag; ++f)
            e.event.fields[f] = st.value(3 + f);
        e.prev = st.value(3 + Flag).value_or(QString());
        e.hash = st.value(4 + Flag).value_or(QString());
        e.event.fields[Flag] = st.value(5 + Flag);
        out.push_back(std::move(e));
    }
    if (step != Statement::Step::Done) {
        *error = st.errorText();
        return std::nullopt;
    }
    return out;
}

std::optional<QString> lastFingerprint(Database& db, QString* error)
{
    const std::optional<bool> has = hasTable(db, error);
    if (!has)
        return std::nullopt;
    if (!*has)
        return QString();
    Statement st(db,
                 QStringLiteral("SELECT `fingerprint` FROM `record` WHERE `fingerprint` IS NOT NULL "
                                "ORDER BY `seq` DESC LIMIT 1"));
    if (!st.isValid()) {
        *error = st.errorText();
        return std::nullopt;
    }
    switch (st.step()) {
        case Statement::Step::Row:
            return st.value(0).value_or(QString());
        case Statement::Step::Done:
            return QString();
        case Statement::Step::Error:
            break;
    }
    *error = st.errorText();
    return std::nullopt;
}

std::optional<qint64> lastUserRowid(Database& db, QString* error)
{
    // On a server: 0 for an empty table, else the number of rows (only "none or some" counts there).
    Statement st(db,
                 db.isServer() ? QStringLiteral("SELECT count(*) FROM `user`")
                               : QStringLiteral("SELECT coalesce(max(rowid), 0) FROM `user`"));
    if (!st.isValid() || st.step() != Statement::Step::Row) {
        *error = st.errorText();
        return std::nullopt;
    }
    return st.int64(0);
}

std::optional<QString> recordImport(RecordTransaction& tx, bool overwrite, qint64 rows, qint64 rowidBefore,
                                    QString* error, const std::optional<QString>& fingerprint, bool withOrders)
{
    std::optional<QString> print = fingerprint ? fingerprint : listFingerprint(tx.db(), error);
    if (!print)
        return std::nullopt;
    Event e;
    e.kind = kind::imported;
    e.set(Mode, overwrite ? QStringLiteral("overwrite") : QStringLiteral("append"))
        .set(Rows, QString::number(rows))
        .set(Fingerprint, *print);
    if (!tx.append(e)) {
        *error = tx.errorText();
        return std::nullopt;
    }
    if (withOrders && !recordTakenOrders(tx, overwrite ? 0 : rowidBefore, how::import, error))
        return std::nullopt;
    return print;
}

// --- Verification ------------------------------------------------------------------------------

namespace {

// What the record last says of a contestant in a group.
struct Said
{
    Value order; // "0" after a void
    std::optional<Value> flag; // unknown for an order taken over before flags were recorded
    qint64 seq = 0;
    QString kind;
};

QString shown(const Value& v)
{
    return v.value_or(QStringLiteral("<null>"));
}

// What is wrong with a row of `uid` in `group` holding `order` and `flag` against what the record says
// (nullptr: nothing); empty when nothing.
QString rowProblem(const Value& order, const Value& flag, const Said* said)
{
    const bool drawn = order != QStringLiteral("0");
    if (drawn && !said)
        return QStringLiteral("的顺序为 %1，却没有抽签记录").arg(shown(order));
    if (drawn && said->order == QStringLiteral("0"))
        return said->kind == kind::voided
            ? QStringLiteral("的顺序为 %1，但第 %2 条记录已将其作废").arg(shown(order)).arg(said->seq)
            : QStringLiteral("的顺序为 %1，但第 %2 条记录中它的顺序是 0").arg(shown(order)).arg(said->seq);
    if (drawn && said->order != order)
        return QStringLiteral("的顺序为 %1，但第 %2 条记录抽得的是 %3")
            .arg(shown(order))
            .arg(said->seq)
            .arg(shown(said->order));
    if (!drawn && said && said->order != QStringLiteral("0"))
        return QStringLiteral("没有顺序，但第 %1 条记录抽得的是 %2").arg(said->seq).arg(shown(said->order));
    // The drawn flag: "1" after a draw, "0" after a void or with no record at all, else as it came.
    const std::optional<Value> expected = said ? said->flag : std::optional<Value>(QStringLiteral("0"));
    if (expected && flag != *expected)
        return said ? QStringLiteral("的抽签标记为 %1，但第 %2 条记录定下的是 %3")
                          .arg(shown(flag))
                          .arg(said->seq)
                          .arg(shown(*expected))
                    : QStringLiteral("的抽签标记为 %1，却没有抽签记录（应为 0）").arg(shown(flag));
    return {};
}

// The orders held in one group, as the draw reads them (a text that is no number, by its text), and
// who holds each.
struct GroupOrders
{
    struct Holder
    {
        QString uid;
        QString order;
    };
    std::unordered_map<double, Holder> numbers;
    QHash<QString, Holder> texts;

    // The holder of the same order when another contestant holds it already.
    std::optional<Holder> add(const QString& uid, const QString& order)
    {
        std::optional<double> number;
        try {
            number = orderNumber(order);
        } catch (const Error&) {
        }
        Holder* held = nullptr;
        if (number) {
            auto [it, added] = numbers.try_emplace(*number == 0 ? 0.0 : *number, Holder { uid, order });
            held = added ? nullptr : &it->second;
        } else {
            auto it = texts.find(order);
            if (it == texts.end())
                texts.insert(order, { uid, order });
            else
                held = &*it;
        }
        if (held && held->uid != uid)
            return *held;
        return std::nullopt;
    }
};

} // namespace

Verdict verify(Database& db)
{
    Verdict v;
    QString error;
    // One snapshot for every read of the check: desks on a server keep drawing meanwhile.
    std::optional<Transaction> snapshot;
    if (!db.inTransaction()) {
        snapshot.emplace(db, Transaction::Kind::Snapshot);
        if (!snapshot->isActive()) {
            v.problem = snapshot->errorText();
            return v;
        }
    }
    const std::optional<bool> recordTable = hasTable(db, &error);
    const std::optional<std::vector<Entry>> all = recordTable ? entries(db, &error) : std::nullopt;
    if (!all) {
        v.problem = error;
        return v;
    }
    v.records = qint64(all->size());
    v.head = all->empty() ? kZeroHash : all->back().hash;

    // 1. The chain.
    QString prev = kZeroHash;
    qint64 seq = 0;
    for (const Entry& e : *all) {
        ++seq;
        if (e.seq != seq) {
            v.problem = e.seq > seq
                ? QStringLiteral("第 %1 条记录缺失（第 %3 条记录之后是第 %2 条）").arg(seq).arg(e.seq).arg(seq - 1)
                : QStringLiteral("第 %1 条记录的次序不对").arg(e.seq);
            return v;
        }
        if (e.prev != prev) {
            v.problem = QStringLiteral("第 %1 条记录：其前一哈希不是第 %2 条记录的哈希").arg(e.seq).arg(seq - 1);
            return v;
        }
        if (entryHash(e) != e.hash) {
            v.problem = QStringLiteral("第 %1 条记录（%2）：内容与其哈希不符").arg(e.seq).arg(e.event.kind);
            return v;
        }
        prev = e.hash;
    }

    // 2. As many records as the file ever held, ending in the head it last wrote.
    const std::optional<Mark> mark = readMark(db, &error);
    if (!mark) {
        v.problem = error;
        return v;
    }
    if (const QString problem = markProblem(*mark, *recordTable, v.records, v.head); !problem.isEmpty()) {
        v.problem = problem;
        return v;
    }

    // 3. What the record says each contestant of each group holds now. An overwrite import (or the
    // list as found) starts afresh.
    QHash<Key, Said> said;
    QString fingerprint;
    qint64 fingerprintSeq = 0;
    for (const Entry& e : *all) {
        const QString& k = e.event.kind;
        if (k == kind::found || (k == kind::imported && e.event.get(Mode) == QStringLiteral("overwrite")))
            said.clear();
        if (e.event.get(Fingerprint)) {
            fingerprint = *e.event.get(Fingerprint);
            fingerprintSeq = e.seq;
        }
        const Key key { e.event.get(Uid).value_or(QString()), e.event.get(Group).value_or(QString()) };
        if (k == kind::drawn)
            said.insert(key, { e.event.get(Order), Value(QStringLiteral("1")), e.seq, k });
        else if (k == kind::voided)
            said.insert(key, { QStringLiteral("0"), Value(QStringLiteral("0")), e.seq, k });
        else if (k == kind::order) {
            // An order taken over before its flag was recorded leaves the flag unchecked.
            const Value flag = e.event.get(Flag);
            said.insert(key, { e.event.get(Order), flag ? std::optional<Value>(flag) : std::nullopt, e.seq, k });
        }
    }

    // 4. Every row against it, and no order twice in a group (rows of one contestant share theirs).
    Statement rows(db, QStringLiteral("SELECT `id`, `uid`, `group`, `sunxu`, `biaoshi` FROM `user` ORDER BY rowid"));
    if (!rows.isValid()) {
        v.problem = rows.errorText();
        return v;
    }
    QHash<QString, GroupOrders> groups;
    QString twice;
    Statement::Step step;
    while ((step = rows.step()) == Statement::Step::Row) {
        const QString uid = rows.value(1).value_or(QString()), group = rows.value(2).value_or(QString());
        const Value order = rows.value(3);
        const auto it = said.constFind(Key { uid, group });
        const QString problem = rowProblem(order, rows.value(4), it == said.constEnd() ? nullptr : &*it);
        if (!problem.isEmpty()) {
            v.problem = describeRow(rows.value(0), uid, group) + problem;
            return v;
        }
        if (!order || *order == QStringLiteral("0") || !twice.isEmpty())
            continue;
        if (const auto other = groups[group].add(uid, *order))
            twice = other->order == *order
                ? QStringLiteral("顺序 %1 在组别 %2 中出现两次（编号 %3 和编号 %4）")
                      .arg(*order, group, other->uid, uid)
                : QStringLiteral("顺序 %1 和顺序 %2 在组别 %3 中是同一个号码（编号 %4 和编号 %5）")
                      .arg(other->order, *order, group, other->uid, uid);
    }
    if (step != Statement::Step::Done) {
        v.problem = rows.errorText();
        return v;
    }
    if (!twice.isEmpty()) {
        v.problem = twice;
        return v;
    }

    // 5. The list is the one last recorded.
    if (fingerprintSeq > 0) {
        const std::optional<QString> now = listFingerprint(db, &error);
        if (!now) {
            v.problem = error;
            return v;
        }
        if (*now != fingerprint) {
            v.problem = QStringLiteral("名单与第 %1 条记录中的不同（记录的指纹 %2，现在 %3）")
                            .arg(fingerprintSeq)
                            .arg(fingerprint, *now);
            return v;
        }
        v.fingerprint = *now;
    }
    v.ok = true;
    return v;
}

} // namespace chouhao::record
