// Hostile and oversized Excel workbooks, built here as an attacker would (a worksheet that inflates a
// thousandfold, a shared string of a gigabyte, hundreds of millions of empty shared strings, an
// attribute of a gigabyte, one long string used by many rows), each imported in a child process into a
// data file holding two contestants. For each it prints the file's size, what the import answered, the
// child's peak resident memory and its seconds, and whether the data file kept its rows; the last
// case is a valid list of the longest cells Excel allows, to show how much the data file grows.
// Not part of the test suite: building the files takes a minute and several hundred megabytes of disk.
// Usage: bench_xlsx_limits [DIR]
#include "BenchSupport.h"

#include "ContestantImport.h"
#include "RecordSource.h"
#include "XlsxRecords.h"

#include "Database.h"
#include "Error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Builds oversized workbooks and measures how the importer copes with each. For every case, main
// streams a workbook to disk through libzip, makes a new data file of two rows and starts this
// same program again with --child. The child imports the file and answers in two lines on its
// standard output, which is all that comes back from it apart from its exit status and the
// resource usage the kernel reports. The large XML parts are generated while libzip compresses
// them, so the parent never holds a whole part in memory.
extern char** environ;

using namespace chouhao;

namespace {

const QByteArray kKey = "bench-limits-61";

// std::exit skips the destructors of local objects, so a temporary folder made in main stays on
// disk after a failure. In the child, the exit code 1 is what makes runChild report a failed child
// instead of an answer.
[[noreturn]] void die(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

// Gives -1 when the query cannot be opened, which keeps a failed count apart from an empty table's
// 0.
qint64 storedRows(Database& db)
{
    Query q;
    return q.open(db, QStringLiteral("select count(*) from `user`")) ? q.intValue() : -1;
}

// In the child: imports the file in overwrite mode and prints one line: the answer, then the rows
// stored after it.
int importChild(const QString& file, const QString& data)
{
    Database db;
    if (const Result<void> opened = db.open(data, kKey); !opened)
        die(QStringLiteral("open: ") + opened.errorText());
    QString answer;
    // The constructor of the source is inside the try as well, so an Error thrown while the
    // workbook is being opened counts as a refusal just like one thrown during the import. A
    // refusal still ends with exit code 0; only a crash or die() shows up as a failed child.
    try {
        const std::unique_ptr<admin::RecordSource> source = std::make_unique<admin::XlsxRecords>(file);
        const admin::ImportResult r = admin::importRows(db, *source, true);
        answer = r.outcome == admin::ImportResult::Outcome::Done ? QStringLiteral("imported %1 rows").arg(r.rows)
                                                                 : QStringLiteral("refused: ") + r.error;
    } catch (const Error& e) {
        answer = QStringLiteral("refused: ") + e.text();
    }
    answer.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QString());
    std::printf("%s\n%lld\n", qPrintable(answer), storedRows(db));
    return 0;
}

// A zip member produced a piece at a time: a head, `count` units made by `unit`, a tail.
class Generated
{
public:
    // The unit may be an empty function only when count is 0, because read() then never calls it;
    // calling an empty std::function throws.
    Generated(std::string head, quint64 count, std::function<void(std::string&)> unit, std::string tail)
        : m_head(std::move(head))
        , m_tail(std::move(tail))
        , m_count(count)
        , m_unit(std::move(unit))
    {
    }
    // Called by libzip with the Generated object as state. The object belongs to writeWorkbook, so
    // the free command has nothing to release here.
    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd)
    {
        auto* self = static_cast<Generated*>(state);
        switch (cmd) {
            // Opening starts again from the head, so the member can be read from its beginning
            // more than once.
            case ZIP_SOURCE_OPEN:
                self->m_done = 0;
                self->m_buffer = self->m_head;
                self->m_at = 0;
                self->m_tailDone = false;
                return 0;
            case ZIP_SOURCE_READ:
                return self->read(static_cast<char*>(data), length);
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            // zip_stat_init marks no field as valid, so libzip is told no size and learns it by
            // reading to the end.
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                // The list ends at -1. Seeking is not offered, so libzip has to read the member
                // from front to back.
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                return -1;
        }
    }

private:
    // Fills as much of the caller's block as it can, crossing from head to units to tail where
    // needed. It returns fewer bytes than asked only at the end, and 0 once everything has been
    // handed over.
    zip_int64_t read(char* out, zip_uint64_t length)
    {
        zip_uint64_t n = 0;
        while (n < length) {
            if (m_at == m_buffer.size()) {
                m_buffer.clear();
                m_at = 0;
                // Units a megabyte at a time.
                while (m_done < m_count && m_buffer.size() < (1u << 20)) {
                    m_unit(m_buffer);
                    ++m_done;
                }
                // Still empty means that all units are used up. The tail is then loaded once, and
                // the next time the buffer runs dry the flag ends the loop.
                if (m_buffer.empty()) {
                    if (m_tailDone)
                        break;
                    m_buffer = m_tail;
                    m_tailDone = true;
                }
            }
            const size_t k = std::min<size_t>(m_buffer.size() - m_at, size_t(length - n));
            std::memcpy(out + n, m_buffer.data() + m_at, k);
            m_at += k;
            n += k;
        }
        return zip_int64_t(n);
    }

