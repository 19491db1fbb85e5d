// The plain code under the import/export window: splitting and quote reading, the comma-text
// writer, the character sets, and the two engines on a real encrypted data file.
#include "TestSupport.h"

#include "AdminTexts.h"
#include "CommaText.h"
#include "ContestantExport.h"
#include "ContestantImport.h"
#include "CsvReader.h"
#include "OutcomeTexts.h"
#include "TextCodec.h"
#include "XlsxRecords.h"

#include "Error.h"
#include "RecordCheck.h"
#include "Statements.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <string>

using namespace chouhao;
using namespace chouhao::admin;
using namespace chouhao::test;
using Rows = std::vector<std::vector<Value>>;
using Outcome = ImportResult::Outcome;

namespace {

// A string_view owns no bytes, and records() keeps the pieces while its reader moves on, so they
// are copied here.
std::vector<std::string> strings(const std::vector<std::string_view>& views)
{
    return { views.begin(), views.end() };
}

// A fault ends the loop just as the end of the text does, because value_or(false) turns both into
// false. A test that cares about the fault has to call next() itself, as FaultsNameTheirLine does.
std::vector<std::vector<std::string>> records(std::string_view text)
{
    std::vector<std::vector<std::string>> out;
    CsvRecords reader(text);
    while (reader.next().value_or(false))
        out.push_back(strings(reader.pieces()));
    return out;
}

// The records of a file's bytes, read as the import reads a file.
std::unique_ptr<CsvRecords> fileRecords(const QByteArray& bytes)
{
    auto buffer = std::make_unique<QBuffer>();
    // The data must be set before open(): QBuffer ignores setData while it is open.
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    // No character set is passed, so the reader has to work it out from the bytes. It takes over
    // the buffer, which therefore lives as long as the reader.
    return std::make_unique<CsvRecords>(std::move(buffer), std::nullopt);
}

// The text of a file's bytes as the import reads it: its records' lines, one after another.
QByteArray fileText(const QByteArray& bytes)
{
    const auto reader = fileRecords(bytes);
    QByteArray text;
    // raw() is UTF-8 without its line break, whatever the file held. Each record gets one LF here,
    // so expected texts end in LF even where the file's last line has no break.
    while (reader->next().value_or(false))
        text += QByteArray(reader->raw().data(), qsizetype(reader->raw().size())) + "\n";
    return text;
}

// CHOUHAO_FIXTURES is a string literal, joined to the "/" at compile time. A missing file fails
// the test by name but still returns an empty array, so the caller goes on and fails its
// comparison as well.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(CHOUHAO_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// Imports text already in memory as UTF-8. Use importFile when opening the file and telling its
// character set are part of what is tested.
ImportResult import(Database& db, const QByteArray& utf8, bool overwrite, const ImportProgress& progress = {})
{
    return importRows(db, { utf8.constData(), size_t(utf8.size()) }, overwrite, progress);
}

ImportResult importFile(Database& db, const QString& fileName, bool overwrite, const ImportProgress& progress = {})
{
    const auto records = CsvRecords::openFile(fileName);
    EXPECT_TRUE(records) << records.errorText().toStdString();
    // The first star opens the Result, the second the pointer to the reader inside it.
    return importRows(db, **records, overwrite, progress);
}

QStringList indexNames(Database& db)
{
    Query q;
    EXPECT_TRUE(q.open(db, db.sql().userIndexes));
    QStringList names;
    for (int r = 0; r < q.recordCount(); ++r)
        names << *q.value(r, 0);
    // Sorted, so that comparisons do not depend on the order in which the database lists its
    // indexes.
    names.sort();
    return names;
}

// The columns are id, uid, username, group, sunxu and biaoshi. 张三 holds order 2 with the mark 1
// and 李四 has none, so tests starting from these rows have exactly one drawn contestant.
const Rows kOldRows { { T("1"), T("1001"), T("张三"), T("甲组"), T("2"), T("1") },
                      { T("2"), T("1002"), T("李四"), T("甲组"), T("0"), T("0") } };

} // namespace

TEST(SplitLine, SplitsAtEveryCommaAndTrims)
{
    // A line with n commas gives n + 1 pieces: "a,b," ends in an empty third piece, and an empty
    // line is one empty piece, not none.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases {
        { " 1001 , 张三 , A ", { "1001", "张三", "A" } },
        { "a,b,", { "a", "b", "" } },
        { "", { "" } },
        { "  \t ", { "" } },
        { "\"x\",y", { "\"x\"", "y" } }, // no quoting here
        { "张三，李四", { "张三，李四" } }, // the full-width comma is no separator
        { "\001a b\037", { "a b" } }, // control bytes trim, inner blanks stay
    };
    for (const auto& [line, pieces] : cases)
        EXPECT_EQ(strings(splitLine(line)), pieces) << line;
}

