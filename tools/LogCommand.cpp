// chouhao-db log [--csv FILE | --jsonl FILE]: the record, one event per line; or as a comma-separated
// GBK file written the way the export writes contestants; or as UTF-8 JSON Lines, every value as it is
// stored (a null apart from an empty text), which tools/replay.py checks without this program. On the
// terminal and in the CSV form every value goes through record::oneLine, so that an event is one line
// whatever its fields hold; JSON escapes its own.
//
// The record is read in one snapshot, so the JSON form's header (count and head) is that of its
// records. A file is written beside its target and renamed into place only once it is complete and on
// the disk: a failed write leaves nothing behind.
#include "DbTool.h"
#include "ToolStore.h"
#include "ToolTexts.h"

#include "CommaText.h"
#include "TextCodec.h"

#include "AppPaths.h"
#include "Database.h"
#include "RecordChain.h"

#include <QByteArrayView>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace chouhao::tool {

namespace {

using record::EntryBytes;
using record::oneLine;

const QString kCsv = QStringLiteral("csv");
const QString kJsonl = QStringLiteral("jsonl");

QString writeFailed(const QString& file, const QString& why)
{
    return QStringLiteral("无法写入 %1，未留下任何文件。原因如下：%2").arg(file, why);
}

QString text(std::string_view v)
{
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

record::Entry entryOf(const EntryBytes& b)
{
    record::Entry e;
    e.seq = b.seq;
    e.time = text(b.time);
    e.event.kind = text(b.kind);
    for (int f = 0; f < record::FieldCount; ++f)
        if (const std::optional<std::string_view>& v = b.fields[size_t(f)])
            e.event.fields[size_t(f)] = text(*v);
    e.prev = text(b.prev);
    e.hash = text(b.hash);
    return e;
}

QString line(const record::Entry& e)
{
    QStringList fields;
    for (int f = 0; f < record::FieldCount; ++f)
        if (const Value v = e.event.fields[f])
            fields << QStringLiteral("%1=%2").arg(QLatin1String(record::fieldName(record::Field(f))), oneLine(*v));
    return QStringLiteral("%1  %2  %3  %4  %5")
        .arg(e.seq)
        .arg(oneLine(e.time), oneLine(e.event.kind), fields.join(QLatin1Char(' ')), oneLine(e.hash.left(16)));
}

// A file that appears at its name only when complete and flushed to the disk; discarded otherwise.
class LogFile
{
public:
    explicit LogFile(const QString& file)
        : m_out(file)
    {
    }
    Result<void> open()
    {
        if (!m_out.open(QIODevice::WriteOnly))
            return fail(Fault::Engine, writeFailed(m_out.fileName(), m_out.errorString()));
        return {};
    }
    // Bytes to write, handed over a block at a time.
    QByteArray& buffer() { return m_buffer; }
    Result<void> flushIfFull() { return m_buffer.size() >= kBlock ? flush() : Result<void>(); }
    Result<void> commit()
    {
        if (Result<void> flushed = flush(); !flushed)
            return flushed;
        errno = 0;
        // QSaveFile does not say whether its own sync worked; a disk that fails here must not leave a
        // file that claims to be the whole record.
        if (!m_out.flush() || !syncToDisk())
            return failure();
        if (!m_out.commit())
            return failure();
        return {};
    }

private:
    static constexpr qsizetype kBlock = 1 << 20;

    Result<void> flush()
    {
        errno = 0;
        if (!m_buffer.isEmpty() && m_out.write(m_buffer) != m_buffer.size())
            return failure();
        m_buffer.resize(0); // keeps its capacity for the next block
        return {};
    }
    bool syncToDisk()
    {
#ifdef Q_OS_WIN
        return _commit(m_out.handle()) == 0;
#else
        return ::fsync(m_out.handle()) == 0;
#endif
    }
    // Qt does not always keep the system's reason (a failed flush says "Unknown error"); errno does.
    Failure failure()
    {
        const int error = errno;
        const QString why = error == ENOSPC ? QStringLiteral("磁盘已满")
            : error == EFBIG                ? QStringLiteral("文件超过了系统允许的大小")
            : error != 0                    ? QString::fromLocal8Bit(std::strerror(error))
                                            : m_out.errorString();
        m_out.cancelWriting(); // the temporary file goes with the object
        return fail(Fault::Engine, writeFailed(m_out.fileName(), why));
    }

    QSaveFile m_out;
    QByteArray m_buffer;
};

// A JSON string: the quote, the backslash and every control character (C0, DEL, C1) escaped, and the
// line and paragraph separators too, so that no reader splits a line inside a value; all else as its
// UTF-8 bytes. The text must be valid UTF-8.
void appendJson(QByteArray& out, std::string_view v)
{
    static const char hex[] = "0123456789abcdef";
    const auto escape = [&](unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(code >> shift) & 0xf];
    };
    const auto byte = [&](size_t i) { return i < v.size() ? static_cast<unsigned char>(v[i]) : 0u; };
    out += '"';
    for (size_t i = 0; i < v.size(); ++i) {
        const unsigned c = byte(i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            escape(c);
        } else if (c == 0xc2 && byte(i + 1) < 0xa0) { // U+0080 … U+009F
            escape(byte(++i));
        } else if (c == 0xe2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xa8 || byte(i + 2) == 0xa9)) {
            escape(0x2000 | (byte(i + 2) & 0x3f)); // U+2028, U+2029
            i += 2;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

bool validUtf8(std::string_view v)
{
    return QByteArrayView(v.data(), qsizetype(v.size())).isValidUtf8();
}

void appendJsonRecord(QByteArray& out, const EntryBytes& e)
{
    out += "{\"seq\":";
    out += QByteArray::number(e.seq);
    const auto add = [&](const char* name, const std::optional<std::string_view>& v) {
        out += ",\"";
        out += name;
        out += "\":";
        if (v)
            appendJson(out, *v);
        else
            out += "null";
    };
    add("time", e.time);
    add("event", e.kind);
    for (int f = 0; f < record::FieldCount; ++f)
        add(record::fieldName(record::Field(f)), e.fields[size_t(f)]);
    add("prev", e.prev);
    add("hash", e.hash);
    out += "}\n";
}

// The first value of the record that is not UTF-8, named for the message; empty when all are.
QString notUtf8(const EntryBytes& e)
{
    if (!validUtf8(e.time))
        return QStringLiteral("time");
    if (!validUtf8(e.kind))
        return QStringLiteral("event");
    for (int f = 0; f < record::FieldCount; ++f)
        if (e.fields[size_t(f)] && !validUtf8(*e.fields[size_t(f)]))
            return QLatin1String(record::fieldName(record::Field(f)));
    if (!validUtf8(e.prev))
        return QStringLiteral("prev");
    if (!validUtf8(e.hash))
        return QStringLiteral("hash");
    return {};
}

std::string csvHeader()
{
    std::string text;
    std::vector<std::string_view> names { "seq", "time", "event" };
    for (int f = 0; f < record::FieldCount; ++f)
        names.emplace_back(record::fieldName(record::Field(f)));
    names.insert(names.end(), { "prev", "hash" });
    admin::appendCommaText(text, names);
    return text + "\r\n";
}

void appendCsvRecord(std::string& text, const record::Entry& e)
{
    std::vector<std::string> items { std::to_string(e.seq), oneLine(e.time).toStdString(),
                                     oneLine(e.event.kind).toStdString() };
    for (const Value& v : e.event.fields)
        items.push_back(oneLine(v.value_or(QString())).toStdString());
    items.push_back(oneLine(e.prev).toStdString());
    items.push_back(oneLine(e.hash).toStdString());
    admin::appendCommaText(text, std::vector<std::string_view>(items.begin(), items.end()));
    text += "\r\n";
}

// Writes the record to `file` in one form; the number of records written.
Result<qint64> writeLog(Database& db, const QString& file, bool json)
{
    if (QFileInfo::exists(file))
        return fail(Fault::Refused, text::logExists(file));
    if (const QString refused = AppPaths::outputRefusal(file); !refused.isEmpty())
        return fail(Fault::Refused, refused);
    const Result<qint64> records = record::count(db);
    const Result<QString> head = records ? record::head(db) : Result<QString>(records.failure());
    if (!head)
        return fail(Fault::Engine, text::recordUnreadable(head.errorText()));

    LogFile out(file);
    if (Result<void> opened = out.open(); !opened)
        return opened.failure();
    QByteArray& bytes = out.buffer();
    admin::GbkWriter gbk;
    if (json)
        bytes += QStringLiteral("{\"format\":\"chouhao-record\",\"version\":1,\"records\":%1,\"head\":\"%2\"}\n")
                     .arg(*records)
                     .arg(*head)
                     .toUtf8();
    else
        gbk.append(csvHeader(), bytes);

    qint64 written = 0;
    QString lastHash = record::kZeroHash;
    std::optional<Failure> stopped;
    std::string csv;
    const Result<void> walked = record::forEachEntry(db, [&](const EntryBytes& e) {
        if (json) {
            if (const QString field = notUtf8(e); !field.isEmpty()) {
                stopped = fail(Fault::Refused,
                               QStringLiteral("第 %1 条记录的 %2 不是有效的 UTF-8 文本，JSON 无法原样写出它；"
                                              "未写入任何文件。请用 chouhao-db verify 核对记录。")
                                   .arg(e.seq)
                                   .arg(field));
                return false;
            }
            appendJsonRecord(bytes, e);
        } else {
            csv.clear();
            appendCsvRecord(csv, entryOf(e));
            gbk.append(csv, bytes);
        }
        ++written;
        lastHash = text(e.hash);
        if (Result<void> flushed = out.flushIfFull(); !flushed) {
            stopped = flushed.failure();
            return false;
        }
        return true;
    });
    if (stopped)
        return *stopped;
    if (!walked)
        return fail(Fault::Engine, text::recordUnreadable(walked.errorText()));
    // One snapshot: the header's count and head are those of the records. Said rather than assumed.
    if (written != *records || lastHash != *head)
        return fail(Fault::Engine, text::recordUnreadable(QStringLiteral("记录在读取期间被改写")));
    if (Result<void> committed = out.commit(); !committed)
        return committed.failure();
    return written;
}

int printLog(const Invocation& in)
{
    ToolStore store;
    if (!store.open())
        return 1;
    Transaction snapshot(store.db(), Transaction::Kind::Snapshot);
    if (!snapshot.isActive()) {
        say(text::recordUnreadable(snapshot.errorText()));
        return 1;
    }
    const bool json = in.isSet(kJsonl);
    if (json || in.isSet(kCsv)) {
        const QString file = in.value(json ? kJsonl : kCsv);
        const Result<qint64> written = writeLog(store.db(), file, json);
        if (!written) {
            say(written.errorText());
            return 1;
        }
        say(text::logWritten(*written, file));
        return 0;
    }
    const Result<void> walked = record::forEachEntry(store.db(), [](const EntryBytes& e) {
        std::printf("%s\n", line(entryOf(e)).toUtf8().constData());
        return true;
    });
    if (!walked) {
        say(text::recordUnreadable(walked.errorText()));
        return 1;
    }
    return 0;
}

QString check(const Invocation& in)
{
    if (in.isSet(kCsv) && in.isSet(kJsonl))
        return QStringLiteral("选项 --csv 与 --jsonl 只能选一个。");
    return countProblem({}, in.arguments());
}

} // namespace

Command logCommand()
{
    return { .name = QStringLiteral("log"),
             .summary = QStringLiteral("列出抽签记录，一行一件事（控制字符转义），或写成 GBK 逗号分隔文件，"
                                       "或原样写成 UTF-8 JSON Lines 文件（供 tools/replay.py 核对）"),
             .forms = { QStringLiteral("[--csv 文件]"), QStringLiteral("--jsonl 文件") },
             .options
             = { QCommandLineOption(kCsv, QStringLiteral("把记录写入这个 GBK 逗号分隔文件（不替换已有的文件）"),
                                    QStringLiteral("文件")),
                 QCommandLineOption(kJsonl,
                                    QStringLiteral("把记录原样写入这个 UTF-8 JSON Lines 文件，第一行是条数和记录头"
                                                   "（不替换已有的文件）"),
                                    QStringLiteral("文件")) },
             .check = check,
             .run = printLog };
}

} // namespace chouhao::tool