    std::string m_head, m_tail;
    quint64 m_count;
    std::function<void(std::string&)> m_unit;
    // The piece now being handed out; bytes before m_at have already been copied. It is refilled
    // only when m_at reaches its end, so memory use does not grow with m_count.
    std::string m_buffer;
    size_t m_at = 0;
    quint64 m_done = 0;
    bool m_tailDone = false;
};

const char kContentTypes[]
    = R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>)";
const char kRootRels[]
    = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
// The r:id here must match an Id in kWorkbookRels, which is how a reader gets from the sheet's
// name to its XML.
const char kWorkbook[]
    = R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="名单" sheetId="1" r:id="rId1"/></sheets></workbook>)";
// Targets are relative to the xl folder, so they must agree with the member names
// xl/worksheets/sheet1.xml and xl/sharedStrings.xml used in main.
const char kWorkbookRels[]
    = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
// Leaves sheetData open for the rows that follow; kSheetTail closes it. The pair for shared
// strings works the same way.
const std::string kSheetHead
    = R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
const std::string kSheetTail = "</sheetData></worksheet>";
const std::string kSstHead
    = R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
const std::string kSstTail = "</sst>";

// A row of the table's six columns; the name is shared string 0 when `shared`, else text.
std::string listRow(int r, bool shared)
{
    // Row 1 gets 0 in column A and 1001 in column B, row 2 gets 1 and 1002, so both values differ
    // from row to row.
    const std::string n = std::to_string(r);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r - 1) + "</v></c><c r=\"B" + n + "\"><v>"
        + std::to_string(1000 + r) + "</v></c>"
        + (shared ? "<c r=\"C" + n + "\" t=\"s\"><v>0</v></c>"
                  : "<c r=\"C" + n + "\" t=\"inlineStr\"><is><t>选手</t></is></c>")
        + "<c r=\"D" + n + "\" t=\"inlineStr\"><is><t>甲组</t></is></c><c r=\"E" + n + "\"><v>0</v></c><c r=\"F" + n
        + "\"><v>0</v></c></row>";
}

// Describes one generated zip member: head, then count units, then tail. With a count of 0 and no
// unit it is plain fixed text.
struct Member
{
    std::string name;
    std::string head;
    quint64 count = 0;
    std::function<void(std::string&)> unit;
    std::string tail;
};

// Writes a workbook whose worksheet and shared strings are generated; returns the bytes of XML.
quint64 writeWorkbook(const QString& path, const Member& sheet, const Member& strings, zip_uint32_t level)
{
    QFile::remove(path);
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        die(QStringLiteral("zip_open %1").arg(error));
    // libzip does not copy the body and reads it only in zip_close, so the text must live until
    // then; the constants passed here do.
    const auto text = [&](const char* name, const char* body) {
        zip_source_t* s = zip_source_buffer(zip, body, std::strlen(body), 0);
        if (!s || zip_file_add(zip, name, s, ZIP_FL_ENC_UTF_8) < 0)
            die(QString::fromUtf8(zip_strerror(zip)));
    };
    text("[Content_Types].xml", kContentTypes);
    text("_rels/.rels", kRootRels);
    text("xl/workbook.xml", kWorkbook);
    text("xl/_rels/workbook.xml.rels", kWorkbookRels);
    // Keeps the generators alive until zip_close has called them. Holding them by pointer also
    // keeps their addresses fixed while the vector grows, and libzip has been given those
    // addresses.
    std::vector<std::unique_ptr<Generated>> sources;
    quint64 bytes = 0;
    for (const Member* m : { &sheet, &strings }) {
        sources.push_back(std::make_unique<Generated>(m->head, m->count, m->unit, m->tail));
        zip_source_t* s = zip_source_function(zip, &Generated::callback, sources.back().get());
        const zip_int64_t index = zip_file_add(zip, m->name.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (index < 0 || zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, level) < 0)
            die(QString::fromUtf8(zip_strerror(zip)));
        // One sample unit gives the length of all, which holds only while a member's units are
        // equally long: 83,000,000 units of 12 bytes count as 996 MB. The four fixed parts are not
        // counted. For random units the sample also draws from the generator.
        std::string probe;
        if (m->unit && m->count > 0)
            m->unit(probe);
        bytes += m->head.size() + m->count * probe.size() + m->tail.size();
    }
    // The real work happens here: libzip pulls the units through the callback, deflates them and
    // writes the file.
    if (zip_close(zip) < 0)
        die(QString::fromUtf8(zip_strerror(zip)));
    return bytes;
}