TEST(CsvRecords, ReadsLinesAndQuotedPieces)
{
    using R = std::vector<std::vector<std::string>>;
    // A quote opens a quoted piece only as the first thing in it apart from blanks. In "ab" cd ,e
    // the quoted part gives ab, the text after it is trimmed to cd and joined on, and the piece is
    // abcd; in a"b" the quotes stay as they are. An empty text has no records at all, unlike
    // splitLine, which makes one empty piece of an empty line.
    const std::vector<std::pair<std::string, R>> cases {
        { "a,b\r\nc,d\re,f\ng,h", { { "a", "b" }, { "c", "d" }, { "e", "f" }, { "g", "h" } } },
        { "a\r\n", { { "a" } } }, // a break at the end adds no line
        { "a\n\n", { { "a" }, { "" } } }, // an empty line at the end does
        { "", {} },
        { " \"李 四\" ,x", { { "李 四", "x" } } }, // quoted after blanks keeps inner blanks
        { "\"a\"\"b\",\"\"", { { "a\"b", "" } } }, // doubled quote, empty quoted item
        { "\"x,y\",\"多 行\",z\r\nnext", { { "x,y", "多 行", "z" }, { "next" } } },
        { "\"ab\" cd ,e", { { "abcd", "e" } } }, // text after the closing quote is kept
        { "a\"b\",c", { { "a\"b\"", "c" } } }, // a quote inside a piece is ordinary
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(records(text), expected) << text;
}

TEST(CsvRecords, FaultsNameTheirLine)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        qint64 line;
        QString error;
    };
    const QByteArray rows = "1,1,a,g,0,0\r\n";
    // One byte over the limit, on the second line, so the good first line is read before the
    // fault.
    const QByteArray tooLong = rows + QByteArray(kMaxLineBytes + 1, 'x') + "\r\n";
    const Case cases[] = {
        { "quote closed on a later line", rows + "\"多\r\n行\",1\r\n", 2, text::openQuote },
        { "quote never closed", rows + rows + "2,1,\"b,g,0,0\n", 3, text::openQuote },
        { "stray quotes on lines 2 and 5", rows + "2,1,\"b,g,0,0\n3,1,c,g,0,0\n4,1,d,g,0,0\n5,1,e\",g,0,0\n", 2,
          text::openQuote },
        { "line too long", tooLong, 2, text::lineTooLong(16) },
        { "not UTF-8 after a UTF-8 start", "\xEF\xBB\xBF" + rows + "2,1,\xD5\xC5,g,0,0\n", 2, text::notUtf8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = fileRecords(c.bytes);
        Result<bool> read = reader->next();
        // Good records before the fault are read and dropped; the loop stops at the first fault or
        // at the end.
        while (read && *read)
            read = reader->next();
        // An assertion, because the failure and its text read below exist only when the read has
        // failed.
        ASSERT_FALSE(read) << "no fault";
        EXPECT_EQ(read.failure().kind, Fault::Refused);
        EXPECT_EQ(reader->line(), c.line);
        EXPECT_EQ(read.errorText(), c.error);
    }
}

TEST(CsvRecords, ReadsAcrossBlocksWithBoundedBuffers)
{
    // Lines of every length around the 1 MiB block, so that breaks (CR LF split too) and characters
    // fall on the block edges.
    QByteArray bytes;
    // Remembers n for each line, to work out below how long the record read back has to be.
    std::vector<qsizetype> lengths;
    // Sixteen lines, n running from 8 below 1 MiB to 7 above it. In the file a line takes n - 1
    // letters, two bytes for 张 and two for CR LF, n + 3 in all, so the line ends shift against the
    // block edges from one line to the next.
    for (qsizetype n = (1 << 20) - 8; n < (1 << 20) + 8; ++n) {
        lengths.push_back(n);
        bytes += QByteArray(n - 1, 'a') + "\xD5\xC5\r\n"; // ends in 张 in GBK
    }
    const auto reader = fileRecords(bytes);
    EXPECT_EQ(reader->encoding(), Encoding::Gbk);
    size_t count = 0;
    while (reader->next().value_or(false)) {
        // Guards the index into lengths: a break seen twice would give more records than lines
        // written.
        ASSERT_LT(count, lengths.size());
        // The record is UTF-8, where 张 takes three bytes instead of the two in GBK, and the break
        // is not part of it.
        ASSERT_EQ(qsizetype(reader->raw().size()), lengths[count] - 1 + 3);
        EXPECT_EQ(reader->raw().substr(reader->raw().size() - 3), "张");
        // count is the index of this line until here; the increment makes it the line's number,
        // counted from 1.
        EXPECT_EQ(reader->line(), qint64(++count));
    }
    EXPECT_EQ(count, lengths.size());
    // position() counts bytes of the source, breaks included, not the longer decoded text. That is
    // why it meets size() at the end and can serve as progress.
    EXPECT_EQ(reader->position(), bytes.size());
    EXPECT_EQ(reader->size(), bytes.size());
}

TEST(CommaText, QuotesWhatTheRuleSays)
{
    using V = std::vector<std::string_view>;
    // A single empty item is written as "" so that the line is not blank, while empty items among
    // others stay bare. A blank, tab or line break inside an item is enough to quote it, and inner
    // quotes are doubled. The last item has a blank after its NUL: the blank is not seen, so no
    // quotes are added, but all four bytes are written. The explicit lengths keep C++ from ending
    // the literals at the NUL.
    const std::vector<std::pair<V, std::string>> cases {
        { { "1", "张三", "A" }, "1,张三,A" },
        { { "" }, "\"\"" },
        { { "", "b", "" }, ",b," },
        { { "a b", "a\tb", "a\nb" }, "\"a b\",\"a\tb\",\"a\nb\"" },
        { { "say \"hi\"", "x,y" }, "\"say \"\"hi\"\"\",\"x,y\"" },
        { { std::string_view("a\0 b", 4) }, std::string("a\0 b", 4) }, // the examination ends at NUL
    };
    for (const auto& [items, line] : cases) {
        // A fresh string for each case, since appendCommaText adds to what is there. It adds no
        // line break of its own.
        std::string out;
        appendCommaText(out, items);
        EXPECT_EQ(out, line);
    }
}

TEST(Progress, PercentagesRoundHalfToEven)
{
    QStringList eight;
    for (int i = 1; i <= 8; ++i)
        eight << QString::number(text::progressPercent(i, 8));
    // The halves tell the rounding: 1/8 is 12.5 and goes down to 12, 3/8 is 37.5 and goes up to
    // 38, 5/8 is 62.5 and goes to 62, 7/8 is 87.5 and goes to 88.
    EXPECT_EQ(eight.join(QLatin1Char(' ')), QStringLiteral("12 25 38 50 62 75 88 100"));
    // The import text has a colon after 进度 and the export text has none; both are pinned exactly
    // as shown to the user.
    EXPECT_EQ(text::importProgress(3, 8), QStringLiteral("操作：导入总数据条数：8，当前操作第：3条,进度:38%"));
    EXPECT_EQ(text::exportProgress(1000000, 1000000),
              QStringLiteral("操作：导出总数：1000000，当前操作第：1000000条,进度100%"));
}