struct Outcome
{
    QString answer;
    qint64 rowsAfter = -1;
    double peakMiB = 0;
    double seconds = 0;
};

// Waiting with wait4 gives the usage of this one child. RUSAGE_CHILDREN would give the largest
// peak of all children so far, and one heavy case would hide the peaks of those after it.
Outcome runChild(const QString& file, const QString& data)
{
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray f = QFile::encodeName(file), d = QFile::encodeName(data);
    // Three arguments after the program's name make argc 4, which main checks together with
    // --child. The pointers lead into the byte arrays above, which must outlive the spawn.
    char* argv[] = { const_cast<char*>(self.constData()), const_cast<char*>("--child"),
                     const_cast<char*>(f.constData()), const_cast<char*>(d.constData()), nullptr };
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        die(QStringLiteral("pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes into the pipe; error messages from the child still reach the
    // terminal.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.constData(), &actions, nullptr, argv, environ) != 0)
        die(QStringLiteral("spawn"));
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own writing end, or the read loop below would never see the
    // end of the output and would hang.
    close(pipeFds[1]);
    QByteArray out;
    char buffer[4096];
    // The output is drained before the wait, so a child with much to print cannot block on a full
    // pipe while the parent waits for it.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    Outcome o;
    // Covers the child's whole life: start, opening the data file, import, row count and exit.
    o.seconds = double(clock.nsecsElapsed()) / 1e9;
    // Linux reports ru_maxrss in KiB, so 204,800 becomes 200 MiB.
    o.peakMiB = double(usage.ru_maxrss) / 1024.0;
    const QList<QByteArray> lines = out.trimmed().split('\n');
    // The number shown is the raw wait status: an exit code of 1 reads as 256, while a child
    // killed by signal 9 reads as 9.
    o.answer = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(lines.value(0))
                                                             : QStringLiteral("child failed (status %1)").arg(status);
    o.rowsAfter = lines.value(1).toLongLong();
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return importChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QTemporaryDir tmp(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/limits-XXXXXX") : QString());
    // The fixed seed gives the same letters and digits on each run with the same cases. They come
    // from one shared sequence, so adding or reordering random cases changes the contents of later
    // ones.
    std::mt19937 random(20261216);
    // Random letters compress poorly, so these members stay large in the file too, unlike the
    // repeated ones.
    const auto letters = [&random](std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i)
            s += char('a' + random() % 26);
    };
    const auto digits = [&random](std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i)
            s += char('0' + random() % 10);
    };
    const std::string twoRows = listRow(1, false) + listRow(2, false);
    // The workbook's relationships name a shared strings part, so an empty one is written even
    // when no cell uses it.
    const Member noStrings { "xl/sharedStrings.xml", kSstHead, 0, {}, kSstTail };
    std::string rowsUsingString0;
    for (int r = 1; r <= 30; ++r)
        rowsUsingString0 += listRow(r, true);
    // All thirty rows sit in the head and point at shared string 0, so a string stored once in the
    // workbook is asked for thirty times: 30 MB becomes 900 MB of names.
    const Member sheetUsingString0 { "xl/worksheets/sheet1.xml", kSheetHead + rowsUsingString0, 0, {}, kSheetTail };

    struct Case
    {
        const char* name;
        Member sheet, strings;
        zip_uint32_t level;
    };
    // The units capture letters and digits by reference, so the cases can be used only while
    // main's locals exist. Level 9 goes with the repetitive members, level 1 with the random ones,
    // where more effort would gain little.
    const std::vector<Case> cases {
        { "worksheet inflating to 1 GB of XML",
          { "xl/worksheets/sheet1.xml", kSheetHead + twoRows, 83000000, [](std::string& s) { s += "<row r=\"3\"/>"; },
            kSheetTail },
          noStrings,
          9 },
        { "one shared string of 1 GB",
          sheetUsingString0,
          { "xl/sharedStrings.xml", kSstHead + "<si><t>", 1000, [](std::string& s) { s.append(1000000, 'a'); },
            "</t></si>" + kSstTail },
          9 },
        { "one shared string of 64 MB, random letters in runs of 1,000",
          sheetUsingString0,
          { "xl/sharedStrings.xml", kSstHead + "<si>", 64000,
            [&](std::string& s) {
                // Each run takes 1,014 bytes of XML, about 64.9 MB for 64,000 of them. All runs
                // lie in one si element and so form a single string of 64,000,000 letters.
                s += "<r><t>";
                letters(s, 1000);
                s += "</t></r>";
            },
            "</si>" + kSstTail },
          1 },
        { "214 million empty shared strings",
          sheetUsingString0,
          { "xl/sharedStrings.xml", kSstHead, 214000000, [](std::string& s) { s += "<si/>"; }, kSstTail },
          9 },
        { "9 million short shared strings, random letters",
          sheetUsingString0,
          { "xl/sharedStrings.xml", kSstHead, 9000000,
            [&](std::string& s) {
                // 22 bytes of XML for 6 letters, about 198 MB in all, so the cost lies in the
                // number of strings and not in their length.
                s += "<si><t>";
                letters(s, 6);
                s += "</t></si>";
            },
            kSstTail },
          1 },
        { "attribute of 1 GB",
          { "xl/worksheets/sheet1.xml", kSheetHead + twoRows + "<row r=\"3\"><c r=\"A3\" s=\"", 1000,
            [](std::string& s) { s.append(1000000, '1'); }, "\"><v>1</v></c></row>" + kSheetTail },
          noStrings,
          9 },
        { "attribute of 64 MB, random digits",
          { "xl/worksheets/sheet1.xml", kSheetHead + twoRows + "<row r=\"3\"><c r=\"A3\" s=\"", 64,
            [&](std::string& s) { digits(s, 1000000); }, "\"><v>1</v></c></row>" + kSheetTail },
          noStrings,
          1 },
        { "one string of 30 MB used by 30 rows",
          sheetUsingString0,
          { "xl/sharedStrings.xml", kSstHead + "<si><t>", 30, [](std::string& s) { s.append(1000000, 'a'); },
            "</t></si>" + kSstTail },
          9 },
        { "one string of 32,767 characters used by 30 rows (a valid list)",
          sheetUsingString0,
          { "xl/sharedStrings.xml", kSstHead + "<si><t>", 1, [&](std::string& s) { letters(s, 32767); },
            "</t></si>" + kSstTail },
          6 },
    };

    std::printf("%-62s %10s %12s %9s %8s %6s %10s  %s\n", "workbook", "file MB", "XML MB", "peak MiB", "seconds",
                "rows", "data +MB", "answer");
    double worstPeak = 0;
    for (const Case& c : cases) {
        const QString file = tmp.filePath(QStringLiteral("hostile.xlsx"));
        const quint64 xml = writeWorkbook(file, c.sheet, c.strings, c.level);
        const QString data = tmp.filePath(QStringLiteral("data.mdb"));
        // Each case starts from a new data file, so neither rows nor growth carry over from the
        // case before.
        QFile::remove(data);
        bench::makeDataFile(data, kKey, 2, [](int i) {
            return bench::Row { QByteArray::number(i), QByteArray::number(1000 + i), "张三", "甲组", "0", "0" };
        });
        // Taken before the child runs; the growth printed below is the size after the import minus
        // this.
        const qint64 before = QFileInfo(data).size();
        const Outcome o = runChild(file, data);
        worstPeak = std::max(worstPeak, o.peakMiB);
        std::printf("%-62s %10.2f %12.1f %9.1f %8.2f %6lld %10.2f  %s\n", c.name, double(QFileInfo(file).size()) / 1e6,
                    double(xml) / 1e6, o.peakMiB, o.seconds, o.rowsAfter, double(QFileInfo(data).size() - before) / 1e6,
                    qPrintable(o.answer));
        // Shows each line as soon as its case is done, even when the output goes to a file or
        // pipe.
        std::fflush(stdout);
    }
    std::printf("largest peak: %.1f MiB\n", worstPeak);
    return 0;
}