TEST(TextCodec, ReadsGbkAndUtf8Files)
{
    const QByteArray utf8 = QByteArray("11,王五\n");
    struct Case
    {
        const char* name;
        QByteArray raw;
        QByteArray text;
    };
    // The mark is dropped, and a file of nothing but the mark has no records. The NUL case needs
    // its length of 7, or the literal would end at the NUL too. In the last case D5 has no second
    // byte before the break, so it becomes U+FFFD and the break survives; on the next line C5 C8
    // pair up as 湃, which leaves FD alone.
    const std::vector<Case> cases {
        { "GBK", QByteArray("11,\xCD\xF5\xCE\xE5\r\n"), utf8 },
        { "UTF-8", utf8, utf8 },
        { "UTF-8 with mark", "\xEF\xBB\xBF" + utf8, utf8 },
        { "mark only", "\xEF\xBB\xBF", "" },
        { "GB18030 four bytes", QByteArray("\x95\x32\x82\x36"), QByteArray("𠀀\n") },
        { "NUL ends the text", QByteArray("a,b\0c,d", 7), QByteArray("a,b\n") },
        { "half a character at a line end", QByteArray("\xD5\r\n\xC5\xC8\xFD\n"),
          QByteArray("\xEF\xBF\xBD\n湃\xEF\xBF\xBD\n") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileText(c.raw), c.text) << c.name;
    // 𠀀 has no two-byte code and is written in the four bytes of GB18030. The euro sign is written
    // as A2 E3, not as the single byte 80 that Windows code page 936 uses.
    EXPECT_EQ(utf8ToGbk("张三,𠀀镕€"), QByteArray("\xD5\xC5\xC8\xFD,\x95\x32\x82\x36\xE9\x46\xA2\xE3"));
    // A file that cannot be opened comes back as a failed Result, not as an exception.
    EXPECT_FALSE(CsvRecords::openFile(QStringLiteral("/nonexistent/list.csv")));
}

TEST(TextCodec, ShortListsOfCommonNamesReadInTheirOwnCharacterSet)
{
    // A hundred common surnames, each with given names common today; 17 of the surnames are valid
    // UTF-8 when written in GBK (谢伟, 陆英 and 叶倩 came in as "лΰ", "½Ӣ", "Ҷٻ").
    const QString surnames
        = QStringLiteral("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于"
                         "蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛"
                         "闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤");
    const QStringList given
        = QStringLiteral("伟 英 倩 芳 娜 秀英 敏 静 丽 强 磊 军 洋 勇 艳 杰 娟 涛 明 超 秀兰 霞 平 刚 "
                         "婷 琪 梓萱 浩然 子涵 昊 睿 璐 欣怡 雨桐 一诺 喆 堃")
              .split(QLatin1Char(' '));
    // The count is asserted because a surname typed twice or dropped would silently change which
    // names are tried.
    ASSERT_EQ(surnames.size(), 100);
    // Three names for each surname, 300 in all. The given names are taken 7 apart and start 3
    // further on for each surname: for 李 (i = 1) the indexes are 3, 10 and 17, giving 李芳, 李磊 and
    // 李涛.
    QStringList names;
    for (int i = 0; i < surnames.size(); ++i)
        for (int k = 0; k < 3; ++k)
            names << surnames.at(i) + given.at((i * 3 + k * 7) % given.size());
    // Three lines each: names alone, and whole contestant lines.
    for (int i = 0; i + 3 <= names.size(); ++i) {
        // The window moves on by one name, so neighbouring groups overlap and a name is tried
        // beside different companions. So little text gives the guess of the character set hardly
        // anything to go by.
        const QStringList three = names.mid(i, 3);
        const QString plain = three.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        const QString lines = QStringLiteral("%1,%2,%3,甲组,0,0\n%4,%5,%6,乙组,0,0\n%7,%8,%9,丙组,0,0\n")
                                  .arg(i)
                                  .arg(1000 + i)
                                  .arg(three.at(0))
                                  .arg(i + 1)
                                  .arg(1001 + i)
                                  .arg(three.at(1))
                                  .arg(i + 2)
                                  .arg(1002 + i)
                                  .arg(three.at(2));
        // Inside this loop the variable text hides the namespace text.
        for (const QString& text : { plain, lines }) {
            const QByteArray utf8 = text.toUtf8();
            const QByteArray gbk = utf8ToGbk({ utf8.constData(), size_t(utf8.size()) });
            // fileText ends each record in LF, so the CR LF of the plain names has to be turned
            // into LF. replace() changes its string in place, hence the copy.
            const QByteArray expected = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8();
            EXPECT_EQ(fileText(gbk), expected) << "GBK: " << text.toStdString();
            EXPECT_EQ(fileText(utf8), expected) << "UTF-8: " << text.toStdString();
        }
    }
    // Each two-byte character here has a first byte between C2 and DF and a second between 80 and
    // BF, which is just the form of a two-byte UTF-8 character. Being valid UTF-8 therefore proves
    // nothing, and guessEncoding must still decide for GBK.
    const QByteArray three = QByteArray("\xD0\xBB\xCE\xB0\r\n\xC2\xBD\xD3\xA2\r\n\xD2\xB6\xD9\xBB\r\n");
    EXPECT_TRUE(isUtf8({ three.constData(), size_t(three.size()) })) << "GBK that is valid UTF-8 too";
    EXPECT_EQ(guessEncoding({ three.constData(), size_t(three.size()) }), Encoding::Gbk);
    EXPECT_EQ(fileText(three), QByteArray("谢伟\n陆英\n叶倩\n"));
}

// GoogleTest builds a new fixture object for each test, so each starts with an Installation of its
// own and leaves no rows to the next.
class Engines : public ::testing::Test
{
protected:
    // Must stay declared before db: members are initialised in this order, and db refers into
    // inst.
    Installation inst;
    Database& db = inst.db();
};

TEST_F(Engines, ImportsGbkFileSkippingBlankLines)
{
    inst.addRows(kOldRows);
    // One list for all the callbacks, so that the order between the stages is checked and not only
    // that each was reached.
    QStringList steps;
    ImportProgress progress;
    progress.reading = [&](qint64 done, qint64 total) { steps << QStringLiteral("read %1/%2").arg(done).arg(total); };
    progress.deleting = [&] { steps << QStringLiteral("delete"); };
    progress.row = [&](qint64 c, qint64 t) { steps << QStringLiteral("row %1/%2").arg(c).arg(t); };
    progress.finishing = [&] { steps << QStringLiteral("finish"); };
    const ImportResult r = importFile(db, QStringLiteral(CHOUHAO_FIXTURES "/import_gbk.csv"), true, progress);
    EXPECT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
    const qint64 size = fixture("import_gbk.csv").size();
    // Keeps the index size - 5 below from going negative when steps are missing.
    ASSERT_GE(steps.size(), 5);
    EXPECT_EQ(steps.last(), QStringLiteral("finish"));
    // Only the last five steps are fixed. How often the reading reports before that is left open,
    // since it depends on how the file is cut up. The row total is 2 because blank lines are not
    // counted.
    EXPECT_EQ(steps.mid(steps.size() - 4),
              (QStringList { QStringLiteral("delete"), QStringLiteral("row 1/2"), QStringLiteral("row 2/2"),
                             QStringLiteral("finish") }));
    // The reading has to report the whole file before the delete comes, so old rows go only once
    // the source has been read to its end. arg() fills both places marked %1 with the size.
    EXPECT_EQ(steps.at(steps.size() - 5), QStringLiteral("read %1/%1").arg(size));
    EXPECT_EQ(inst.rows(),
              (Rows { { T("11"), T("2001"), T("王五"), T("丙组"), T("0"), T("0") },
                      { T("12"), T("2002"), T("赵六"), T("丙组"), T("0"), T("0") } }));
    // The indexes are dropped for the load and built again.
    EXPECT_EQ(indexNames(db), (QStringList { QStringLiteral("idx_user_group"), QStringLiteral("idx_user_uid") }));
}

TEST_F(Engines, EightRowsShowEveryPercentageInTurn)
{
    QByteArray text;
    for (int i = 1; i <= 8; ++i)
        text += QByteArray::number(i) + ",1,a,g,0,0\r\n";
    QStringList imported, exported;
    ImportProgress progress;
    // One call per row, so eight rows must show eight percentages with none left out or repeated.
    progress.row = [&](qint64 c, qint64 t) { imported << QString::number(text::progressPercent(c, t)); };
    ASSERT_EQ(import(db, text, true, progress).outcome, Outcome::Done);
    QTemporaryDir dir;
    exportContestants(db, dir.filePath(QStringLiteral("8.csv")),
                      [&](qint64 c, qint64 t) { exported << QString::number(text::progressPercent(c, t)); });
    EXPECT_EQ(imported.join(QLatin1Char(' ')), QStringLiteral("12 25 38 50 62 75 88 100"));
    // Export and import of the same rows have to show the same sequence.
    EXPECT_EQ(exported, imported);
}

TEST_F(Engines, AppendKeepsOldRowsAndShowsNoDelete)
{
    inst.addRows(kOldRows);
    bool deleted = false;
    ImportProgress progress;
    progress.deleting = [&] { deleted = true; };
    const ImportResult r = import(db, "3,1003,王五,乙组,0,0\n", false, progress);
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_FALSE(deleted);
    // The new row comes after the old ones, which keep their orders and marks.
    Rows expected = kOldRows;
    expected.push_back({ T("3"), T("1003"), T("王五"), T("乙组"), T("0"), T("0") });
    EXPECT_EQ(inst.rows(), expected);
}

// `rows` contestant lines (a few thousand fill more than the reading keeps ahead of the loading).
QByteArray manyLines(int rows)
{
    QByteArray text;
    for (int i = 1; i <= rows; ++i)
        text += QByteArray::number(i) + ',' + QByteArray::number(1000 + i) + ",n" + QByteArray::number(i)
            + QByteArray(64, 'x') + ",g,0,0\n";
    return text;
}

TEST_F(Engines, FailuresLeaveTheTableAsItWas)
{
    inst.addRows(kOldRows);
    struct Case
    {
        const char* name;
        QByteArray text;
        Outcome outcome;
        qint64 line;
    };
    const std::vector<Case> cases {
        { "three pieces", "1,2,3\n", Outcome::ColumnMismatch, 0 },
        { "blank first line", "\n1,2,3,4,5,6\n", Outcome::ColumnMismatch, 0 },
        { "empty source", "", Outcome::ColumnMismatch, 0 },
        { "short later line", "7,1,a,g,0,0\n8,1,b,g,0,0\n\n9,1,c\n", Outcome::UpdateFailed, 4 },
        { "long later line", "7,1,a,g,0,0\n8,1,b,g,0,0,x\n", Outcome::UpdateFailed, 2 },
        { "short line after many", manyLines(30000) + "9,1,c\n", Outcome::UpdateFailed, 30001 },
    };
    for (const bool overwrite : { true, false }) {
        // The table is not reset between the cases. Each failure must leave it as it was, so
        // anything left behind would also fail the cases after it.
        for (const Case& c : cases) {
            const ImportResult r = import(db, c.text, overwrite);
            EXPECT_EQ(r.outcome, c.outcome) << c.name;
            EXPECT_EQ(r.line, c.line) << c.name;
            EXPECT_EQ(inst.rows(), kOldRows) << c.name << (overwrite ? " (overwrite)" : " (append)");
            // The load drops both indexes, so a failed import has to bring them back along with
            // the rows.
            EXPECT_EQ(indexNames(db).size(), 2) << c.name;
        }
    }
    const ImportResult r = import(db, "7,1,a,g,0,0\n8,1,b\n", true);
    EXPECT_EQ(r.error, QStringLiteral("该行有 3 项数据，而数据表有 6 列"));
}

TEST_F(Engines, EngineRefusalRollsBackEverything)
{
    inst.addRows(kOldRows);
    // A rule of the table refuses the third row: the whole import goes, old rows and indexes stay.
    ASSERT_TRUE(db.exec(QStringLiteral("CREATE TRIGGER no_x BEFORE INSERT ON `user` WHEN new.username = 'x' "
                                       "BEGIN SELECT RAISE(ABORT, 'name x refused'); END")));
    // Followed by many lines, the refusal ends the import while the rest are still being read.
    for (const QByteArray& after : { QByteArray(), manyLines(30000) })
        for (const bool overwrite : { true, false }) {
            // The first two rows are accepted before the trigger refuses the third, so there is
            // work to undo.
            const ImportResult r = import(db, "7,1,a,g,0,0\n8,1,b,g,0,0\n9,1,x,g,0,0\n" + after, overwrite);
            EXPECT_EQ(r.outcome, Outcome::UpdateFailed);
            // The message raised by the trigger has to reach the user word for word.
            EXPECT_EQ(r.error, QStringLiteral("name x refused"));
            EXPECT_EQ(r.line, 3);
            // RAISE(ABORT) takes back only the one INSERT it stops. The two rows before it, and
            // the deleted old rows when overwriting, come back only if the import rolls back its
            // whole transaction.
            EXPECT_EQ(inst.rows(), kOldRows);
            EXPECT_EQ(indexNames(db).size(), 2);
        }
}

TEST_F(Engines, ExportWritesGbkBytesAsExpected)
{
    // The rows bring together what the writer has to treat specially: blanks, a tab, a quote, a
    // comma, a line break, missing values and a character that needs four bytes in GB18030.
    inst.addRows({ { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") },
                   { T("2"), T("1002"), T("李 四"), T("甲组"), T("3"), T("1") },
                   { T("3"), T("1003"), T("a\tb"), T("乙\"组"), T("0"), T("0") },
                   { T("4"), Null, T("x,y"), T("多\r\n行"), T("0"), Null },
                   { T("5"), T("1005"), T("𠀀镕"), T("乙组"), T("0"), T("0") } });
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.csv"));
    std::vector<qint64> steps;
    const ExportResult r = exportContestants(db, file, [&](qint64 c, qint64 t) {
        // The total stays at the number of rows throughout; the header line is not counted as a
        // step.
        EXPECT_EQ(t, 5);
        steps.push_back(c);
    });
    EXPECT_EQ(r.outcome, ExportResult::Outcome::Done);
    EXPECT_EQ(steps, (std::vector<qint64> { 1, 2, 3, 4, 5 }));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared byte for byte. The file is opened without the Text flag, so Qt changes no line ends
    // on the way.
    EXPECT_EQ(f.readAll(), fixture("export_expected_gbk.csv"));
}

TEST_F(Engines, ExportThenImportGivesTheSameTable)
{
    // Every value the import can store: no control character, no blank at either end, an order
    // that is a number.
    const Rows rows { { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") },
                      { T("2"), T("李 四"), T("say \"hi\""), T("x,y"), T("007"), T("1") },
                      { T("3"), T(""), T("=1+1"), T("𠀀"), T("0"), T("0") } };
    // 007 has to come back as 007 and =1+1 as itself, so no step may turn a value into a number or
    // a formula. The empty uid checks that "nothing" between two commas comes back as an empty
    // text.
    inst.addRows(rows);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("round.csv"));
    ASSERT_EQ(exportContestants(db, file).outcome, ExportResult::Outcome::Done);
    // Emptied first, so that the rows compared below can only have come from the file.
    ASSERT_TRUE(db.exec(QStringLiteral("DELETE FROM \"user\"")));
    ImportResult r = importFile(db, file, true);
    EXPECT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
    EXPECT_EQ(r.rows, 3); // the header line is no contestant
    EXPECT_EQ(inst.rows(), rows);

    // A value holding a line break (written by another program) is written between quotes over two
    // lines: the import refuses it, naming its line, and changes nothing.
    inst.addRows({ { T("4"), T("1004"), T("多\r\n行"), T("乙组"), T("0"), T("0") } });
    ASSERT_EQ(exportContestants(db, file).outcome, ExportResult::Outcome::Done);
    r = importFile(db, file, true);
    EXPECT_EQ(r.outcome, Outcome::UpdateFailed);
    EXPECT_EQ(r.line, 5);
    EXPECT_EQ(r.error, text::openQuote);
    // The import was to overwrite, so four rows here mean that the delete did not happen or was
    // undone.
    EXPECT_EQ(inst.rows().size(), 4u);
}

TEST_F(Engines, HeaderIsRecognisedWithoutRegardToCase)
{
    const ImportResult r = import(db, "ID, Uid ,USERNAME,group,sunxu,biaoshi\r\n1,2,3,4,5,6\r\n", true);
    EXPECT_EQ(r.outcome, Outcome::Done);
    // The header's names are compared without the blanks around them. Had the line been taken for
    // a contestant, there would be two rows here.
    EXPECT_EQ(inst.rows(), (Rows { { T("1"), T("2"), T("3"), T("4"), T("5"), T("6") } }));
}

TEST_F(Engines, FailedWriteKeepsTheOldFile)
{
    inst.addRows(kOldRows);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("old.csv"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents\r\n");
    }
    // A folder in the way cannot be created as a file: the save fails, nothing written.
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // The old file in the other path plays no part here; this checks only that the export reports
    // OpenFailed, not Stopped.
    EXPECT_EQ(exportContestants(db, folder).outcome, ExportResult::Outcome::OpenFailed);

#ifndef _WIN32
    // A write that fails half way (the file size limit stands in for a full disk) stops the export,
    // and the old file keeps its contents, with no half file beside it.
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit return an
    // error that the export can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Each of the two rows takes 20 bytes in GBK plus its line break, so 40 bytes cannot hold the
    // export. Only the soft limit is lowered; the hard one stays, or an ordinary user could not
    // raise the limit again.
    small.rlim_cur = 40;
    setrlimit(RLIMIT_FSIZE, &small);
    const ExportResult stopped = exportContestants(db, file);
    // Limit and handler hold for the whole process, so both are put back before any check, which
    // may itself write output.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(stopped.outcome, ExportResult::Outcome::Stopped);
    EXPECT_TRUE(stopped.error.startsWith(QStringLiteral("无法写入文件“"))) << stopped.error.toStdString();
#endif
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old contents\r\n"));
    // QDir::Files leaves out the folder made above, so a temporary file left by the export would
    // show up as a second name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("old.csv") });
}

TEST_F(Engines, ExportStopsAtStoredBytesThatAreNoText)
{
    // Bytes another program may have written into the file: an overlong NUL and a stray lead byte.
    struct Case
    {
        const char* name;
        const char* bytes;
    };
    // 41 C0 80 42 is A, a NUL in two bytes, B; 31 E4 ends in the first byte of a three-byte
    // character; ED A0 80 would be U+D800, half of a surrogate pair. None of them is valid UTF-8.
    const Case cases[] = { { "overlong NUL", "41C08042" }, { "stray lead byte", "31E4" }, { "surrogate", "EDA080" } };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.csv"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db.exec(QStringLiteral("DELETE FROM \"user\"")));
        inst.addRows(kOldRows);
        // The cast stores the bytes as text unexamined, which gets them past the code that
        // normally writes rows. The row is the third, and the message expected below says so.
        ASSERT_TRUE(
            db.exec(QStringLiteral("insert into `user` values ('3', '1003', cast(x'%1' as text), '乙组', '0', '0')")
                        .arg(QLatin1String(c.bytes))));
        const ExportResult r = exportContestants(db, file);
        EXPECT_EQ(r.outcome, ExportResult::Outcome::Stopped);
        EXPECT_EQ(r.error,
                  QStringLiteral("第3条记录的“username”一栏存的不是有效的文字，数据文件可能被别的程序改过。\r\n"
                                 "导出已停止，目标文件没有改动。"));
        // The two good rows before it must leave no trace either: no file is made at all.
        EXPECT_FALSE(QFile::exists(file));
        // The codec itself throws, while the export above hands back the same trouble as a result.
        EXPECT_THROW(utf8ToGbk(QByteArray::fromHex(c.bytes).toStdString()), Error);
    }
}

// --- Lists as organisers make them ----------------------------------------------------------------

namespace {

// Runs a Python script (openpyxl) and returns what it printed.
QByteArray runPython(const QByteArray& script, const QStringList& args = {})
{
    QProcess p;
    // With -c Python puts "-c" into sys.argv[0], so the extra arguments start at sys.argv[1].
    p.start(QStringLiteral(CHOUHAO_PYTHON), QStringList { QStringLiteral("-c"), QString::fromUtf8(script) } + args);
    // Waits up to a minute. The error output is read only when the exit code is not 0, and then
    // goes into the failure message.
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// An openpyxl workbook whose first sheet holds `rows` (lists of texts, JSON).
void openpyxlWorkbook(const QString& file, const QByteArray& rowsJson)
{
    // The file name arrives as sys.argv[1] and the rows as sys.argv[2]. JSON strings become text
    // cells, so a number in quotes stays text in the workbook.
    runPython("import sys, json, openpyxl\n"
              "wb = openpyxl.Workbook()\n"
              "for row in json.loads(sys.argv[2]): wb.active.append(row)\n"
              "wb.save(sys.argv[1])\n",
              { file, QString::fromUtf8(rowsJson) });
}

} // namespace

TEST_F(Engines, HeaderNamesTheColumnsInAnyOrder)
{
    struct Case
    {
        const char* text;
        Rows rows;
    };
    // Columns the list lacks are filled in: id counts the rows from 1, order and mark become 0. An
    // order left empty is 0 as well, as for 张三 in the fourth list. An order without a mark column
    // keeps the mark 0, as for 李四 there. A header may end in a nameless column as long as nothing
    // stands under it.
    const Case cases[] = {
        { "编号,姓名,组别\n1001,张三,甲组\n1002,李四,乙组\n",
          { { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") },
            { T("2"), T("1002"), T("李四"), T("乙组"), T("0"), T("0") } } },
        { "选手姓名,组别,选手编号\n张三,甲组,1001\n", { { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") } } },
        { "考号,姓名,分组,顺序,标识,序号\n1001,张三,甲组,2,1,7\n",
          { { T("7"), T("1001"), T("张三"), T("甲组"), T("2"), T("1") } } },
        { "组,出场顺序,姓名,编号\n甲组,,张三,1001\n乙组,3,李四,1002\n",
          { { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") },
            { T("2"), T("1002"), T("李四"), T("乙组"), T("3"), T("0") } } },
        { "序号,选手编号,选手姓名,组别,次序,标识\n5,1001,张三,甲组,0,0\n",
          { { T("5"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") } } },
        { " GROUP , Username ,UID,\n甲组,张三,1001,\n",
          { { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") } } },
        // Without a header the six columns in the table's order, as always.
        { "9,1001,张三,甲组,0,0\n", { { T("9"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ImportResult r = import(db, c.text, true);
        ASSERT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
        EXPECT_EQ(inst.rows(), c.rows);
    }
    // Appended rows without `id` are numbered on from the highest number stored.
    ASSERT_EQ(import(db, "编号,姓名,组别\n1002,李四,甲组\n", false).outcome, Outcome::Done);
    // The last list above left id 9 as the highest, so this row gets 10.
    EXPECT_EQ(inst.rows().back(), (std::vector<Value> { T("10"), T("1002"), T("李四"), T("甲组"), T("0"), T("0") }));
}

TEST_F(Engines, ListsThatBreakARuleAreRefusedNamingWhereAndChangeNothing)
{
    inst.addRows(kOldRows);
    struct Case
    {
        const char* name;
        QByteArray text;
        QString error;
        qint64 line;
    };
    const Case cases[] = {
        { "unknown column", "编号,姓名,组别,备注\n1,a,g,x\n", text::headerUnknown(4, QStringLiteral("备注")), 0 },
        { "missing column", "编号,姓名,序号\n1,a,1\n", text::headerMissing({ QStringLiteral("组别") }), 0 },
        { "column twice", "编号,考号,姓名,组别\n1,1,a,g\n",
          text::headerTwice(1, QStringLiteral("编号"), 2, QStringLiteral("考号")), 0 },
        { "text under no column", "编号,姓名,组别,\n1,a,g,x\n", text::unnamedColumn(2, 4), 2 },
        { "header only", "编号,姓名,组别\n", text::emptyList, 0 },
        { "tab inside a name", "1,1001,张\t三,甲组,0,0\n",
          text::controlCharacter(1, 3, QStringLiteral("选手姓名"), 0x09), 1 },
        { "line separator", "编号,姓名,组别\n1001,张三,甲\xE2\x80\xA8组\n",
          text::controlCharacter(2, 3, QStringLiteral("组别"), 0x2028), 2 },
        { "C1 next line", "1,1001,a\xC2\x85 b,g,0,0\n", text::controlCharacter(1, 3, QStringLiteral("选手姓名"), 0x85),
          1 },
        { "DEL", "1,1001,a,g\x7Fh,0,0\n", text::controlCharacter(1, 4, QStringLiteral("组别"), 0x7F), 1 },
        { "no character", "1,1001,a\xEF\xBF\xBE,g,0,0\n",
          text::controlCharacter(1, 3, QStringLiteral("选手姓名"), 0xFFFE), 1 },
        { "order not a number", "1,1001,a,g,第2,1\n",
          text::orderNotANumber(1, 5, QStringLiteral("次序"), QStringLiteral("第2")), 1 },
        { "one order twice in a group", "1,1,a,g,2,1\n2,2,b,h,2,1\n3,3,c,g,02,1\n",
          text::orderTwice(QStringLiteral("g"), QStringLiteral("02"), 1, 3), 1 },
        { "one contestant, two orders", "1,1,a,g,2,1\n2,1,a,g,3,1\n",
          text::contestantOrdersDiffer(QStringLiteral("1"), QStringLiteral("g"), 1, QStringLiteral("2"), 2,
                                       QStringLiteral("3")),
          2 },
    };
    // The rules have to hold in both modes; with overwrite the old rows must also survive the
    // refusal.
    for (const bool overwrite : { true, false })
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (overwrite ? " (overwrite)" : " (append)"));
            const ImportResult r = import(db, c.text, overwrite);
            EXPECT_EQ(r.outcome, Outcome::Refused) << r.error.toStdString();
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.line, c.line);
            EXPECT_EQ(inst.rows(), kOldRows);
        }
    // The same order in different groups, and one contestant's rows sharing theirs, are fine.
    EXPECT_EQ(import(db, "1,1,a,g,2,1\n2,2,b,h,2,1\n3,1,a,g,2,1\n", true).outcome, Outcome::Done);
}

TEST_F(Engines, AppendIsCheckedAgainstTheStoredRows)
{
    // 1001 holds order 2 in 甲组, 1002 none; imported, so that the record knows the order.
    ASSERT_EQ(import(db, "1,1001,张三,甲组,2,1\n2,1002,李四,甲组,0,0\n", true).outcome, Outcome::Done);
    // Must hold before the appends, or the last check of this test could not tell what they did to
    // the record.
    ASSERT_TRUE(record::verify(db).ok);
    struct Case
    {
        const char* text;
        QString error;
    };
    // 2.0 is taken as the order 2, since orders are compared by value and not as text. 1001 is
    // already drawn and gets no further row, not even with its own order 2. 1002 is stored with
    // order 0, so a row giving it 5 contradicts the stored one.
    const Case cases[] = {
        { "3,1003,王五,甲组,2,1\n",
          text::orderTakenInStore(1, QStringLiteral("2"), QStringLiteral("甲组"), QStringLiteral("1001")) },
        { "3,1003,王五,甲组,2.0,1\n",
          text::orderTakenInStore(1, QStringLiteral("2.0"), QStringLiteral("甲组"), QStringLiteral("1001")) },
        { "3,1001,张三,甲组,0,0\n",
          text::appendToDrawn(1, QStringLiteral("1001"), QStringLiteral("甲组"), QStringLiteral("2")) },
        { "3,1001,张三,甲组,2,1\n",
          text::appendToDrawn(1, QStringLiteral("1001"), QStringLiteral("甲组"), QStringLiteral("2")) },
        { "3,1002,李四,甲组,5,1\n",
          text::orderDiffersFromStored(1, QStringLiteral("1002"), QStringLiteral("甲组"), QStringLiteral("5"),
                                       QStringLiteral("0")) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ImportResult r = import(db, c.text, false);
        EXPECT_EQ(r.outcome, Outcome::Refused);
        EXPECT_EQ(r.error, c.error);
        // The list imported at the start has the same values as kOldRows.
        EXPECT_EQ(inst.rows(), kOldRows);
    }
    // What is allowed leaves a table that verify accepts: a new contestant with a free order, the
    // same order in another group, one more undrawn row of an undrawn contestant.
    const ImportResult r = import(db, "3,1003,王五,甲组,3,1\n4,1004,赵六,乙组,2,1\n5,1002,李四,甲组,0,0\n", false);
    ASSERT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
    const record::Verdict v = record::verify(db);
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
}

TEST_F(Engines, PlanShowsEachGroupBeforeAnythingChanges)
{
    inst.addRows(kOldRows);
    // No id column and no mark column, so the plan's text has to name both as filled in by the
    // program.
    CsvRecords source(std::string_view("编号,姓名,组别,次序\n1,a,乙组,0\n2,b,甲组,1\n3,c,乙组,0\n4,d,乙组,2\n"));
    const ImportPlan plan = planImport(db, source, true);
    ASSERT_TRUE(plan.ok()) << plan.check.error.toStdString();
    EXPECT_EQ(inst.rows(), kOldRows);
    EXPECT_EQ(plan.rows, 4);
    // Rows 2 and 4, with the orders 1 and 2; order 0 counts as none.
    EXPECT_EQ(plan.withOrders, 2);
    // Of the stored rows only 张三 holds an order, which an overwrite would delete.
    EXPECT_EQ(plan.storedDrawn, 1);
    // The 1 is how many groups are listed by name; the rest are summed up in the last line.
    EXPECT_EQ(planText(plan, 1),
              QStringLiteral("覆盖导入：删除选手表中现有的全部数据，将导入 4 行，2 个组别，其中 2 行已带有顺序。\r\n"
                             "第一行是表头，按列名读取：选手编号、选手姓名、组别、次序；名单没有的序号、标识由程序填写"
                             "（序号按行编号，次序和标识为 0）。\r\n\r\n"
                             "  组别“乙组”：3 行，其中 1 行已带有顺序\r\n"
                             "  另有 1 个组别，共 1 行，其中 1 行已带有顺序"));
    ASSERT_EQ(plan.groups.size(), 2u);
    EXPECT_EQ(plan.groups[1].group, QStringLiteral("甲组"));
    // The same source is read a second time here, so planning must leave it in a state from which
    // it can be read again from the start.
    const ImportResult r = importRows(db, source, plan);
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_EQ(inst.rows().size(), 4u);
}

TEST_F(Engines, AListChangedAfterItsCheckIsNotImported)
{
    inst.addRows(kOldRows);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("list.csv"));
    // An assertion that fails in here leaves only this lambda, not the test.
    const auto write = [&](const QByteArray& text) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(text), text.size());
    };
    const QByteArray list = manyLines(30000);
    struct Case
    {
        const char* name;
        QByteArray changed;
        qint64 line;
    };
    const Case cases[] = {
        { "a later line cut short", manyLines(20000) + "20001,1,c\n" + list.mid(manyLines(20001).size()), 20001 },
        { "a later name changed", QByteArray(list).replace(",n25000x", ",m25000x"), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(list);
        // The reader stays open while write() changes the file beneath it, between the check and
        // the import.
        const std::unique_ptr<CsvRecords> source = std::move(*CsvRecords::openFile(file));
        const ImportPlan plan = planImport(db, *source, true);
        ASSERT_TRUE(plan.ok()) << plan.check.error.toStdString();
        write(c.changed);
        const ImportResult r = importRows(db, *source, plan);
        EXPECT_EQ(r.outcome, Outcome::Refused);
        // The short line on its own would be a wrong column count. As the check had accepted the
        // list, the message says instead that the source has changed.
        EXPECT_EQ(r.error, text::sourceChangedSinceCheck);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(inst.rows(), kOldRows);
    }
}

TEST_F(Engines, TheSameListThroughCsvAndExcelGivesTheSameRowsAndFingerprint)
{
    // Blanks at either end go in both; blanks inside stay. The workbook is made by openpyxl.
    const QByteArray csv = "编号, 姓名 ,组别\n 1001 ,\"  张 三  \", 甲组\n1002,\" 李四\",\"乙组 \"\n";
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("list.xlsx"));
    // The same cells as in the text, blanks included, so the trimming has to give the same result
    // for both sources.
    openpyxlWorkbook(book,
                     QStringLiteral(R"([["编号"," 姓名 ","组别"],[" 1001 ","  张 三  "," 甲组"],)"
                                    R"(["1002"," 李四","乙组 "]])")
                         .toUtf8());
    const ImportResult viaCsv = import(db, csv, true);
    ASSERT_EQ(viaCsv.outcome, Outcome::Done) << viaCsv.error.toStdString();
    const Rows rows = inst.rows();
    EXPECT_EQ(rows,
              (Rows { { T("1"), T("1001"), T("张 三"), T("甲组"), T("0"), T("0") },
                      { T("2"), T("1002"), T("李四"), T("乙组"), T("0"), T("0") } }));
    XlsxRecords workbook(book);
    const ImportResult viaExcel = importRows(db, workbook, true);
    ASSERT_EQ(viaExcel.outcome, Outcome::Done) << viaExcel.error.toStdString();
    EXPECT_EQ(inst.rows(), rows);
    // The fingerprint depends on the rows stored, not on the kind of file they came from.
    EXPECT_EQ(viaExcel.fingerprint, viaCsv.fingerprint);

    // A cell with a line break in it (Alt+Enter) is refused naming its row and column, as in text.
    openpyxlWorkbook(book, QStringLiteral(R"([["编号","姓名","组别"],["1001","张\n三","甲组"]])").toUtf8());
    // In text a quoted line break already stops the reader. A workbook cell hands it over as part
    // of the value, so here the rule on control characters has to catch it. The header is row 1,
    // which makes the cell row 2, column 2.
    XlsxRecords broken(book);
    const ImportResult r = importRows(db, broken, true);
    EXPECT_EQ(r.outcome, Outcome::Refused);
    EXPECT_EQ(r.error, text::controlCharacter(2, 2, QStringLiteral("姓名"), 0x0A));
    EXPECT_EQ(inst.rows(), rows);
}

TEST(TextCodec, EncodingOfListsWithoutAMarkIsToldRight)
{
    // Each list as UTF-8 and, where GBK can hold it, as GBK: either way it reads as written.
    struct Case
    {
        const char* name;
        QString text;
        bool gbk; // GBK holds every character
    };
    // Entries marked false are tried as UTF-8 only.
    const Case cases[] = {
        { "Latin with accents", QStringLiteral("José García"), false },
        { "German", QStringLiteral("Müller"), false },
        { "French", QStringLiteral("Élodie Lefèvre"), false },
        { "Cyrillic", QStringLiteral("Владимир"), true },
        { "Cyrillic name and surname", QStringLiteral("Иван Петров"), true },
        { "Japanese kanji", QStringLiteral("山田太郎"), false },
        { "Japanese kana", QStringLiteral("さくら"), true },
        { "Korean", QStringLiteral("김민수"), false },
        { "Chinese", QStringLiteral("张三"), true },
        { "Chinese, valid UTF-8 in GBK", QStringLiteral("谢伟"), true },
        { "Chinese names", QStringLiteral("王芳,李娜,刘洋,陈静"), true },
        { "mixture", QStringLiteral("José García,张三,Владимир"), false },
        { "Chinese and Latin", QStringLiteral("张三 Zhang San"), true },
    };
    for (const Case& c : cases)
        for (const int lines : { 1, 60 }) {
            SCOPED_TRACE(std::string(c.name) + " × " + std::to_string(lines));
            QString list;
            for (int i = 1; i <= lines; ++i)
                list += QStringLiteral("%1,%2,A\n").arg(1000 + i).arg(c.text);
            const QByteArray utf8 = list.toUtf8();
            // The list is built with LF ends and no mark, so its text has to equal its own bytes.
            EXPECT_EQ(fileText(utf8), utf8) << "UTF-8";
            if (c.gbk) {
                EXPECT_EQ(fileText(utf8ToGbk({ utf8.constData(), size_t(utf8.size()) })), utf8) << "GBK";
            }
        }
}
